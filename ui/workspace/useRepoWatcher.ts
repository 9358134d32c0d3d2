// Starts the backend watcher for the shown repository and feeds its events through the refresh
// coordinator, so that the interface's own operations do not trigger a second refresh.
import { useEffect, useRef } from "react";
import { listen, type UnlistenFn } from "../host/event";
import { watcherStart, watcherStop } from "../shell/commands";
import { cancelPendingRefresh, deferRefresh, isQuiet, mayBeOwnChange } from "./coordinator";

export type RepoChangedPayload = { repo_id: string; worktree?: boolean };

/** Subscribes for one repository; the returned function tears everything down. */
export function watchRepository(repoId: string, onRefresh: (repoId: string) => void): () => void {
  let tornDown = false;
  let unlisten: UnlistenFn | null = null;
  void (async () => {
    try {
      await watcherStart(repoId);
      if (tornDown) {
        await watcherStop(repoId).catch(() => undefined);
        return;
      }
      const remove = await listen<RepoChangedPayload>("repo_changed", ({ payload }) => {
        if (!payload || payload.repo_id !== repoId) return;
        const refresh = () => onRefresh(repoId);
        // A metadata change in the window is dropped only while it may be our own operation's echo.
        if (isQuiet()) deferRefresh(refresh, payload.worktree === true || !mayBeOwnChange());
        else refresh();
      });
      if (tornDown) remove();
      else unlisten = remove;
    } catch {
      // Without a watcher the repository simply has no live updates.
    }
  })();
  return () => {
    tornDown = true;
    cancelPendingRefresh();
    unlisten?.();
    unlisten = null;
    void watcherStop(repoId).catch(() => undefined);
  };
}

export function useRepoWatcher(repoId: string | null, onRefresh: (repoId: string) => void): void {
  const callback = useRef(onRefresh);
  callback.current = onRefresh;
  useEffect(() => {
    if (!repoId) return;
    return watchRepository(repoId, (id) => callback.current(id));
  }, [repoId]);
}
