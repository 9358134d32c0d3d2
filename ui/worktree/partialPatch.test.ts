import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildPartialPatch, numberHunkLines, type LineSelection, type PatchHunk, type PatchLine } from "./partialPatch";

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
    ["only the addition", [pick(0, 2)], ["@@ -12,1 +11,2 @@", "+b", " c2"]],
    ["only the deletion", [pick(0, 1)], ["@@ -10,2 +10,1 @@", " c1", "-a"]],
    ["both", [pick(0, 2), pick(0, 1)], ["@@ -10,3 +10,3 @@", " c1", "-a", "+b", " c2"]],
  ])("writes the mini-hunk for %s", (_name, selection, expected) => {
    expect(body(buildPartialPatch("f.txt", small, selection))).toEqual(expected);
  });

  it("splits at an unpicked change and keeps long runs of context between picks in one hunk", () => {
    const tenContext = Array.from({ length: 10 }, (_, i) => ctx(`k${i}`));
    const hunks = [
      hunk(1, 1, [add("x"), del("unpicked"), add("y"), ctx("t")]),
      hunk(50, 50, [ctx("c0"), del("p"), ...tenContext, add("q"), ctx("e")]),
    ];
    const patch = buildPartialPatch("f.txt", hunks, [pick(1, 1, 12), pick(0, 0, 2)]);
    expect(body(patch)).toEqual([
      "@@ -1,0 +1,1 @@",
      "+x",
      // No context reaches back past the unpicked deletion.
      "@@ -2,1 +2,2 @@",
      "+y",
      " t",
      "@@ -50,13 +50,13 @@",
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
      env: {
        PATH: process.env.PATH,
        HOME: dir,
        GIT_CONFIG_GLOBAL: join(dir, "gitconfig"),
        GIT_CONFIG_NOSYSTEM: "1",
        GIT_AUTHOR_NAME: "T",
        GIT_AUTHOR_EMAIL: "t@example.com",
        GIT_COMMITTER_NAME: "T",
        GIT_COMMITTER_EMAIL: "t@example.com",
        GIT_AUTHOR_DATE: "1700000000 +0000",
        GIT_COMMITTER_DATE: "1700000000 +0000",
      },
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
