// The repository actions: one frame for every operation (clear the error, run, refresh, record an
// undo entry when HEAD moved, report {success, error}), and opening repositories into tabs.
import { t, tn } from "../i18n";
import * as git from "../shell/commands";
import { normalizeCommandError, squashCommitDraft, type NormalizedError, type OpenRepoResponse } from "../shell/commands";
import { gitOutputText } from "../shell/gitOutput";
import { useRepoStore } from "../shell/stores/repo";
import { pullModeFor, useSettingsStore } from "../shell/stores/settings";
import { useUiStore } from "../shell/stores/ui";
import { mayLeaveDetachedHead } from "../branches/sidebar/leaveDetached";
import { askStageConflicts, conflictedStatusFilesWithMarkers } from "../worktree/stageAll";
import { extendQuietWindow } from "./coordinator";
import { errorDetailLine, stashErrorText } from "./errorText";
import { withOperation } from "./operationLog";
import { actionSucceeded } from "./sectionErrors";
import { forgetRemotes, listRemotes } from "./remoteList";
import { singleFlight } from "./singleFlight";
import { chooseProfileForRepo, readBoundProfileId, switchProfile, useProfileStore } from "./profiles";
import { dropEarlyGraphLog, refreshAll, refreshWorktrees, showOpenRepo, startEarlyGraphLog, switchTabView } from "./repoView";
import { pickFolder, rewriteRemotes, workspaceServices, type RemoteFailure } from "./services";
import { findRepoTab, tabForPath, useRecentReposStore, useTabStore, type OpenedFrom } from "./tabStore";
import { isNamedBranch, readCurrentHead, useUndoStore, type StepLabel, type UndoEntry, type UndoType } from "./undo";

export type ActionResult<T = unknown> = { success: boolean; value?: T; error?: string };

const repo = () => useRepoStore.getState();

function repoIdOr(repoId?: string | null): string {
  const id = repoId ?? repo().repoId;
  if (!id) throw new Error(t("panels.common.noRepoId"));
  return id;
}

const fail = (error: unknown): string => {
  const message = normalizeCommandError(error).message;
  repo().setError(message);
  return message;
};

type UndoSpec<T> = {
  type: UndoType;
  description: StepLabel;
  when?: (value: T) => boolean;
  /** More for the entry, read after the operation. */
  details?: (repoId: string) => Promise<Partial<UndoEntry>>;
};
type BeforeState = { head: string; branch: string };

export async function recordUndo(
  repoId: string,
  type: UndoType,
  description: StepLabel,
  before: BeforeState,
  details: Partial<UndoEntry> = {},
): Promise<void> {
  const after = await readCurrentHead(repoId);
  if (!after) return;
  useUndoStore.getState().push({
    ...details,
    type,
    description,
    sha: before.head,
    headAfter: after,
    branch: repo().branch,
    branchBefore: before.branch,
    repoId,
    repoPath: repo().repoPath ?? undefined,
  });
}

export async function runRepoAction<T>(
  repoId: string | null | undefined,
  command: (id: string) => Promise<T>,
  options: { afterRefresh?: (value: T) => void; undo?: UndoSpec<T>; step?: StepLabel } = {},
): Promise<ActionResult<T>> {
  try {
    const id = repoIdOr(repoId);
    repo().setError(null);
    const before: BeforeState | null = options.undo ? { head: await readCurrentHead(id), branch: repo().branch } : null;
    const value = await command(id);
    await refreshAll(id);
    options.afterRefresh?.(value);
    if (options.undo && before?.head && (options.undo.when?.(value) ?? true)) {
      const details = (await options.undo.details?.(id)) ?? {};
      await recordUndo(id, options.undo.type, options.undo.description, before, details);
    } else {
      const step = options.step ?? options.undo?.description;
      if (step) await useUndoStore.getState().notePassed(id, step);
    }
    actionSucceeded(id);
    return { success: true, value };
  } catch (error) {
    return { success: false, error: fail(error) };
  }
}

// ---- opening ----

function remoteUrlOf(answer: unknown): string {
  const remotes = ((answer as { remotes?: { name: string; fetch_url?: string | null }[] } | null)?.remotes ?? []);
  const chosen = remotes.find((r) => r.name === "origin") ?? remotes[0];
  return chosen?.fetch_url ?? "";
}

