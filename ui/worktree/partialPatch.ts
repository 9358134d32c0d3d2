// Turns the lines picked in a working-tree diff into a patch of small hunks for `git_apply_lines`.
import type { DiffHunk, DiffLine } from "../shell/commands";

/** A diff line as the backend sends it: `no_newline` marks a last line without a final line break. */
export type PatchLine = DiffLine & { no_newline?: boolean };
export type PatchHunk = Omit<DiffHunk, "lines"> & { lines: PatchLine[] };

export type LineSelection = { hunkIdx: number; lineIndices: number[] };
export type NumberedLine = { line: PatchLine; oldLn: number; newLn: number };

/**
 * One line of a mini-hunk, by the sides of the patch it stands on. A line on both sides is context;
 * its final-line-break flags may still differ, and then it is written as a removal and an addition.
 */
type WindowEntry = {
  content: string;
  onOld: boolean;
  onNew: boolean;
  noNewlineOld: boolean;
  noNewlineNew: boolean;
  picked: boolean;
  oldLn: number;
  newLn: number;
};

export const DEFAULT_CONTEXT = 3;
const NO_NEWLINE_MARKER = "\\ No newline at end of file";

export function lineKey(hunkIdx: number, lineIdx: number): string {
  return `${hunkIdx}:${lineIdx}`;
}

/**
 * Each line with the number of the line it is, or precedes, on each side. git writes the start of
 * an empty side as the line before it ("@@ -0,0 +1,2 @@"), so such a side counts from one more.
 */
export function numberHunkLines(hunk: PatchHunk): NumberedLine[] {
  let oldLn = hunk.old_lines === 0 ? hunk.old_start + 1 : hunk.old_start;
  let newLn = hunk.new_lines === 0 ? hunk.new_start + 1 : hunk.new_start;
  return hunk.lines.map((line) => {
    const numbered = { line, oldLn, newLn };
    if (line.type !== "add") oldLn += 1;
    if (line.type !== "del") newLn += 1;
    return numbered;
  });
}

/**
 * The lines of one hunk as the patch must show them. The patch is checked against the side it is
 * applied to: the old side going forwards (staging), the new side in reverse (unstaging, discarding).
 * An unpicked change on that side stays, as context, so that every mini-hunk keeps the lines around
 * it that git needs to place it; an unpicked change on the other side is left out.
 */
function entriesOf(numbered: NumberedLine[], picked: Set<number>, reverse: boolean): WindowEntry[] {
  const entries: WindowEntry[] = [];
  numbered.forEach(({ line, oldLn, newLn }, i) => {
    const isPicked = picked.has(i);
    const keptAsContext = line.type === "context" || (!isPicked && line.type === (reverse ? "add" : "del"));
    if (!isPicked && !keptAsContext) return;
    const onOld = keptAsContext || line.type === "del";
    const onNew = keptAsContext || line.type === "add";
    const noNewline = !!line.no_newline;
    entries.push({ content: line.content, onOld, onNew, noNewlineOld: onOld && noNewline, noNewlineNew: onNew && noNewline, picked: isPicked, oldLn, newLn });
  });
  return entries;
}

/** Only the last line of a side can lack its line break; a line followed by another one has it. */
function settleFinalLineBreaks(window: WindowEntry[]): void {
  const lastOld = window.findLastIndex((e) => e.onOld);
  const lastNew = window.findLastIndex((e) => e.onNew);
  window.forEach((e, i) => {
    if (i !== lastOld) e.noNewlineOld = false;
    if (i !== lastNew) e.noNewlineNew = false;
  });
}

function writeEntries(out: string[], window: WindowEntry[]): void {
  const write = (sign: string, content: string, noNewline: boolean) => {
    out.push(sign + content);
    // Without the marker git would add a line break the file never had.
    if (noNewline) out.push(NO_NEWLINE_MARKER);
  };
  for (const e of window) {
    if (e.onOld && e.onNew && e.noNewlineOld === e.noNewlineNew) write(" ", e.content, e.noNewlineOld);
    else {
      if (e.onOld) write("-", e.content, e.noNewlineOld);
      if (e.onNew) write("+", e.content, e.noNewlineNew);
    }
  }
}

/**
 * The patch for the picked lines, or "" when nothing is to be applied. `reverse` says the patch will
 * be applied in reverse (unstaging, or discarding from the working tree). Each hunk with picks gives
 * one mini-hunk: the picked changes with the lines between them and at most `context` lines around.
 */
export function buildPartialPatch(
  path: string,
  hunks: PatchHunk[],
  selection: LineSelection[],
  context: number = DEFAULT_CONTEXT,
  reverse = false,
): string {
  if (selection.length === 0) return "";
  const byHunk = new Map<number, Set<number>>();
  for (const entry of selection) {
    const set = byHunk.get(entry.hunkIdx) ?? new Set<number>();
    for (const idx of entry.lineIndices) set.add(idx);
    byHunk.set(entry.hunkIdx, set);
  }

  const body: string[] = [];
  // Lines added minus lines removed by the mini-hunks written so far: git looks for each hunk of a
  // patch in the file as the earlier hunks left it.
  let shift = 0;
  hunks.forEach((hunk, hunkIdx) => {
    const set = byHunk.get(hunkIdx);
    if (!set || set.size === 0) return;
    const entries = entriesOf(numberHunkLines(hunk), set, reverse);
    const first = entries.findIndex((e) => e.picked && !(e.onOld && e.onNew));
    if (first < 0) return;
    const last = entries.findLastIndex((e) => e.picked && !(e.onOld && e.onNew));
    const window = entries.slice(Math.max(0, first - context), Math.min(entries.length, last + 1 + context));
    settleFinalLineBreaks(window);

    const oldCount = window.filter((e) => e.onOld).length;
    const newCount = window.filter((e) => e.onNew).length;
    // The side the patch is applied to keeps the diff's numbers; the other follows from the shift.
    const oldPos = reverse ? window[0].newLn - shift : window[0].oldLn;
    const newPos = reverse ? window[0].newLn : window[0].oldLn + shift;
    shift += newCount - oldCount;
    const start = (pos: number, count: number) => Math.max(0, count === 0 ? pos - 1 : pos);
    body.push(`@@ -${start(oldPos, oldCount)},${oldCount} +${start(newPos, newCount)},${newCount} @@`);
    writeEntries(body, window);
  });

  if (body.length === 0) return "";
  return [`diff --git a/${path} b/${path}`, `--- a/${path}`, `+++ b/${path}`, ...body].join("\n") + "\n";
}
