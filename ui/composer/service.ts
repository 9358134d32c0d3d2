// Drives a composer run: analysis (begin, clusters, AI plan, messages, trees), plan edits with a
// debounced re-plan, applying card by card, and the ways out of a run (undo, keep, discard).
import { isAiAbort, throwIfAborted } from "../ai/errors";
import { loadAiSettings, resolveAiRequestConfig } from "../ai/settings";
import { inputCharBudget } from "../ai/sizing";
import { t } from "../i18n";
import {
  gitComposerApplyCard,
  gitComposerBegin,
  gitComposerDiscard,
  gitComposerFinish,
  gitComposerKeep,
  gitComposerPending,
  gitComposerPlanTrees,
  gitComposerRestore,
  normalizeCommandError,
} from "../shell/commands";
import { useUiStore } from "../shell/stores/ui";
import { beginRefreshHold } from "../workspace/coordinator";
import { refreshAll } from "../workspace/repoView";
import { useUndoStore } from "../workspace/undo";
import { clusterComposerUnits } from "./cluster";
import { planComposerCommits, writeComposerCardMessages } from "./planning";
import { cardUnitIds, useComposerStore, type ComposerBeginResponse, type ComposerCard, type ComposerPendingRun } from "./store";

export const REPLAN_DELAY_MS = 300;

let analysis: AbortController | null = null;
let stopRequested = false;
let generation = 0;
let replanTimer: ReturnType<typeof setTimeout> | null = null;

const store = () => useComposerStore.getState();
const messageOf = (error: unknown): string => normalizeCommandError(error).message;

async function refreshViews(repoId: string): Promise<void> {
  try {
    await refreshAll(repoId);
  } catch {
    // The repository views show their own load failure.
  }
}

export async function checkComposerRecovery(repoId: string): Promise<void> {
  if (store().phase !== "idle") return;
  let runs: ComposerPendingRun[];
  try {
    runs = (await gitComposerPending(repoId)) as ComposerPendingRun[];
  } catch {
    // Without the list there is nothing to offer; composing starts as usual.
    runs = [];
  }
  const open = (Array.isArray(runs) ? runs : []).find((r) => !r.done);
  if (open) store().set({ repoId, recoveryRunId: open.run_id, runId: open.run_id });
}

export async function openComposer(repoId: string): Promise<void> {
  if (!store().recoveryRunId) await checkComposerRecovery(repoId);
  if (store().recoveryRunId) {
    useUiStore.getState().setActiveModal("composer-recovery");
    return;
  }
  useUiStore.getState().setActiveModal("composer");
  await analyzeComposer(repoId);
}

export async function analyzeComposer(repoId: string): Promise<void> {
  if (store().phase !== "idle") return;
  store().set({ repoId, phase: "analyzing", progress: t("services.composer.reading"), error: null });
  const controller = new AbortController();
  analysis = controller;
  const check = () => throwIfAborted(controller.signal);
  let begunRun: string | null = null;
  try {
    const begin = (await gitComposerBegin(repoId)) as ComposerBeginResponse;
    begunRun = begin.run_id;
    useUndoStore.getState().removeComposerEntries(repoId);
    check();
    const clusters = clusterComposerUnits(begin.units);
    store().set({ runId: begin.run_id, begin, clusters });
    const settings = await loadAiSettings();
    const onProgress = (progress: string) => store().set({ progress });
    const budget = inputCharBudget(resolveAiRequestConfig(settings, "commitMessage").maxInputTokens);
    const plan = await planComposerCommits(clusters, begin.units, { budget, signal: controller.signal, settings, onProgress });
    const cards = await writeComposerCardMessages(plan, clusters, begin.units, { signal: controller.signal, settings, onProgress });
    store().set({ cards });
    const trees = (await gitComposerPlanTrees({
      repo_id: repoId,
      run_id: begin.run_id,
      cards: cards.map((card) => cardUnitIds(card, clusters)),
    })) as string[];
    check();
    store().set({ trees, phase: "preview", progress: "" });
  } catch (error) {
    if (begunRun) await gitComposerDiscard(repoId, begunRun).catch(() => undefined);
    const aborted = isAiAbort(error);
    const recoveryRunId = store().recoveryRunId;
    store().reset();
    if (recoveryRunId) store().set({ repoId, recoveryRunId, runId: recoveryRunId });
    if (!aborted) store().set({ error: messageOf(error) });
  } finally {
    if (analysis === controller) analysis = null;
  }
}

export function cancelComposerAnalysis(): void {
  analysis?.abort();
}

export function requestComposerStop(): void {
  stopRequested = true;
}

// ---- plan edits ----

async function replan(): Promise<void> {
  const { repoId, runId, cards, clusters } = store();
  if (!repoId || !runId) return;
  const mine = ++generation;
  try {
    const trees = (await gitComposerPlanTrees({ repo_id: repoId, run_id: runId, cards: cards.map((c) => cardUnitIds(c, clusters)) })) as string[];
    if (generation === mine) store().set({ trees, error: null });
  } catch (error) {
    if (generation === mine) store().set({ trees: [], error: messageOf(error) });
  }
}