async function readRemoteUrl(repoId: string): Promise<string> {
  try {
    return remoteUrlOf(await listRemotes(repoId));
  } catch {
    return "";
  }
}

export async function openRepoAtPath(path: string, { source }: { source?: OpenedFrom } = {}): Promise<OpenRepoResponse | null> {
  if (!path.trim()) return null;
  return withOperation(t("git.opening"), async () => {
    repo().setError(null);
    repo().setLoading(true);
    const hadTab = !!tabForPath(path);
    let opened: OpenRepoResponse | null = null;
    const closeUnlessShown = async () => {
      // A session that a tab still uses stays open: the backend answers a tab's own session for
      // its folder however the folder was spelled here.
      if (!opened || hadTab || findRepoTab(useTabStore.getState().tabs, { repo_id: opened.repo_id })) return;
      await git.repoClose(opened.repo_id).catch(() => undefined);
    };
    try {
      opened = await git.repoOpen(path.trim());
      const answer = opened;
      // Read afresh on each open; the views that ask while it loads share this listing.
      forgetRemotes(answer.repo_id);
      // git walks the history while the profile, identity, remotes and tab are seen to; the refresh
      // that follows takes this page when it still is the one it asks for (a profile switch that
      // shows another repository drops it unread).
      startEarlyGraphLog(answer.repo_id, answer.path);
      let remoteUrl = await readRemoteUrl(answer.repo_id);
      const profiles = useProfileStore.getState();
      const chosen = await chooseProfileForRepo({
        repoPath: answer.path,
        remoteUrl,
        profiles: profiles.profiles,
        activeProfileId: profiles.activeProfileId,
        readProfileId: () => readBoundProfileId(answer.repo_id),
      });
      if (chosen === null) {
        await closeUnlessShown();
        return null;
      }
      if (chosen !== (useProfileStore.getState().activeProfileId.trim() || "default")) {
        const switched = await switchProfile({ targetProfileId: chosen });
        if (!switched.success) {
          await closeUnlessShown();
          repo().setError(switched.error || t("git.switchProfileFailed"));
          return null;
        }
      }
      const recent = useRecentReposStore.getState();
      recent.addRecentRepo(answer.path, answer.name, remoteUrl || undefined, answer.branch || undefined, source ?? "reopen");
      const activeId = useProfileStore.getState().activeProfileId;
      useProfileStore.getState().addRepoToProfile(activeId, answer.path);
      await applyProfileIdentityOnly(activeId, answer.repo_id);
      const rewritten = await rewriteRemotes(answer.repo_id);
      if (rewritten.length > 0) {
        remoteUrl = await readRemoteUrl(answer.repo_id);
        if (remoteUrl) useRecentReposStore.getState().setRecentRepoRemote(answer.path, remoteUrl);
      }
      const previousTab = useTabStore.getState().activeTabId;
      const tabId = useTabStore.getState().addTab({ repo_id: answer.repo_id, path: answer.path, name: answer.name, branch: answer.branch });
      // The view state of the tab left behind stays with it; this tab shows its own.
      if (tabId !== previousTab) switchTabView(previousTab, tabId);
      showOpenRepo(answer);
      // The hub gives way at once: the repository's layout is built behind it and shows as soon as
      // it is whole, while git still walks the history, whose rows then fill it. Shown only with
      // the first rows, its first paint came on top of theirs, while the rest of the page waited to
      // be read. A user who goes back home while the rest still loads stays there.
      useUiStore.getState().setShowDashboard(false);
      await refreshAll(answer.repo_id, { readOnly: true }).catch(() => undefined);
      return answer;
    } catch (error) {
      repo().clearRepo();
      repo().setError(normalizeCommandError(error).message);
      return null;
    } finally {
      dropEarlyGraphLog();
      repo().setLoading(false);
    }
  });
}

