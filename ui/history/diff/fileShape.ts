// What a file's diff is beyond its hunks: the kind of entry (file, link, submodule, large-file
// pointer), a deletion, a mode or type change, a conflict, or the diff made up from an untracked
// file's text. Line actions build patches from the hunks, so they are offered only where git can
// apply a part of the change; the backend refuses the others in the same words.
import type { EntryKind, FileDiff } from "../../shell/commands";

/** The mode change git reports for the file (old and new mode differ), else null. */
export function modeChange(file: FileDiff): { from: string; to: string } | null {
  if (!file.old_mode || !file.new_mode || file.old_mode === file.new_mode) return null;
  return { from: file.old_mode, to: file.new_mode };
}

const modeKind = (mode: string): EntryKind => (mode === "120000" ? "link" : mode === "160000" ? "submodule" : "file");

/** The kinds of a link, submodule or file that became another of these, else null. */
export function typeChange(file: FileDiff): { from: EntryKind; to: EntryKind } | null {
  const change = modeChange(file);
  if (!change) return null;
  const from = modeKind(change.from);
  const to = modeKind(change.to);
  return from === to ? null : { from, to };
}

export const entryKind = (file: FileDiff): EntryKind => file.kind ?? "file";

/**
 * The diff `git_diff_file` builds from the text of a file git does not track (git has none for it);
 * it is the only one whose status is "A". Its lines may be staged; there is nothing to discard.
 */
export function madeUpDiff(file: FileDiff): boolean {
  return file.status === "A";
}

/** Why only the whole entry can be staged, unstaged or discarded, in the backend's order; null for a plain file. */
export type WholeReason = "conflict" | "typeChange" | "deleted" | "link" | "submodule" | "largeFile" | "binary";

export function wholeEntryReason(file: FileDiff): WholeReason | null {
  if (file.conflicted) return "conflict";
  if (typeChange(file)) return "typeChange";
  if (file.deleted) return "deleted";
  const kind = entryKind(file);
  if (kind === "link") return "link";
  if (kind === "submodule") return "submodule";
  if (kind === "large_file") return "largeFile";
  if (file.is_binary) return "binary";
  return null;
}

const hasChangedLines = (file: FileDiff) => file.hunks.some((h) => h.lines.some((l) => l.type !== "context"));

/** Whether lines of this diff may be staged or unstaged: a plain file with changed lines. */
export function linesCanBeStaged(file: FileDiff): boolean {
  return wholeEntryReason(file) === null && hasChangedLines(file);
}

/** Whether lines of this unstaged diff may be discarded from the working tree. */
export function linesCanBeDiscarded(file: FileDiff): boolean {
  return linesCanBeStaged(file) && !madeUpDiff(file);
}

/** Whether the record is a change at all: lines, a binary notice, a mode change, or a kind that says it. */
export function isChange(file: FileDiff): boolean {
  return file.hunks.length > 0 || !!wholeEntryReason(file) || !!modeChange(file);
}

/** Whether the diff says something without hunks: a binary notice, a conflict, a mode change or its kind. */
export function showsWithoutHunks(file: FileDiff): boolean {
  return file.hunks.length === 0 && isChange(file);
}

/**
 * A submodule's two "Subproject commit" lines: the commits it pointed to and points to now, and
 * whether its own work tree has changes ("-dirty"). Null for anything else.
 */
export function submoduleChange(file: FileDiff): { from: string | null; to: string | null; dirty: boolean } | null {
  if (entryKind(file) !== "submodule") return null;
  const commit = (type: "add" | "del") => {
    for (const h of file.hunks) for (const l of h.lines) if (l.type === type && l.content.startsWith("Subproject commit ")) return l.content.slice(18);
    return null;
  };
  const before = commit("del");
  const after = commit("add");
  const dirty = !!after?.endsWith("-dirty");
  return { from: before, to: dirty ? after!.slice(0, -6) : after, dirty };
}

/** A submodule whose commit is the same and only its own files changed: git has nothing of it to stage. */
export function onlyInsideSubmodule(file: FileDiff): boolean {
  const change = submoduleChange(file);
  return !!change && change.dirty && change.from === change.to;
}
