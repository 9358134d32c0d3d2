// What a file's diff is beyond its hunks: a mode or type change, a conflict, or the diff made up
// from an untracked file's text. Line actions build patches from the hunks, so they are offered
// only where git's own diff of a plain file backs them.
import type { FileDiff } from "../../shell/commands";

/** The mode change git reports for the file (old and new mode differ), else null. */
export function modeChange(file: FileDiff): { from: string; to: string } | null {
  if (!file.old_mode || !file.new_mode || file.old_mode === file.new_mode) return null;
  return { from: file.old_mode, to: file.new_mode };
}

const modeKind = (mode: string) => (mode === "120000" ? "link" : mode === "160000" ? "submodule" : "file");

/** A link, submodule or file that became another of these: git's two blocks, not one patchable change. */
export function typeChanged(file: FileDiff): boolean {
  const change = modeChange(file);
  return !!change && modeKind(change.from) !== modeKind(change.to);
}

/**
 * The diff `git_diff_file` builds from the text of a file git does not track (git has none for it);
 * it is the only one whose status is "A". Its lines may be staged; there is nothing to discard.
 */
export function madeUpDiff(file: FileDiff): boolean {
  return file.status === "A";
}

/** Whether lines of this diff may be staged or unstaged. */
export function linesCanBeStaged(file: FileDiff): boolean {
  return !file.is_binary && !file.conflicted && !typeChanged(file);
}

/** Whether lines of this unstaged diff may be discarded from the working tree. */
export function linesCanBeDiscarded(file: FileDiff): boolean {
  return linesCanBeStaged(file) && !madeUpDiff(file);
}

/** Whether the diff says something without hunks: a binary notice, a conflict or a mode change. */
export function showsWithoutHunks(file: FileDiff): boolean {
  return file.is_binary || !!file.conflicted || !!modeChange(file);
}