/** Writes the profile's identity only; the remote rewrite follows separately when opening. */
async function applyProfileIdentityOnly(profileId: string, repoId: string): Promise<void> {
  const profile = useProfileStore.getState().profiles.find((p) => p.id === profileId);
  if (!profile) return;
  const name = profile.name.trim();
  const email = profile.email.trim();
  await (email
    ? git.gitSetIdentity(repoId, name, email, { profileId })
    : git.gitSetIdentity(repoId, "", "", { profileId, staleName: name })
  ).catch(() => undefined);
}

export async function openRepo(): Promise<OpenRepoResponse | null> {
  const folder = await pickFolder(t("git.openDialog"));
  if (!folder) return null;
  return openRepoAtPath(folder, { source: "browse" });
}

export async function initRepo(path?: string): Promise<OpenRepoResponse | null> {
  const folder = path ?? (await pickFolder(t("git.initDialog")));
  if (!folder) return null;
  repo().setLoading(true);
  try {
    await git.gitInit(folder, { initialBranch: useSettingsStore.getState().defaultBranch });
  } catch (error) {
    fail(error);
    return null;
  } finally {
    repo().setLoading(false);
  }
  return openRepoAtPath(folder, { source: "init" });
}

export async function openInWorktree(path: string): Promise<boolean> {
  return (await openRepoAtPath(path)) !== null;
}

// ---- history-changing operations ----

const closeDiff = () => useUiStore.getState().closeDiffPreview();

export const commit = (message: string, options: { amend?: boolean; noVerify?: boolean; coAuthors?: string[] } = {}, repoId?: string) =>
  runRepoAction(repoId, (id) => git.gitCommit(id, message, options), {
    afterRefresh: closeDiff,
    undo: {
      type: "commit",
      description: { key: "git.undo.commit", params: { message: message.slice(0, 50) } },
      details: async () => ({ message }),
    },
  });

/**
 * Switches to `ref`. Leaving a detached HEAD that holds commits of its own asks first; a user who
 * declines gets `cancelled`, and nothing is reported as failed.
 */
export async function checkoutBranch(
  ref: string,
  repoId?: string | null,
  options: { detach?: boolean; force?: boolean } = {},
): Promise<ActionResult & { cancelled?: boolean }> {
  const id = repoId ?? repo().repoId;
  if (id && !isNamedBranch(repo().branch) && !(await mayLeaveDetachedHead(id))) return { success: false, cancelled: true };
  return withOperation(t("git.checkingOut", { ref }), async () => {
    extendQuietWindow(2500);
    const result = await runRepoAction(
      repoId,
      (id) => git.gitCheckout(id, ref, { detach: options.detach, force: options.force, confirm: options.force }),
      { undo: { type: "checkout", description: { key: "git.undo.checkout", params: { ref } } } },
    );
    useUiStore.getState().selectCommit(null);
    return result.success ? { success: true } : { success: false, error: result.error };
  });
}
export const checkout = checkoutBranch;

export const merge = (branch: string, repoId?: string) =>
  runRepoAction(repoId, (id) => git.gitMerge(id, branch), {
    undo: { type: "merge", description: { key: "git.undo.merge", params: { branch } } },
  });

export const squashMerge = (branch: string, repoId?: string) =>
  runRepoAction(repoId, (id) => git.gitMerge(id, branch, { squash: true }), {
    afterRefresh: (value) => {
      const reply = value as { squashed?: boolean; squash_message?: string | null };
      if (!reply?.squashed) return;
      const draft = squashCommitDraft(branch, reply.squash_message ?? "");
      useUiStore.getState().setCommitDraft({ commitSummaryDraft: draft.summary, commitDescriptionDraft: draft.description });
    },
  });

type ContinueReply = { completed?: boolean; finished_rebase?: { orig_head: string; branch?: string | null } | null };

/**
 * True when continuing the open rebase step drops its commit: the step stopped on conflicts and the
 * resolution left nothing staged against HEAD, so the replayed commit is empty and git drops it
 * without a word. A step that stopped for an edit is not that.
 */
async function continueDropsCommit(id: string): Promise<boolean> {
  if (repo().conflictOperation !== "rebase" || !repo().rebaseStepConflicted) return false;
  try {
    const { files } = await git.gitStatus(id);
    return !files.some((f) => f.staged);
  } catch {
    // Unknown: say nothing rather than something untrue.
    return false;
  }
}

