import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildPartialPatch, numberHunkLines, type LineSelection, type PatchHunk, type PatchLine } from "./partialPatch";
import { sandboxGitEnv } from "../shell/testing/gitSandbox";

const ctx = (content: string): PatchLine => ({ type: "context", content });
const add = (content: string, no_newline = false): PatchLine => ({ type: "add", content, ...(no_newline ? { no_newline } : {}) });
const del = (content: string, no_newline = false): PatchLine => ({ type: "del", content, ...(no_newline ? { no_newline } : {}) });
const hunk = (old_start: number, new_start: number, lines: PatchLine[]): PatchHunk => ({
  header: "",
  old_start,
  old_lines: lines.filter((l) => l.type !== "add").length,
  new_start,
  new_lines: lines.filter((l) => l.type !== "del").length,
  lines,
});
const pick = (hunkIdx: number, ...lineIndices: number[]): LineSelection => ({ hunkIdx, lineIndices });
const HEAD = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n";

/** The hunk lines of the patch (everything after the three header lines). */
function body(patch: string): string[] {
  expect(patch.startsWith(HEAD)).toBe(true);
  expect(patch.endsWith("\n")).toBe(true);
  expect(patch.endsWith("\n\n")).toBe(false);
  return patch.slice(HEAD.length, -1).split("\n");
}

describe("numberHunkLines", () => {
  it("numbers each side and lets an add precede the next old line", () => {
    const n = numberHunkLines(hunk(10, 20, [ctx("c1"), del("a"), add("b"), ctx("c2")]));
    expect(n.map((x) => [x.oldLn, x.newLn])).toEqual([
      [10, 20],
      [11, 21],
      [12, 21],
      [12, 22],
    ]);
  });
});

describe("buildPartialPatch", () => {
  const small = [hunk(10, 10, [ctx("c1"), del("a"), add("b"), ctx("c2")])];

  it.each([
    ["stage only the addition", [pick(0, 2)], false, ["@@ -10,3 +10,4 @@", " c1", " a", "+b", " c2"]],
    ["stage only the removal", [pick(0, 1)], false, ["@@ -10,3 +10,2 @@", " c1", "-a", " c2"]],
    ["stage both", [pick(0, 2), pick(0, 1)], false, ["@@ -10,3 +10,3 @@", " c1", "-a", "+b", " c2"]],
    ["unstage only the addition", [pick(0, 2)], true, ["@@ -10,2 +10,3 @@", " c1", "+b", " c2"]],
    ["unstage only the removal", [pick(0, 1)], true, ["@@ -10,4 +10,3 @@", " c1", "-a", " b", " c2"]],
  ])("writes the mini-hunk to %s", (_name, selection, reverse, expected) => {
    expect(body(buildPartialPatch("f.txt", small, selection, 3, reverse))).toEqual(expected);
  });

  it("keeps an unpicked removal as context and starts later hunks where the earlier ones left the file", () => {
    const tenContext = Array.from({ length: 10 }, (_, i) => ctx(`k${i}`));
    const hunks = [
      hunk(1, 1, [add("x"), del("unpicked"), add("y"), ctx("t")]),
      hunk(50, 50, [ctx("c0"), del("p"), ...tenContext, add("q"), ctx("e")]),
    ];
    const patch = buildPartialPatch("f.txt", hunks, [pick(1, 1, 12), pick(0, 0, 2)]);
    expect(body(patch)).toEqual([
      "@@ -1,2 +1,4 @@",
      "+x",
      " unpicked",
      "+y",
      " t",
      "@@ -50,13 +52,13 @@",
      " c0",
      "-p",
      ...tenContext.map((c) => " " + c.content),
      "+q",
      " e",
    ]);
  });

  it("takes at most three context lines on each side, never from the next hunk", () => {
    const hunks = [
      hunk(1, 1, [ctx("a"), ctx("b"), ctx("c"), ctx("d"), add("x"), ctx("e"), ctx("f"), ctx("g"), ctx("h")]),
      hunk(30, 31, [ctx("z"), add("w")]),
    ];
    expect(body(buildPartialPatch("f.txt", hunks, [pick(0, 4)]))).toEqual([
      "@@ -2,6 +2,7 @@",
      " b",
      " c",
      " d",
      "+x",
      " e",
      " f",
      " g",
    ]);
  });

  it("gives the empty text for nothing picked, only context, or keys outside the hunks", () => {
    expect(buildPartialPatch("f.txt", small, [])).toBe("");
    expect(buildPartialPatch("f.txt", small, [pick(0, 0, 3)])).toBe("");
    expect(buildPartialPatch("f.txt", small, [pick(0, 9), pick(4, 1)])).toBe("");
  });

  it("writes picks from a new file as one hunk from an empty start, in order", () => {
    const newFile = [hunk(0, 1, [add("1"), add("2"), add("3"), add("4"), add("5", true)])];
    expect(body(buildPartialPatch("f.txt", newFile, [pick(0, 3, 1)]))).toEqual(["@@ -0,0 +1,2 @@", "+2", "+4"]);
    expect(body(buildPartialPatch("f.txt", newFile, [pick(0, 4, 0)]))).toEqual([
      "@@ -0,0 +1,2 @@",
      "+1",
      "+5",
      "\\ No newline at end of file",
    ]);
  });

  it("marks every written line that has no final line break", () => {
    const hunks = [hunk(1, 1, [ctx("a"), del("b", true), add("c", true)])];
    expect(body(buildPartialPatch("f.txt", hunks, [pick(0, 1, 2)]))).toEqual([
      "@@ -1,2 +1,2 @@",
      " a",
      "-b",
      "\\ No newline at end of file",
      "+c",
      "\\ No newline at end of file",
    ]);
  });
});

