// Opening a tab's repository in the backend and loading the main view's data for it.
import { t } from "../i18n";
import { clampCommitCount, loadGraphLog, useGraphFilterStore } from "../history/graph/filters";
import {
  gitConflicts,
  gitDiff,
  gitStatus,
  gitWorktreeList,
  normalizeCommandError,
  repoActivate,
  repoClose,
  repoOpen,
  type Commit,
  type FileDiff,
  type FileStatus,
  type LogResponse,
  type OpenRepoResponse,
} from "../shell/commands";
import { releaseMemory } from "../host/window";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { useSettingsStore } from "../shell/stores/settings";
import { DEFAULT_UI_SNAPSHOT, useUiStore } from "../shell/stores/ui";
import { cancelPendingRefresh, runOperation } from "./coordinator";
import { withOperation } from "./operationLog";
import { normalizeRepoPath, samePath } from "./paths";
import { findRepoTab, handOverDraft, useRecentReposStore, useTabStore } from "./tabStore";

// ---- one refresh at a time per repository ----

const serial = new Map<string, Promise<unknown>>();

export function runSerialForRepo<T>(repoId: string, fn: () => Promise<T>): Promise<T> {
  const previous = serial.get(repoId) ?? Promise.resolve();
  // The previous run's failure belongs to its own caller.
  const run = previous.catch(() => undefined).then(fn);
  serial.set(repoId, run);
  const forget = () => {
    if (serial.get(repoId) === run) serial.delete(repoId);
  };
  run.then(forget, forget);
  return run;
}

// ---- opening ----

export async function openRepoForTab({ path, repoId }: { path: string; repoId?: string | null }): Promise<OpenRepoResponse> {
  const wanted = path.trim();
  if (!wanted) throw new Error(t("panels.common.noRepoPath"));
  let answer: OpenRepoResponse | null = null;
  if (repoId) {
    try {
      answer = await repoActivate(repoId);
    } catch {
      // A session the backend no longer knows is opened again by path below.
      answer = null;
    }
  }
  answer ??= await repoOpen(wanted);
  const tabs = useTabStore.getState();
  for (const tab of tabs.tabs) {
    const p = normalizeRepoPath(tab.path);
    if (p === normalizeRepoPath(wanted) || p === normalizeRepoPath(answer.path) || (repoId && tab.repo_id === repoId)) {
      tabs.updateTab(tab.id, {
        repo_id: answer.repo_id,
        path: answer.path,
        name: answer.name,
        branch: answer.branch || tab.branch,
      });
    }
  }
  showOpenRepo(answer);
  return answer;
}

/**
 * Makes a repository the open one. Another repository's files, diffs and history are dropped at
 * once, so that nothing of it shows, or is acted on, under the new repository while it loads.
 */
export function showOpenRepo(answer: OpenRepoResponse): void {
  const repo = useRepoStore.getState();
  if (repo.repoId !== answer.repo_id) {
    useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, loading: repo.loading, branchListEpoch: repo.branchListEpoch });
  }
  useRepoStore.getState().setOpenRepo(answer);
}

/**
 * Leaves the view state (panel, selections, drafts) with the tab it belongs to and brings in the
 * view state of tab `id`, or the default one for a tab never shown. `previous` is the tab that was
 * active before; nothing is saved for a tab that no longer exists.
 */
export function switchTabView(previous: string | null, id: string): void {
  const tabs = useTabStore.getState();
  const ui = useUiStore.getState();
  if (previous && previous !== id && tabs.tabs.some((x) => x.id === previous)) {
    ui.closeDiffPreview();
    tabs.saveTabUISnapshot(previous, useUiStore.getState().saveUISnapshot());
  }
  useUiStore.getState().restoreUISnapshot(useTabStore.getState().getTabUISnapshot(id) ?? DEFAULT_UI_SNAPSHOT);
}

// ---- partial refreshes ----

const openRepoId = (repoId?: string | null): string => repoId ?? useRepoStore.getState().requireRepoId();

/**
 * Whether an error says that the open repository's own folder is gone: deleted, moved or unmounted
 * while its tab was open. The tab then says so once, in place of every panel's own failure.
 */
