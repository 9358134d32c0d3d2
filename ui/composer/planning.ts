// The AI side of the composer: the planning prompt built from the clusters within the model's input
// budget, a strict reading of the model's plan (with one corrective retry), and one message per card.
import { t } from "../i18n";
import { runAiBatch } from "../ai/batch";
import { generateComposerCardMessage, groupComposerClusters, summarizeComposerPart } from "../ai/commitMessage";
import { AIUserAbortError } from "../ai/errors";
import { hasSecretLine, isSensitiveText, pathForAi } from "../ai/filter";
import type { AiSettings } from "../ai/settings";
import { capLine, packChunks, sliceJsonObject, splitBlock, stripCodeFence } from "../ai/sizing";
import type { ComposerCard, ComposerCluster, ComposerUnit } from "./store";

export type PlanEntry = { clusterIds: string[]; intent: string };
export type PlanningOptions = { signal?: AbortSignal; settings: AiSettings; onProgress?: (text: string) => void };

const HEADING = "Clusters (each id must appear in exactly one commit; never split a cluster):";

export function clusterHeader(cluster: ComposerCluster): string {
  const lines = [`## ${cluster.id}`, `files: ${cluster.files.map(pathForAi).join(", ")}`];
  // A link names the paths or symbols it joins, which a file name that holds a token would give away.
  const reasons = cluster.reasons.filter((reason) => !hasSecretLine([reason]));
  if (reasons.length > 0) lines.push(`links: ${reasons.join("; ")}`);
  return lines.join("\n");
}

export function composerClusterBlocks(clusters: ComposerCluster[], units: ComposerUnit[]): string[] {
  const byId = new Map(units.map((u) => [u.id, u]));
  return clusters.map((cluster) => {
    const sections = cluster.unitIds.map((id) => {
      const unit = byId.get(id);
      if (!unit) return `### ${id}`;
      // A unit's id begins with its path.
      if (isSensitiveText(unit.path, unit.text)) return `### ${pathForAi(id)} (sensitive: content withheld)`;
      return `### ${id}\n${unit.text.split("\n").map(capLine).join("\n")}`;
    });
    return `${clusterHeader(cluster)}\n${sections.join("\n")}`;
  });
}

export async function summarizeComposerClusters(
  clusters: ComposerCluster[],
  blocks: string[],
  budget: number,
  options: PlanningOptions,
): Promise<string[]> {
  const groups = blocks.map((block, i) =>
    block.length <= budget ? [block] : splitBlock(block, `## ${clusters[i].id} (continued)`, budget),
  );
  const chunks = packChunks(groups, budget);
  const limit = options.settings.maxChunksPerRun;
  if (chunks.length > limit) throw new Error(t("integrations.ai.stagedNeedParts", { count: chunks.length, limit }));
  const replies = await runAiBatch(
    chunks,
    (chunk, index, total, signal) => summarizeComposerPart(chunk, index, total, { signal, settings: options.settings }),
    {
      signal: options.signal,
      onProgress: (done, total) => options.onProgress?.(t("integrations.ai.summarizing", { done, total })),
    },
  );
  const summaries = new Map<string, string>();
  for (const line of replies.join("\n").split("\n")) {
    const m = /^\s*(c\d+)\s*:\s*(.*)$/.exec(line);
    if (m && !summaries.has(m[1])) summaries.set(m[1], m[2].trim());
  }
  return clusters.map((c) => `${clusterHeader(c)}\nsummary: ${summaries.get(c.id) ?? "(no summary)"}`);
}

export type PlanReading = { ok: true; plan: PlanEntry[] } | { ok: false; reason: string };

