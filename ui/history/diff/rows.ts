// The row models of the diff viewer: pure functions of the hunks, computed once per set of hunks.
import type { DiffHunk, DiffLine } from "../../shell/commands";

export { DEFAULT_VIEWPORT, rowWindow, sameWindow, type RowWindow } from "../../shell/rowWindow";

export const DIFF_ROW_HEIGHT = 20;
export const INLINE_OVERSCAN = 15;
export const SPLIT_OVERSCAN = 8;
/** Above this many hunk lines the diff is drawn as plain text until the user asks for colouring. */
export const HIGHLIGHT_LINE_LIMIT = 5000;

/** A piece of a changed line; `changed` marks the part that differs from its partner line. */
export type WordSegment = { text: string; changed: boolean };

export type InlineRow =
  | { kind: "header"; hunkIdx: number; text: string }
  | {
      kind: "line";
      hunkIdx: number;
      lineIdx: number;
      type: DiffLine["type"];
      oldLn: number | null;
      newLn: number | null;
      prefix: "+" | "-" | " ";
      content: string;
      segments: WordSegment[] | null;
      /** Paired with a line of the same text: only the line ending differs. */
      eolOnly: boolean;
    };

export type SplitCellKind = "context" | "del" | "add" | "empty";
export type SplitCell = { ln: number | null; text: string; kind: SplitCellKind; eolOnly?: boolean };
export type SplitRow =
  | { kind: "header"; hunkIdx: number; left: SplitCell; right: SplitCell }
  | {
      kind: "line";
      hunkIdx: number;
      /** The deleted line's index when the row has one, else the added or context line's. */
      sourceIdx: number;
      left: SplitCell;
      right: SplitCell;
    };

/**
 * The common prefix and suffix of two texts (code units; the suffix never reaches into the prefix)
 * and the middles between them, as the segments of each side with empty pieces left out.
 */
