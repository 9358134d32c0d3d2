import { describe, expect, it } from "vitest";
import { canCreateTag, filterTags, tagRows, type Tag, type TagRow } from "./tagTree";

const tag = (name: string): Tag => ({ name, sha: `sha-${name}`, is_annotated: false });
const tags = (...names: string[]) => names.map(tag);

/** A row as "  " per level, then "name" for a tag or "name/ (count)" for a folder, "+" when closed. */
const outline = (rows: TagRow[]) =>
  rows.map((r) => "  ".repeat(r.depth) + (r.kind === "tag" ? r.label : `${r.part}/ (${r.count})${r.open ? "" : "+"}`));

describe("tagRows", () => {
  it.each([
    ["one-part names at the top, folders open with their count", ["A", "B/C", "B/D"], ["A", "B/ (2)", "  C", "  D"]],
    ["parts trimmed and empty parts dropped", ["a//b", " a / c "], ["a/ (2)", "  b", "  c"]],
    ["a folder's own tags before its sub-folders", ["r/x/1", "r/2", "r/x/3"], ["r/ (3)", "  2", "  x/ (2)", "    1", "    3"]],
    ["first-appearance order at every level", ["z/1", "m", "a/1", "b"], ["m", "b", "z/ (1)", "  1", "a/ (1)", "  1"]],
    ["a tag that is also a folder is that folder's first row", ["v1/rc", "v1", "v1/final"], ["v1/ (3)", "  v1", "  rc", "  final"]],
    ["a name of separators only keeps a row", ["/"], ["/"]],
  ])("%s", (_, names, expected) => {
    expect(outline(tagRows(tags(...names)))).toEqual(expected);
  });

  it("hides the rows of a closed folder but still counts them", () => {
    const rows = tagRows(tags("A", "B/C", "B/x/D"), new Set(["B/"]));
    expect(outline(rows)).toEqual(["A", "B/ (2)+"]);
    expect(outline(tagRows(tags("B/C", "B/x/D"), new Set(["B/x/"])))).toEqual(["B/ (2)", "  C", "  x/ (1)+"]);
  });
});

describe("filterTags", () => {
  it.each([
    ["", ["v1.0", "V2-beta", "release/x"]],
    ["  v  ", ["v1.0", "V2-beta"]],
    ["BETA", ["V2-beta"]],
    ["nothing", []],
  ])("%j keeps %j", (filter, expected) => {
    expect(filterTags(tags("v1.0", "V2-beta", "release/x"), filter).map((t) => t.name)).toEqual(expected);
  });
});

describe("canCreateTag", () => {
  it.each([
    ["v1.0", true, "Release", true],
    ["release/2024_01-a", false, "", true],
    ["-x", false, "", true],
    ["v 1", false, "", false],
    ["", false, "", false],
    ["v1", true, "   ", false],
    ["v1", true, "", false],
    ["v1~", false, "", false],
  ])("%j annotated=%j message=%j → %j", (name, annotated, message, expected) => {
    expect(canCreateTag(name, annotated, message)).toBe(expected);
  });
});
