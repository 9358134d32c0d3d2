import { describe, expect, it } from "vitest";
import {
  applyBlockReplacements,
  buildMergedText,
  differenceLeadIn,
  extractConflictBlocks,
  hasConflictMarkers,
  operationLabel,
  outputLineMeta,
  parseConflictMarkers,
  renderConflictBlock,
  resolveRegion,
  sideLineMeta,
  sideText,
  textColumns,
  type Choice,
} from "./conflictModel";
import { columnScrollLeft } from "./MergeCodePane";

const lines = (...l: string[]) => l.join("\n");

// The shape git writes for `git merge other` on a file both sides changed.
const TWO_SIDED = lines("top", "<<<<<<< HEAD", "mine", "=======", "theirs", ">>>>>>> other", "bottom", "");

describe("parseConflictMarkers", () => {
  const cases: {
    name: string;
    text: string;
    regions: { oursLabel: string; theirsLabel: string; ours: string; theirs: string; base: string }[];
    texts: string[];
    /** Whether the output with no choice made is the file as it was. */
    same?: boolean;
  }[] = [
    { name: "no markers", text: "a\nb\n", regions: [], texts: ["a\nb\n"], same: true },
    {
      name: "labelled region between text",
      text: TWO_SIDED,
      regions: [{ oursLabel: "HEAD", theirsLabel: "other", ours: "mine", theirs: "theirs", base: "" }],
      texts: ["top", "bottom\n"],
      same: true,
    },
    {
      name: "markers without labels",
      text: lines("<<<<<<<", "a", "=======", "b", ">>>>>>>"),
      regions: [{ oursLabel: "HEAD", theirsLabel: "incoming", ours: "a", theirs: "b", base: "" }],
      texts: [],
    },
    {
      name: "diff3 base section, its label dropped",
      text: lines("<<<<<<< ours", "a", "||||||| merged common ancestors", "o1", "o2", "=======", "b", ">>>>>>> theirs"),
      regions: [{ oursLabel: "ours", theirsLabel: "theirs", ours: "a", theirs: "b", base: "o1\no2" }],
      texts: [],
    },
    {
      name: "no end marker: theirs runs to the end",
      text: lines("<<<<<<< HEAD", "a", "=======", "b", "c"),
      regions: [{ oursLabel: "HEAD", theirsLabel: "incoming", ours: "a", theirs: "b\nc", base: "" }],
      texts: [],
    },
    {
      name: "no separator: the rest stays text line for line",
      text: lines("x", "<<<<<<<   lbl", "a", "|||||||", "o", ">>>>>>> b", "y"),
      regions: [],
      texts: ["x", "<<<<<<<   lbl\na\n|||||||\no\n>>>>>>> b\ny"],
      same: true,
    },
    {
      name: "eight marker characters and glued labels are text",
      text: lines("<<<<<<<<", "<<<<<<<x", "=======", ">>>>>>>>"),
      regions: [],
      texts: ["<<<<<<<<\n<<<<<<<x\n=======\n>>>>>>>>"],
      same: true,
    },
    {
      name: "CR LF file: markers found, labels without the CR, sides keep it",
      text: "<<<<<<< HEAD\r\na\r\n=======\r\nb\r\n>>>>>>> other\r\n",
      regions: [{ oursLabel: "HEAD", theirsLabel: "other", ours: "a\r", theirs: "b\r", base: "" }],
      texts: [""],
    },
    {
      name: "tab before the label; a second start inside ours is an ordinary line",
      text: lines("<<<<<<<\tmine", "<<<<<<< nested", "=======", "", ">>>>>>>\ttheirs"),
      regions: [{ oursLabel: "mine", theirsLabel: "theirs", ours: "<<<<<<< nested", theirs: "", base: "" }],
      texts: [],
    },
  ];
  it.each(cases)("$name", ({ text, regions, texts, same }) => {
    const doc = parseConflictMarkers(text);
    expect(doc.regions.map(({ oursLabel, theirsLabel, ours, theirs, base }) => ({ oursLabel, theirsLabel, ours, theirs, base }))).toEqual(regions);
    expect(doc.regions.map((r) => r.index)).toEqual(regions.map((_, i) => i));
    expect(doc.hasMarkers).toBe(regions.length > 0);
    expect(doc.segments.flatMap((s) => (s.kind === "text" ? [s.text] : []))).toEqual(texts);
    if (same) expect(buildMergedText(doc, new Map())).toBe(text);
  });

  it("numbers regions in file order and keeps text between them", () => {
    const doc = parseConflictMarkers(lines("<<<<<<< A", "1", "=======", "2", ">>>>>>> B", "<<<<<<< A", "3", "=======", "4", ">>>>>>> B", "mid"));
    expect(doc.segments.map((s) => (s.kind === "text" ? s.text : s.region.index))).toEqual([0, 1, "mid"]);
  });
});