export function isRepoFolderGone(error: unknown, repoPath: string | null): boolean {
  const e = normalizeCommandError(error);
  const path = normalizeRepoPath(repoPath);
  return e.code === "invalid_path" && path !== "" && normalizeRepoPath(e.message).endsWith(path);
}

/** A failed reading of the open repository: its folder gone, or an error shown once. */
function reportRepoError(error: unknown): void {
  const repo = useRepoStore.getState();
  if (isRepoFolderGone(error, repo.repoPath)) repo.setFolderGone(true);
  else repo.setError(normalizeCommandError(error).message);
}

/** Whether an error means the backend no longer has the session. */
export function isRepoNotFound(error: unknown): boolean {
  const e = normalizeCommandError(error);
  return e.code === "repo_not_found" || /unknown repo_id/i.test(e.message);
}

/**
 * A working file shown in the diff pane follows its changes: to the other side when it has none
 * left on its own (staged or unstaged whole), out of the pane when it has none at all (discarded,
 * deleted, committed). The file history and blame panels keep theirs, which need no change.
 */
function followSelectedFile(files: FileStatus[]): void {
  const ui = useUiStore.getState();
  const path = ui.selectedFilePath;
  if (!path || (ui.mainPanel !== "diff" && ui.mainPanel !== "graph")) return;
  const sides = files.filter((f) => f.path === path);
  if (sides.length === 0) ui.closeDiffPreview();
  else if (!sides.some((f) => f.staged === ui.selectedFileStaged)) useUiStore.setState({ selectedFileStaged: !ui.selectedFileStaged });
}

export async function refreshStatus(repoId?: string | null) {
  const id = openRepoId(repoId);
  const status = await gitStatus(id);
  const repo = useRepoStore.getState();
  repo.setFileStatuses(status.files);
  repo.setBranch(status.branch);
  followSelectedFile(status.files);
  const active = useTabStore.getState().getActiveTab();
  if (active && active.repo_id === id) {
    useTabStore.getState().updateTab(active.id, { branch: status.branch, dirty: status.files.length > 0 });
  }
  return status;
}

// ---- the graph's page asked for ahead ----

type EarlyLog = {
  repoId: string;
  maxCount: number;
  filter: string;
  answer: Promise<LogResponse>;
  // The page's first commits, once come, and who takes them.
  ahead: { first: Commit[] | null; take: ((commits: Commit[]) => void) | null };
};
let earlyLog: EarlyLog | null = null;

const filterKey = (path: string | null) => JSON.stringify(useGraphFilterStore.getState().filterFor(path));

/**
 * Starts the graph's page of a repository that is being opened, so that git walks the history
 * while the opening's last steps (identity, remotes, tab) run; the refresh that follows takes this
 * page instead of asking for it again. Only one waits at a time; `dropEarlyGraphLog` forgets it.
 */
export function startEarlyGraphLog(repoId: string, path: string): void {
  const maxCount = clampCommitCount(useSettingsStore.getState().maxCommitsToLoad);
  const ahead: EarlyLog["ahead"] = { first: null, take: null };
  const answer = loadGraphLog(repoId, maxCount, path, (first) => {
    ahead.first = first;
    ahead.take?.(first);
  });
  // Its failure belongs to the refresh that takes it; one never taken is dropped unread.
  answer.catch(() => undefined);
  earlyLog = { repoId, maxCount, filter: filterKey(path), answer, ahead };
}

export function dropEarlyGraphLog(): void {
  earlyLog = null;
}

/** The page started ahead, when it is the one this refresh would ask for. */
function takeEarlyGraphLog(repoId: string, maxCount: number, onFirst: (commits: Commit[]) => void): Promise<LogResponse> | null {
  const entry = earlyLog;
  earlyLog = null;
  if (!entry || entry.repoId !== repoId || entry.maxCount !== maxCount) return null;
  if (entry.filter !== filterKey(useRepoStore.getState().repoPath)) return null;
  entry.ahead.take = onFirst;
  if (entry.ahead.first) onFirst(entry.ahead.first);
  return entry.answer;
}