/** Every edit but a message change: new cards, trees emptied, one re-plan after the edits settle. */
function editPlan(change: (cards: ComposerCard[]) => void): void {
  const cards = store().cards.map((c) => ({ ...c, clusterIds: [...c.clusterIds] }));
  change(cards);
  generation++;
  store().set({ cards: cards.filter((c) => c.clusterIds.length > 0), trees: [] });
  if (replanTimer) clearTimeout(replanTimer);
  replanTimer = setTimeout(() => {
    replanTimer = null;
    void replan();
  }, REPLAN_DELAY_MS);
}

export function moveComposerCluster(clusterId: string, target: string): void {
  editPlan((cards) => {
    for (const card of cards) card.clusterIds = card.clusterIds.filter((id) => id !== clusterId);
    if (target === "new") {
      const top = Math.max(0, ...cards.map((c) => Number(c.id.slice(1)) || 0));
      cards.push({ id: `k${top + 1}`, clusterIds: [clusterId], intent: "", message: "" });
    } else {
      cards.find((c) => c.id === target)?.clusterIds.push(clusterId);
    }
  });
}

export function mergeComposerCardIntoPrevious(cardId: string): void {
  const p = store().cards.findIndex((c) => c.id === cardId);
  if (p <= 0) return;
  editPlan((cards) => {
    const [previous, card] = [cards[p - 1], cards[p]];
    previous.clusterIds.push(...card.clusterIds);
    previous.message = [previous.message, card.message].filter((m) => m.trim() !== "").join("\n\n");
    cards.splice(p, 1);
  });
}

export function moveComposerCard(cardId: string, delta: -1 | 1): void {
  const p = store().cards.findIndex((c) => c.id === cardId);
  const q = p + delta;
  if (p < 0 || q < 0 || q >= store().cards.length) return;
  editPlan((cards) => {
    [cards[p], cards[q]] = [cards[q], cards[p]];
  });
}

export function setComposerCardMessage(cardId: string, text: string): void {
  store().set({ cards: store().cards.map((c) => (c.id === cardId ? { ...c, message: text } : c)) });
}

// ---- apply and the ways out ----

export async function applyComposerPlan(): Promise<void> {
  const { repoId, runId, begin, cards, trees } = store();
  if (!repoId || !runId || !begin || trees.length !== cards.length) return;
  if ((begin.hooks.pre_commit || begin.hooks.post_commit) && !store().runWithHooks) {
    store().set({ error: t("services.composer.hooksFirst") });
    return;
  }
  if (cards.some((c) => !c.message.trim())) {
    store().set({ error: t("services.composer.needMessage") });
    return;
  }
  stopRequested = false;
  store().set({ phase: "applying", applied: 0, error: null });
  const release = beginRefreshHold();
  let head = begin.head_sha;
  try {
    for (let k = 0; k < cards.length; k++) {
      if (stopRequested) {
        store().set({ phase: "failed", error: t("services.composer.stopped", { done: k, total: cards.length }), progress: "" });
        return;
      }
      store().set({ progress: t("services.composer.committing", { current: k + 1, total: cards.length }) });
      head = await gitComposerApplyCard({
        repo_id: repoId,
        run_id: runId,
        k,
        expected_head: head,
        expected_pre_tree: k === 0 ? begin.index_tree : trees[k - 1],
        tree: trees[k],
        message: cards[k].message,
      });
      store().set({ applied: k + 1 });
    }
    await gitComposerFinish(repoId, runId);
    useUndoStore.getState().push({
      type: "composer",
      description: { key: "services.composer.undo", params: { count: cards.length } },
      sha: begin.head_sha,
      runId,
      repoId,
    });
    store().set({ phase: "applied", progress: "" });
  } catch (error) {
    const failure = normalizeCommandError(error);
    // A refusal before anything was committed (the repository moved since the preview) leaves
    // nothing to recover: the run goes. Decided on the code, since the text is translated.
    if (failure.code === "invalid_argument" && store().applied === 0) {
      await gitComposerDiscard(repoId, runId).catch(() => undefined);
      store().reset();
      store().set({ error: failure.message });
    } else {
      store().set({ phase: "failed", error: failure.message, progress: "" });
    }
  } finally {
    release();
    await refreshViews(repoId);
  }
}

/** A way out of the run: success resets the store, a failure shows its message; the views refresh either way. */
async function leaveRun(repoId: string, step: () => Promise<unknown>): Promise<boolean> {
  try {
    await step();
    store().reset();
    return true;
  } catch (error) {
    store().set({ error: messageOf(error) });
    return false;
  } finally {
    await refreshViews(repoId);
  }
}

export async function undoComposerRun(): Promise<boolean> {
  const { repoId, runId } = store();
  if (!repoId || !runId) return false;
  return leaveRun(repoId, async () => {
    await gitComposerRestore(repoId, runId);
    useUndoStore.getState().removeComposerEntries(repoId);
  });
}

export async function keepComposerRun(): Promise<boolean> {
  const { repoId } = store();
  const run = store().runId ?? store().recoveryRunId;
  if (!repoId || !run) {
    store().reset();
    return true;
  }
  return leaveRun(repoId, () => gitComposerKeep(repoId, run));
}

export async function discardComposerRun(): Promise<void> {
  const { repoId, runId } = store();
  if (repoId && runId) await gitComposerDiscard(repoId, runId).catch(() => undefined);
  store().reset();
}

/** Test hook: forget the service's private state. */
export function resetComposerServiceForTests(): void {
  analysis = null;
  stopRequested = false;
  generation = 0;
  if (replanTimer) clearTimeout(replanTimer);
  replanTimer = null;
}
