// Fetches the open repository in the background at the interval chosen in the settings. Quiet by
// design: no toast, no busy flag, no notification; a failed tick waits for the next one.
import { useEffect } from "react";
import { gitFetch } from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { useSettingsStore } from "../shell/stores/settings";
import { clampCommitCount, loadGraphLog } from "../history/graph/filters";
import { runOperation } from "../workspace/coordinator";

export const AUTO_FETCH_MIN_PERIOD_MS = 30_000;

/** The timer's period for a setting; null arms nothing. */
export function autoFetchPeriod(intervalMs: number): number | null {
  if (!(intervalMs > 0)) return null;
  return Math.max(AUTO_FETCH_MIN_PERIOD_MS, intervalMs);
}

/** Arms the repeating fetch for `repoId`; answers the disarm. */
export function armAutoFetch(repoId: string, intervalMs: number, maxCommits: number): () => void {
  const period = autoFetchPeriod(intervalMs);
  if (period === null) return () => undefined;
  let running = false;
  const tick = async () => {
    const repo = useRepoStore.getState();
    if (running || repo.repoId !== repoId || repo.loading || repo.fetching) return;
    running = true;
    try {
      await runOperation(async () => {
        await gitFetch(repoId, { prune: useSettingsStore.getState().pruneOnFetch });
        const log = await loadGraphLog(repoId, clampCommitCount(maxCommits));
        if (useRepoStore.getState().repoId !== repoId) return;
        useRepoStore.getState().setCommits(log.commits);
        useRepoStore.getState().bumpBranchListEpoch();
      });
    } catch {
      // Background work: the next tick tries again, the user is not bothered.
    } finally {
      running = false;
    }
  };
  const timer = setInterval(() => void tick(), period);
  return () => clearInterval(timer);
}

export function useAutoFetch(): void {
  const repoId = useRepoStore((s) => s.repoId);
  const interval = useSettingsStore((s) => s.autoFetchInterval);
  const maxCommits = useSettingsStore((s) => s.maxCommitsToLoad);
  useEffect(() => (repoId ? armAutoFetch(repoId, interval, maxCommits) : undefined), [repoId, interval, maxCommits]);
}
