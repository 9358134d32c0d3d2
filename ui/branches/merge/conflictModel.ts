// The merge editor's view of a conflicted file: git's conflict markers split into plain text and
// regions, the texts of the three panes, the colouring metadata of their lines, and the blocks that
// the AI layer resolves. Pure functions of text; nothing here touches the repository.
import { hasConflictMarkers } from "../../worktree/conflictMarkers";

// The save guard is the staging view's stage-all check, so both refuse exactly the same files.
export { hasConflictMarkers };

export type Side = "ours" | "theirs";
export type Choice = "ours" | "theirs" | "both";
export type Choices = ReadonlyMap<number, Choice>;

export type ConflictRegion = {
  index: number;
  oursLabel: string;
  theirsLabel: string;
  ours: string;
  theirs: string;
  base: string;
  /**
   * How many lines each side had. The texts cannot tell a side with no lines from one blank line,
   * and taking a side that had none must not leave a blank line in its place.
   */
  oursLines?: number;
  theirsLines?: number;
};

export type Segment = { kind: "text"; text: string } | { kind: "conflict"; region: ConflictRegion };

export type ParseResult = { segments: Segment[]; regions: ConflictRegion[]; hasMarkers: boolean };

export type LineMeta = { conflictIndex: number | null; isBlockStart: boolean; unresolved?: boolean };

export type ConflictBlock = {
  start: number;
  end: number;
  ours: string[];
  theirs: string[];
  before: string[];
  after: string[];
  oursLabel: string;
  theirsLabel: string;
};

const bare = (line: string) => (line.endsWith("\r") ? line.slice(0, -1) : line);

/** The label of a start or end marker made of `ch`, or null when the line is no such marker. */
function markerLabel(line: string, ch: "<" | ">"): string | null {
  const b = bare(line);
  const seven = ch.repeat(7);
  if (b === seven) return "";
  if (!b.startsWith(seven)) return null;
  const next = b[7];
  return next === " " || next === "\t" ? b.slice(7).trim() : null;
}

const isBase = (line: string) => {
  const b = bare(line);
  return b === "|||||||" || b.startsWith("||||||| ") || b.startsWith("|||||||\t");
};
const isSeparator = (line: string) => bare(line) === "=======";

export function parseConflictMarkers(text: string): ParseResult {
  const lines = text.split("\n");
  const segments: Segment[] = [];
  const regions: ConflictRegion[] = [];
  let pending: string[] = [];
  const flush = () => {
    if (pending.length > 0) segments.push({ kind: "text", text: pending.join("\n") });
    pending = [];
  };

  let i = 0;
  while (i < lines.length) {
    const startLabel = markerLabel(lines[i], "<");
    if (startLabel === null) {
      pending.push(lines[i++]);
      continue;
    }
    flush();
    const startAt = i;
    const ours: string[] = [];
    const base: string[] = [];
    let j = i + 1;
    while (j < lines.length && !isSeparator(lines[j]) && !isBase(lines[j])) ours.push(lines[j++]);
    if (j < lines.length && isBase(lines[j])) {
      j++;
      while (j < lines.length && !isSeparator(lines[j])) base.push(lines[j++]);
    }
    if (j >= lines.length) {
      // No separator: not a conflict after all, so the rest of the file stays as written.
      pending.push(...lines.slice(startAt));
      break;
    }
    j++;
    const theirs: string[] = [];
    let endLabel: string | null = null;
    while (j < lines.length && (endLabel = markerLabel(lines[j], ">")) === null) theirs.push(lines[j++]);
    if (j < lines.length) j++;
    const region: ConflictRegion = {
      index: regions.length,
      oursLabel: startLabel || "HEAD",
      theirsLabel: endLabel || "incoming",
      ours: ours.join("\n"),
      theirs: theirs.join("\n"),
      base: base.join("\n"),
      oursLines: ours.length,
      theirsLines: theirs.length,
    };
    regions.push(region);
    segments.push({ kind: "conflict", region });
    i = j;
  }
  flush();
  return { segments, regions, hasMarkers: regions.length > 0 };
}

export function sideText(doc: ParseResult, side: Side): string {
  return doc.segments.map((s) => (s.kind === "text" ? s.text : s.region[side])).join("\n");
}

/**
 * The line text before the point where a region's two sides first differ (from the start of that
 * line), so that a narrow pane can scroll sideways to the difference; null when both are the same.
 */
export function differenceLeadIn(region: ConflictRegion): string | null {
  const { ours, theirs } = region;
  let at = 0;
  while (at < ours.length && at < theirs.length && ours[at] === theirs[at]) at++;
  if (at === ours.length && at === theirs.length) return null;
  return ours.slice(ours.lastIndexOf("\n", at - 1) + 1, at);
}

/** How many columns `text` takes in a monospaced line, a tab reaching the next multiple of `tabSize`. */
export function textColumns(text: string, tabSize: number): number {
  let columns = 0;
  for (const ch of text) columns = ch === "\t" ? columns + tabSize - (columns % tabSize) : columns + 1;
  return columns;
}

export function resolveRegion(region: ConflictRegion, choice: Choice): string {
  if (choice === "ours") return region.ours;
  if (choice === "theirs") return region.theirs;
  if (region.ours === "") return region.theirs;
  if (region.theirs === "") return region.ours;
  return `${region.ours}\n${region.theirs}`;
}

