// The Jira client: REST API 3 and agile API 1.0 through the web view's own HTTP function, with the
// site's authorisation, normalised records and the preset queries of the issue views.
import { atlassianAccessToken } from "./atlassian";
import { plainTextToAdf, adfToText, markdownToAdf } from "./adf";
import { workEndpoints } from "./endpoints";
import { jiraTime, parseJiraTime } from "./jiraDisplay";
import { tempoDate } from "./tempoDates";
import type { IssueTracker } from "./types";

export class JiraError extends Error {
  override name = "JiraError";
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export type JiraUser = { accountId: string; displayName: string; avatarUrl?: string };
export type JiraStatus = { id?: string; name: string; category: string; color?: string };
export type JiraIssue = {
  id: string;
  key: string;
  summary: string;
  status: JiraStatus;
  type: { name: string; iconUrl?: string };
  priority?: { name: string; iconUrl?: string };
  assignee?: JiraUser;
  reporter?: JiraUser;
  project: { key: string; name: string };
  updated: number;
  created: number;
  labels: string[];
  parent?: { key: string; summary: string; type?: string };
  dueDate?: string;
};
export type BoardIssue = JiraIssue & { estimate?: number; flagged: boolean; sprintId?: number };
export type JiraTransition = { id: string; name: string; to: { id?: string; name: string; category: string } };
export type JiraComment = { id: string; author?: JiraUser; created: number; bodyHtml: string };
export type JiraWorklog = { id: string; author?: JiraUser; started: number; timeSpentSeconds: number; comment: string };
export type JiraProject = { id: string; key: string; name: string; avatarUrl?: string };
export type JiraIssueType = { id: string; name: string; subtask: boolean; iconUrl?: string };
export type JiraCreateField = {
  fieldId: string;
  name: string;
  required: boolean;
  hasDefault: boolean;
  schema: Record<string, unknown>;
  allowedValues?: unknown[];
};
export type JiraBoard = { id: number; name: string; type: string; projectKey?: string; projectName?: string };
export type BoardColumn = { name: string; statusIds: string[]; min?: number; max?: number };
export type BoardConfig = {
  id: number;
  name: string;
  columns: BoardColumn[];
  estimationFieldId?: string;
  estimationName?: string;
  rankFieldId?: number;
};
export type MyWorklogEntry = { issueId: string; issueKey: string; summary: string; typeName: string; worklog: JiraWorklog };

export const SEARCH_FIELDS = [
  "summary", "status", "issuetype", "priority", "assignee", "reporter",
  "project", "updated", "created", "labels", "parent", "duedate",
];

export const JQL_PRESETS = {
  assigned: "assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC",
  reported: "reporter = currentUser() ORDER BY updated DESC",
  watching: "watcher = currentUser() AND statusCategory != Done ORDER BY updated DESC",
  recent: "issuekey in issueHistory() ORDER BY lastViewed DESC",
  done: "assignee = currentUser() AND statusCategory = Done ORDER BY updated DESC",
} as const;
export type JqlPreset = keyof typeof JQL_PRESETS;

// A busy shared issue holds more worklogs than one page; this many are read at most.
export const WORKLOG_PAGE = 1_000;
export const WORKLOG_CAP = 20_000;

// ---- requests ----

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
export type JiraRequestOptions = { method?: string; body?: unknown; headers?: Record<string, string> };

const enc = encodeURIComponent;
const API = "/rest/api/3";

/** Base64 of the UTF-8 bytes: `btoa` alone throws on anything beyond Latin-1. */
export function base64Utf8(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export function jiraBaseUrl(site: IssueTracker): string {
  if (site.authMethod === "oauth" && site.cloudId) return `${workEndpoints.atlassianApi}/ex/jira/${site.cloudId}`;
  return (site.baseUrl ?? "").replace(/\/$/, "");
}

export async function jiraAuthorization(site: IssueTracker): Promise<string> {
  if (site.authMethod === "oauth") {
    if (!site.atlassianAccountId) throw new Error("Jira site is not linked to an Atlassian account");
    return `Bearer ${await atlassianAccessToken(site.atlassianAccountId)}`;
  }
  return `Basic ${base64Utf8(`${site.email ?? ""}:${site.token}`)}`;
}

export function needsReconnect(error: unknown, site: IssueTracker): boolean {
  return site.authMethod === "oauth" && error instanceof JiraError && (error.status === 401 || error.status === 403);
}

export async function jiraRequest(site: IssueTracker, path: string, options: JiraRequestOptions = {}): Promise<Response> {
  const base = jiraBaseUrl(site);
  if (!base) throw new Error("Jira site URL is missing");
  const hasBody = options.body !== undefined;
  const headers: Record<string, string> = {
    Authorization: await jiraAuthorization(site),
    Accept: "application/json",
    ...(hasBody ? { "Content-Type": "application/json" } : {}),
    ...options.headers,
  };
  return fetch(base + path, {
    method: options.method ?? "GET",
    headers,
    body: hasBody ? JSON.stringify(options.body) : undefined,
  });
}

function jiraErrorMessage(body: Json, status: number): string {
  if (Array.isArray(body.errorMessages) && body.errorMessages.length) return String(body.errorMessages[0]);
  if (body.errors && typeof body.errors === "object") {
    const first = Object.values(body.errors)[0];
    if (first !== undefined) return String(first);
  }
  if (typeof body.message === "string" && body.message) return body.message;
  return `Jira returned ${status}`;
}

export async function jiraJson<T = Json>(site: IssueTracker, path: string, options: JiraRequestOptions = {}): Promise<T> {
  const response = await jiraRequest(site, path, options);
  if (!response.ok) {
    let body: Json = {};
    try {
      const parsed = JSON.parse(await response.text());
      if (parsed && typeof parsed === "object") body = parsed;
    } catch {
      // An unreadable error body leaves the generic message.
    }
    throw new JiraError(jiraErrorMessage(body, response.status), response.status);
  }
  if (response.status === 204) return undefined as T;
  return (await response.json()) as T;
}

// ---- records ----

export function toJiraUser(raw: unknown): JiraUser | undefined {
  const u = raw as Json | null | undefined;
  if (!u || typeof u !== "object" || !u.accountId) return undefined;
  return { accountId: String(u.accountId), displayName: u.displayName ?? "", avatarUrl: u.avatarUrls?.["24x24"] };
}

const dateMs = (text: unknown): number => (typeof text === "string" ? parseJiraTime(text) : 0);

export function toJiraIssue(raw: Json): JiraIssue {
  const f: Json = raw.fields ?? {};
  const issue: JiraIssue = {
    id: String(raw.id ?? ""),
    key: String(raw.key ?? ""),
    summary: f.summary ?? "",
    status: {
      id: f.status?.id,
      name: f.status?.name ?? "",
      category: f.status?.statusCategory?.key ?? "new",
      color: f.status?.statusCategory?.colorName,
    },
    type: { name: f.issuetype?.name ?? "", iconUrl: f.issuetype?.iconUrl },
    project: { key: f.project?.key ?? "", name: f.project?.name ?? "" },
    updated: dateMs(f.updated),
    created: dateMs(f.created),
    labels: Array.isArray(f.labels) ? f.labels : [],
  };
  if (f.priority?.name) issue.priority = { name: f.priority.name, iconUrl: f.priority.iconUrl };
  const assignee = toJiraUser(f.assignee);
  if (assignee) issue.assignee = assignee;
  const reporter = toJiraUser(f.reporter);
  if (reporter) issue.reporter = reporter;
  if (f.parent?.key) {
    issue.parent = { key: f.parent.key, summary: f.parent.fields?.summary ?? "", type: f.parent.fields?.issuetype?.name };
  }
  if (f.duedate) issue.dueDate = f.duedate;
  return issue;
}

export function toJiraWorklog(raw: Json): JiraWorklog {
  return {
    id: String(raw.id ?? ""),
    author: toJiraUser(raw.author),
    started: parseJiraTime(raw.started),
    timeSpentSeconds: raw.timeSpentSeconds ?? 0,
    comment: adfToText(raw.comment).trim(),
  };
}

function toBoardIssue(raw: Json, estimationFieldId?: string): BoardIssue {
  const f: Json = raw.fields ?? {};
  const issue: BoardIssue = {
    ...toJiraIssue(raw),
    flagged: Array.isArray(f.flagged) ? f.flagged.length > 0 : Boolean(f.flagged),
  };
  const estimate = estimationFieldId ? f[estimationFieldId] : undefined;
  if (typeof estimate === "number") issue.estimate = estimate;
  return issue;
}

// ---- issues ----

export async function jiraMyself(site: IssueTracker): Promise<JiraUser> {
  const user = toJiraUser(await jiraJson(site, `${API}/myself`));
  if (!user) throw new JiraError("Jira returned no user", 200);
  return user;
}

export async function searchAllIssues(site: IssueTracker, jql: string, limit = 1_000): Promise<JiraIssue[]> {
  const issues: JiraIssue[] = [];
  let token: string | undefined;
  do {
    const body: Json = { jql, maxResults: 100, fields: SEARCH_FIELDS };
    if (token) body.nextPageToken = token;
    const page = await jiraJson(site, `${API}/search/jql`, { method: "POST", body });
    issues.push(...(page?.issues ?? []).map(toJiraIssue));
    token = page?.nextPageToken || undefined;
  } while (token && issues.length < limit);
  return issues;
}

export async function searchIssues(site: IssueTracker, jql: string, max = 50): Promise<JiraIssue[]> {
  const page = await jiraJson(site, `${API}/search/jql`, { method: "POST", body: { jql, maxResults: max, fields: SEARCH_FIELDS } });
  return (page?.issues ?? []).map(toJiraIssue);
}

export async function setIssueSummary(site: IssueTracker, key: string, summary: string): Promise<void> {
  await jiraJson(site, `${API}/issue/${enc(key)}`, { method: "PUT", body: { fields: { summary } } });
}

export async function issueTransitions(site: IssueTracker, key: string): Promise<JiraTransition[]> {
  const answer = await jiraJson(site, `${API}/issue/${enc(key)}/transitions`);
  return (answer?.transitions ?? []).map((t: Json) => ({
    id: String(t.id),
    name: t.name ?? "",
    to: { id: t.to?.id, name: t.to?.name ?? t.name ?? "", category: t.to?.statusCategory?.key ?? "new" },
  }));
}

export async function transitionIssue(site: IssueTracker, key: string, id: string): Promise<void> {
  await jiraJson(site, `${API}/issue/${enc(key)}/transitions`, { method: "POST", body: { transition: { id } } });
}

export async function assignIssue(site: IssueTracker, key: string, accountId: string | null): Promise<void> {
  await jiraJson(site, `${API}/issue/${enc(key)}/assignee`, { method: "PUT", body: { accountId } });
}

export async function issueComments(site: IssueTracker, key: string): Promise<JiraComment[]> {
  const answer = await jiraJson(site, `${API}/issue/${enc(key)}/comment?orderBy=-created&maxResults=50&expand=renderedBody`);
  return (answer?.comments ?? []).map((c: Json) => ({
    id: String(c.id),
    author: toJiraUser(c.author),
    created: dateMs(c.created),
    bodyHtml: c.renderedBody ?? "",
  }));
}

export async function addComment(site: IssueTracker, key: string, text: string): Promise<void> {
  await jiraJson(site, `${API}/issue/${enc(key)}/comment`, { method: "POST", body: { body: plainTextToAdf(text) } });
}

/** Every worklog of the issue, newest first; more pages are read while Jira says there are more. */
export async function issueWorklogs(site: IssueTracker, key: string): Promise<JiraWorklog[]> {
  const path = `${API}/issue/${enc(key)}/worklog`;
  const raw: Json[] = [];
  let page = await jiraJson(site, `${path}?maxResults=${WORKLOG_PAGE}`);
  for (;;) {
    const items: Json[] = page?.worklogs ?? [];
    raw.push(...items);
    const total = Number(page?.total ?? 0);
    if (!items.length || raw.length >= total || raw.length >= WORKLOG_CAP) break;
    page = await jiraJson(site, `${path}?startAt=${raw.length}&maxResults=${WORKLOG_PAGE}`);
  }
  return raw
    .slice(0, WORKLOG_CAP)
    .map(toJiraWorklog)
    .sort((a, b) => b.started - a.started);
}

export type WorklogInput = { timeSpentSeconds: number; started: Date; comment?: string };

export async function addWorklog(site: IssueTracker, key: string, input: WorklogInput): Promise<void> {
  const comment = (input.comment ?? "").trim();
  const body: Json = { timeSpentSeconds: input.timeSpentSeconds, started: jiraTime(input.started) };
  if (comment) body.comment = plainTextToAdf(comment);
  await jiraJson(site, `${API}/issue/${enc(key)}/worklog`, { method: "POST", body });
}

export async function updateWorklog(site: IssueTracker, key: string, id: string, input: WorklogInput): Promise<void> {
  const body = {
    timeSpentSeconds: input.timeSpentSeconds,
    started: jiraTime(input.started),
    comment: plainTextToAdf((input.comment ?? "").trim()),
  };
  await jiraJson(site, `${API}/issue/${enc(key)}/worklog/${enc(id)}`, { method: "PUT", body });
}

export async function deleteWorklog(site: IssueTracker, key: string, id: string): Promise<void> {
  await jiraJson(site, `${API}/issue/${enc(key)}/worklog/${enc(id)}`, { method: "DELETE" });
}

export async function listProjects(site: IssueTracker): Promise<JiraProject[]> {
  const answer = await jiraJson(site, `${API}/project/search?maxResults=100&orderBy=name`);
  return (answer?.values ?? []).map((p: Json) => ({
    id: String(p.id),
    key: p.key ?? "",
    name: p.name ?? "",
    avatarUrl: p.avatarUrls?.["24x24"],
  }));
}

export async function projectIssueTypes(site: IssueTracker, projectKey: string): Promise<JiraIssueType[]> {
  const answer = await jiraJson(site, `${API}/issue/createmeta/${enc(projectKey)}/issuetypes`);
  return (answer?.issueTypes ?? []).map((t: Json) => ({
    id: String(t.id),
    name: t.name ?? "",
    subtask: Boolean(t.subtask),
    iconUrl: t.iconUrl,
  }));
}

export async function createFields(site: IssueTracker, projectKey: string, typeId: string): Promise<JiraCreateField[]> {
  const fields: JiraCreateField[] = [];
  for (;;) {
    const path = `${API}/issue/createmeta/${enc(projectKey)}/issuetypes/${enc(typeId)}?startAt=${fields.length}&maxResults=100`;
    const page = await jiraJson(site, path);
    const items: Json[] = page?.fields ?? page?.values ?? [];
    fields.push(
      ...items.map((f) => ({
        fieldId: f.fieldId ?? f.key ?? "",
        name: f.name ?? "",
        required: Boolean(f.required),
        hasDefault: Boolean(f.hasDefaultValue),
        schema: f.schema ?? { type: "string" },
        allowedValues: f.allowedValues,
      })),
    );
    if (!items.length || fields.length >= Number(page?.total ?? fields.length)) return fields;
  }
}

export async function assignableUsers(site: IssueTracker, projectKey: string, query: string): Promise<JiraUser[]> {
  const answer = await jiraJson<Json[]>(
    site,
    `${API}/user/assignable/search?project=${enc(projectKey)}&query=${enc(query)}&maxResults=20`,
  );
  return (Array.isArray(answer) ? answer : []).map(toJiraUser).filter((u): u is JiraUser => !!u);
}

export type NewIssue = {
  projectKey: string;
  issueTypeId: string;
  summary: string;
  description?: string;
  fields?: Record<string, unknown>;
};

export async function createIssue(site: IssueTracker, issue: NewIssue): Promise<string> {
  const fields: Json = {
    ...issue.fields,
    project: { key: issue.projectKey },
    issuetype: { id: issue.issueTypeId },
    summary: issue.summary,
  };
  if (issue.description?.trim()) fields.description = markdownToAdf(issue.description);
  const answer = await jiraJson(site, `${API}/issue`, { method: "POST", body: { fields } });
  return answer?.key ?? "";
}

export function issueDetail(site: IssueTracker, key: string): Promise<Json> {
  return jiraJson(site, `${API}/issue/${enc(key)}?expand=names,schema,renderedFields,changelog`);
}

const attachments = new Map<string, Promise<string>>();

/** A local object URL of the attachment's bytes, downloaded once per run. */
export function attachmentUrl(site: IssueTracker, kind: "content" | "thumbnail", id: string): Promise<string> {
  const cacheKey = `${site.id}|${kind}|${id}`;
  let pending = attachments.get(cacheKey);
  if (!pending) {
    pending = (async () => {
      const response = await jiraRequest(site, `${API}/attachment/${kind}/${enc(id)}?redirect=false`, {
        headers: { Accept: "*/*" },
      });
      if (!response.ok) throw new JiraError(`Jira returned ${response.status}`, response.status);
      return URL.createObjectURL(await response.blob());
    })();
    // A failed download is tried again at the next request.
    pending.catch(() => attachments.delete(cacheKey));
    attachments.set(cacheKey, pending);
  }
  return pending;
}

const users = new Map<string, Promise<JiraUser | undefined>>();

export function jiraUser(site: IssueTracker, accountId: string): Promise<JiraUser | undefined> {
  const cacheKey = `${site.id}|${accountId}`;
  let pending = users.get(cacheKey);
  if (!pending) {
    pending = jiraJson(site, `${API}/user?accountId=${enc(accountId)}`).then(toJiraUser, () => undefined);
    users.set(cacheKey, pending);
  }
  return pending;
}

export async function issuesByIds(site: IssueTracker, ids: (string | number)[]): Promise<Map<number, JiraIssue>> {
  const distinct = [...new Set(ids.map(String).filter(Boolean))];
  const found = new Map<number, JiraIssue>();
  for (let i = 0; i < distinct.length; i += 100) {
    const chunk = distinct.slice(i, i + 100);
    for (const issue of await searchIssues(site, `id in (${chunk.join(",")})`, 100)) found.set(Number(issue.id), issue);
  }
  return found;
}

/** The user's own Jira worklogs between two local dates, oldest first. */
export async function myWorklogs(site: IssueTracker, from: Date, to: Date): Promise<MyWorklogEntry[]> {
  const me = await jiraMyself(site);
  const jql =
    `worklogAuthor = currentUser() AND worklogDate >= "${tempoDate(from)}"` +
    ` AND worklogDate <= "${tempoDate(to)}" ORDER BY updated DESC`;
  const issues = await searchIssues(site, jql, 100);
  const end = new Date(to.getFullYear(), to.getMonth(), to.getDate(), 23, 59, 59, 999).getTime();
  const perIssue = await Promise.all(
    issues.map(async (issue) =>
      (await issueWorklogs(site, issue.key))
        .filter((w) => w.author?.accountId === me.accountId && w.started >= from.getTime() && w.started <= end)
        .map((worklog) => ({ issueId: issue.id, issueKey: issue.key, summary: issue.summary, typeName: issue.type.name, worklog })),
    ),
  );
  return perIssue.flat().sort((a, b) => a.worklog.started - b.worklog.started);
}

// ---- agile ----

/** Pages of an agile list: issue lists four pages at a time by offset, other lists one after another. */
export async function agilePages(site: IssueTracker, path: string, key: string, pageSize = 50, cap = 2_000): Promise<Json[]> {
  const sep = path.includes("?") ? "&" : "?";
  const page = (start: number, size: number) => jiraJson(site, `${path}${sep}startAt=${start}&maxResults=${size}`);
  const first = await page(0, pageSize);
  const step = Number(first?.maxResults) || pageSize;
  const items: Json[] = [...(first?.[key] ?? [])];
  if (key === "issues") {
    const target = Math.min(Number(first?.total ?? 0), cap);
    const offsets: number[] = [];
    if (items.length) for (let at = items.length; at < target; at += step) offsets.push(at);
    for (let i = 0; i < offsets.length; i += 4) {
      const pages = await Promise.all(offsets.slice(i, i + 4).map((at) => page(at, step)));
      for (const p of pages) items.push(...(p?.[key] ?? []));
    }
    return items;
  }
  let last = first;
  let lastCount = items.length;
  while (last?.isLast === false && lastCount > 0 && items.length < cap) {
    last = await page(items.length, step);
    const more: Json[] = last?.[key] ?? [];
    lastCount = more.length;
    items.push(...more);
  }
  return items;
}

const AGILE = "/rest/agile/1.0";

export async function listBoards(site: IssueTracker): Promise<JiraBoard[]> {
  return (await agilePages(site, `${AGILE}/board`, "values")).map((b) => ({
    id: b.id,
    name: b.name ?? "",
    type: b.type,
    projectKey: b.location?.projectKey,
    projectName: b.location?.projectName ?? b.location?.displayName,
  }));
}

export async function boardConfig(site: IssueTracker, boardId: number): Promise<BoardConfig> {
  const c = await jiraJson(site, `${AGILE}/board/${boardId}/configuration`);
  return {
    id: c.id,
    name: c.name ?? "",
    columns: (c.columnConfig?.columns ?? []).map((col: Json) => ({
      name: col.name ?? "",
      statusIds: (col.statuses ?? []).map((s: Json) => String(s.id)),
      min: col.min,
      max: col.max,
    })),
    estimationFieldId: c.estimation?.field?.fieldId,
    estimationName: c.estimation?.field?.displayName,
    rankFieldId: c.ranking?.rankCustomFieldId,
  };
}

/** Columns with at least one status; an issue's column is the first holding its status. */
export function usableColumns(config: BoardConfig): BoardColumn[] {
  return config.columns.filter((c) => c.statusIds.length > 0);
}

export function columnOf(config: BoardConfig, issue: JiraIssue): BoardColumn | undefined {
  const id = issue.status.id;
  if (id === undefined || id === null) return undefined;
  return usableColumns(config).find((c) => c.statusIds.includes(String(id)));
}

export type BoardRef = { id: number; estimationFieldId?: string };

function boardFields(board: BoardRef): string {
  return [...SEARCH_FIELDS, "flagged", ...(board.estimationFieldId ? [board.estimationFieldId] : [])].join(",");
}

async function boardIssueList(site: IssueTracker, board: BoardRef, path: string, jql?: string): Promise<BoardIssue[]> {
  const query = `?fields=${boardFields(board)}${jql ? `&jql=${enc(jql)}` : ""}`;
  return (await agilePages(site, path + query, "issues", 100)).map((raw) => toBoardIssue(raw, board.estimationFieldId));
}

export const boardIssues = (site: IssueTracker, board: BoardRef, jql?: string) =>
  boardIssueList(site, board, `${AGILE}/board/${board.id}/issue`, jql);

export const boardBacklog = (site: IssueTracker, board: BoardRef, jql?: string) =>
  boardIssueList(site, board, `${AGILE}/board/${board.id}/backlog`, jql);

export const sprintIssues = (site: IssueTracker, board: BoardRef, sprintId: number, jql?: string) =>
  boardIssueList(site, board, `${AGILE}/board/${board.id}/sprint/${sprintId}/issue`, jql);

export const boardSprints = (site: IssueTracker, boardId: number, state = "active,future") =>
  agilePages(site, `${AGILE}/board/${boardId}/sprint?state=${state}`, "values");

export const boardQuickFilters = (site: IssueTracker, boardId: number) =>
  agilePages(site, `${AGILE}/board/${boardId}/quickfilter`, "values");

export async function rankIssues(
  site: IssueTracker,
  keys: string[],
  position: { before: string } | { after: string },
  rankFieldId?: number,
): Promise<void> {
  const body: Json = { issues: keys };
  if ("before" in position) body.rankBeforeIssue = position.before;
  else body.rankAfterIssue = position.after;
  if (rankFieldId !== undefined) body.rankCustomFieldId = rankFieldId;
  await jiraJson(site, `${AGILE}/issue/rank`, { method: "PUT", body });
}

/** Test hook: forget the per-run attachment and user caches. */
export function resetJiraClientForTests(): void {
  attachments.clear();
  users.clear();
}
