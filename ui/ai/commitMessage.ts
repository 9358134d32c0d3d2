// Commit messages written by the model: the staged diff or a composer card as input (whole, or
// summarised in parts when it does not fit), the prompts, and the composer's two planning prompts.
import { dateLocale, t } from "../i18n";
import { gitDiff, type FileDiff } from "../shell/commands";
import { runAiBatch } from "./batch";
import { looksLikeAnalysis, parseCommitReply, type CommitMessage } from "./commitParse";
import { AIUserAbortError, throwIfAborted } from "./errors";
import { findSensitiveDiffFiles, isSensitiveDiffFile, isSensitiveText, pathForAi } from "./filter";
import { requestAiText, type ChatMessage } from "./request";
import { commitSubjectLimit, loadAiSettings, resolveAiRequestConfig, type AiSettings } from "./settings";
import { capLine, inputCharBudget, packChunks, splitBlock, stripCodeFence } from "./sizing";

export type AiDiffPayload =
  | { mode: "single"; text: string; files: string[]; totalFiles: number; omittedSensitiveCount: number }
  | { mode: "chunked"; manifest: string; chunks: string[]; files: string[]; totalFiles: number; omittedSensitiveCount: number };

export type AiProgress = { phase: "writing" } | { phase: "summarizing"; done: number; total: number };
export type StagedEntry = { path: string; status: string };
export type AiUnit = { id: string; path: string; status: string; text: string };

const GENERATED_NAMES = new Set([
  "package-lock.json", "yarn.lock", "pnpm-lock.yaml", "Cargo.lock", "Gemfile.lock", "poetry.lock", "Pipfile.lock",
  "composer.lock", "go.sum", "mix.lock", "Podfile.lock", "packages.lock.json",
]);

export function isGeneratedPath(path: string): boolean {
  const parts = path.split("/");
  const name = parts[parts.length - 1];
  if (GENERATED_NAMES.has(name) || name.endsWith(".lock")) return true;
  return parts.slice(0, -1).includes("__snapshots__") && name.endsWith(".snap");
}

const folderOf = (path: string): string => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");

function fileBlock(file: FileDiff): string {
  const lines = [`diff --git a/${file.path} b/${file.path}`, `--- a/${file.path}`, `+++ b/${file.path}`];
  if (file.hunks.length === 0) lines.push(file.is_binary ? "Binary file changed." : "No textual diff available.");
  for (const hunk of file.hunks) {
    lines.push(capLine(hunk.header));
    for (const line of hunk.lines) {
      const sign = line.type === "add" ? "+" : line.type === "del" ? "-" : " ";
      lines.push(capLine(sign + line.content));
    }
  }
  return lines.join("\n");
}

/** A block alone, or its pieces when it exceeds the budget. */
const fitted = (block: string, header: string, budget: number): string[] =>
  block.length > budget ? splitBlock(block, header, budget) : [block];

