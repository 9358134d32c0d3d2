// The state of the current composer run; one per interface, not persisted.
import { create } from "zustand";

export type ComposerUnit = { id: string; path: string; old_path: string | null; kind: string; status: string; text: string };
export type ComposerHooks = { pre_commit: boolean; prepare_commit_msg: boolean; commit_msg: boolean; post_commit: boolean };
export type ComposerBeginResponse = {
  run_id: string;
  head_sha: string;
  index_tree: string;
  branch: string;
  hooks: ComposerHooks;
  units: ComposerUnit[];
};
export type ComposerPendingRun = { run_id: string; created: number; done: boolean };
export type ComposerCluster = { id: string; unitIds: string[]; files: string[]; reasons: string[] };
export type ComposerCard = { id: string; clusterIds: string[]; intent: string; message: string };
export type ComposerPhase = "idle" | "analyzing" | "preview" | "applying" | "applied" | "failed";

export type ComposerFields = {
  repoId: string | null;
  runId: string | null;
  phase: ComposerPhase;
  begin: ComposerBeginResponse | null;
  clusters: ComposerCluster[];
  cards: ComposerCard[];
  trees: string[];
  progress: string;
  error: string | null;
  applied: number;
  runWithHooks: boolean;
  recoveryRunId: string | null;
};

type ComposerState = ComposerFields & {
  set: (partial: Partial<ComposerFields>) => void;
  reset: () => void;
};

const initial = (): ComposerFields => ({
  repoId: null,
  runId: null,
  phase: "idle",
  begin: null,
  clusters: [],
  cards: [],
  trees: [],
  progress: "",
  error: null,
  applied: 0,
  runWithHooks: false,
  recoveryRunId: null,
});

export const useComposerStore = create<ComposerState>()((set) => ({
  ...initial(),
  set: (partial) => set(partial),
  reset: () => set(initial()),
}));

/** While a run is under way (or stopped half-way) undo, redo and most keys wait. */
export function isComposerBusy(): boolean {
  const phase = useComposerStore.getState().phase;
  return phase === "analyzing" || phase === "preview" || phase === "applying" || phase === "failed";
}

/** The unit ids of a card: those of its clusters, in cluster order. */
export function cardUnitIds(card: ComposerCard, clusters: ComposerCluster[]): string[] {
  return card.clusterIds.flatMap((id) => clusters.find((c) => c.id === id)?.unitIds ?? []);
}
