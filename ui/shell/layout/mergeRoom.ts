// The room the merge editor's three panes get, so that a line of ordinary length reads whole in each
// of them: beside the sidebar and the right panel while three such columns still fit between them;
// otherwise those two step aside for as long as the editor is open, and a window narrower still lays
// the panes out as the two sides over the output, then as three rows.

/** A line of this many characters shows whole in every pane. */
export const MERGE_LINE_CHARS = 60;
/** What a pane takes beside its text: the gutter, the text's padding, its border and a scroll bar. */
const PANE_FRAME = 52 + 2 * 8 + 1 + 14;
/** The seams beside the centre that step aside with the columns. */
const SEAMS = 2;

/** The least width of a pane for a whole line; the code font is one step under the base size, 0.6 em wide. */
export function mergePaneMin(fontSize: number): number {
  return Math.ceil(MERGE_LINE_CHARS * 0.6 * (fontSize - 1)) + PANE_FRAME;
}

export type MergePaneArrangement = "columns" | "sides-over-output" | "rows";

/** How the panes are laid out in an editor `width` pixels wide. */
export function mergePaneArrangement(width: number, fontSize: number): MergePaneArrangement {
  const pane = mergePaneMin(fontSize);
  if (width >= 3 * pane) return "columns";
  if (width >= 2 * pane) return "sides-over-output";
  return "rows";
}

/**
 * Whether the sidebar (`sidebarWidth`, 0 when collapsed) and the right panel stay beside the open
 * merge editor in a window `windowWidth` wide: while a whole line fits between them (the panes then
 * stack), so that the changed files stay in reach while a conflict is resolved.
 */
export function mergeKeepsSideColumns(windowWidth: number, sidebarWidth: number, rightPanelWidth: number, fontSize: number): boolean {
  return windowWidth - sidebarWidth - rightPanelWidth - SEAMS >= mergePaneMin(fontSize);
}