describe("buildPartialPatch with git apply", () => {
  let dir: string;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "partial-patch-"));
    writeFileSync(join(dir, "gitconfig"), "");
    git("init", "-q", "repo");
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const git = (...args: string[]): string => run(args);
  const apply = (patch: string): string => run(["apply", "--cached", "--recount", "-"], patch);

  function run(args: string[], input?: string): string {
    return execFileSync("git", args, {
      cwd: args[0] === "init" ? dir : join(dir, "repo"),
      input,
      encoding: "utf8",
      env: sandboxGitEnv(dir),
    });
  }

  it("stages a changed last line without a line break exactly", () => {
    writeFileSync(join(dir, "repo", "f.txt"), "a\nb");
    git("add", "f.txt");
    git("commit", "-q", "-m", "base");
    writeFileSync(join(dir, "repo", "f.txt"), "a\nc");
    const patch = buildPartialPatch("f.txt", [hunk(1, 1, [ctx("a"), del("b", true), add("c", true)])], [pick(0, 1, 2)]);
    apply(patch);
    expect(git("show", ":f.txt")).toBe("a\nc");
  });

  it("stages two separate lines of an untracked file", () => {
    writeFileSync(join(dir, "repo", "new.txt"), "1\n2\n3\n4\n5");
    git("add", "--intent-to-add", "new.txt");
    const lines = [add("1"), add("2"), add("3"), add("4"), add("5", true)];
    const patch = buildPartialPatch("new.txt", [hunk(0, 1, lines)], [pick(0, 1, 4)]);
    apply(patch);
    expect(git("show", ":new.txt")).toBe("2\n5");
  });
});

/** The hunks of `git diff` output for one file, as the backend's parser hands them over. */
function parseHunks(diff: string): PatchHunk[] {
  const hunks: PatchHunk[] = [];
  for (const line of diff.split("\n")) {
    const header = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/.exec(line);
    if (header) {
      const [, os, ol, ns, nl] = header;
      hunks.push({ header: line, old_start: +os, old_lines: ol === undefined ? 1 : +ol, new_start: +ns, new_lines: nl === undefined ? 1 : +nl, lines: [] });
      continue;
    }
    const current = hunks[hunks.length - 1];
    if (!current || line === "") continue;
    if (line.startsWith("\\")) current.lines[current.lines.length - 1].no_newline = true;
    else if ("+- ".includes(line[0])) current.lines.push({ type: line[0] === "+" ? "add" : line[0] === "-" ? "del" : "context", content: line.slice(1) });
  }
  return hunks;
}