export async function refreshLog(repoId?: string | null, count?: number) {
  const id = openRepoId(repoId);
  const maxCount = clampCommitCount(count ?? useSettingsStore.getState().maxCommitsToLoad);
  let firstShown: Commit[] | null = null;
  // A graph that shows nothing yet draws its first screen from the page's first commits while the
  // rest still comes; the whole page then replaces them.
  const empty = useRepoStore.getState().commits.length === 0;
  const onFirstCommits = (first: Commit[]) => {
    const repo = useRepoStore.getState();
    if (!empty || repo.repoId !== id || repo.commits.length > 0) return;
    firstShown = first;
    repo.setCommits(first);
  };
  try {
    const answer = await (takeEarlyGraphLog(id, maxCount, onFirstCommits) ?? loadGraphLog(id, maxCount, undefined, onFirstCommits));
    useRepoStore.getState().setCommits(answer.commits);
    return answer;
  } catch (error) {
    // A failed refresh keeps what was shown before it, not the half it drew meanwhile.
    if (firstShown && useRepoStore.getState().commits === firstShown) useRepoStore.getState().setCommits([]);
    throw error;
  }
}

/**
 * Both diff lists. A diff that cannot be produced (too large for the output cap, for instance) must
 * not hide status and history: its list is emptied and the reason kept in `diffError`. Only a lost
 * session fails the refresh, so that it can be reopened.
 */
export async function refreshDiffs(repoId?: string | null): Promise<{ working: FileDiff[]; staged: FileDiff[] }> {
  const id = openRepoId(repoId);
  let failure: string | null = null;
  const load = async (staged: boolean): Promise<FileDiff[]> => {
    try {
      return (await gitDiff(id, staged)).files;
    } catch (error) {
      if (isRepoNotFound(error)) throw error;
      failure ??= normalizeCommandError(error).message;
      return [];
    }
  };
  const [working, staged] = await Promise.all([load(false), load(true)]);
  showDiffs(working, staged, failure);
  return { working, staged };
}

function showDiffs(working: FileDiff[], staged: FileDiff[], failure: string | null): void {
  const repo = useRepoStore.getState();
  repo.setWorkingDiffs(working);
  repo.setStagedDiffs(staged);
  repo.setDiffError(failure);
}

/**
 * Status and both diff lists. Where the last status of this repository had changes the diffs are read
 * beside it, as now they will have something to show; a work tree last seen clean is read by status
 * first, and its diffs only when it shows a change. Each diff walks a large work tree again, so a
 * clean repository's refresh, its opening included, saves that work.
 */
async function refreshStatusAndDiffs(id: string): Promise<void> {
  const repo = useRepoStore.getState();
  if (repo.repoId === id && repo.fileStatuses.length > 0) {
    await Promise.all([refreshStatus(id), refreshDiffs(id)]);
    return;
  }
  const status = await refreshStatus(id);
  if (status.files.length > 0) {
    await refreshDiffs(id);
    return;
  }
  showDiffs([], [], null);
}

type ConflictsAnswer = {
  repo_id?: string;
  operation?: string | null;
  conflicts?: unknown[];
  deleted_by?: Record<string, "ours" | "theirs">;
};

const conflictPath = (c: unknown): string | null =>
  typeof c === "string" ? c : c && typeof c === "object" && typeof (c as { path?: unknown }).path === "string" ? (c as { path: string }).path : null;

export async function refreshConflicts(repoId?: string | null) {
  const id = openRepoId(repoId);
  const answer = ((await gitConflicts(id)) ?? {}) as ConflictsAnswer;
  const paths = (answer.conflicts ?? []).map(conflictPath).filter((p): p is string => p !== null);
  useRepoStore.getState().setConflicts(answer.operation ?? null, paths, answer.deleted_by ?? {});
  return answer;
}

export async function refreshWorktrees(repoId?: string | null) {
  const id = openRepoId(repoId);
  try {
    const answer = await gitWorktreeList(id);
    useRepoStore.getState().setWorktrees(answer.worktrees);
    return answer;
  } catch {
    // A repository whose worktrees cannot be listed still shows; the list is just empty.
    useRepoStore.getState().setWorktrees([]);
    return { repo_id: id, worktrees: [] };
  }
}

