// The one road for every fetch, pull and push the user starts: run it through the repository
// actions, say how it went, and turn the usual failures into a next step (stash and pull, retry,
// the SSH settings).
import { create } from "zustand";
import { t } from "../i18n";
import { gitRemoteList, gitStashPop, gitStashSave, normalizeCommandError } from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { useSettingsStore } from "../shell/stores/settings";
import { useUiStore } from "../shell/stores/ui";
import { toastIn } from "../shell/toast";
import { conflictStopText, fetch, pull, push, type RemoteResult } from "../workspace/actions";
import { refreshAll } from "../workspace/repoView";
import { useTabStore } from "../workspace/tabStore";
import type { RemoteFailure } from "./failure";
import { useSshStatusStore } from "./sshStatus";

export type RemoteKind = "fetch" | "pull" | "push";
export type PullMode = "config" | "merge" | "rebase" | "ff-only";
/** `push` names what a push sends where; absent, the current branch goes to its usual remote. */
export type RemoteOperation = { kind: RemoteKind; repoId: string; mode?: PullMode; push?: { remote?: string; branch?: string; setUpstream?: boolean } };
export type RunOptions = { isRetry?: boolean };
export type PullBlockedChoice = "reapply" | "keep-stashed" | "commit";

// ---- the pull-blocked question ----

type PullBlockedState = {
  open: boolean;
  resolve: ((choice: PullBlockedChoice | null) => void) | null;
  ask: () => Promise<PullBlockedChoice | null>;
  answer: (choice: PullBlockedChoice | null) => void;
};

export const usePullBlockedStore = create<PullBlockedState>()((set, get) => ({
  open: false,
  resolve: null,
  ask: () =>
    new Promise((resolve) => {
      // A question still open is answered "no choice" before the new one takes its place.
      get().resolve?.(null);
      set({ open: true, resolve });
    }),
  answer: (choice) => {
    const resolve = get().resolve;
    set({ open: false, resolve: null });
    resolve?.(choice);
  },
}));

// ---- success texts ----

function successText(op: RemoteOperation): string {
  if (op.kind === "fetch") return t("git.success.fetch");
  if (op.kind === "push") return t("git.success.push");
  if (op.mode === "merge") return t("git.success.pullMerge");
  if (op.mode === "rebase") return t("git.success.pullRebase");
  if (op.mode === "ff-only") return t("git.success.pullFf");
  return t("git.success.pull");
}

function runAction(op: RemoteOperation): Promise<RemoteResult> {
  if (op.kind === "fetch") return fetch(op.repoId);
  if (op.kind === "pull") return pull(op.mode ? { mode: op.mode } : {}, op.repoId);
  return push(op.push ?? {}, op.repoId);
}

// ---- the stash-and-pull flow ----

async function stashAndPull(op: RemoteOperation, reapply: boolean): Promise<boolean> {
  try {
    await gitStashSave(op.repoId, { message: t("modals.pullBlocked.stashMessage"), includeUntracked: true, stagedOnly: false, paths: [] });
  } catch (error) {
    opToast(op).error(t("modals.pullBlocked.stashFailed", { reason: normalizeCommandError(error).message }));
    return false;
  }
  const pulled = await pull(op.mode ? { mode: op.mode } : {}, op.repoId);
  if (pulled.stopped) {
    // git takes no stash back while conflicts are open; the changes wait in the stash list.
    opToast(op).warning(`${conflictStopText("pull", pulled.stopped)} ${t("modals.pullBlocked.keptUntilResolved")}`);
    return false;
  }
  if (!pulled.success) {
    // The changes go back where they were; should that fail they stay in the stash list.
    await gitStashPop(op.repoId, 0).catch(() => undefined);
    await refreshAll(op.repoId).catch(() => undefined);
    opToast(op).error(pulled.error ?? "");
    return false;
  }
  if (!reapply) {
    await refreshAll(op.repoId).catch(() => undefined);
    opToast(op).success(t("modals.pullBlocked.keptStashed"));
    return true;
  }
  let popped = true;
  try {
    await gitStashPop(op.repoId, 0);
  } catch {
    popped = false;
  }
  await refreshAll(op.repoId).catch(() => undefined);
  // A pop that stops on conflicts still answers success: the conflicts tell.
  if (popped && useRepoStore.getState().conflictPaths.length === 0) opToast(op).success(t("modals.pullBlocked.reapplied"));
  else opToast(op).warning(t("modals.pullBlocked.conflict"));
  return true;
}