/** The model's plan, checked strictly: every input cluster exactly once, nothing else. */
export function parseComposerPlan(reply: string, clusterIds: string[]): PlanReading {
  let parsed: unknown;
  try {
    parsed = JSON.parse(sliceJsonObject(stripCodeFence(reply)));
  } catch {
    return { ok: false, reason: "response is not JSON" };
  }
  const commits = parsed && typeof parsed === "object" ? (parsed as { commits?: unknown }).commits : undefined;
  if (!Array.isArray(commits) || commits.length === 0) return { ok: false, reason: "no commits" };
  const plan: PlanEntry[] = commits.map((el) => {
    const o = (el && typeof el === "object" ? el : {}) as { clusterIds?: unknown; intent?: unknown };
    return {
      clusterIds: Array.isArray(o.clusterIds) ? o.clusterIds.map((id) => String(id)) : [],
      intent: o.intent === undefined || o.intent === null ? "" : String(o.intent),
    };
  });
  if (plan.some((entry) => entry.clusterIds.length === 0)) return { ok: false, reason: "empty commit" };
  const counts = new Map<string, number>();
  for (const id of plan.flatMap((e) => e.clusterIds)) counts.set(id, (counts.get(id) ?? 0) + 1);
  const known = new Set(clusterIds);
  const missing = clusterIds.filter((id) => !counts.has(id));
  const duplicate = [...counts].filter(([id, n]) => known.has(id) && n > 1).map(([id]) => id);
  const unknown = [...counts.keys()].filter((id) => !known.has(id));
  const groups = [
    ["missing", missing],
    ["duplicate", duplicate],
    ["unknown", unknown],
  ] as const;
  const reason = groups
    .filter(([, ids]) => ids.length > 0)
    .map(([word, ids]) => `${word} ${ids.join(", ")}`)
    .join("; ");
  return reason ? { ok: false, reason } : { ok: true, plan };
}

export async function planComposerCommits(
  clusters: ComposerCluster[],
  units: ComposerUnit[],
  options: PlanningOptions & { budget: number },
): Promise<PlanEntry[]> {
  const build = (blocks: string[]) => [HEADING, ...blocks].join("\n\n");
  let prompt = build(composerClusterBlocks(clusters, units));
  if (prompt.length > options.budget) {
    prompt = build(await summarizeComposerClusters(clusters, composerClusterBlocks(clusters, units), options.budget, options));
  }
  if (prompt.length > options.budget) throw new Error(t("integrations.ai.tooManyChanges"));
  options.onProgress?.(t("integrations.ai.grouping"));
  const ids = clusters.map((c) => c.id);
  const request = { signal: options.signal, settings: options.settings };
  const first = parseComposerPlan(await groupComposerClusters(prompt, request), ids);
  if (first.ok) return first.plan;
  const retry = `${prompt}\n\nYour previous answer was invalid: ${first.reason}. Return JSON covering every cluster id exactly once.`;
  const second = parseComposerPlan(await groupComposerClusters(retry, request), ids);
  if (second.ok) return second.plan;
  throw new Error(t("integrations.ai.groupingFailed", { error: second.reason }));
}

export async function writeComposerCardMessages(
  plan: PlanEntry[],
  clusters: ComposerCluster[],
  units: ComposerUnit[],
  options: PlanningOptions,
): Promise<ComposerCard[]> {
  const byId = new Map(units.map((u) => [u.id, u]));
  const cards: ComposerCard[] = [];
  for (const [i, entry] of plan.entries()) {
    if (options.signal?.aborted) throw new AIUserAbortError();
    options.onProgress?.(t("services.composer.writing", { current: i + 1, total: plan.length }));
    const cardUnits = entry.clusterIds
      .flatMap((id) => clusters.find((c) => c.id === id)?.unitIds ?? [])
      .map((id) => byId.get(id))
      .filter((u): u is ComposerUnit => !!u);
    const { subject, body } = await generateComposerCardMessage(cardUnits, { signal: options.signal, settings: options.settings });
    cards.push({ id: `k${i + 1}`, clusterIds: entry.clusterIds, intent: entry.intent, message: body ? `${subject}\n\n${body}` : subject });
  }
  return cards;
}
