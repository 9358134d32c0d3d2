// The other writing features: pull-request text, conflict resolution, worklog descriptions and
// task drafts. Every text taken from repositories, commits, diffs or trackers loses its lines with a
// secret shape before it is sent.
import type { ConflictBlock } from "../branches/merge/conflictModel";
import { t } from "../i18n";
import { throwIfAborted } from "./errors";
import { isSensitiveText, withoutSecretLines } from "./filter";
import { requestAiText } from "./request";
import { sliceJsonObject, stripCodeFence } from "./sizing";

export type PullRequestDraft = { title: string; description: string };

const PR_SYSTEM =
  'Generate a pull request title and description. Reply as JSON only: {"title":"...","description":"..."}. Description uses markdown with ## Summary, ## Changes, ## Test plan. No markdown code fences.';

function readJsonObject(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(sliceJsonObject(text));
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const str = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

export async function generatePullRequestText(
  comparisonText: string,
  sourceBranch: string,
  targetBranch: string,
  signal?: AbortSignal,
): Promise<PullRequestDraft> {
  const comparison = withoutSecretLines(comparisonText).slice(0, 3000);
  const reply = await requestAiText(
    [
      { role: "system", content: PR_SYSTEM },
      { role: "user", content: `Source: ${sourceBranch}\nTarget: ${targetBranch}\n\n${comparison}` },
    ],
    { signal, temperature: 0.4 },
    "pullRequest",
  );
  const stripped = stripCodeFence(reply);
  const json = readJsonObject(stripped);
  if (json) {
    const title = str(json.title);
    const description = str(json.description) || str(json.body);
    if (title) return { title: title.slice(0, 120), description };
    if (description) return { title: `Update ${sourceBranch}`, description };
  }
  const firstLine = stripped.split("\n").find((l) => l.trim() !== "") ?? "";
  const heading = firstLine.replace(/^[#\s]+/, "").trim();
  const title = firstLine.trim().startsWith("{") || firstLine.trim().startsWith("```") ? "" : heading.slice(0, 120);
  return { title: title || `Update ${sourceBranch}`, description: stripped };
}

const CONFLICT_SYSTEM =
  "You resolve one git merge conflict. You get the lines before and after it and both sides. Reply with ONLY the lines that should replace the whole conflict (markers included), keeping both sides' intent; no conflict markers, no explanation, no code fences.";

export async function resolveConflictsWithAi(
  path: string,
  fileText: string,
  regions: ConflictBlock[],
  signal?: AbortSignal,
): Promise<(string[] | null)[]> {
  if (isSensitiveText(path, fileText)) {
    throw new Error(t("integrations.ai.sensitiveFile", { name: path.split("/").pop() ?? path }));
  }
  const results: (string[] | null)[] = [];
  for (const region of regions) {
    throwIfAborted(signal);
    const user = [
      `File: ${path}`,
      "Before:",
      ...region.before,
      `--- ${region.oursLabel || "ours"} ---`,
      ...region.ours,
      `--- ${region.theirsLabel || "theirs"} ---`,
      ...region.theirs,
      "After:",
      ...region.after,
    ]
      .join("\n")
      .slice(0, 8000);
    const reply = await requestAiText(
      [
        { role: "system", content: CONFLICT_SYSTEM },
        { role: "user", content: user },
      ],
      { signal, temperature: 0.4 },
      "conflictResolution",
    );
    const lines = stripCodeFence(reply).replace(/\r\n/g, "\n").replace(/\n+$/, "").split("\n");
    results.push(lines.some((l) => /^(<{7}|={7}|>{7})/.test(l)) ? null : lines);
  }
  return results;
}

export type WorklogItem = { id: string; issueKey: string | null; summary: string; branch: string; minutes: number; commits: string[] };

const WORKLOGS_SYSTEM =
  'You write Tempo/Jira worklog descriptions. For each item, describe the work done in one or two short sentences, based only on its commit subjects, branch and issue title. Do not invent work. No commit hashes. Reply as JSON only: {"items":[{"id":"...","description":"..."}]}. No markdown code fences.';

/** Commit subjects as sent: secrets dropped, at most 30 of 200 characters each. */
const sentSubjects = (subjects: string[]): string[] =>
  subjects
    .filter((s) => withoutSecretLines(s) === s)
    .slice(0, 30)
    .map((s) => s.slice(0, 200));

export async function draftWorklogDescriptions(items: WorklogItem[], signal?: AbortSignal): Promise<Map<string, string>> {
  const result = new Map<string, string>();
  if (items.length === 0) return result;
  const sent = items.map((item) => ({
    id: item.id,
    issue: item.issueKey ? withoutSecretLines(`${item.issueKey} ${item.summary}`).trim() : null,
    branch: withoutSecretLines(item.branch),
    minutes: item.minutes,
    commits: sentSubjects(item.commits),
  }));
  const reply = await requestAiText(
    [
      { role: "system", content: WORKLOGS_SYSTEM },
      { role: "user", content: JSON.stringify({ items: sent }) },
    ],
    { signal, temperature: 0.4 },
    "worklogDraft",
  );
  const json = readJsonObject(stripCodeFence(reply));
  const ids = new Set(items.map((i) => i.id));
  const list = json && Array.isArray(json.items) ? json.items : [];
  for (const el of list) {
    if (!el || typeof el !== "object") continue;
    const { id, description } = el as { id?: unknown; description?: unknown };
    if (typeof id === "string" && ids.has(id) && str(description)) result.set(id, str(description).slice(0, 1000));
  }
  return result;
}

export type WorklogEvidence = { repo: string; branch: string; base: string; commits: string; working: string };
export type IssueWorklogInput = { issueKey: string; summary: string; dayCommits: string[]; evidence: WorklogEvidence[] };

const ISSUE_WORKLOG_SYSTEM =
  'You write a Tempo/Jira worklog description for one issue. Describe the work done in one to three short sentences, in the language of the issue title, based only on the commits, the diff stat and the uncommitted changes given (work that is not committed yet still counts as work done). Prefer commitsToday when present. Do not invent work. No commit hashes, no file lists. Reply as JSON only: {"description":"..."}. No markdown code fences.';

export async function draftIssueWorklogDescription(input: IssueWorklogInput, signal?: AbortSignal): Promise<string> {
  const payload = {
    issue: withoutSecretLines(`${input.issueKey} ${input.summary}`).trim(),
    commitsToday: sentSubjects(input.dayCommits),
    branches: input.evidence.map((e) => {
      const working = withoutSecretLines(e.working);
      return {
        repository: e.repo,
        branch: e.branch,
        comparedWith: e.base ? e.base : null,
        commitsAndDiffStat: withoutSecretLines(e.commits).slice(0, 5000),
        uncommittedChanges: working ? working.slice(0, 5000) : null,
      };
    }),
  };
  const reply = await requestAiText(
    [
      { role: "system", content: ISSUE_WORKLOG_SYSTEM },
      { role: "user", content: JSON.stringify(payload) },
    ],
    { signal, temperature: 0.4 },
    "worklogDraft",
  );
  const json = readJsonObject(stripCodeFence(reply));
  return json ? str(json.description).slice(0, 1000) : "";
}

export type TaskDraftInput = { note: string; projectName: string; types: string[]; priorities: string[]; changes?: string };
export type TaskDraft = { summary: string; description: string; type?: string; priority?: string };

const taskSystem = (types: string[], priorities: string[]): string =>
  'You draft Jira tasks. From the user\'s note write a clear summary (under 100 characters), and a description with sections "Context", "Acceptance criteria" (a checklist using "- [ ] ") and, when useful, "Notes". Choose the issue type from ' +
  JSON.stringify(types) +
  " and the priority from " +
  JSON.stringify(priorities) +
  '. Use only facts from the note and the changes. Reply as JSON only: {"summary":"...","description":"...","type":"...","priority":"..."}. No markdown code fences.';

const pick = (list: string[], value: unknown): string | undefined =>
  typeof value === "string" ? list.find((entry) => entry.toLocaleLowerCase() === value.toLocaleLowerCase()) : undefined;

export async function draftTask(input: TaskDraftInput, signal?: AbortSignal): Promise<TaskDraft> {
  let user = `Project: ${input.projectName}\n\nNote:\n${input.note.slice(0, 4000)}`;
  if (input.changes) user += `\n\nChanges on the branch:\n${withoutSecretLines(input.changes).slice(0, 6000)}`;
  const reply = await requestAiText(
    [
      { role: "system", content: taskSystem(input.types, input.priorities) },
      { role: "user", content: user },
    ],
    { signal, temperature: 0.4 },
    "issueDraft",
  );
  const parsed = JSON.parse(sliceJsonObject(stripCodeFence(reply))) as Record<string, unknown>;
  const summary = str(parsed?.summary).slice(0, 255);
  if (!summary) throw new Error(t("services.ai.emptyDraft"));
  const draft: TaskDraft = { summary, description: str(parsed.description) };
  const type = pick(input.types, parsed.type);
  const priority = pick(input.priorities, parsed.priority);
  if (type) draft.type = type;
  if (priority) draft.priority = priority;
  return draft;
}
