// The repository's branch list as the views read it: one listing per repository and refresh,
// shared by every view that shows branches (the sidebar, the graph's badges, the status bar, the
// branch switcher, the push entries), so that opening a repository lists its branches once.
import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import { gitBranchList, normalizeCommandError } from "../shell/commands";
import { useEachRefresh, useRepoStore } from "../shell/stores/repo";
import { listBranches, mapBranch, type MappedBranch } from "./actions";

export type BranchListing = { branches: MappedBranch[]; loaded: boolean; error: string | null; failed: boolean };

const EMPTY: BranchListing = { branches: [], loaded: false, error: null, failed: false };

/**
 * The branches (remote-tracking ones included) of the current refresh: asked for again when the
 * repository changes and after each refresh (see `useEachRefresh`), so a refresh that finds them as
 * they were draws nothing again. `reload` asks again at once, past the shared listing, after the
 * view's own action; an answer for an earlier repository or refresh is dropped. With `reportError`
 * a failed listing becomes the repository's error.
 */
export function useBranchList(repoId: string | null, { reportError = false } = {}): BranchListing & { reload: () => Promise<void> } {
  const [state, setState] = useState<BranchListing>(EMPTY);
  const ticket = useRef(0);

  useEffect(() => {
    setState(EMPTY);
  }, [repoId]);

  useEachRefresh(repoId, (id) => {
    const mine = ++ticket.current;
    void listBranches(id).then((r) => {
      if (mine !== ticket.current) return;
      // Drawn as a transition: with thousands of branches every view that reads the list has work
      // to do, and React then yields between them instead of holding one frame for all of it.
      if (r.ok) startTransition(() => setState((s) => (s.loaded && !s.failed && s.branches === r.branches ? s : { branches: r.branches, loaded: true, error: null, failed: false })));
      else {
        setState({ branches: [], loaded: true, error: r.message, failed: true });
        if (reportError) useRepoStore.getState().setError(r.message);
      }
    });
  });

  const reload = useCallback(async () => {
    if (!repoId) return;
    const mine = ++ticket.current;
    try {
      const reply = (await gitBranchList(repoId, { includeRemotes: true })) as { branches?: Parameters<typeof mapBranch>[0][] };
      if (mine === ticket.current) setState({ branches: (reply?.branches ?? []).map(mapBranch), loaded: true, error: null, failed: false });
    } catch (error) {
      const message = normalizeCommandError(error).message;
      if (mine === ticket.current) setState({ branches: [], loaded: true, error: message, failed: true });
    }
  }, [repoId]);

  return { ...state, reload };
}
