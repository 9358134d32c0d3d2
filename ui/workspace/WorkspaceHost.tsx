// `useWorkspaceRoot` belongs in the root component once: it keeps the shown repository's watcher
// running and refreshes the view on changes from outside.
import { useRepoStore } from "../shell/stores/repo";
import { isQuiet } from "./coordinator";
import { refreshAll } from "./repoView";
import { useRepoWatcher } from "./useRepoWatcher";

/** The watcher's refresh: the whole view, unless an operation of ours is running or just ended. */
export function refreshFromWatcher(repoId: string): void {
  if (isQuiet()) return;
  void refreshAll(repoId, { readOnly: true }).catch(() => undefined);
}

export function useWorkspaceRoot(): void {
  const repoId = useRepoStore((s) => s.repoId);
  useRepoWatcher(repoId, refreshFromWatcher);
}
