import { useEffect, useRef } from "react";
import { create } from "zustand";
import { sameRecords } from "../lists";
import { t } from "../../i18n";
import type { Commit, FileDiff, FileStatus, OpenRepoResponse, WorktreeEntry } from "../commands";

export type RepoFields = {
  repoId: string | null;
  repoPath: string | null;
  repoName: string | null;
  branch: string;
  isBare: boolean;
  commits: Commit[];
  fileStatuses: FileStatus[];
  stagedFiles: FileStatus[];
  unstagedFiles: FileStatus[];
  workingDiffs: FileDiff[];
  stagedDiffs: FileDiff[];
  conflictOperation: string | null;
  conflictPaths: string[];
  /** Conflicted files that one side deleted, with that side. */
  conflictDeletedBy: Record<string, "ours" | "theirs">;
  /** The rebase step now open stopped on conflicts, resolved since or not. */
  rebaseStepConflicted: boolean;
  worktrees: WorktreeEntry[];
  loading: boolean;
  pushing: boolean;
  pulling: boolean;
  fetching: boolean;
  error: string | null;
  /** The repository's folder was deleted, moved or unmounted while it was open. */
  folderGone: boolean;
  /** Why the working-tree diff could not be loaded; the rest of the view still shows. */
  diffError: string | null;
  branchListEpoch: number;
};

export type RepoActions = {
  setOpenRepo: (r: OpenRepoResponse) => void;
  clearRepo: () => void;
  setCommits: (commits: Commit[]) => void;
  setFileStatuses: (files: FileStatus[]) => void;
  setWorkingDiffs: (diffs: FileDiff[]) => void;
  setStagedDiffs: (diffs: FileDiff[]) => void;
  setConflicts: (operation: string | null, paths: string[], deletedBy?: Record<string, "ours" | "theirs">) => void;
  setRebaseStepConflicted: (on: boolean) => void;
  setWorktrees: (worktrees: WorktreeEntry[]) => void;
  setBranch: (branch: string) => void;
  setLoading: (on: boolean) => void;
  setPushing: (on: boolean) => void;
  setPulling: (on: boolean) => void;
  setFetching: (on: boolean) => void;
  setError: (error: string | null) => void;
  setFolderGone: (gone: boolean) => void;
  setDiffError: (diffError: string | null) => void;
  bumpBranchListEpoch: () => void;
  requireRepoId: () => string;
};

export const DEFAULT_REPO_FIELDS: RepoFields = {
  repoId: null,
  repoPath: null,
  repoName: null,
  branch: "",
  isBare: false,
  commits: [],
  fileStatuses: [],
  stagedFiles: [],
  unstagedFiles: [],
  workingDiffs: [],
  stagedDiffs: [],
  conflictOperation: null,
  conflictPaths: [],
  conflictDeletedBy: {},
  rebaseStepConflicted: false,
  worktrees: [],
  loading: false,
  pushing: false,
  pulling: false,
  fetching: false,
  error: null,
  folderGone: false,
  diffError: null,
  branchListEpoch: 0,
};

/** Same shas and the same refs in the same places: the graph need not be laid out again. */
export function sameCommitList(a: Commit[], b: Commit[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.sha !== y.sha || x.refs.length !== y.refs.length) return false;
    for (let j = 0; j < x.refs.length; j++) {
      const r = x.refs[j];
      const s = y.refs[j];
      if (r.name !== s.name || r.type !== s.type || r.remote !== s.remote) return false;
    }
  }
  return true;
}

// What tells a file's status and a worktree apart from its last listing's: the staging lists, the
// status bar and the views of worktrees draw again only when one of these changed.
const FILE_STATUS_FIELDS = ["path", "old_path", "status", "staged"] as const satisfies readonly (keyof FileStatus)[];
const WORKTREE_FIELDS = ["path", "head", "branch", "bare", "main", "locked", "lock_reason"] as const satisfies readonly (keyof WorktreeEntry)[];

export const useRepoStore = create<RepoFields & RepoActions>()((set, get) => ({
  ...DEFAULT_REPO_FIELDS,
  setOpenRepo: (r) =>
    set({ repoId: r.repo_id, repoPath: r.path, repoName: r.name, branch: r.branch, isBare: r.is_bare, error: null, folderGone: false }),
  clearRepo: () => set({ ...DEFAULT_REPO_FIELDS }),
  setCommits: (commits) => {
    if (!sameCommitList(get().commits, commits)) set({ commits });
  },
  setFileStatuses: (fileStatuses) => {
    if (sameRecords(get().fileStatuses, fileStatuses, FILE_STATUS_FIELDS)) return;
    set({
      fileStatuses,
      stagedFiles: fileStatuses.filter((f) => f.staged),
      unstagedFiles: fileStatuses.filter((f) => !f.staged),
    });
  },
  setWorkingDiffs: (workingDiffs) => set({ workingDiffs }),
  setStagedDiffs: (stagedDiffs) => set({ stagedDiffs }),
  setConflicts: (conflictOperation, conflictPaths, conflictDeletedBy = {}) =>
    set((s) => ({
      conflictOperation,
      conflictPaths,
      conflictDeletedBy,
      rebaseStepConflicted: conflictOperation === "rebase" && (conflictPaths.length > 0 || s.rebaseStepConflicted),
    })),
  setRebaseStepConflicted: (rebaseStepConflicted) => set({ rebaseStepConflicted }),
  setWorktrees: (worktrees) => {
    if (!sameRecords(get().worktrees, worktrees, WORKTREE_FIELDS)) set({ worktrees });
  },
  setBranch: (branch) => set({ branch }),
  setLoading: (loading) => set({ loading }),
  setPushing: (pushing) => set({ pushing }),
  setPulling: (pulling) => set({ pulling }),
  setFetching: (fetching) => set({ fetching }),
  setError: (error) => set({ error }),
  setFolderGone: (folderGone) => {
    if (get().folderGone !== folderGone) set({ folderGone });
  },
  setDiffError: (diffError) => set({ diffError }),
  bumpBranchListEpoch: () => set({ branchListEpoch: get().branchListEpoch + 1 }),
  requireRepoId: () => {
    const id = get().repoId;
    if (!id) throw new Error(t("panels.common.noRepoId"));
    return id;
  },
}));

/**
 * Calls `run` for the repository `repoId` once it has loaded, and again after each refresh (each raise
 * of the branch-list epoch), never while it loads: the refresh that ends a load raises the epoch, so
 * the list would be asked for twice. Loading and epoch are read from the store, not rendered from it,
 * so that a view that lists something per refresh draws again only when its listing changes.
 */
export function useEachRefresh(repoId: string | null, run: (repoId: string) => void): void {
  const latest = useRef(run);
  latest.current = run;
  useEffect(() => {
    if (!repoId) return;
    let live = true;
    let seen: number | null = null;
    let queued = false;
    const check = () => {
      queued = false;
      const s = useRepoStore.getState();
      if (!live || s.loading || s.branchListEpoch === seen) return;
      seen = s.branchListEpoch;
      latest.current(repoId);
    };
    check();
    // Looked at once the change in hand is whole: a refresh ends by clearing `loading` and then
    // raising the epoch, and the listing belongs to the raised one.
    const off = useRepoStore.subscribe(() => {
      if (queued) return;
      queued = true;
      queueMicrotask(check);
    });
    return () => {
      live = false;
      off();
    };
  }, [repoId]);
}
