// Stages, unstages or discards the lines picked in the working-tree diff viewer.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../i18n";
import { gitApplyLines, normalizeCommandError } from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { refreshDiffs, refreshStatus } from "../workspace/repoView";
import { buildPartialPatch, DEFAULT_CONTEXT, lineKey, type LineSelection, type PatchHunk } from "./partialPatch";

export type LineStagingTarget = {
  repoId: string | null;
  path: string | null;
  /** The hunks of the diff shown, or null when no diff is shown. */
  hunks: PatchHunk[] | null;
  staged: boolean;
  canStageLines: boolean;
};

/** The selection list in the order the keys were picked; the first key of a hunk places it. */
export function selectionList(keys: Iterable<string>): LineSelection[] {
  const byHunk = new Map<number, number[]>();
  for (const key of keys) {
    const [hunk, line] = key.split(":").map(Number);
    const list = byHunk.get(hunk) ?? [];
    list.push(line);
    byHunk.set(hunk, list);
  }
  return [...byHunk].map(([hunkIdx, lineIndices]) => ({ hunkIdx, lineIndices }));
}

/**
 * The sending step: builds the patch, applies it and refreshes diffs and status. True when the
 * lines were applied; a failure is shown as a notice and leaves the caller's selection alone.
 */
export async function sendLineSelection(
  target: LineStagingTarget,
  selection: LineSelection[],
  discard: boolean,
): Promise<boolean> {
  const { repoId, path, hunks, staged, canStageLines } = target;
  if (!canStageLines || !hunks || !path || !repoId || selection.length === 0) return false;
  // Unstaging and discarding apply the patch in reverse.
  const patch = buildPartialPatch(path, hunks, selection, DEFAULT_CONTEXT, discard || staged);
  if (!patch) return false;
  try {
    await gitApplyLines(
      repoId,
      path,
      patch,
      discard ? { reverse: false, worktree: true, confirm: true } : { reverse: staged, worktree: false, confirm: false },
    );
  } catch (error) {
    // A silent failure would look like the lines were staged until the next refresh shows otherwise.
    toast.error(normalizeCommandError(error).message);
    return false;
  }
  // The lines are applied either way; a failed reload leaves the old view until the next refresh.
  await Promise.all([refreshDiffs(repoId), refreshStatus(repoId)]).catch(() => undefined);
  return true;
}

export type LineStagingActions = {
  selectedLines: ReadonlySet<string>;
  lineActionInFlight: boolean;
  toggleLineSelection: (hunkIdx: number, lineIdx: number, type: string) => void;
  handleStageSelection: () => Promise<void>;
  handleDiscardSelection: () => Promise<void>;
  handleStageSingle: (hunkIdx: number, lineIdx: number) => Promise<void>;
};

export function useLineStagingActions(
  hunks: PatchHunk[] | null,
  path: string | null,
  staged: boolean,
  canStageLines: boolean,
): LineStagingActions {
  const repoId = useRepoStore((s) => s.repoId);
  const [selectedLines, setSelectedLines] = useState<ReadonlySet<string>>(() => new Set());
  const [lineActionInFlight, setInFlight] = useState(false);
  const latest = useRef({ selectedLines, target: { repoId, path, hunks, staged, canStageLines } });
  latest.current = { selectedLines, target: { repoId, path, hunks, staged, canStageLines } };

  useEffect(() => setSelectedLines(new Set()), [path, staged]);

  const send = useCallback(async (selection: LineSelection[], discard: boolean): Promise<boolean> => {
    const { target } = latest.current;
    if (!target.canStageLines || !target.hunks || !target.path || !target.repoId || selection.length === 0) return false;
    setInFlight(true);
    try {
      const ok = await sendLineSelection(target, selection, discard);
      if (ok) setSelectedLines(new Set());
      return ok;
    } finally {
      setInFlight(false);
    }
  }, []);

  const toggleLineSelection = useCallback((hunkIdx: number, lineIdx: number, type: string) => {
    if (!latest.current.target.canStageLines || type === "context") return;
    const key = lineKey(hunkIdx, lineIdx);
    setSelectedLines((prev) => {
      const next = new Set(prev);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  }, []);

  const handleStageSelection = useCallback(async () => {
    await send(selectionList(latest.current.selectedLines), false);
  }, [send]);

  const handleDiscardSelection = useCallback(async () => {
    if (latest.current.target.staged) return;
    if (await send(selectionList(latest.current.selectedLines), true)) toast.success(t("diff.linesDiscarded"));
  }, [send]);

  const handleStageSingle = useCallback(
    async (hunkIdx: number, lineIdx: number) => {
      await send([{ hunkIdx, lineIndices: [lineIdx] }], false);
    },
    [send],
  );

  return {
    selectedLines,
    lineActionInFlight,
    toggleLineSelection,
    handleStageSelection,
    handleDiscardSelection,
    handleStageSingle,
  };
}
