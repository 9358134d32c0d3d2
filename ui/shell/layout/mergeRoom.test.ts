import { describe, expect, it } from "vitest";
import { MERGE_LINE_CHARS, mergeKeepsSideColumns, mergePaneArrangement, mergePaneMin } from "./mergeRoom";

describe("the merge editor's room", () => {
  // At the default font (14 px, code one step under), a character is 7.8 px wide.
  const textWidth = (paneWidth: number) => paneWidth - (52 + 16 + 1 + 14);

  it("gives every pane room for a whole line, at every font size", () => {
    for (const fontSize of [11, 14, 18]) expect(textWidth(mergePaneMin(fontSize))).toBeGreaterThanOrEqual(MERGE_LINE_CHARS * 0.6 * (fontSize - 1));
  });

  it.each([
    // window, sidebar, right panel: whether both stay beside the editor
    // A whole line needs 551 px: below that between the columns, they step aside.
    [1000, 180, 300, false],
    [1032, 180, 300, false],
    [1033, 180, 300, true],
    [1400, 180, 300, true],
    [1920, 180, 300, true],
    [800, 0, 300, false],
  ])("at %i px with a sidebar of %i and a right panel of %i px, the columns stay: %s", (windowWidth, sidebar, right, kept) => {
    expect(mergeKeepsSideColumns(windowWidth, sidebar, right, 14)).toBe(kept);
  });

  it.each([
    [1000, "rows"],
    [1098, "rows"],
    [1400, "sides-over-output"],
    [1920, "columns"],
  ] as const)("an editor %i px wide lays its panes out as %s", (width, arrangement) => {
    expect(mergePaneArrangement(width, 14)).toBe(arrangement);
  });

  it("lays out each pane at 1,000 px wide enough for a 60-character line", () => {
    // Rows: each pane has the editor's whole width.
    expect(mergePaneArrangement(1000, 14)).toBe("rows");
    expect(textWidth(1000)).toBeGreaterThanOrEqual(60 * 7.8);
  });
});