function finishRefresh(): void {
  const repo = useRepoStore.getState();
  repo.setLoading(false);
  repo.bumpBranchListEpoch();
}

/**
 * Reloads the main view for a repository; a lost backend session is reopened by path once. It only
 * reads (a tab shown again, a profile restored), so the window it leaves keeps no echo of ours.
 */
export function refreshRepository(repoId: string, options: { retried?: boolean } = {}): Promise<void> {
  return runSerialForRepo(repoId, () =>
    runOperation(async () => {
      const repo = useRepoStore.getState();
      repo.setLoading(true);
      repo.setError(null);
      let retryPath = "";
      try {
        await Promise.all([refreshStatusAndDiffs(repoId), refreshLog(repoId), refreshConflicts(repoId)]);
        useRepoStore.getState().setFolderGone(false);
        await refreshWorktrees(repoId);
        return;
      } catch (error) {
        if (!options.retried && isRepoNotFound(error)) {
          retryPath = useRepoStore.getState().repoPath ?? useTabStore.getState().getActiveTab()?.path ?? "";
        }
        if (!retryPath.trim()) {
          reportRepoError(error);
          throw error;
        }
      } finally {
        finishRefresh();
      }
      return retryPath;
    }, { ownChanges: false }),
  ).then(async (retryPath) => {
    // The retry runs outside the serial slot of the old id, which is gone with the old session.
    if (typeof retryPath !== "string" || !retryPath) return;
    const reopened = await openRepoForTab({ path: retryPath, repoId });
    await refreshRepository(reopened.repo_id, { retried: true });
  });
}

/**
 * Everything the main view shows, at once; used after every action that changes a repository.
 * `readOnly`: the refresh follows no change of ours (a watcher event, an open), so the window it
 * leaves must not hide the next change from outside, a commit made in a terminal say.
 */
export function refreshAll(repoId?: string | null, options: { readOnly?: boolean } = {}): Promise<void> {
  const id = openRepoId(repoId);
  const load = async () => {
    cancelPendingRefresh();
    await withOperation(t("git.refreshing"), async () => {
      const repo = useRepoStore.getState();
      repo.setLoading(true);
      repo.setError(null);
      try {
        await Promise.all([refreshStatusAndDiffs(id), refreshLog(id), refreshConflicts(id), refreshWorktrees(id)]);
        useRepoStore.getState().setFolderGone(false);
      } catch (error) {
        reportRepoError(error);
        throw error;
      } finally {
        finishRefresh();
        useUiStore.getState().bumpStashList();
      }
    });
  };
  return runSerialForRepo(id, () => runOperation(load, { ownChanges: !options.readOnly }));
}

// ---- the tab bar's actions ----

export async function activateActiveTab(): Promise<boolean> {
  const tab = useTabStore.getState().getActiveTab();
  if (!tab) return false;
  const repo = useRepoStore.getState();
  if (!tab.path) {
    repo.setError(t("utils.tabs.noPath"));
    return false;
  }
  repo.setError(null);
  repo.setLoading(true);
  try {
    const before = useUiStore.getState();
    await openRepoForTab({ path: tab.path, repoId: tab.repo_id });
    const snapshot = useTabStore.getState().getTabUISnapshot(tab.id) ?? DEFAULT_UI_SNAPSHOT;
    // The repository shows while it opens: a message typed meanwhile is newer than the saved one.
    const now = useUiStore.getState();
    const typed =
      now.commitSummaryDraft !== before.commitSummaryDraft || now.commitDescriptionDraft !== before.commitDescriptionDraft
        ? { commitSummaryDraft: now.commitSummaryDraft, commitDescriptionDraft: now.commitDescriptionDraft }
        : {};
    useUiStore.getState().restoreUISnapshot({ ...snapshot, ...typed });
    return true;
  } catch (error) {
    useRepoStore.getState().setError(normalizeCommandError(error).message);
    return false;
  } finally {
    useRepoStore.getState().setLoading(false);
  }
}

