// "Stage all" asks first when a conflicted file still holds conflict markers.
import type { FileStatus } from "../shell/commands";
import { fsReadRepoFile } from "../shell/commands";
import { hasDialog } from "../shell/layout/registry";
import { useUiStore } from "../shell/stores/ui";
import { countFilesWithConflictMarkers } from "./conflictMarkers";
import { splitStagingLists } from "./stagingLists";

/** How many of the listed conflicted ("U") files still hold markers; 0 means stage without asking. */
export function conflictedFilesWithMarkers(repoId: string, files: FileStatus[]): Promise<number> {
  const conflicted = [...new Set(files.filter((f) => f.status === "U").map((f) => f.path))];
  return countFilesWithConflictMarkers(conflicted, async (path) => (await fsReadRepoFile(repoId, path)).content);
}

/** The same count for the status lists of the repository store, each conflicted path once. */
export function conflictedStatusFilesWithMarkers(repoId: string, staged: FileStatus[], unstaged: FileStatus[]): Promise<number> {
  return conflictedFilesWithMarkers(repoId, splitStagingLists(staged, unstaged).unstaged);
}

export const STAGE_CONFLICTS_DIALOG = "stage-conflicts";

let pending: ((yes: boolean) => void) | null = null;

/** Gives the open question its answer; the frame's dialog calls this. */
export function answerStageConflicts(yes: boolean): void {
  const resolve = pending;
  pending = null;
  resolve?.(yes);
}

/**
 * Asks in the frame's confirmation dialog whether to stage although `count` conflicted files still
 * hold markers. The dialog closed any other way (Escape, another dialog taking its place) counts as
 * declined, and so does a frame without the dialog: nothing is staged unseen.
 */
export function askStageConflicts(count: number): Promise<boolean> {
  answerStageConflicts(false);
  if (!hasDialog(STAGE_CONFLICTS_DIALOG)) return Promise.resolve(false);
  return new Promise((resolve) => {
    useUiStore.getState().setActiveModal(STAGE_CONFLICTS_DIALOG, { count });
    const unsubscribe = useUiStore.subscribe((s) => {
      if (s.activeModal !== STAGE_CONFLICTS_DIALOG) answerStageConflicts(false);
    });
    pending = (yes) => {
      unsubscribe();
      resolve(yes);
    };
  });
}
