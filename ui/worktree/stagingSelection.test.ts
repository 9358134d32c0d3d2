import { describe, expect, it } from "vitest";
import { focusTarget, pickPath, type SectionSelection } from "./stagingSelection";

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

  it("extends by list order in the tree view, whatever order the tree draws", () => {
    // Drawn as a tree: src/ (src/x.ts), then z.txt; listed by git: a.txt, src/x.ts, z.txt.
    expect(pickPath(sel(["z.txt"], "z.txt"), ["a.txt", "src/x.ts", "z.txt"], "a.txt", "extend").paths).toEqual(["a.txt", "src/x.ts", "z.txt"]);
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
