// What the backups panel shows, computed without a DOM: the rows' texts and which backups can be
// put back from here.
import { dateLocale } from "../i18n";
import { reflogTime } from "../history/inspect/model";
import type { Commit } from "../shell/commands";

export type BackupFile = { status: string; path: string; lossy?: boolean };

export type BackupEntry = {
  ref_name: string;
  sha: string;
  timestamp: number;
  reason: string;
  kind: "snapshot" | "pinned";
  worktree: string | null;
  files: BackupFile[];
  /** Set for a removed submodule's backup, which lives in that submodule's own repository. */
  submodule?: string;
  /** The commit the backup was taken on; a restore names it. */
  parent: string | null;
};

/**
 * A snapshot records a work tree, so it can be put back; a pinned commit is only kept (the reflog and
 * the graph reach it). A snapshot needs the commit it was taken on, which a restore must name. One that
 * names its folder and no submodule holds a removed linked worktree, which must not be written over the
 * open work tree.
 */
export const canRestore = (b: BackupEntry): boolean => b.kind === "snapshot" && !!b.parent && (!!b.submodule || b.worktree === null);

/**
 * The commit HEAD is on now when restoring `b` moves it back to the commit the backup was taken on,
 * else null (HEAD already there, or not among the loaded commits). A submodule's restore leaves the
 * open repository's HEAD alone.
 */
export function headMove(b: BackupEntry, commits: readonly Commit[]): string | null {
  if (b.submodule || !b.parent) return null;
  const head = commits.find((c) => c.refs.some((r) => r.type === "head"));
  return head && head.sha !== b.parent ? head.sha : null;
}

/**
 * A file of a backup can be shown with the commit diff of the open repository; a submodule's backup
 * lives in the submodule's own repository, which the open one cannot read.
 */
export const canShowFiles = (b: BackupEntry): boolean => !b.submodule;

/** "just now", "5m ago", … as the reflog says it, and the full local date and time for the tooltip. */
export function backupTimes(ms: number, now: number = Date.now()): { relative: string; full: string } {
  if (ms <= 0) return { relative: "—", full: "" };
  return { relative: reflogTime(ms, now), full: new Date(ms).toLocaleString(dateLocale()) };
}

/** The key a row is selected by: the same commit can be kept by a parent's and a submodule's ref. */
export const backupKey = (b: BackupEntry): string => `${b.submodule ?? ""}\0${b.ref_name}`;
