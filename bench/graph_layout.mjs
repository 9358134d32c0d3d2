#!/usr/bin/env node
// Lays out the commit graph of a 100,000-commit repository and compares the time with git's own
// graph drawing (`git log --graph --oneline`) over the same commits; prints how wide the graph is
// (the lanes alive after each row: the most, and the median over the rows).
//
//   node --expose-gc bench/graph_layout.mjs [REPO [NAME]]
//
// REPO defaults to $DOVRELAN_BENCH_REPO, else a repository generated once with git fast-import
// under the system temporary directory; NAME is the measure's name (graph_layout).
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, openSync, renameSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { best, bundle, fastImport, gitEnv, uiRoot } from "./lib.mjs";

const COMMITS = 100_000;
const RUNS = 5;


function git(repo, args) {
  return execFileSync("git", ["-C", repo, ...args], { env: gitEnv, maxBuffer: 1 << 30, encoding: "utf8" });
}

// ---- repository ----------------------------------------------------------------------------------

/** The fast-import stream of a history like a busy project's: a main line, feature branches merged
 *  back, long-lived release lines with fixes, unmerged branches, a remote-tracking branch and tags. */
function* fastImportStream(total, openBranches) {
  let mark = 0;
  let time = 1_600_000_000;
  let seed = 12345;
  let out = "";
  const rand = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  const commit = (ref, parents, message) => {
    mark += 1;
    time += 60;
    const who = `Bench Author ${mark % 7} <author${mark % 7}@example.com> ${time} +0000`;
    const data = `${mark}\n`;
    out += `commit ${ref}\nmark :${mark}\nauthor ${who}\ncommitter ${who}\n`;
    out += `data ${Buffer.byteLength(message)}\n${message}\n`;
    if (parents.length > 0) out += `from :${parents[0]}\n`;
    for (const p of parents.slice(1)) out += `merge :${p}\n`;
    out += `M 100644 inline file${mark % 50}.txt\ndata ${data.length}\n${data}\n`;
    return mark;
  };

  let main = commit("refs/heads/main", [], "initial");
  const releases = [];
  const open = [];
  let tags = 0;
  while (mark < total) {
    const kind = rand(1000);
    const room = total - mark;
    if (kind < 550 || room < 16) {
      main = commit("refs/heads/main", [main], `main work ${mark}`);
    } else if (kind < 950) {
      // A feature branch of 1 to 12 commits, merged back into main; the newest few stay open.
      const name = `feature/f${mark}`;
      let tip = main;
      const length = 1 + rand(12);
      for (let i = 0; i < length; i++) tip = commit(`refs/heads/${name}`, [tip], `${name} step ${i}`);
      if (room < 2000 && rand(5) === 0) open.push(name);
      else main = commit("refs/heads/main", [main, tip], `Merge ${name}`);
    } else if (kind < 954) {
      const name = `release/r${releases.length}`;
      releases.push([name, commit(`refs/heads/${name}`, [main], `start ${name}`)]);
    } else if (releases.length > 0) {
      // Fixes land on the three newest release lines and are sometimes merged back.
      const i = releases.length - 1 - rand(Math.min(3, releases.length));
      const [name, tip] = releases[i];
      releases[i] = [name, commit(`refs/heads/${name}`, [tip], `fix on ${name}`)];
      if (rand(5) === 0) main = commit("refs/heads/main", [main, releases[i][1]], `Merge ${name}`);
    }
    if (rand(150) === 0) out += `reset refs/tags/v${tags++}\nfrom :${main}\n\n`;
    if (out.length > 1 << 20) {
      yield out;
      out = "";
    }
  }
  openBranches.push(...open);
  out += `reset refs/remotes/origin/main\nfrom :${main - 30}\n\n`;
  yield out;
}

async function generateRepository(dir) {
  git(dir, ["init", "-q", "-b", "main"]);
  const open = [];
  await fastImport(dir, fastImportStream(COMMITS, open));
  // Merged feature branches are deleted, as in a tidy repository.
  const keep = new Set(open.map((name) => `refs/heads/${name}`));
  const merged = git(dir, ["for-each-ref", "--format=%(refname)", "refs/heads/feature/"])
    .split("\n")
    .filter((ref) => ref && !keep.has(ref));
  spawnSync("git", ["-C", dir, "update-ref", "--stdin"], { env: gitEnv, input: merged.map((r) => `delete ${r}\n`).join("") });
  git(dir, ["checkout", "-q", "-f", "main"]);
  git(dir, ["gc", "-q"]);
}