describe("pane texts and merged output", () => {
  const doc = parseConflictMarkers(
    lines("head", "<<<<<<< HEAD", "o1", "=======", "t1", ">>>>>>> other", "mid", "<<<<<<< HEAD", "o2", "=======", "t2", ">>>>>>> other", "tail"),
  );

  it("composes each side from the text and the side's lines", () => {
    expect(sideText(doc, "ours")).toBe(lines("head", "o1", "mid", "o2", "tail"));
    expect(sideText(doc, "theirs")).toBe(lines("head", "t1", "mid", "t2", "tail"));
  });

  it.each<[string, [number, Choice][], string]>([
    ["no choice keeps both blocks", [], lines("head", "<<<<<<< HEAD", "o1", "=======", "t1", ">>>>>>> other", "mid", "<<<<<<< HEAD", "o2", "=======", "t2", ">>>>>>> other", "tail")],
    ["theirs on the first only", [[0, "theirs"]], lines("head", "t1", "mid", "<<<<<<< HEAD", "o2", "=======", "t2", ">>>>>>> other", "tail")],
    ["ours and both", [[0, "ours"], [1, "both"]], lines("head", "o1", "mid", "o2", "t2", "tail")],
  ])("%s", (_, picked, merged) => {
    expect(buildMergedText(doc, new Map(picked))).toBe(merged);
  });

  it.each<[string, string, Choice, string]>([
    ["both", "o", "both", "o\nt"],
    ["both with an empty current side", "", "both", "t"],
    ["ours", "o", "ours", "o"],
    ["theirs", "o", "theirs", "t"],
  ])("resolveRegion %s", (_, ours, choice, expected) => {
    expect(resolveRegion({ index: 0, oursLabel: "HEAD", theirsLabel: "x", ours, theirs: "t", base: "" }, choice)).toBe(expected);
  });

  it("resolveRegion both with an empty incoming side gives the current side", () => {
    expect(resolveRegion({ index: 0, oursLabel: "HEAD", theirsLabel: "x", ours: "o", theirs: "", base: "" }, "both")).toBe("o");
  });

  it("a side taken that had no lines leaves no blank line; one blank line stays", () => {
    const deleted = parseConflictMarkers(lines("a", "<<<<<<< HEAD", "=======", "changed", ">>>>>>> other", "b"));
    expect(buildMergedText(deleted, new Map([[0, "ours"]]))).toBe(lines("a", "b"));
    expect(outputLineMeta(deleted, new Map([[0, "ours"]]))).toHaveLength(2);
    expect(buildMergedText(deleted, new Map([[0, "both"]]))).toBe(lines("a", "changed", "b"));
    const blank = parseConflictMarkers(lines("a", "<<<<<<< HEAD", "", "=======", "changed", ">>>>>>> other", "b"));
    expect(buildMergedText(blank, new Map([[0, "ours"]]))).toBe(lines("a", "", "b"));
  });

  it("writes an unresolved diff3 region back with the base, without the base label", () => {
    const [region] = parseConflictMarkers(lines("<<<<<<<", "a", "||||||| base-label", "o", "=======", "b", ">>>>>>>")).regions;
    expect(renderConflictBlock(region)).toBe(lines("<<<<<<< HEAD", "a", "|||||||", "o", "=======", "b", ">>>>>>> incoming"));
  });
});

describe("line metadata", () => {
  const doc = parseConflictMarkers(lines("a", "<<<<<<< HEAD", "o1", "o2", "=======", ">>>>>>> x", "b"));

  it("gives one record per pane line, an empty side still one", () => {
    const ours = sideLineMeta(doc, "ours");
    const theirs = sideLineMeta(doc, "theirs");
    expect(ours.map((m) => [m.conflictIndex, m.isBlockStart])).toEqual([[null, false], [0, true], [0, false], [null, false]]);
    expect(theirs.map((m) => [m.conflictIndex, m.isBlockStart])).toEqual([[null, false], [0, true], [null, false]]);
    expect(ours.length).toBe(sideText(doc, "ours").split("\n").length);
  });

  it("marks unresolved output lines until a choice is made", () => {
    const open = outputLineMeta(doc, new Map());
    expect(open.length).toBe(buildMergedText(doc, new Map()).split("\n").length);
    // The block as written back: start, two current lines, separator, the empty incoming line, end.
    expect(open.filter((m) => m.unresolved).length).toBe(6);
    expect(open[1]).toEqual({ conflictIndex: 0, isBlockStart: true, unresolved: true });
    const chosen = outputLineMeta(doc, new Map([[0, "ours"]]));
    expect(chosen.map((m) => [m.conflictIndex, m.unresolved])).toEqual([[null, false], [0, false], [0, false], [null, false]]);
  });

  it("after typing, marks only marker lines left in the text, with the active region", () => {
    const output = lines("a", "<<<<<<< HEAD", "typed", "=======\r", "|||||||", ">>>>>>> x", "========", "b");
    const meta = outputLineMeta(doc, new Map(), { output, edited: true, active: 2 });
    expect(meta.map((m) => (m.unresolved ? `${m.conflictIndex}${m.isBlockStart ? "*" : ""}` : "-"))).toEqual(["-", "2*", "-", "2", "2", "2", "-", "-"]);
    // Typing that lands back on the composed text follows the regions again.
    expect(outputLineMeta(doc, new Map(), { output: buildMergedText(doc, new Map()), edited: true, active: 2 })).toEqual(outputLineMeta(doc, new Map()));
  });
});