export function wordSegments(oldText: string, newText: string): { old: WordSegment[]; new: WordSegment[] } {
  const max = Math.min(oldText.length, newText.length);
  let prefix = 0;
  while (prefix < max && oldText.charCodeAt(prefix) === newText.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (
    suffix < max - prefix &&
    oldText.charCodeAt(oldText.length - 1 - suffix) === newText.charCodeAt(newText.length - 1 - suffix)
  ) {
    suffix++;
  }
  const side = (text: string): WordSegment[] =>
    [
      { text: text.slice(0, prefix), changed: false },
      { text: text.slice(prefix, text.length - suffix), changed: true },
      { text: text.slice(text.length - suffix), changed: false },
    ].filter((s) => s.text !== "");
  return { old: side(oldText), new: side(newText) };
}

/**
 * The deleted and added lines of one hunk that stand for each other, as [deleted, added] indexes:
 * each run of deleted lines directly followed by a run of added lines, paired line by line up to
 * the shorter run.
 */
function pairedLines(lines: readonly DiffLine[]): [number, number][] {
  const pairs: [number, number][] = [];
  let i = 0;
  while (i < lines.length) {
    if (lines[i].type !== "del") {
      i++;
      continue;
    }
    const delStart = i;
    while (i < lines.length && lines[i].type === "del") i++;
    const addStart = i;
    while (i < lines.length && lines[i].type === "add") i++;
    const count = Math.min(addStart - delStart, i - addStart);
    for (let k = 0; k < count; k++) pairs.push([delStart + k, addStart + k]);
  }
  return pairs;
}

/** Word segments of one hunk by line index, for the paired lines; unpaired lines get none. */
export function hunkWordSegments(lines: readonly DiffLine[]): Map<number, WordSegment[]> {
  const out = new Map<number, WordSegment[]>();
  for (const [del, add] of pairedLines(lines)) {
    const segs = wordSegments(lines[del].content, lines[add].content);
    out.set(del, segs.old);
    out.set(add, segs.new);
  }
  return out;
}

/** Line texts compared without a carriage return at the end, which is part of the line ending. */
const withoutCr = (text: string) => (text.endsWith("\r") ? text.slice(0, -1) : text);

/**
 * The lines of one hunk whose change is only in the line ending: a deleted line paired (as for word
 * segments) with an added line of the same text, as when CR LF becomes LF or a final newline is
 * added or removed. The records carry no line endings, so the pair would otherwise look unchanged.
 */
export function eolOnlyLines(lines: readonly DiffLine[]): Set<number> {
  const out = new Set<number>();
  for (const [del, add] of pairedLines(lines)) {
    if (withoutCr(lines[del].content) !== withoutCr(lines[add].content)) continue;
    out.add(del);
    out.add(add);
  }
  return out;
}

/** Inline rows: a header row per hunk, then one row per line with its old and new numbers. */
export function buildInlineRows(hunks: readonly DiffHunk[], withSegments = true): InlineRow[] {
  const rows: InlineRow[] = [];
  hunks.forEach((hunk, hunkIdx) => {
    rows.push({ kind: "header", hunkIdx, text: hunk.header });
    const segments = withSegments ? hunkWordSegments(hunk.lines) : null;
    const eol = eolOnlyLines(hunk.lines);
    let oldLn = hunk.old_start;
    let newLn = hunk.new_start;
    hunk.lines.forEach((line, lineIdx) => {
      rows.push({
        kind: "line",
        hunkIdx,
        lineIdx,
        type: line.type,
        oldLn: line.type === "add" ? null : oldLn,
        newLn: line.type === "del" ? null : newLn,
        prefix: line.type === "add" ? "+" : line.type === "del" ? "-" : " ",
        content: line.content,
        segments: segments?.get(lineIdx) ?? null,
        eolOnly: eol.has(lineIdx),
      });
      if (line.type !== "add") oldLn++;
      if (line.type !== "del") newLn++;
    });
  });
  return rows;
}

const EMPTY_CELL: SplitCell = { ln: null, text: "", kind: "empty" };

/** Split rows: a context line on both sides, a deleted run beside the added run that follows it. */
export function buildSplitRows(hunks: readonly DiffHunk[]): SplitRow[] {
  const rows: SplitRow[] = [];
  hunks.forEach((hunk, hunkIdx) => {
    rows.push({ kind: "header", hunkIdx, left: { ln: null, text: hunk.header, kind: "context" }, right: EMPTY_CELL });
    const lines = hunk.lines;
    const eol = eolOnlyLines(lines);
    let oldLn = hunk.old_start;
    let newLn = hunk.new_start;
    let i = 0;
    while (i < lines.length) {
      const line = lines[i];
      if (line.type === "context") {
        rows.push({
          kind: "line",
          hunkIdx,
          sourceIdx: i,
          left: { ln: oldLn++, text: line.content, kind: "context" },
          right: { ln: newLn++, text: line.content, kind: "context" },
        });
        i++;
        continue;
      }
      const delStart = i;
      while (i < lines.length && lines[i].type === "del") i++;
      const addStart = i;
      while (i < lines.length && lines[i].type === "add") i++;
      const dels = addStart - delStart;
      const adds = i - addStart;
      for (let k = 0; k < Math.max(dels, adds); k++) {
        const left: SplitCell =
          k < dels ? { ln: oldLn++, text: lines[delStart + k].content, kind: "del", eolOnly: eol.has(delStart + k) } : EMPTY_CELL;
        const right: SplitCell =
          k < adds ? { ln: newLn++, text: lines[addStart + k].content, kind: "add", eolOnly: eol.has(addStart + k) } : EMPTY_CELL;
        rows.push({ kind: "line", hunkIdx, sourceIdx: k < dels ? delStart + k : addStart + k, left, right });
      }
    }
  });
  return rows;
}

/** Digits of the largest line number the hunks show, on either side. */
export function lineNumberDigits(hunks: readonly DiffHunk[]): number {
  let max = 1;
  for (const h of hunks) max = Math.max(max, h.old_start + h.old_lines - 1, h.new_start + h.new_lines - 1);
  return String(max).length;
}

/** The hunk lines of a diff, headers not counted. */
export function countHunkLines(hunks: readonly DiffHunk[]): number {
  return hunks.reduce((n, h) => n + h.lines.length, 0);
}