async function benchRepository() {
  const given = process.argv[2] ?? process.env.DOVRELAN_BENCH_REPO;
  if (given) return resolve(given);
  const cached = join(tmpdir(), `dovrelan-bench-graph-${COMMITS}`);
  if (existsSync(join(cached, ".git"))) return cached;
  const building = mkdtempSync(join(tmpdir(), "dovrelan-bench-graph-build-"));
  await generateRepository(building);
  renameSync(building, cached);
  return cached;
}

// ---- commits as the graph receives them --------------------------------------------------------

/** The refs of one `%D` decoration, typed as the log parser types them. */
function parseDecoration(text) {
  const refs = [];
  if (!text) return refs;
  for (const part of text.split(", ")) {
    if (part.startsWith("HEAD -> ")) refs.push({ name: part.slice(8), type: "head", remote: null });
    else if (part === "HEAD") refs.push({ name: "HEAD", type: "head", remote: null });
    else if (part.startsWith("tag: ")) refs.push({ name: part.slice(5), type: "tag", remote: null });
    else if (part.startsWith("origin/")) refs.push({ name: part, type: "remote_branch", remote: "origin" });
    else refs.push({ name: part, type: "branch", remote: null });
  }
  return refs;
}

function loadCommits(repo) {
  const text = git(repo, ["log", "--all", "--date-order", `--max-count=${COMMITS}`, "--format=%H%x1f%P%x1f%D%x1f%an%x1f%ae%x1f%s%x1e"]);
  const commits = [];
  for (const record of text.split("\x1e")) {
    const line = record.replace(/^\n/, "");
    if (!line) continue;
    const [sha, parents, deco, name, email, message] = line.split("\x1f");
    commits.push({
      sha,
      short_sha: sha.slice(0, 7),
      message,
      body: "",
      author: { name, email },
      committer: { name, email },
      parents: parents ? parents.split(" ") : [],
      timestamp: 0,
      refs: parseDecoration(deco),
    });
  }
  return commits;
}

// ---- the layout, compiled from the interface's source ---------------------------------------------

async function loadLayout() {
  return bundle("layout", { input: join(uiRoot, "history/graph/layout.ts") });
}

// ---- measures ------------------------------------------------------------------------------------

const repo = await benchRepository();
const commits = loadCommits(repo);
const { layoutGraph } = await loadLayout();
const gc = globalThis.gc ?? (() => {});

const devNull = openSync("/dev/null", "w");
const base = best(RUNS, () => {
  const run = spawnSync("git", ["-C", repo, "log", "--graph", "--oneline", "--all", `--max-count=${COMMITS}`], {
    env: gitEnv,
    stdio: ["ignore", devNull, "inherit"],
  });
  if (run.status !== 0) throw new Error(`git log --graph exited with ${run.status}`);
});

// Warm-up runs compile the hot paths before measuring.
for (let i = 0; i < 2; i++) layoutGraph(commits);
const ours = best(RUNS, () => layoutGraph(commits));

// Memory of one layout: the heap's growth while it runs (collection held off where possible) and
// what the finished layout keeps alive.
gc();
const before = process.memoryUsage().heapUsed;
let layout = layoutGraph(commits);
const grown = process.memoryUsage().heapUsed - before;
gc();
const retained = process.memoryUsage().heapUsed - before;
const mb = (bytes) => (bytes / (1 << 20)).toFixed(1);
const name = process.argv[3] ?? "graph_layout";
const alive = layout.rows.map((row) => row.activeLanes.length).sort((a, b) => a - b);

console.log(`bench ${name} ours=${ours.toFixed(3)} base=${base.toFixed(3)} ratio=${(ours / base).toFixed(2)}`);
console.log(
  `${name} memory: commits=${commits.length} lanes=${layout.totalLanes} heap_peak_mb=${mb(Math.max(grown, retained))} retained_mb=${mb(retained)} rss_max_mb=${mb(process.resourceUsage().maxRSS * 1024)}`,
);
console.log(`${name} width: concurrent_lanes_max=${alive.at(-1) ?? 0} concurrent_lanes_median=${alive[alive.length >> 1] ?? 0}`);
