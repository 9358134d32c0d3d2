// The commit panel's AI message: what the staged set allows, decided before anything is sent, and
// one generation at a time that a second press or leaving the panel stops.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  aiErrorMessage,
  AIUserAbortError,
  estimatePayloadTokens,
  generateCommitMessage,
  inputCharBudget,
  isAiAbort,
  featureLabel,
  isAiReady,
  loadAiSettings,
  PLACEHOLDER_MODEL,
  resolveAiRequestConfig,
  loadStagedDiffPayload,
  type AiDiffPayload,
  type AiProgress,
  type AiSettings,
  type StagedEntry,
} from "../ai";
import { t } from "../i18n";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";

export type AiCommitPlan =
  | { kind: "empty" }
  | { kind: "onlySensitive" }
  | { kind: "single" }
  | { kind: "overLimit"; parts: number; limit: number }
  | { kind: "confirm"; parts: number };

export function classifyPayload(payload: AiDiffPayload, maxChunksPerRun: number): AiCommitPlan {
  if (payload.totalFiles === 0) return { kind: "empty" };
  if (payload.omittedSensitiveCount >= payload.totalFiles) return { kind: "onlySensitive" };
  if (payload.mode === "single") return { kind: "single" };
  const parts = payload.chunks.length;
  return parts > maxChunksPerRun ? { kind: "overLimit", parts, limit: maxChunksPerRun } : { kind: "confirm", parts };
}

/**
 * Why the button cannot write a message yet, as the text to show, or null when it can: AI switched
 * off, no key where the provider needs one, or no model for commit messages. Saying "no key" for all
 * three sent users with a saved key looking for a key.
 */
export function commitAiBlocker(settings: AiSettings, keyReady: boolean): string | null {
  if (!settings.enabled) return t("integrations.ai.disabledEnable");
  if (!keyReady) return t("commit.noAiKey");
  const model = resolveAiRequestConfig(settings, "commitMessage").model;
  if (!model || model === PLACEHOLDER_MODEL) return t("integrations.ai.noModel", { feature: featureLabel("commitMessage") });
  return null;
}

/** The staged set as one text, so that a change between question and answer is seen. */
export function stagedEntriesKey(entries: readonly StagedEntry[]): string {
  return entries
    .map((e) => `${e.path}\0${e.status}`)
    .sort()
    .join("\n");
}

const currentStagedEntries = (): StagedEntry[] => useRepoStore.getState().stagedFiles.map((f) => ({ path: f.path, status: f.status }));

/** A large staged set waiting for the user's yes, with what it was measured on. */
export type AiChunkQuestion = { parts: number; tokens: number; payload: AiDiffPayload; settings: AiSettings; entriesKey: string };

export function useAiCommitMessage(repoId: string | null) {
  const run = useRef<AbortController | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<AiProgress | null>(null);
  const [question, setQuestion] = useState<AiChunkQuestion | null>(null);

  // Leaving the panel or the repository stops a generation: its answer would land in the wrong drafts.
  useEffect(
    () => () => {
      run.current?.abort();
      run.current = null;
      setRunning(false);
      setProgress(null);
      setQuestion(null);
    },
    [repoId],
  );

  const track = async (work: (signal: AbortSignal) => Promise<void>) => {
    const controller = new AbortController();
    run.current = controller;
    setRunning(true);
    try {
      await work(controller.signal);
    } catch (error) {
      if (controller.signal.aborted || isAiAbort(error)) {
        if (run.current === controller) toast.info(t("commit.aiCancelled"));
      } else toast.error(aiErrorMessage(error));
    } finally {
      if (run.current === controller) {
        run.current = null;
        setRunning(false);
        setProgress(null);
      }
    }
  };

  const generate = async (payload: AiDiffPayload, settings: AiSettings, signal: AbortSignal) => {
    const message = await generateCommitMessage(payload, { signal, settings, onProgress: setProgress });
    if (signal.aborted) throw new AIUserAbortError();
    useUiStore.getState().setCommitDraft({ commitSummaryDraft: message.subject, commitDescriptionDraft: message.body });
    toast.success(t("commit.aiGenerated"));
  };

  const press = useCallback(() => {
    if (run.current) {
      run.current.abort();
      return;
    }
    if (!repoId) return;
    void track(async (signal) => {
      const settings = await loadAiSettings();
      const blocker = commitAiBlocker(settings, await isAiReady());
      if (blocker) {
        toast.error(blocker);
        return;
      }
      const entries = currentStagedEntries();
      const payload = await loadStagedDiffPayload(repoId, inputCharBudget(settings.maxInputTokens), entries);
      if (signal.aborted) throw new AIUserAbortError();
      const plan = classifyPayload(payload, settings.maxChunksPerRun);
      if (plan.kind === "empty") toast.info(t("commit.noStagedToSummarize"));
      else if (plan.kind === "onlySensitive") toast.info(t("commit.onlySensitive"));
      else if (plan.kind === "overLimit") toast.error(t("commit.overLimit", { parts: plan.parts, limit: plan.limit }));
      else if (plan.kind === "confirm") {
        setQuestion({ parts: plan.parts, tokens: estimatePayloadTokens(payload), payload, settings, entriesKey: stagedEntriesKey(entries) });
      } else await generate(payload, settings, signal);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId]);

  const answer = (yes: boolean) => {
    const asked = question;
    setQuestion(null);
    if (!yes || !asked || run.current) return;
    if (stagedEntriesKey(currentStagedEntries()) !== asked.entriesKey) {
      toast.info(t("commit.stagedChanged"));
      return;
    }
    void track((signal) => generate(asked.payload, asked.settings, signal));
  };

  const title =
    progress?.phase === "summarizing"
      ? t("commit.analyzing", { done: progress.done, total: progress.total })
      : running
        ? t("commit.stopAi")
        : t("commit.generateAi");

  return { running, title, press, question, answer };
}
