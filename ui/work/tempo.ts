// The Tempo client: Tempo's REST API 4 with the user's personal token, every request through the
// backend's guarded fetch (`http_fetch`), never the web view's own.
import { invoke } from "../host/core";
import { dropAccountToken, readAccountToken, saveAccountToken } from "./accountTokens";
import { workEndpoints } from "./endpoints";
import { jiraJson } from "./jira";
import { tempoDate, tempoTime } from "./tempoDates";
import type { IssueTracker } from "./types";

export { tempoDate, tempoTime };

export class TempoError extends Error {
  override name = "TempoError";
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export type TempoAttributeValue = { key: string; value: string };
export type TempoWorklog = {
  tempoWorklogId: number;
  issueId: number;
  authorAccountId: string;
  startDate: string;
  startTime?: string;
  timeSpentSeconds: number;
  billableSeconds?: number;
  description?: string;
  attributes: TempoAttributeValue[];
};
export type TempoWorklogInput = {
  issueId: number;
  authorAccountId: string;
  started: Date;
  timeSpentSeconds: number;
  description: string;
  attributes: Record<string, string>;
};
export type TempoScheduleDay = { date: string; requiredSeconds: number; type: string; holiday?: { name?: string } };
export type TempoPlanInput = {
  assigneeAccountId: string;
  issueId: number;
  start: Date;
  end: Date;
  secondsPerDay: number;
  description?: string;
};
export type TempoTeamMember = { accountId: string; role?: string; commitmentPercent?: number };

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
type HttpFetchResponse = { status: number; headers: Record<string, string>; body: string };

export const TEMPO_TIMEOUT_MS = 30_000;


export async function tempoRequest<T = Json>(
  token: string,
  path: string,
  options: { method?: string; body?: unknown } = {},
): Promise<T> {
  const hasBody = options.body !== undefined;
  const req: Json = {
    url: workEndpoints.tempoApi + path,
    method: options.method ?? "GET",
    headers: {
      Authorization: `Bearer ${token}`,
      Accept: "application/json",
      ...(hasBody ? { "Content-Type": "application/json" } : {}),
    },
    timeout_ms: TEMPO_TIMEOUT_MS,
  };
  if (hasBody) req.body = JSON.stringify(options.body);
  // A transport failure rejects with the backend's own text (time-out, refused, blocked redirect).
  const response = await invoke<HttpFetchResponse>("http_fetch", { req });
  if (response.status < 200 || response.status >= 300) {
    let message = `Tempo returned ${response.status}`;
    try {
      const body = JSON.parse(response.body);
      const text = body?.errors?.[0]?.message ?? body?.message;
      if (typeof text === "string" && text) message = text;
    } catch {
      // Not JSON: the generic message stays.
    }
    throw new TempoError(message, response.status);
  }
  if (response.status === 204 || !response.body) return undefined as T;
  return JSON.parse(response.body) as T;
}

/** Reads pages of `limit` until one has no next link or is short; at most `max` items. */
export async function tempoPages(token: string, path: string, limit = 1_000, max = 20_000): Promise<Json[]> {
  const sep = path.includes("?") ? "&" : "?";
  const items: Json[] = [];
  for (let offset = 0; offset < max; offset += limit) {
    const page = await tempoRequest(token, `${path}${sep}offset=${offset}&limit=${limit}`);
    const results: Json[] = page?.results ?? [];
    items.push(...results);
    if (!page?.metadata?.next || results.length < limit) break;
  }
  return items.slice(0, max);
}

export function toTempoWorklog(raw: Json): TempoWorklog {
  return {
    tempoWorklogId: raw.tempoWorklogId,
    issueId: raw.issue?.id ?? 0,
    authorAccountId: raw.author?.accountId ?? "",
    startDate: raw.startDate,
    startTime: raw.startTime,
    timeSpentSeconds: raw.timeSpentSeconds,
    billableSeconds: raw.billableSeconds,
    description: raw.description,
    attributes: raw.attributes?.values ?? [],
  };
}

function worklogBody(input: TempoWorklogInput, create: boolean): Json {
  const body: Json = {};
  if (create) body.issueId = input.issueId;
  body.authorAccountId = input.authorAccountId;
  body.startDate = tempoDate(input.started);
  body.startTime = tempoTime(input.started);
  body.timeSpentSeconds = input.timeSpentSeconds;
  const description = input.description.trim();
  if (description) body.description = description;
  body.attributes = Object.entries(input.attributes)
    .filter(([, value]) => value !== "")
    .map(([key, value]) => ({ key, value }));
  return body;
}

const range = (from: Date, to: Date) => `from=${tempoDate(from)}&to=${tempoDate(to)}`;
const acc = encodeURIComponent;

export async function checkTempoToken(token: string): Promise<void> {
  await tempoRequest(token, "/4/work-attributes?limit=1");
}

export const listTempoWorkAttributes = (token: string) => tempoPages(token, "/4/work-attributes", 50);

export async function listTempoUserWorklogs(token: string, accountId: string, from: Date, to: Date): Promise<TempoWorklog[]> {
  return (await tempoPages(token, `/4/worklogs/user/${acc(accountId)}?${range(from, to)}`)).map(toTempoWorklog);
}

export async function listTempoIssueWorklogs(token: string, issueId: number | string): Promise<TempoWorklog[]> {
  return (await tempoPages(token, `/4/worklogs/issue/${issueId}`)).map(toTempoWorklog);
}

export async function listTempoTeamWorklogs(token: string, teamId: number | string, from: Date, to: Date): Promise<TempoWorklog[]> {
  return (await tempoPages(token, `/4/worklogs/team/${teamId}?${range(from, to)}`)).map(toTempoWorklog);
}

export async function createTempoWorklog(token: string, input: TempoWorklogInput): Promise<TempoWorklog> {
  return toTempoWorklog(await tempoRequest(token, "/4/worklogs", { method: "POST", body: worklogBody(input, true) }));
}

export async function updateTempoWorklog(token: string, worklogId: number | string, input: TempoWorklogInput): Promise<TempoWorklog> {
  return toTempoWorklog(
    await tempoRequest(token, `/4/worklogs/${worklogId}`, { method: "PUT", body: worklogBody(input, false) }),
  );
}

export async function deleteTempoWorklog(token: string, worklogId: number | string): Promise<void> {
  await tempoRequest(token, `/4/worklogs/${worklogId}`, { method: "DELETE" });
}

export async function getTempoUserSchedule(token: string, from: Date, to: Date): Promise<TempoScheduleDay[]> {
  return (await tempoRequest(token, `/4/user-schedule?${range(from, to)}`))?.results ?? [];
}

export async function listTempoUserPlans(token: string, accountId: string, from: Date, to: Date): Promise<Json[]> {
  return (await tempoRequest(token, `/4/plans/user/${acc(accountId)}?${range(from, to)}`))?.results ?? [];
}

export function createTempoPlan(token: string, plan: TempoPlanInput): Promise<Json> {
  const body: Json = {
    assigneeId: plan.assigneeAccountId,
    assigneeType: "USER",
    planItemId: String(plan.issueId),
    planItemType: "ISSUE",
    startDate: tempoDate(plan.start),
    endDate: tempoDate(plan.end),
    startTime: tempoTime(plan.start).slice(0, 5),
    plannedSecondsPerDay: plan.secondsPerDay,
    effortPersistenceType: "SECONDS_PER_DAY",
  };
  const description = plan.description?.trim();
  if (description) body.description = description;
  return tempoRequest(token, "/4/plans", { method: "POST", body });
}

export async function deleteTempoPlan(token: string, planId: number | string): Promise<void> {
  await tempoRequest(token, `/4/plans/${planId}`, { method: "DELETE" });
}

export const getTempoTimesheetApproval = (token: string, accountId: string, from: Date, to: Date) =>
  tempoRequest(token, `/4/timesheet-approvals/user/${acc(accountId)}?${range(from, to)}`);

export function submitTempoTimesheet(
  token: string,
  accountId: string,
  from: Date,
  to: Date,
  options: { comment?: string; reviewerAccountId?: string } = {},
): Promise<Json> {
  const body: Json = {};
  const comment = options.comment?.trim();
  if (comment) body.comment = comment;
  if (options.reviewerAccountId) body.reviewerAccountId = options.reviewerAccountId;
  return tempoRequest(token, `/4/timesheet-approvals/user/${acc(accountId)}/submit?${range(from, to)}`, {
    method: "POST",
    body,
  });
}

export function recallTempoTimesheet(token: string, accountId: string, from: Date, to: Date, comment = ""): Promise<Json> {
  const trimmed = comment.trim();
  return tempoRequest(token, `/4/timesheet-approvals/user/${acc(accountId)}/recall?${range(from, to)}`, {
    method: "POST",
    body: trimmed ? { comment: trimmed } : {},
  });
}

export async function listTempoReviewers(token: string, accountId: string): Promise<string[]> {
  const answer = await tempoRequest(token, `/4/timesheet-approvals/user/${acc(accountId)}/reviewers`);
  return ((answer?.results ?? []) as Json[]).map((r) => r?.accountId).filter((id): id is string => !!id);
}

export async function listTempoPeriods(token: string, from: Date, to: Date): Promise<{ from: string; to: string }[]> {
  const periods: { from: string; to: string }[] = (await tempoRequest(token, `/4/periods?${range(from, to)}`))?.periods ?? [];
  return [...periods].sort((a, b) => (a.from < b.from ? -1 : a.from > b.from ? 1 : 0));
}

export const listTempoAccounts = (token: string) => tempoPages(token, "/4/accounts", 1_000);
export const listTempoTeams = (token: string) => tempoPages(token, "/4/teams", 50);

export async function listTempoTeamMembers(token: string, teamId: number | string): Promise<TempoTeamMember[]> {
  return (await tempoPages(token, `/4/teams/${teamId}/members`, 50))
    .filter((m) => m?.member?.accountId)
    .map((m) => ({
      accountId: m.member.accountId,
      role: m.memberships?.active?.role?.name,
      commitmentPercent: m.memberships?.active?.commitmentPercent,
    }));
}

// ---- token and site ----

const tokenId = (siteId: string) => `tempo_token_${siteId}`;

export async function loadTempoToken(siteId: string): Promise<string | null> {
  return (await readAccountToken(tokenId(siteId))) || null;
}

export const saveTempoToken = (siteId: string, token: string) => saveAccountToken(tokenId(siteId), token);

export const removeTempoToken = (siteId: string): Promise<void> => dropAccountToken(tokenId(siteId));

const installed = new Map<string, Promise<boolean>>();

/** Whether the Jira site runs Tempo; asked once per site and run, a failure counting as no. */
export function isTempoInstalled(site: IssueTracker): Promise<boolean> {
  let pending = installed.get(site.id);
  if (!pending) {
    pending = jiraJson<Json[]>(site, "/rest/api/3/field").then(
      (fields) =>
        (fields ?? []).some(
          (f) => String(f?.schema?.custom ?? "").startsWith("io.tempo.jira") || String(f?.key ?? "").startsWith("io.tempo.jira"),
        ),
      () => false,
    );
    installed.set(site.id, pending);
  }
  return pending;
}

export function tempoTokenPageUrl(site: IssueTracker): string {
  return `${(site.baseUrl ?? "").replace(/\/$/, "")}/plugins/servlet/ac/io.tempo.jira/tempo-app#!/configuration/api-integration`;
}

/** Test hook: forget which sites run Tempo. */
export function resetTempoForTests(): void {
  installed.clear();
}
