// What the backups panel shows, computed without a DOM: the rows' texts and which backups can be
// put back from here.
import { dateLocale, t } from "../i18n";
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
  /** The branch HEAD was on when a snapshot was taken; absent when detached and in older backups. */
  branch?: string | null;
};

// The step each stored label stands for. The labels are written into the backups themselves and
// never change; the backend keeps their list in one place, which this table's test reads.
const STEP_KEYS: Record<string, string> = {
  discard: "panels.backups.step.discard",
  "discard-lines": "panels.backups.step.discardLines",
  "delete-file": "panels.backups.step.deleteFile",
  checkout: "panels.backups.step.checkout",
  "checkout-discard": "panels.backups.step.checkoutDiscard",
  merge: "panels.backups.step.merge",
  "merge-abort": "panels.backups.step.mergeAbort",
  rebase: "panels.backups.step.rebase",
  "rebase-abort": "panels.backups.step.rebaseAbort",
  "cherry-pick": "panels.backups.step.cherryPick",
  "cherry-pick-abort": "panels.backups.step.cherryPickAbort",
  revert: "panels.backups.step.revert",
  "revert-abort": "panels.backups.step.revertAbort",
  "conflict-abort": "panels.backups.step.conflictAbort",
  "accept-ours": "panels.backups.step.acceptOurs",
  "accept-theirs": "panels.backups.step.acceptTheirs",
  "stash-apply": "panels.backups.step.stashApply",
  "reset-hard": "panels.backups.step.resetHard",
  "reset-keep": "panels.backups.step.resetKeep",
  "sparse-checkout": "panels.backups.step.sparseCheckout",
  "worktree-remove": "panels.backups.step.worktreeRemove",
  "submodule-remove": "panels.backups.step.submoduleRemove",
  "restore-backup": "panels.backups.step.restoreBackup",
  "stash-drop": "panels.backups.step.stashDrop",
};

// Labels that carry a name after them (the longer prefix first). A pinned ref's label is read back
// from its name, where every character but a letter or digit became "-".
const NAMED_STEP_KEYS: [prefix: string, key: string][] = [
  ["remote-branch-delete-", "panels.backups.step.remoteBranchDelete"],
  ["branch-delete-", "panels.backups.step.branchDelete"],
];

/**
 * The row's title in the user's words: the step the backup was taken before, with the branch it was
 * on. A label this version does not know (a newer version wrote it) reads as a plain safety backup.
 */
export function backupTitle(b: Pick<BackupEntry, "reason" | "branch">): string {
  let step = STEP_KEYS[b.reason] ? t(STEP_KEYS[b.reason]) : null;
  for (const [prefix, key] of NAMED_STEP_KEYS) {
    if (step === null && b.reason.startsWith(prefix) && b.reason.length > prefix.length) step = t(key, { name: b.reason.slice(prefix.length) });
  }
  step ??= t("panels.backups.step.unknown");
  return b.branch ? t("panels.backups.stepOnBranch", { step, branch: b.branch }) : step;
}

/** Why the row offers no Restore, in a short sentence; null when it does. */
export function noRestoreReason(b: BackupEntry): string | null {
  if (canRestore(b)) return null;
  if (b.kind === "pinned") return t("panels.backups.noRestorePinned", { sha: b.sha.slice(0, 7) });
  if (!b.parent) return t("panels.backups.noRestoreNoParent");
  return t("panels.backups.noRestoreWorktree");
}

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