describe("save guard", () => {
  it.each([
    ["<<<<<<< HEAD", true],
    ["<<<<<<<<<< x", true],
    [">>>>>>> other", true],
    ["=======", true],
    ["=======\r", true],
    ["|||||||", true],
    ["||||||| base", true],
    ["|||||||\tbase", true],
    ["==========", false],
    ["========", false],
    [" =======", false],
    ["|||||||x", false],
    ["plain", false],
  ])("%j blocks: %s", (line, blocks) => {
    expect(hasConflictMarkers(lines("before", line, "after"))).toBe(blocks);
  });
});

describe("AI blocks", () => {
  const text = lines("l0", "l1", "<<<<<<< HEAD", "a", "||||||| base", "o", "=======", "b", ">>>>>>> other", "m1", "<<<<<<< HEAD", "c", "=======", "d", ">>>>>>> other", "<<<<<<< HEAD", "e", "=======", "f", ">>>>>>> other", "end");

  it("extracts blocks with their context, skipping base lines", () => {
    const blocks = extractConflictBlocks(text, 4);
    expect(blocks.map((b) => [b.start, b.end])).toEqual([[2, 9], [10, 15], [15, 20]]);
    expect(blocks[0]).toMatchObject({ ours: ["a"], theirs: ["b"], before: ["l0", "l1"], oursLabel: "HEAD", theirsLabel: "other" });
    expect(blocks[0].after).toEqual(["m1", "<<<<<<< HEAD", "c", "======="]);
    expect(blocks[2].after).toEqual(["end"]);
  });

  it("stops at a block that never closes", () => {
    expect(extractConflictBlocks(lines("<<<<<<< A", "a", "=======", "b", ">>>>>>> B", "<<<<<<< A", "x", "======="), 4)).toHaveLength(1);
  });

  it("replaces only the answered block and keeps the others' markers", () => {
    const blocks = extractConflictBlocks(text, 4);
    const out = applyBlockReplacements(text, blocks, [null, ["C", "D"], undefined]);
    expect(out).toBe(lines("l0", "l1", "<<<<<<< HEAD", "a", "||||||| base", "o", "=======", "b", ">>>>>>> other", "m1", "C", "D", "<<<<<<< HEAD", "e", "=======", "f", ">>>>>>> other", "end"));
  });
});

it.each([
  [null, "Merge"],
  ["merge", "Merge"],
  ["rebase", "Rebase"],
  ["cherry_pick", "Cherry-pick"],
  ["revert", "Revert"],
  ["stash", "Stash"],
])("operationLabel(%j) is %s", (op, label) => {
  expect(operationLabel(op)).toBe(label);
});

describe("where the sides first differ", () => {
  const region = (ours: string, theirs: string) => parseConflictMarkers(lines("<<<<<<< HEAD", ours, "=======", theirs, ">>>>>>> other")).regions[0];
  it.each([
    ["a change at the end of a long line", "call(a, b, CURRENT);", "call(a, b, INCOMING);", "call(a, b, "],
    ["a change at the start", "left", "right", ""],
    ["a later line of the region, from that line's start", lines("same", "x = 1"), lines("same", "x = 2"), "x = "],
    ["a side that only adds lines", "kept", lines("kept", "added"), "kept"],
    ["one side empty", "", "added", ""],
    ["both the same", "same", "same", null],
  ])("%s", (_, ours, theirs, leadIn) => {
    expect(differenceLeadIn(region(ours, theirs))).toBe(leadIn);
  });

  it.each([
    ["", 4, 0],
    ["abc", 4, 3],
    ["\tx", 4, 5],
    ["ab\tx", 4, 5],
    ["ab\tx", 8, 9],
    ["é ü", 4, 3],
  ])("%j takes %i-wide tabs to %i columns", (text, tab, columns) => {
    expect(textColumns(text, tab)).toBe(columns);
  });

  it.each([
    ["in view from the start", 10, 8, 300, 0],
    ["just past the right edge", 40, 8, 300, 228],
    ["far along a long line", 200, 8, 300, 1508],
    ["nothing laid out", 40, 0, 0, 0],
  ])("a column %s", (_, column, charWidth, width, left) => {
    expect(columnScrollLeft(column, charWidth, width)).toBe(left);
  });
});
