import { describe, expect, it } from "vitest";
import type { FileStatus } from "../shell/commands";
import { stagingRows } from "./stagingLists";
import { drawnOrder, focusTarget, pickPath, type SectionSelection } from "./stagingSelection";

const order = ["a", "b", "c", "d", "e"];
const sel = (paths: string[], anchor: string | null): SectionSelection => ({ paths, anchor });

describe("pickPath", () => {
  it.each<[string, SectionSelection, string, "only" | "toggle" | "extend", string | null, SectionSelection]>([
    ["a plain pick replaces everything and anchors there", sel(["a", "b"], "a"), "d", "only", "c", sel(["d"], "d")],
    ["toggle adds in the order added", sel(["d"], "d"), "b", "toggle", null, sel(["d", "b"], "b")],
    ["toggle removes, and drops a path that left the list", sel(["gone", "d", "b"], "d"), "d", "toggle", null, sel(["b"], "d")],
    ["extend down from the anchor", sel(["b"], "b"), "d", "extend", "c", sel(["b", "c", "d"], "b")],
    ["extend up from the anchor, in list order", sel(["d"], "d"), "b", "extend", "c", sel(["b", "c", "d"], "d")],
    ["extend back onto the anchor shrinks to it", sel(["b", "c"], "b"), "b", "extend", "c", sel(["b"], "b")],
    ["an anchor gone from the list gives way to the file moved from", sel(["x"], "x"), "e", "extend", "d", sel(["d", "e"], "d")],
    ["with no anchor and no file moved from, the pick anchors", sel([], null), "c", "extend", null, sel(["c"], "c")],
  ])("%s", (_, before, path, how, from, after) => {
    expect(pickPath(before, order, path, how, from)).toEqual(after);
  });

});

describe("a range is the rows drawn between its ends", () => {
  // As git lists them: tracked files first, the untracked file last, although the tree draws it first.
  const file = (path: string, status = "M"): FileStatus => ({ path, old_path: null, status, staged: false });
  const files = [...["a/f01.txt", "a/f02.txt", "a/f03.txt", "a/f04.txt", "a/f05.txt", "a/f06.txt", "b/g.txt", "top.txt"].map((p) => file(p)), file("a/aaa-new.txt", "?")];
  const range = (mode: "path" | "tree", closed: string[], from: string, to: string) => {
    const order = drawnOrder(stagingRows(files, mode, new Set(closed), "unstaged:"));
    return pickPath(pickPath(sel([], null), order, from, "only"), order, to, "extend").paths;
  };

  it.each<[string, "path" | "tree", string[], string, string, string[]]>([
    ["tree: from the untracked file down to f05, six rows", "tree", [], "a/aaa-new.txt", "a/f05.txt", ["a/aaa-new.txt", "a/f01.txt", "a/f02.txt", "a/f03.txt", "a/f04.txt", "a/f05.txt"]],
    ["tree: upwards gives the same rows", "tree", [], "a/f02.txt", "a/aaa-new.txt", ["a/aaa-new.txt", "a/f01.txt", "a/f02.txt"]],
    ["tree: across folders, the top-level file drawn last", "tree", [], "a/f06.txt", "top.txt", ["a/f06.txt", "b/g.txt", "top.txt"]],
    ["tree: files in a closed folder are not drawn, so not taken", "tree", ["unstaged:b"], "a/f06.txt", "top.txt", ["a/f06.txt", "top.txt"]],
    ["path: the list as drawn, untracked last", "path", [], "a/f05.txt", "a/aaa-new.txt", ["a/f05.txt", "a/f06.txt", "b/g.txt", "top.txt", "a/aaa-new.txt"]],
  ])("%s", (_, mode, closed, from, to, paths) => {
    expect(range(mode, closed, from, to)).toEqual(paths);
  });
});

describe("focusTarget", () => {
  it.each<[string, string[], string | null, number, number, number]>([
    ["down one from the focused row", ["a", "b", "c"], "a", 0, 1, 1],
    ["clamped at the ends", ["a", "b", "c"], "c", 2, 5, 2],
    ["a row added above keeps the focus on its file", ["new", "a", "b", "c"], "a", 0, 1, 2],
    ["rows dropped above keep it too", ["c", "d"], "c", 2, -1, 0],
    ["a focused row that left: from where it was", ["a", "c", "d"], "b", 1, 1, 2],
    ["no focus yet: from the top", ["a", "b"], null, 0, 1, 1],
    ["an empty list has no row", [], "a", 0, 1, -1],
  ])("%s", (_, keys, focus, lastIndex, step, target) => {
    expect(focusTarget(keys, focus, lastIndex, step)).toBe(target);
  });
});
