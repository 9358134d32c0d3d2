// The layout over histories made by real git: merges, an octopus, a criss-cross, a stash, and a
// page that cuts the history short.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { layoutGraph, type GraphCommit, type GraphRef } from "./layout";

let dir: string;
let home: string;
let tick = 0;

function git(...args: string[]): string {
  tick += 1;
  const date = `${1_700_000_000 + tick * 60} +0000`;
  return execFileSync("git", args, {
    cwd: dir,
    encoding: "utf8",
    env: {
      PATH: process.env.PATH,
      HOME: home,
      GIT_CONFIG_GLOBAL: join(home, "gitconfig"),
      GIT_CONFIG_NOSYSTEM: "1",
      GIT_AUTHOR_NAME: "Test Author",
      GIT_AUTHOR_EMAIL: "author@example.com",
      GIT_COMMITTER_NAME: "Test Author",
      GIT_COMMITTER_EMAIL: "author@example.com",
      GIT_AUTHOR_DATE: date,
      GIT_COMMITTER_DATE: date,
      LANG: "C",
    },
  });
}

/** Each line of work writes its own file, so merges never conflict. */
function commit(message: string): void {
  const file = `${message.split(" ")[0]}.txt`;
  writeFileSync(join(dir, file), `${message}\n`);
  git("add", file);
  git("commit", "-q", "-m", message);
}

/** The page as the graph receives it: newest first, refs typed, the stash tip labelled. */
function page(maxCount = 1000): GraphCommit[] {
  const out = git("log", "--all", `--max-count=${maxCount}`, "--format=%H%x1f%P%x1f%D");
  return out
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [sha, parents, deco] = line.split("\x1f");
      const refs: GraphRef[] = (deco ? deco.split(", ") : []).map((d) => {
        if (d.startsWith("HEAD -> ")) return { name: d.slice(8), type: "head", remote: null };
        if (d.startsWith("tag: ")) return { name: d.slice(5), type: "tag", remote: null };
        if (d === "refs/stash") return { name: "stash@{0}", type: "stash", remote: null };
        return { name: d, type: "branch", remote: null };
      });
      return { sha, parents: parents ? parents.split(" ") : [], refs };
    });
}

beforeAll(() => {
  home = mkdtempSync(join(tmpdir(), "graph-home-"));
  writeFileSync(join(home, "gitconfig"), "");
  dir = mkdtempSync(join(tmpdir(), "graph-repo-"));
  git("init", "-q", "-b", "main");
  commit("root");
  for (const name of ["a", "b", "c"]) {
    git("checkout", "-q", "-b", name, "main");
    commit(`${name} 1`);
    commit(`${name} 2`);
  }
  git("checkout", "-q", "main");
  commit("main 1");
  git("merge", "-q", "--no-ff", "-m", "merge a", "a");
  git("merge", "-q", "--no-ff", "-m", "octopus", "b", "c", "-s", "octopus");
  // A criss-cross between two lines.
  git("checkout", "-q", "-b", "x", "main");
  commit("x 1");
  git("checkout", "-q", "-b", "y", "main~1");
  commit("y 1");
  git("merge", "-q", "--no-ff", "-m", "y takes x", "x");
  git("checkout", "-q", "x");
  git("merge", "-q", "--no-ff", "-m", "x takes y", "y~1");
  git("checkout", "-q", "main");
  git("tag", "v1", "main~1");
  writeFileSync(join(dir, "root.txt"), "work in progress\n");
  git("stash", "-q");
}, 60_000); // some thirty git runs, slow on a busy machine

afterAll(() => {
  rmSync(dir, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
});

function checkInvariants(commits: GraphCommit[]) {
  const layout = layoutGraph(commits);
  const rowOf = new Map(commits.map((c, i) => [c.sha, i]));
  expect(layout.totalRows).toBe(commits.length);
  for (const r of layout.rows) {
    const c = commits[r.row];
    expect(r.sha).toBe(c.sha);
    expect(r.isMerge).toBe(c.parents.length > 1);
    // One edge per parent, in parent order, each landing in the parent's own lane; a parent beyond
    // the page is reached below its last row, its lane held to there.
    expect(r.edges.map((e) => e.toSha)).toEqual(c.parents);
    for (const e of r.edges) {
      expect(e.toRow).toBe(rowOf.get(e.toSha) ?? commits.length);
      expect(e.toRow).toBeGreaterThan(e.fromRow);
      if (e.toRow < commits.length) expect(e.toLane).toBe(layout.rows[e.toRow].lane);
      else for (const below of layout.rows.slice(r.row)) expect(below.activeLanes).toContain(e.toLane);
      expect(e.type).toBe(e.toLane === e.fromLane ? "straight" : "merge");
    }
    expect([...r.activeLanes].sort((a, b) => a - b)).toEqual(r.activeLanes);
    expect(new Set(r.activeLanes).size).toBe(r.activeLanes.length);
    expect(Object.keys(r.activeLaneColors).map(Number).sort((a, b) => a - b)).toEqual(r.activeLanes);
    expect(r.lane).toBeLessThan(layout.totalLanes);
  }
  // A lane carries one line at a time: between a commit and its first parent, the lane is held.
  for (const r of layout.rows) {
    const first = r.edges[0];
    if (!first || first.type !== "straight") continue;
    for (let t = r.row + 1; t < first.toRow; t++) {
      expect(layout.rows[t].lane).not.toBe(r.lane);
      expect(layout.rows[t].activeLanes).toContain(r.lane);
    }
  }
  return layout;
}

describe("layout of real histories", () => {
  it("keeps its invariants over merges, an octopus, a criss-cross and a stash", () => {
    const commits = page();
    expect(commits.some((c) => c.parents.length === 3)).toBe(true);
    const layout = checkInvariants(commits);
    const stashRow = commits.findIndex((c) => c.refs.some((r) => r.type === "stash"));
    expect(layout.rows[stashRow].lane).toBeGreaterThan(0);
    expect(layout.rows[stashRow].edges.every((e) => e.dashed && e.color === layout.rows[stashRow].color)).toBe(true);
  });

  it("keeps them on a page cut short", () => {
    for (const n of [1, 3, 7, 12]) checkInvariants(page(n));
  });
});