export async function activateTab(id: string): Promise<void> {
  const tabs = useTabStore.getState();
  const tab = tabs.tabs.find((x) => x.id === id);
  if (!tab) return;
  const previous = tabs.activeTabId;
  switchTabView(previous, id);
  useUiStore.getState().setShowDashboard(false);
  tabs.setActiveTab(id);
  useUiStore.getState().closeDiffPreview();
  try {
    const opened = await openRepoForTab({ path: tab.path, repoId: tab.repo_id });
    await refreshRepository(opened.repo_id);
  } catch {
    // The repository store's error already says what went wrong.
  }
}

export async function closeTab(id: string): Promise<void> {
  const tabs = useTabStore.getState();
  const wasActive = tabs.activeTabId === id;
  // The shown tab's message lives in the view until now; the tab store keeps it for the next tab.
  if (wasActive) tabs.saveTabUISnapshot(id, useUiStore.getState().saveUISnapshot());
  useTabStore.getState().removeTab(id);
  const next = useTabStore.getState();
  if (next.tabs.length === 0) {
    useRepoStore.getState().clearRepo();
    releaseClosedTabMemory();
    return;
  }
  if (wasActive && next.activeTabId) await activateTab(next.activeTabId);
  if (wasActive) releaseClosedTabMemory();
}

// A closed tab's history can be a couple of hundred megabytes of the page's memory, which the engine
// collects only once the page has allocated as much again: opening a large history anew then held
// both. Once the view has let go of it (its rows unmounted, the next tab's refresh done), the page's
// process is asked to collect it and give it back. A collection stops the page for a moment, so it
// waits for no refresh to be running.
export const RELEASE_AFTER_CLOSE_MS = 1_000;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;

export function releaseClosedTabMemory(): void {
  if (releaseTimer !== null) clearTimeout(releaseTimer);
  releaseTimer = setTimeout(() => {
    releaseTimer = null;
    if (useRepoStore.getState().loading) {
      releaseClosedTabMemory();
      return;
    }
    // Outside the desktop host there is no process to ask; the engine then collects by itself.
    releaseMemory().catch(() => undefined);
  }, RELEASE_AFTER_CLOSE_MS);
}

/**
 * Points the shown tab, whose folder is gone, at the folder the user found it in: the tab keeps its
 * view state and message, the recent list moves with it, and the old session is closed. A folder
 * that another tab already shows is that tab's: the user goes there, and the tab whose folder went
 * closes in its favour, handing over its message when that tab has none.
 */
export async function locateRepoFolder(folder: string): Promise<void> {
  const tab = useTabStore.getState().getActiveTab();
  const wanted = folder.trim();
  if (!tab || !wanted) return;
  const old = { path: tab.path, repoId: tab.repo_id };
  const opened = await repoOpen(wanted);
  const closeOldSession = async () => {
    const used = useTabStore.getState().tabs.some((x) => x.repo_id === old.repoId);
    if (old.repoId !== opened.repo_id && !used) await repoClose(old.repoId).catch(() => undefined);
  };
  const shown = findRepoTab(useTabStore.getState().tabs.filter((x) => x.id !== tab.id), opened);
  useRecentReposStore.getState().updateRecentRepoPath(old.path, opened.path);
  if (shown) {
    const tabs = useTabStore.getState();
    tabs.saveTabUISnapshot(tab.id, useUiStore.getState().saveUISnapshot());
    handOverDraft(tab.id, shown.id);
    // Made active first, so that the view shown now is saved for no other tab on the way.
    tabs.setActiveTab(shown.id);
    tabs.removeTab(tab.id);
    await closeOldSession();
    await activateTab(shown.id);
    return;
  }
  useTabStore.getState().updateTab(tab.id, { path: opened.path });
  await openRepoForTab({ path: opened.path, repoId: opened.repo_id });
  await closeOldSession();
  await refreshRepository(opened.repo_id);
}

export function closeAllTabs(): void {
  const tabs = useTabStore.getState();
  if (tabs.activeTabId) tabs.saveTabUISnapshot(tabs.activeTabId, useUiStore.getState().saveUISnapshot());
  useTabStore.getState().clearTabs();
  useRepoStore.getState().clearRepo();
  releaseClosedTabMemory();
}

export { samePath };
