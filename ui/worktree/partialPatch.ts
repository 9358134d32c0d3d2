// Turns the lines picked in a working-tree diff into a patch of small hunks for `git_apply_lines`.
import type { DiffHunk, DiffLine } from "../shell/commands";

/** A diff line as the backend sends it: `no_newline` marks a last line without a final line break. */
export type PatchLine = DiffLine & { no_newline?: boolean };
export type PatchHunk = Omit<DiffHunk, "lines"> & { lines: PatchLine[] };

export type LineSelection = { hunkIdx: number; lineIndices: number[] };
export type NumberedLine = { line: PatchLine; oldLn: number; newLn: number };
type WindowEntry = { type: PatchLine["type"]; content: string; oldLn: number; newLn: number; noNewline: boolean };

export const DEFAULT_CONTEXT = 3;
const NO_NEWLINE_MARKER = "\\ No newline at end of file";

export function lineKey(hunkIdx: number, lineIdx: number): string {
  return `${hunkIdx}:${lineIdx}`;
}

export function numberHunkLines(hunk: PatchHunk): NumberedLine[] {
  let oldLn = hunk.old_start;
  let newLn = hunk.new_start;
  return hunk.lines.map((line) => {
    const numbered = { line, oldLn, newLn };
    if (line.type !== "add") oldLn += 1;
    if (line.type !== "del") newLn += 1;
    return numbered;
  });
}

function writeEntries(out: string[], entries: WindowEntry[]): void {
  for (const e of entries) {
    out.push((e.type === "add" ? "+" : e.type === "del" ? "-" : " ") + e.content);
    // Without the marker git would add a line break the file never had.
    if (e.noNewline) out.push(NO_NEWLINE_MARKER);
  }
}

function entryOf(n: NumberedLine): WindowEntry {
  return { type: n.line.type, content: n.line.content, oldLn: n.oldLn, newLn: n.newLn, noNewline: !!n.line.no_newline };
}

function miniHunks(numbered: NumberedLine[], picked: number[], context: number, out: string[]): void {
  const groups: number[][] = [];
  for (const idx of picked) {
    const current = groups[groups.length - 1];
    const prev = current?.[current.length - 1];
    const onlyContextBetween =
      prev !== undefined && numbered.slice(prev + 1, idx).every((n) => n.line.type === "context");
    if (current && onlyContextBetween) current.push(idx);
    else groups.push([idx]);
  }

  const pickedSet = new Set(picked);
  for (const group of groups) {
    let start = group[0];
    for (let i = start - 1, taken = 0; i >= 0 && taken < context && numbered[i].line.type === "context"; i--, taken++) {
      start = i;
    }
    let end = group[group.length - 1];
    for (
      let i = end + 1, taken = 0;
      i < numbered.length && taken < context && numbered[i].line.type === "context";
      i++, taken++
    ) {
      end = i;
    }

    const window: WindowEntry[] = [];
    for (let i = start; i <= end; i++) {
      if (numbered[i].line.type === "context" || pickedSet.has(i)) window.push(entryOf(numbered[i]));
    }
    if (!window.some((e) => e.type !== "context")) continue;

    const oldCount = window.filter((e) => e.type !== "add").length;
    const newCount = window.filter((e) => e.type !== "del").length;
    const first = window[0];
    const oldStart = first.type === "add" ? Math.max(0, first.oldLn) : first.oldLn;
    const newStart = first.type === "del" ? Math.max(0, first.newLn) : first.newLn;
    out.push(`@@ -${oldStart},${oldCount} +${newStart},${newCount} @@`);
    writeEntries(out, window);
  }
}

/**
 * The patch for the picked lines, or "" when nothing is to be applied. Picks from a hunk that
 * creates its file ("@@ -0,0") become one hunk of the picked lines in order: git refuses several
 * hunks that each claim to start an empty file.
 */
export function buildPartialPatch(
  path: string,
  hunks: PatchHunk[],
  selection: LineSelection[],
  context: number = DEFAULT_CONTEXT,
): string {
  if (selection.length === 0) return "";
  const byHunk = new Map<number, Set<number>>();
  for (const entry of selection) {
    const set = byHunk.get(entry.hunkIdx) ?? new Set<number>();
    for (const idx of entry.lineIndices) set.add(idx);
    byHunk.set(entry.hunkIdx, set);
  }

  const body: string[] = [];
  hunks.forEach((hunk, hunkIdx) => {
    const set = byHunk.get(hunkIdx);
    if (!set || set.size === 0) return;
    const numbered = numberHunkLines(hunk);
    const picked = numbered.map((_, i) => i).filter((i) => set.has(i));
    if (picked.length === 0) return;

    if (hunk.old_start === 0) {
      const added = picked.map((i) => entryOf(numbered[i])).filter((e) => e.type === "add");
      if (added.length === 0) return;
      body.push(`@@ -0,0 +1,${added.length} @@`);
      writeEntries(body, added);
      return;
    }
    miniHunks(numbered, picked, context, body);
  });

  if (body.length === 0) return "";
  return [`diff --git a/${path} b/${path}`, `--- a/${path}`, `+++ b/${path}`, ...body].join("\n") + "\n";
}