const OPERATION_NAMES: Record<string, string> = { merge: "merge", rebase: "rebase", cherry_pick: "cherry-pick", revert: "revert" };
const openOperationName = (): string => OPERATION_NAMES[repo().conflictOperation ?? ""] ?? "merge";

/** `droppedCommit`: the replayed commit became empty with the resolution and git dropped it. */
export async function continueMerge(repoId?: string): Promise<ActionResult & { droppedCommit?: boolean }> {
  let dropsCommit = false;
  let stepConflicted = false;
  try {
    const id = repoIdOr(repoId);
    stepConflicted = repo().rebaseStepConflicted;
    dropsCommit = await continueDropsCommit(id);
  } catch {
    // runRepoAction reports the missing repository.
  }
  // The next step starts afresh; the refresh after the continue tells whether it stopped on conflicts.
  repo().setRebaseStepConflicted(false);
  // The commit that completes a merge, cherry-pick or revert is not recorded; a finished rebase is, below.
  const step: StepLabel = { key: "git.step.complete", params: { name: openOperationName() } };
  const result = await runRepoAction(repoId, (id) => git.gitMergeContinue(id) as Promise<ContinueReply>, { step });
  if (!result.success) {
    repo().setRebaseStepConflicted(stepConflicted);
    return result;
  }
  const finished = (result.value as ContinueReply | undefined)?.finished_rebase;
  if (finished?.orig_head) {
    await recordUndo(repoIdOr(repoId), "rebase", { key: "git.undo.rebase" }, { head: finished.orig_head, branch: finished.branch ?? "" });
  }
  return { ...result, droppedCommit: dropsCommit };
}

export const abortMerge = (repoId?: string) =>
  runRepoAction(repoId, (id) => git.gitMergeAbort(id, { confirm: true }), { step: { key: "git.step.abort", params: { name: openOperationName() } } });