// ---- authentication follow-up ----

/** The fetch URL of the remote the failure names, else origin's, else the first remote's. */
async function failedRemoteUrl(repoId: string, failure: RemoteFailure): Promise<string | null> {
  try {
    const remotes = ((await gitRemoteList(repoId)) as { remotes?: { name: string; fetch_url?: string | null }[] } | null)?.remotes ?? [];
    const chosen =
      (failure.remote ? remotes.find((r) => r.name === failure.remote) : undefined) ?? remotes.find((r) => r.name === "origin") ?? remotes[0];
    return chosen?.fetch_url || null;
  } catch {
    return null;
  }
}

/** Calls `then` once, on the first change that leaves the settings closed. */
export function onceSettingsClose(then: () => void): void {
  const stop = useUiStore.subscribe((state) => {
    if (state.settingsOpen) return;
    stop();
    then();
  });
}

async function openAuthSettings(op: RemoteOperation, failure: RemoteFailure, checkSsh: boolean): Promise<void> {
  if (checkSsh) {
    const url = await failedRemoteUrl(op.repoId, failure);
    if (url) await useSshStatusStore.getState().check({ remoteUrl: url }).catch(() => undefined);
  }
  onceSettingsClose(() =>
    opToast(op).info(t("git.credentialsChanged", { op: op.kind }), {
      label: t("git.retryOp", { op: op.kind }),
      onClick: () => void runRemoteOperation(op, { isRetry: true }),
    }),
  );
  useUiStore.getState().openSettings("auth");
}

function followUp(op: RemoteOperation, failure: RemoteFailure) {
  if (failure.kind === "network") return { label: t("git.retry"), onClick: () => void runRemoteOperation(op, { isRetry: true }) };
  if (failure.kind === "auth_ssh") return { label: t("git.fixSsh"), onClick: () => void openAuthSettings(op, failure, true) };
  if (failure.kind === "auth_https") return { label: t("git.openSshAuth"), onClick: () => void openAuthSettings(op, failure, false) };
  return undefined;
}

// ---- the runner ----

/** Runs one remote operation to its end; true when it (and any follow-up) succeeded. Never throws. */
export async function runRemoteOperation(op: RemoteOperation, options: RunOptions = {}): Promise<boolean> {
  try {
    const result = await runAction(op);
    if (result.success) {
      opToast(op).success(successText(op));
      return true;
    }
    if (result.stopped) {
      opToast(op).warning(conflictStopText("pull", result.stopped));
      return false;
    }
    const failure = (result.failure ?? { kind: "other", message: result.error ?? "", detail: null }) as RemoteFailure;
    if (op.kind === "pull" && failure.kind === "local_changes" && !options.isRetry) {
      const choice = useSettingsStore.getState().pullWithLocalChanges === "stash" ? "reapply" : await usePullBlockedStore.getState().ask();
      if (choice === "reapply" || choice === "keep-stashed") return await stashAndPull(op, choice === "reapply");
      if (choice === "commit") opToast(op).info(t("modals.pullBlocked.commitFirst"));
      return false;
    }
    opToast(op).error(result.error ?? failure.message, options.isRetry ? undefined : followUp(op, failure));
    return false;
  } catch (error) {
    opToast(op).error(normalizeCommandError(error).message);
    return false;
  }
}

export const RemoteOperationRunner = { run: runRemoteOperation };
/** The runner as the entry points use it. */
export const useRemoteOperationRunner = () => RemoteOperationRunner;

/** Runs the operation for the open repository; nothing runs when none is open. */
export function runForOpenRepo(kind: RemoteKind, options: { mode?: string } = {}): Promise<boolean> {
  const repoId = useRepoStore.getState().repoId;
  if (!repoId) return Promise.resolve(false);
  return runRemoteOperation({ kind, repoId, ...(options.mode ? { mode: options.mode as PullMode } : {}) });
}

/** Toasts of an operation name its repository, which may no longer be the one shown when it ends. */
function opToast(op: { repoId: string }) {
  const tab = useTabStore.getState().tabs.find((x) => x.repo_id === op.repoId);
  const shown = useRepoStore.getState();
  const name = tab?.name ?? (shown.repoId === op.repoId ? shown.repoName : null) ?? op.repoId;
  return toastIn({ id: op.repoId, name });
}