export function renderConflictBlock(region: ConflictRegion): string {
  const lines = [`<<<<<<< ${region.oursLabel}`, region.ours];
  if (region.base !== "") lines.push("|||||||", region.base);
  lines.push("=======", region.theirs, `>>>>>>> ${region.theirsLabel}`);
  return lines.join("\n");
}

const regionOutput = (region: ConflictRegion, choices: Choices): string => {
  const choice = choices.get(region.index);
  return choice ? resolveRegion(region, choice) : renderConflictBlock(region);
};

/** A region settled to a side that had no lines at all: it leaves nothing, not an empty line. */
function settledToNothing(region: ConflictRegion, choices: Choices): boolean {
  const choice = choices.get(region.index);
  if (!choice) return false;
  const oursNone = region.oursLines === 0;
  const theirsNone = region.theirsLines === 0;
  return choice === "ours" ? oursNone : choice === "theirs" ? theirsNone : oursNone && theirsNone;
}

export function buildMergedText(doc: ParseResult, choices: Choices): string {
  return doc.segments
    .filter((s) => s.kind === "text" || !settledToNothing(s.region, choices))
    .map((s) => (s.kind === "text" ? s.text : regionOutput(s.region, choices)))
    .join("\n");
}

/** One record per line of the composed text; `unresolved` is given only for the output pane. */
function metaOf(doc: ParseResult, textOf: (region: ConflictRegion) => string, unresolved?: (region: ConflictRegion) => boolean): LineMeta[] {
  const out: LineMeta[] = [];
  const add = (conflictIndex: number | null, isBlockStart: boolean, open: boolean) =>
    out.push(unresolved ? { conflictIndex, isBlockStart, unresolved: open } : { conflictIndex, isBlockStart });
  for (const s of doc.segments) {
    if (s.kind === "text") {
      for (let n = s.text.split("\n").length; n > 0; n--) add(null, false, false);
      continue;
    }
    const open = unresolved?.(s.region) ?? false;
    const count = textOf(s.region).split("\n").length;
    for (let k = 0; k < count; k++) add(s.region.index, k === 0, open);
  }
  return out;
}

export function sideLineMeta(doc: ParseResult, side: Side): LineMeta[] {
  return metaOf(doc, (r) => r[side]);
}

const isOutputMarker = (line: string) =>
  line.startsWith("<<<<<<< ") || line.startsWith(">>>>>>> ") || line.startsWith("|||||||") || bare(line) === "=======";

/**
 * The output pane's line metadata. Once the user has typed something that no longer matches the
 * choices, the regions cannot be followed, so only the marker lines left in the text are marked.
 */
export function outputLineMeta(
  doc: ParseResult,
  choices: Choices,
  typed?: { output: string; edited: boolean; active: number },
): LineMeta[] {
  if (typed?.edited && typed.output !== buildMergedText(doc, choices)) {
    return typed.output.split("\n").map((line) =>
      isOutputMarker(line)
        ? { conflictIndex: typed.active, isBlockStart: line.startsWith("<<<<<<< "), unresolved: true }
        : { conflictIndex: null, isBlockStart: false, unresolved: false },
    );
  }
  const shown = { ...doc, segments: doc.segments.filter((s) => s.kind === "text" || !settledToNothing(s.region, choices)) };
  return metaOf(
    shown,
    (r) => regionOutput(r, choices),
    (r) => !choices.has(r.index),
  );
}

/** The marker blocks of a text with `context` lines around each, for resolution by the AI layer. */
export function extractConflictBlocks(text: string, context: number): ConflictBlock[] {
  const lines = text.split("\n");
  const blocks: ConflictBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    if (!lines[i].startsWith("<<<<<<<")) {
      i++;
      continue;
    }
    const ours: string[] = [];
    const theirs: string[] = [];
    let section: "ours" | "base" | "theirs" = "ours";
    let j = i + 1;
    for (; j < lines.length && !lines[j].startsWith(">>>>>>>"); j++) {
      const line = lines[j];
      if (line.startsWith("|||||||")) section = "base";
      else if (line.startsWith("=======")) section = "theirs";
      else if (section === "ours") ours.push(line);
      else if (section === "theirs") theirs.push(line);
    }
    // A block that never closes ends the search: what follows cannot be told apart reliably.
    if (j >= lines.length) break;
    blocks.push({
      start: i,
      end: j + 1,
      ours,
      theirs,
      before: lines.slice(Math.max(0, i - context), i),
      after: lines.slice(j + 1, j + 1 + context),
      oursLabel: lines[i].slice(7).trim(),
      theirsLabel: lines[j].slice(7).trim(),
    });
    i = j + 1;
  }
  return blocks;
}

export function applyBlockReplacements(
  text: string,
  blocks: readonly ConflictBlock[],
  replacements: readonly (readonly string[] | null | undefined)[],
): string {
  const lines = text.split("\n");
  // From the last block back, so the line numbers of the earlier blocks stay right.
  for (let k = blocks.length - 1; k >= 0; k--) {
    const replacement = replacements[k];
    if (replacement) lines.splice(blocks[k].start, blocks[k].end - blocks[k].start, ...replacement);
  }
  return lines.join("\n");
}

const OPERATION_LABELS: Record<string, string> = {
  merge: "Merge",
  rebase: "Rebase",
  cherry_pick: "Cherry-pick",
  revert: "Revert",
  stash: "Stash",
};

export function operationLabel(operation: string | null): string {
  if (!operation) return "Merge";
  return OPERATION_LABELS[operation] ?? operation[0].toUpperCase() + operation.slice(1);
}

/** The last component of a repository path, for messages ("src/a.txt" → "a.txt"). */
export function baseName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}