/** `sensitive`: the paths the filter withholds, when they were found beforehand. */
export function buildStagedDiffPayload(
  files: FileDiff[],
  budget: number,
  stagedEntries: StagedEntry[],
  sensitive?: ReadonlySet<string>,
): AiDiffPayload {
  const listLines: string[] = [];
  const included: FileDiff[] = [];
  let omitted = 0;
  for (const file of files) {
    const entry = stagedEntries.find((e) => e.path === file.path);
    const status = `${entry?.status ?? file.status}, +${file.additions}/-${file.deletions}`;
    if (sensitive ? sensitive.has(file.path) : isSensitiveDiffFile(file)) {
      listLines.push(`- ${pathForAi(file.path)} (${status}, sensitive: content withheld)`);
      omitted++;
    } else if (isGeneratedPath(file.path)) {
      listLines.push(`- ${file.path} (${status}, generated: diff omitted)`);
    } else {
      listLines.push(`- ${file.path} (${status})`);
      included.push(file);
    }
  }
  const manifest = `Changed files:\n${listLines.join("\n")}`;
  const common = { files: included.map((f) => f.path), totalFiles: files.length, omittedSensitiveCount: omitted };
  const whole = [manifest, ...included.map(fileBlock)].join("\n\n");
  if (whole.length <= budget) return { mode: "single", text: whole, ...common };
  const sorted = [...included].sort((a, b) => folderOf(a.path).localeCompare(folderOf(b.path)) || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  const groups = new Map<string, string[]>();
  for (const file of sorted) {
    const folder = folderOf(file.path);
    if (!groups.has(folder)) groups.set(folder, []);
    groups.get(folder)!.push(...fitted(fileBlock(file), `# continued: ${file.path}`, budget));
  }
  return { mode: "chunked", manifest, chunks: packChunks([...groups.values()], budget), ...common };
}

export async function loadStagedDiffPayload(repoId: string, budget: number, stagedEntries: StagedEntry[]): Promise<AiDiffPayload> {
  const { files } = await gitDiff(repoId, true);
  return buildStagedDiffPayload(files, budget, stagedEntries, await findSensitiveDiffFiles(files));
}

export function buildUnitPayload(units: AiUnit[], budget: number): AiDiffPayload {
  const listLines: string[] = [];
  const groups: string[][] = [];
  const included = new Set<string>();
  let omitted = 0;
  for (const unit of units) {
    if (isSensitiveText(unit.path, unit.text)) {
      listLines.push(`- ${pathForAi(unit.path)} (${unit.status}, sensitive: content withheld)`);
      omitted++;
      continue;
    }
    listLines.push(`- ${unit.path} (${unit.status})`);
    included.add(unit.path);
    const block = `### ${unit.id}\n${unit.text.split("\n").map(capLine).join("\n")}`;
    groups.push(fitted(block, `# continued: ${unit.id}`, budget));
  }
  const manifest = `Changed files:\n${[...new Set(listLines)].join("\n")}`;
  const common = { files: [...included], totalFiles: new Set(units.map((u) => u.path)).size, omittedSensitiveCount: omitted };
  const whole = [manifest, ...groups.flat()].join("\n\n");
  if (whole.length <= budget) return { mode: "single", text: whole, ...common };
  return { mode: "chunked", manifest, chunks: packChunks(groups, budget), ...common };
}

export function estimatePayloadTokens(payload: AiDiffPayload): number {
  const chars = payload.mode === "single" ? payload.text.length : payload.manifest.length + payload.chunks.reduce((n, c) => n + c.length, 0);
  return Math.ceil(chars / 4);
}

export const formatTokens = (tokens: number): string => tokens.toLocaleString(dateLocale());

// ---- prompts ----

const SOFT_SUBJECT = 50;

const softSubjectRule = (limit: number): string =>
  `Prefer a subject ≤${SOFT_SUBJECT} characters when possible; never exceed ${limit} characters (provider hard max). Complete phrase; never truncate mid-word or mid-sentence; no trailing period.`;

export function commitSystemPrompt(limit: number): string {
  return [
    "You write ultra-compressed Git commit messages (caveman-commit style): terse, exact, Conventional Commits. Why over what. No fluff.",
    "Subject format: <type>(<scope>): <imperative summary> — scope optional. Types: feat, fix, refactor, perf, docs, test, chore, build, ci, style, revert.",
    "Imperative mood only: 'add', 'fix', 'remove' — not 'added', 'adds', 'adding'. Turkish imperative/stem form ('ekle', 'düzelt', 'kaldır'), not past/passive ('eklendi', 'düzeltildi') and never first-person ('ekledim', 'yaptım', 'I added').",
    "Write in the same language as the diff and its file names/comments; if Turkish, fluent natural Turkish — not a literal English translation, never inverted word order.",
    softSubjectRule(limit),
    "Match project capitalization after the colon. No trailing period on the subject.",
    "Body: skip when the subject is self-explanatory. Add a body only for non-obvious why, breaking changes, migration notes, linked issues, security fixes, data migrations, or reverts — always include body for those Auto-Clarity cases.",
    "When body is present: one blank line after subject; wrap ~72; bullets use '-' not '*'; put issue refs at end ('Closes #42', 'Refs #17'). Breaking changes use BREAKING CHANGE: footer.",
    "Ground every noun/verb/scope/claim in the staged diff evidence (file paths and +/- lines). Do not invent files or changes.",
    "Never include: 'This commit does X', 'I'/'we'/'now'/'currently', 'As requested by...', AI attribution ('Generated with…'), emoji (unless the diff clearly uses project emoji convention), or restating a filename when scope already names it.",
    "Reply in plain text only: no markdown code fences, no JSON, no meta commentary.",
    "Never output 'title:', 'description:', or analysis — only the commit message.",
  ].join(" ");
}

const PART_SYSTEM =
  "You summarize one part of a staged git diff for a later commit-message writer. Output plain '-' bullets only: for each file in this part, its path, what changed, and the likely reason, grounded in the +/- lines. Lines starting with '# continued:' belong to the named file. No commit message, no preamble, no analysis of these instructions.";

function retryPrompt(hasInstructions: boolean, limit: number, input: string): string {
  const fence = "```";
  const rule = hasInstructions
    ? `Return the final commit message only, following the user instructions in the system prompt. Subject must not exceed ${limit} characters.`
    : "Return a conventional commit message (subject + optional body) only — caveman-commit style: terse, imperative mood, why over what.\n" +
      "Subject: <type>(<scope>): <imperative summary>. No first-person ('ekledim', 'yaptım', 'I added'). No analysis.\n" +
      softSubjectRule(limit);
  return (
    "Your previous response was analysis/thinking instead of the required final answer.\n" +
    "Do not explain your reasoning. Do not mention the user, task, files to analyze, or instructions.\n" +
    rule +
    `\n\nStaged diff:\n${fence}\n${input}\n${fence}`
  );
}

export type CommitMessageOptions = {
  signal?: AbortSignal;
  settings?: AiSettings;
  context?: string;
  onProgress?: (progress: AiProgress) => void;
};

export async function generateCommitMessage(payload: AiDiffPayload, options: CommitMessageOptions = {}): Promise<CommitMessage> {
  const { signal, onProgress } = options;
  const contextPart = options.context ? ` (context: ${options.context})` : "";
  let settings = options.settings;
  let input: string;
  let instruction: string;
  if (payload.mode === "single") {
    onProgress?.({ phase: "writing" });
    settings ??= await loadAiSettings();
    const budget = inputCharBudget(resolveAiRequestConfig(settings, "commitMessage").maxInputTokens);
    input = payload.text.slice(0, budget);
    instruction = `Generate a commit message for this staged diff${contextPart}.`;
  } else {
    throwIfAborted(signal);
    settings ??= await loadAiSettings();
    const budget = inputCharBudget(resolveAiRequestConfig(settings, "commitMessage").maxInputTokens);
    if (payload.manifest.length > budget / 2) {
      throw new Error(t("integrations.ai.tooManyFiles", { need: payload.manifest.length, budget }));
    }
    const total = payload.chunks.length;
    onProgress?.({ phase: "summarizing", done: 0, total });
    const summaries = await runAiBatch(
      payload.chunks,
      (chunk, index, n, batchSignal) =>
        requestAiText(
          [
            { role: "system", content: PART_SYSTEM },
            { role: "user", content: `Part ${index + 1}/${n} of the staged diff:\n\n${chunk}` },
          ],
          { signal: batchSignal, settings },
          "commitMessage",
        ),
      { signal, onProgress: (done) => onProgress?.({ phase: "summarizing", done, total }) },
    );
    onProgress?.({ phase: "writing" });
    input = [payload.manifest, summaries.map((s, i) => `### Part ${i + 1}/${total}\n${s.trim()}`).join("\n\n")].join("\n\n");
    if (input.length > budget) throw new Error(t("integrations.ai.summariesExceed", { size: input.length, budget }));
    instruction = `Generate a commit message for these staged changes${contextPart}. The diff was too large for one request; below are the full file list and factual summaries of every part.`;
  }
  const config = resolveAiRequestConfig(settings, "commitMessage");
  const limit = commitSubjectLimit(config.provider);
  const hasInstructions = !!config.systemInstructions;
  const subjectRule = hasInstructions ? `Subject must not exceed ${limit} characters.` : softSubjectRule(limit);
  const system: ChatMessage = { role: "system", content: commitSystemPrompt(limit) };
  const reply = await requestAiText(
    [system, { role: "user", content: `${instruction}\n${subjectRule}\n\n${input}` }],
    { signal, settings },
    "commitMessage",
  );
  try {
    return parseCommitReply(reply, limit);
  } catch (error) {
    const stripped = stripCodeFence(reply);
    const retry = looksLikeAnalysis(stripped) || stripped.startsWith("{") || stripped.includes('"summary":') || stripped.includes('"description":');
    if (!retry) throw error;
  }
  if (signal?.aborted) throw new AIUserAbortError();
  const second = await requestAiText(
    [system, { role: "user", content: retryPrompt(hasInstructions, limit, input) }],
    { signal, settings },
    "commitMessage",
  );
  return parseCommitReply(second, limit);
}

export async function generateComposerCardMessage(
  units: AiUnit[],
  options: { signal?: AbortSignal; settings?: AiSettings } = {},
): Promise<CommitMessage> {
  const settings = options.settings ?? (await loadAiSettings());
  const budget = inputCharBudget(resolveAiRequestConfig(settings, "commitMessage").maxInputTokens);
  const payload = buildUnitPayload(units, budget);
  if (payload.mode === "chunked" && payload.chunks.length > settings.maxChunksPerRun) {
    throw new Error(t("integrations.ai.commitNeedsParts", { count: payload.chunks.length, limit: settings.maxChunksPerRun }));
  }
  return generateCommitMessage(payload, { signal: options.signal, settings });
}

// ---- the composer's planning prompts ----

const GROUP_SYSTEM =
  'You split staged git changes into a few atomic commits. Input: clusters of related hunks/files. A cluster must never be split; every cluster id goes to exactly one commit. Group clusters that serve one purpose; keep unrelated purposes in separate commits; prefer 2-8 commits; order commits so foundations come first. Reply with JSON only: {"commits":[{"clusterIds":["c1","c4"],"intent":"short purpose"}]}. No prose, no markdown.';

const SUMMARY_SYSTEM =
  "Each section starts with '## cN' (a cluster id). For every section output exactly one line 'cN: <what changed and why, max 25 words>'. Keep the ids exactly. No other text.";

export type PlanningOptions = { signal?: AbortSignal; settings?: AiSettings };

export function groupComposerClusters(text: string, options: PlanningOptions = {}): Promise<string> {
  return requestAiText(
    [
      { role: "system", content: GROUP_SYSTEM },
      { role: "user", content: text },
    ],
    { ...options, temperature: 0.2 },
    "commitComposer",
  );
}

export function summarizeComposerPart(text: string, index: number, total: number, options: PlanningOptions = {}): Promise<string> {
  return requestAiText(
    [
      { role: "system", content: SUMMARY_SYSTEM },
      { role: "user", content: `Part ${index + 1}/${total}:\n\n${text}` },
    ],
    options,
    "commitComposer",
  );
}