/** A rebase whose `value.stopped` is set stopped on conflicts: the merge editor shows them. */
export const rebase = (onto: string, interactive = false, repoId?: string) =>
  runRepoAction(repoId, (id) => untilStop(id, () => git.gitRebase(id, onto, { interactive })), {
    afterRefresh: showStop,
    // A stopped rebase is recorded when its continue finishes it.
    undo: {
      type: "rebase",
      description: { key: "git.undo.rebaseOnto", params: { onto: onto.replace(/^refs\/(heads|remotes|tags)\//, "") } },
      when: (value) => !value.stopped,
    },
  });

export const rebaseInteractive = (onto: string, steps: unknown[], repoId?: string) =>
  runRepoAction(repoId, (id) => git.gitRebaseInteractive(id, onto, steps), {
    undo: {
      type: "rebase",
      description: { key: "git.undo.interactiveRebase" },
      when: (value) => !!(value as { completed?: boolean } | null)?.completed,
    },
  });

export const abortRebase = (repoId?: string) => runRepoAction(repoId, (id) => git.gitRebaseAbort(id, { confirm: true }));

type BackupRecord = { ref_name: string; timestamp: number; reason: string; kind: string };

/** The backup a hard reset started at `since` took, if it found work to keep. */
async function hardResetBackup(repoId: string, since: number): Promise<string | undefined> {
  try {
    const { backups } = (await git.gitBackupList(repoId)) as { backups: BackupRecord[] };
    // Newest first; the backend checks again that the backup was taken on the commit left.
    return backups.find((b) => b.reason === "reset-hard" && b.kind === "snapshot" && b.timestamp >= since)?.ref_name;
  } catch {
    return undefined;
  }
}

export const reset = (target: string, mode: string, repoId?: string) => {
  const startedAt = Date.now();
  return runRepoAction(repoId, (id) => git.gitReset(id, mode, target, { confirm: true }), {
    undo: {
      type: "reset",
      description: { key: "git.undo.reset", params: { mode, target } },
      details:
        mode === "hard" ? async (id) => ({ resetMode: "hard", backupRef: await hardResetBackup(id, startedAt) }) : undefined,
    },
  });
};

/** A cherry-pick whose `value.stopped` is set stopped on conflicts: the merge editor shows them. */
export const cherryPick = (sha: string, repoId?: string) =>
  runRepoAction(repoId, (id) => untilStop(id, () => git.gitCherryPick(id, sha, { confirm: true })), {
    afterRefresh: showStop,
    undo: { type: "cherry-pick", description: { key: "git.undo.cherryPick", params: { sha: sha.slice(0, 7) } }, when: (value) => !value.stopped },
  });

/** A revert whose `value.stopped` is set stopped on conflicts: the merge editor shows them. */
export const revert = (sha: string, repoId?: string) =>
  runRepoAction(repoId, (id) => untilStop(id, () => git.gitRevert(id, sha, { confirm: true })), {
    afterRefresh: showStop,
    undo: { type: "revert", description: { key: "git.undo.revert", params: { sha: sha.slice(0, 7) } }, when: (value) => !value.stopped },
  });

export const acceptConflictOurs = (path: string, repoId?: string) =>
  runRepoAction(repoId, (id) => git.gitCheckoutOurs(id, path, { stage: true }));
export const acceptConflictTheirs = (path: string, repoId?: string) =>
  runRepoAction(repoId, (id) => git.gitCheckoutTheirs(id, path, { stage: true }));

export const stashSave = (repoId: string | null | undefined, options: { message?: string; stagedOnly?: boolean } = {}) =>
  runRepoAction(repoId, (id) => git.gitStashSave(id, { message: options.message, stagedOnly: options.stagedOnly }), {
    afterRefresh: () => {
      closeDiff();
      useUiStore.getState().bumpStashList();
    },
  });

export async function stashPop(repoId?: string): Promise<ActionResult & { conflictCount: number }> {
  let id: string;
  try {
    id = repoIdOr(repoId);
  } catch (error) {
    return { success: false, error: fail(error), conflictCount: 0 };
  }
  repo().setError(null);
  try {
    const value = await git.gitStashPop(id, 0);
    await refreshAll(id);
    actionSucceeded(id);
    closeDiff();
    useUiStore.getState().bumpStashList();
    const conflictCount = repo().conflictPaths.length;
    if (conflictCount > 0) useUiStore.getState().openMergeEditor();
    return { success: true, value, conflictCount };
  } catch (error) {
    const text = stashErrorText(normalizeCommandError(error));
    repo().setError(text);
    // The pop may have changed files even though it failed; show what is there now.
    await refreshAll(id).catch(() => undefined);
    repo().setError(text);
    return { success: false, error: text, conflictCount: 0 };
  }
}

/**
 * Stages every unstaged path. While conflicted files still hold conflict markers it asks first;
 * null means the user declined and nothing was staged.
 */
export async function stageAll(repoId?: string): Promise<boolean | null> {
  const paths = repo().unstagedFiles.map((f) => f.path);
  if (paths.length === 0) return true;
  let id: string;
  try {
    id = repoIdOr(repoId);
  } catch (error) {
    fail(error);
    return false;
  }
  const marked = await conflictedStatusFilesWithMarkers(id, repo().stagedFiles, repo().unstagedFiles);
  if (marked > 0 && !(await askStageConflicts(marked))) return null;
  repo().setError(null);
  try {
    await git.gitStage(id, paths);
    await refreshAll(id);
    actionSucceeded(id);
    return true;
  } catch (error) {
    await refreshAll(id).catch(() => undefined);
    repo().setError(errorDetailLine(normalizeCommandError(error)));
    return false;
  }
}

// ---- stops on conflicts ----

/** A step that git stopped on conflicts: the operation left open and its unmerged paths. */
export type ConflictStop = { operation: StoppedOperation; count: number };
type StoppedOperation = "merge" | "rebase" | "cherry_pick" | "revert";
const STOPPED_OPERATIONS: ReadonlySet<string> = new Set<StoppedOperation>(["merge", "rebase", "cherry_pick", "revert"]);
type ConflictState = { operation: string | null; count: number };

async function readConflictState(id: string): Promise<ConflictState | null> {
  try {
    const answer = (await git.gitConflicts(id)) as { operation?: string | null; conflicts?: unknown[] } | null;
    return { operation: answer?.operation ?? null, count: answer?.conflicts?.length ?? 0 };
  } catch {
    return null;
  }
}

/**
 * Runs a pull, rebase, cherry-pick or revert. git fails such a run when it stops on conflicts; that is a stop, not a
 * failure, when the run left a merge or rebase open with unmerged paths and none were there before
 * (a run git refused because of earlier conflicts stays a failure).
 */
async function untilStop<T>(id: string, run: () => Promise<T>): Promise<{ value?: T; stopped?: ConflictStop }> {
  const before = await readConflictState(id);
  try {
    return { value: await run() };
  } catch (error) {
    const after = before && before.count > 0 ? null : await readConflictState(id);
    if (after && after.count > 0 && after.operation && STOPPED_OPERATIONS.has(after.operation)) {
      return { stopped: { operation: after.operation as StoppedOperation, count: after.count } };
    }
    throw error;
  }
}

const STOP_KEYS: Record<StoppedOperation, string> = {
  merge: "git.stop.merge",
  rebase: "git.stop.rebase",
  cherry_pick: "git.stop.cherryPick",
  revert: "git.stop.revert",
};

/** What a stop says: how many files conflict, and the way on. */
export function conflictStopText(kind: "pull" | "step", stop: ConflictStop): string {
  const key = kind === "pull" ? (stop.operation === "rebase" ? "git.stop.pullRebase" : "git.stop.pullMerge") : STOP_KEYS[stop.operation];
  return tn(key, stop.count);
}

/**
 * A stopped step shows its conflicted files: the merge editor opens and the side panel leaves the
 * commit it showed for the working tree, where the conflicts are.
 */
function showStop(value: { stopped?: ConflictStop }): void {
  if (!value.stopped) return;
  useUiStore.getState().selectCommit(null);
  useUiStore.getState().openMergeEditor();
}

// ---- remotes ----

/** `stopped`: git stopped the pull on conflicts; not a failure, the merge editor shows them. */
export type RemoteResult = { success: boolean; error?: string; failure?: RemoteFailure; stopped?: ConflictStop };

function remoteFailure(error: unknown): RemoteResult {
  const normalized = normalizeCommandError(error);
  const failure = workspaceServices.classifyRemoteFailure?.(normalized) ?? { kind: "other", message: errorDetailLine(normalized) };
  const text = workspaceServices.formatRemoteFailure?.(failure) ?? failure.message;
  return { success: false, error: text, failure };
}

async function remoteAction(
  kind: "fetch" | "pull" | "push",
  repoId: string | null | undefined,
  run: (id: string) => Promise<unknown>,
): Promise<RemoteResult> {
  const flag = kind === "fetch" ? "setFetching" : kind === "pull" ? "setPulling" : "setPushing";
  repo()[flag](true);
  repo().setError(null);
  try {
    const id = repoIdOr(repoId);
    await rewriteRemotes(id);
    let stopped: ConflictStop | undefined;
    if (kind === "pull") ({ stopped } = await untilStop(id, () => run(id)));
    else await run(id);
    await refreshAll(id);
    // A pull records no undo entry; the entries it moved the branch past are no longer offered.
    if (kind === "pull") await useUndoStore.getState().notePassed(id, { key: "git.step.pull" });
    actionSucceeded(id);
    if (kind !== "fetch") closeDiff();
    if (stopped) {
      useUiStore.getState().openMergeEditor();
      return { success: false, stopped };
    }
    workspaceServices.notifyDesktop?.(kind, repo().repoName);
    return { success: true };
  } catch (error) {
    return remoteFailure(error);
  } finally {
    repo()[flag](false);
  }
}

export const fetch = (repoId?: string) =>
  remoteAction("fetch", repoId, (id) => git.gitFetch(id, { prune: useSettingsStore.getState().pruneOnFetch }));

export const pull = (options: { mode?: string } = {}, repoId?: string) =>
  remoteAction("pull", repoId, (id) =>
    git.gitPull(id, { mode: options.mode ?? pullModeFor(useSettingsStore.getState().mergeDefault) }),
  );

export const push = (options: { remote?: string; branch?: string; force?: boolean; setUpstream?: boolean } = {}, repoId?: string) =>
  withOperation(t("git.pushing"), () => remoteAction("push", repoId, (id) => git.gitPush(id, options)));

// ---- worktrees ----

export async function worktreeAdd(path: string, branch?: string, repoId?: string): Promise<ActionResult> {
  repo().setError(null);
  try {
    const id = repoIdOr(repoId);
    await git.gitWorktreeAdd(id, path, { branch });
    await refreshWorktrees(id);
    return { success: true };
  } catch (error) {
    return { success: false, error: fail(error) };
  }
}

export async function worktreeRemove(
  path: string,
  options: { repoId?: string; force?: boolean; expected?: string } = {},
): Promise<ActionResult & { ignoredSkipped?: unknown; ignoredKept?: unknown; ignoredLost?: unknown; dirty?: boolean; changed?: boolean }> {
  repo().setError(null);
  try {
    const id = repoIdOr(options.repoId);
    const reply = (await git.gitWorktreeRemove(id, path, { confirm: true, force: options.force, expected: options.expected })) as {
      ignored_skipped?: unknown;
      ignored_kept?: unknown;
      ignored_lost?: unknown;
    };
    await refreshWorktrees(id);
    repo().bumpBranchListEpoch();
    return { success: true, ignoredSkipped: reply?.ignored_skipped, ignoredKept: reply?.ignored_kept, ignoredLost: reply?.ignored_lost };
  } catch (error) {
    const e: NormalizedError = normalizeCommandError(error);
    // The worktree no longer holds what the user agreed to lose: nothing was done, the question comes again.
    if (e.code === "worktree_changed") return { success: false, error: e.message, changed: true };
    const text = (typeof e.git_stderr === "string" ? gitOutputText(e.git_stderr).trim() : "") || e.message;
    if (!options.force && e.code === "worktree_dirty") return { success: false, error: text, dirty: true };
    // The error line gets the short message; the caller shows git's whole refusal.
    repo().setError(e.message);
    return { success: false, error: text || e.message };
  }
}


// ---- branches ----

export type MappedBranch = {
  name: string;
  full_name: string;
  is_current: boolean;
  is_remote: boolean;
  remote_name: string | null;
  upstream: string | null;
  sha: string;
  ahead: number;
  behind: number;
};
type BranchRecord = {
  name: string;
  full_name: string;
  current: boolean;
  remote: string | null;
  upstream: string | null;
  ahead?: number | null;
  behind?: number | null;
  last_commit_sha: string;
};

export function mapBranch(b: BranchRecord): MappedBranch {
  return {
    name: b.name,
    full_name: b.full_name,
    is_current: b.current,
    is_remote: !!b.remote,
    remote_name: b.remote ?? null,
    upstream: b.upstream ?? null,
    sha: b.last_commit_sha,
    ahead: b.ahead ?? 0,
    behind: b.behind ?? 0,
  };
}


// The last listing of each repository, kept while it is unchanged.
const lastListing = new Map<string, MappedBranch[]>();

function sameBranches(a: readonly MappedBranch[], b: readonly MappedBranch[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (
      x.name !== y.name ||
      x.full_name !== y.full_name ||
      x.is_current !== y.is_current ||
      x.is_remote !== y.is_remote ||
      x.remote_name !== y.remote_name ||
      x.upstream !== y.upstream ||
      x.sha !== y.sha ||
      x.ahead !== y.ahead ||
      x.behind !== y.behind
    )
      return false;
  }
  return true;
}

export async function listBranches(repoId?: string): Promise<{ ok: true; branches: MappedBranch[] } | { ok: false; message: string }> {
  try {
    const id = repoIdOr(repoId);
    // Mapped inside the shared load, so every view of one refresh reads the same array: ten thousand
    // branches are then held once, and what the views work out per list is worked out once. A
    // refresh that finds the branches as they were keeps the earlier array, so nothing is redrawn.
    const branches = await singleFlight(`branches:${id}`, repo().branchListEpoch, async () => {
      const reply = (await git.gitBranchList(id, { includeRemotes: true })) as { branches?: BranchRecord[] };
      const next = (reply?.branches ?? []).map(mapBranch);
      const before = lastListing.get(id);
      if (before && sameBranches(before, next)) return before;
      lastListing.set(id, next);
      return next;
    });
    return { ok: true, branches };
  } catch (error) {
    return { ok: false, message: normalizeCommandError(error).message };
  }
}

export async function createBranch(
  name: string,
  options: { startPoint?: string; checkout?: boolean; force?: boolean } = {},
  repoId?: string,
): Promise<{ ok: true; branches: MappedBranch[]; current: string } | { ok: false; message: string }> {
  return withOperation(t("git.creatingBranch", { name }), async () => {
    try {
      const id = repoIdOr(repoId);
      if (options.checkout) extendQuietWindow(2500);
      await git.gitBranchCreate(id, name, { ...options, confirm: options.force });
      const reply = (await git.gitBranchList(id, { includeRemotes: true })) as { current?: string; branches?: BranchRecord[] };
      const current = reply?.current ?? "";
      if (current) {
        useUiStore.getState().selectCommit(null);
        repo().setBranch(current);
        const active = useTabStore.getState().getActiveTab();
        if (active) useTabStore.getState().updateTab(active.id, { branch: current, dirty: repo().fileStatuses.length > 0 });
        await refreshAll(id);
      }
      actionSucceeded(id);
      return { ok: true as const, branches: (reply?.branches ?? []).map(mapBranch), current };
    } catch (error) {
      return { ok: false as const, message: errorDetailLine(normalizeCommandError(error)) };
    }
  });
}

type Ok = { ok: true } | { ok: false; message: string };

async function okOr(repoId: string, run: (id: string) => Promise<unknown>, word: (e: NormalizedError) => string = (e) => e.message): Promise<Ok> {
  try {
    await run(repoId);
    actionSucceeded(repoId);
    return { ok: true };
  } catch (error) {
    return { ok: false, message: word(normalizeCommandError(error)) };
  }
}

/** `okOr` for the shown repository, or the one named. */
async function okOrShown(repoId: string | undefined, run: (id: string) => Promise<unknown>): Promise<Ok> {
  let id: string;
  try {
    id = repoIdOr(repoId);
  } catch (error) {
    return { ok: false, message: normalizeCommandError(error).message };
  }
  return okOr(id, run);
}

export const renameBranch = (oldName: string, newName: string, repoId?: string) =>
  okOrShown(repoId, (id) => git.gitBranchRename(id, oldName, newName));
export const deleteBranch = (name: string, force = false, repoId?: string) =>
  okOrShown(repoId, (id) => git.gitBranchDelete(id, name, { confirm: true, force }));

// Result wrappers for the file and branch panels.
export const stagePaths = (repoId: string, paths: string[]) => okOr(repoId, (id) => git.gitStage(id, paths), errorDetailLine);
export const unstagePaths = (repoId: string, paths: string[]) => okOr(repoId, (id) => git.gitUnstage(id, paths), errorDetailLine);
export const discardPaths = (repoId: string, paths: string[]) => okOr(repoId, (id) => git.gitDiscard(id, paths, { confirm: true }));
export const checkoutRef = (repoId: string, ref: string) => okOr(repoId, (id) => git.gitCheckout(id, ref));
/** A checkout that needs no confirmation; a failure comes back as its normalised message. */
export const tryCheckout = (repoId: string, ref: string, o: { detach?: boolean } = {}) =>
  okOr(repoId, (id) => git.gitCheckout(id, ref, { detach: o.detach ?? false, force: false }));

/** Every action under one name, for views. */
export const RepoActions = {
  runRepoAction,
  refreshAll,
  openRepo,
  openRepoAtPath,
  initRepo,
  openInWorktree,
  commit,
  checkoutBranch,
  checkout,
  createBranch,
  renameBranch,
  deleteBranch,
  listBranches,
  merge,
  squashMerge,
  continueMerge,
  abortMerge,
  rebase,
  rebaseInteractive,
  abortRebase,
  reset,
  cherryPick,
  revert,
  acceptConflictOurs,
  acceptConflictTheirs,
  stashSave,
  stashPop,
  stageAll,
  fetch,
  pull,
  push,
  worktreeAdd,
  worktreeRemove,
};

export function useRepoActions(): typeof RepoActions {
  return RepoActions;
}
