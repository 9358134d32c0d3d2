import { describe, expect, it } from "vitest";
import type { FileStatus } from "../shell/commands";
import {
  appendGitignorePattern,
  buildFileTree,
  gitignoreCandidates,
  mergeRecordsByPath,
  splitStagingLists,
  stagingListsOf,
  stagingRows,
  type FileTreeNode,
} from "./stagingLists";

const rec = (path: string, status: string, staged: boolean, old_path: string | null = null): FileStatus => ({
  path,
  status,
  staged,
  old_path,
});

describe("splitStagingLists", () => {
  it("shows a partly staged file in both sections and a conflicted file once, unstaged", () => {
    const staged = [rec("a.txt", "M", true), rec("c.txt", "U", true), rec("r.txt", "R", true, "old.txt")];
    const unstaged = [rec("c.txt", "U", false), rec("a.txt", "M", false), rec("n.txt", "?", false)];
    const { unstaged: u, staged: s } = splitStagingLists(staged, unstaged);
    expect(u.map((f) => [f.path, f.status, f.staged])).toEqual([
      ["c.txt", "U", false],
      ["a.txt", "M", false],
      ["n.txt", "?", false],
    ]);
    expect(s.map((f) => f.path)).toEqual(["a.txt", "r.txt"]);
  });

  it("splits a status once for all the views that show it, and again for the next status", () => {
    const staged = [rec("a.txt", "M", true)];
    const unstaged = [rec("a.txt", "M", false), rec("n.txt", "?", false)];
    const first = stagingListsOf(staged, unstaged);
    expect(stagingListsOf(staged, unstaged)).toBe(first);
    expect(first).toEqual(splitStagingLists(staged, unstaged));
    const next = stagingListsOf(staged, [rec("n.txt", "?", false)]);
    expect(next).not.toBe(first);
    expect(next.unstaged.map((f) => f.path)).toEqual(["n.txt"]);
  });

  it("merges records of one path by status priority at the first place", () => {
    const merged = mergeRecordsByPath([rec("x", "A", false, "was"), rec("y", "M", false), rec("x", "D", true)]);
    expect(merged).toEqual([rec("x", "D", true, "was"), rec("y", "M", false)]);
    // A tie keeps the earlier record.
    expect(mergeRecordsByPath([rec("x", "Z", false), rec("x", "Q", false)])[0].status).toBe("Z");
  });
});

describe("buildFileTree", () => {
  const shape = (nodes: FileTreeNode[]): unknown[] =>
    nodes.map((n) => (n.kind === "folder" ? [n.name, n.fileCount, shape(n.children)] : n.name));

  it("puts folders first, sorts by name and counts files below each folder", () => {
    const files = ["src/b.ts", "z.md", "src\\lib\\a.ts", "a.md", "src/a.ts"].map((p) => rec(p, "M", false));
    expect(shape(buildFileTree(files, "en"))).toEqual([["src", 3, [["lib", 1, ["a.ts"]], "a.ts", "b.ts"]], "a.md", "z.md"]);
  });
});

describe("stagingRows", () => {
  const files = ["src/lib/a.ts", "src/b.ts", "z.md"].map((p) => rec(p, "M", false));
  const drawn = (closed: string[]) =>
    stagingRows(files, "tree", new Set(closed), "unstaged:").map((r) => `${r.depth}:${r.kind === "folder" ? `${r.name}/${r.open ? "" : "+"}` : r.name}`);

  it("draws the path view in list order and the tree view without the children of closed folders", () => {
    expect(stagingRows(files, "path", new Set(), "x:").map((r) => [r.kind, r.name, r.depth])).toEqual([
      ["file", "src/lib/a.ts", 0],
      ["file", "src/b.ts", 0],
      ["file", "z.md", 0],
    ]);
    expect(drawn([])).toEqual(["0:src/", "1:lib/", "2:a.ts", "1:b.ts", "0:z.md"]);
    expect(drawn(["unstaged:src/lib"])).toEqual(["0:src/", "1:lib/+", "1:b.ts", "0:z.md"]);
    expect(drawn(["unstaged:src"])).toEqual(["0:src/+", "0:z.md"]);
    // Another section's closed folder of the same path stays open here.
    expect(drawn(["staged:src"])).toEqual(drawn([]));
  });
});

describe(".gitignore additions", () => {
  it("offers the path and each folder above it, deepest first", () => {
    expect(gitignoreCandidates(" a\\b/c.txt ")).toEqual(["a/b/c.txt", "a/b/", "a/"]);
    expect(gitignoreCandidates("c.txt")).toEqual(["c.txt"]);
  });

  it.each([
    ["", "x", "x\n", true],
    ["a", " x ", "a\nx\n", true],
    ["a\n", "x", "a\nx\n", true],
    ["a\n  x  \n", "x", "a\n  x  \n", false],
  ])("appends to %j", (content, pattern, expected, changed) => {
    expect(appendGitignorePattern(content, pattern)).toEqual({ ok: true, content: expected, changed });
  });

  it("refuses an empty pattern and one that starts with a dash", () => {
    expect(appendGitignorePattern("", "  ")).toEqual({ ok: false, messageKey: "panels.common.gitignoreRequired" });
    expect(appendGitignorePattern("", "-x")).toEqual({ ok: false, messageKey: "panels.common.gitignoreDash" });
  });
});