describe("picked lines applied by git in each direction", () => {
  let dir: string;
  let n = 0;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "partial-directions-"));
    writeFileSync(join(dir, "gitconfig"), "");
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  function repoWith(base: string): (args: string[], input?: string) => string {
    const repo = join(dir, `r${n++}`);
    const env = { PATH: process.env.PATH, HOME: dir, GIT_CONFIG_GLOBAL: join(dir, "gitconfig"), GIT_CONFIG_NOSYSTEM: "1" };
    execFileSync("git", ["init", "-q", repo], { env });
    writeFileSync(join(repo, "f.txt"), base);
    const git = (args: string[], input?: string) => execFileSync("git", args, { cwd: repo, env, input, encoding: "utf8" });
    git(["add", "f.txt"]);
    git(["-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "base"]);
    return git;
  }

  const lines = (...l: string[]) => l.join("\n") + "\n";
  const eight = ["line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8"];
  const withFive = (...five: string[]) => lines(...eight.slice(0, 4), ...five, ...eight.slice(5));
  const isDel = (l: PatchLine) => l.type === "del";
  const isAdd = (l: PatchLine) => l.type === "add";
  const any = (l: PatchLine) => l.type !== "context";

  // [name, before, after, which lines are picked, staged result, unstaged or discarded result]
  const cases: [string, string, string, (l: PatchLine) => boolean, string, string][] = [
    ["only the removed half of a changed line", withFive("line 5"), withFive("line five"), isDel, withFive(), withFive("line 5", "line five")],
    ["only the added half of a changed line", withFive("line 5"), withFive("line five"), isAdd, withFive("line 5", "line five"), withFive()],
    ["both halves", withFive("line 5"), withFive("line five"), any, withFive("line five"), withFive("line 5")],
    ["the removed half at the file's start", lines("a", "b", "c", "d"), lines("A", "b", "c", "d"), isDel, lines("b", "c", "d"), lines("a", "A", "b", "c", "d")],
    ["the removed half at the file's end", lines("a", "b", "c", "d"), lines("a", "b", "c", "D"), isDel, lines("a", "b", "c"), lines("a", "b", "c", "d", "D")],
    ["the removed last line without a line break", "a\nb\nc", "a\nb\nC", isDel, "a\nb\n", "a\nb\nc\nC"],
    ["the added last line without a line break", "a\nb\nc", "a\nb\nC", isAdd, "a\nb\nc\nC", "a\nb\n"],
    ["the removed half in a CRLF file", "1\r\n2\r\n3\r\n4\r\n", "1\r\nTWO\r\n3\r\n4\r\n", isDel, "1\r\n3\r\n4\r\n", "1\r\n2\r\nTWO\r\n3\r\n4\r\n"],
  ];

  const selectionOf = (hunks: PatchHunk[], picked: (l: PatchLine) => boolean): LineSelection[] =>
    hunks.map((h, hunkIdx) => ({ hunkIdx, lineIndices: h.lines.flatMap((l, i) => (l.type !== "context" && picked(l) ? [i] : [])) }));

  // Three repositories a case, each made by a handful of git runs.
  it.each(cases)("stages, unstages and discards %s", { timeout: 60_000 }, (_name, before, after, picked, staged, reverted) => {
    const stage = repoWith(before);
    writeFileSync(join(dir, `r${n - 1}`, "f.txt"), after);
    const unstagedHunks = parseHunks(stage(["diff"]));
    stage(["apply", "--cached", "--recount", "-"], buildPartialPatch("f.txt", unstagedHunks, selectionOf(unstagedHunks, picked)));
    expect(stage(["show", ":f.txt"])).toBe(staged);

    const discardRepo = `r${n}`;
    const discard = repoWith(before);
    writeFileSync(join(dir, discardRepo, "f.txt"), after);
    const hunks = parseHunks(discard(["diff"]));
    discard(["apply", "--recount", "--reverse", "-"], buildPartialPatch("f.txt", hunks, selectionOf(hunks, picked), 3, true));
    expect(readFileSync(join(dir, discardRepo, "f.txt"), "utf8")).toBe(reverted);

    const unstage = repoWith(before);
    writeFileSync(join(dir, `r${n - 1}`, "f.txt"), after);
    unstage(["add", "f.txt"]);
    const stagedHunks = parseHunks(unstage(["diff", "--cached"]));
    unstage(["apply", "--cached", "--recount", "--reverse", "-"], buildPartialPatch("f.txt", stagedHunks, selectionOf(stagedHunks, picked), 3, true));
    expect(unstage(["show", ":f.txt"])).toBe(reverted);
  });
});
