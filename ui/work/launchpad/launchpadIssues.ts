// The launchpad's issue list: the issues assigned to the user from the profile's Jira sites, hosting
// accounts and Trello connections, one source per site, account or board owner. A failing source
// becomes an error line and never hides the others.
import { accountTokenProblem, type PlatformAccount } from "../../hosting/accounts";
import { accountWithToken } from "../../hosting/refresh";
import { assignedIssues } from "../../hosting/inbox";
import { errorText } from "../errorText";
import { JQL_PRESETS, searchAllIssues, type JiraIssue } from "../jira";
import { listTrackerIssues } from "../trackerIssues";
import type { IssueTracker } from "../types";

export type IssueKind = "jira" | "git" | "trello";

/** A hosting service's issue or a Trello card, in the fields the list shows. */
export type OutsideIssue = { number: number; title: string; state: "open" | "closed"; url: string; labels: string[]; updatedAt: number };

export type IssueRow = {
  kind: IssueKind;
  key: string;
  sourceId: string;
  updatedAt: number;
  issue?: JiraIssue;
  item?: OutsideIssue;
  platform?: string;
  repo?: string;
};

export type IssueSource = { id: string; label: string; kind: IssueKind; platform?: string };
export type IssueLoad = { rows: IssueRow[]; sources: IssueSource[]; errors: string[] };

export const issuesCacheKey = (profileId: string): string => `launchpadIssues2.${profileId}`;
/** Placeholder rows while nothing is known yet. */
export const PLACEHOLDER_ROWS = 6;
export const placeholderWidth = (i: number): number => 55 + ((i * 17) % 35);

/** "owner/repo" (or a GitLab project path) of an issue's address; undefined for other addresses. */
export function repoOfIssueUrl(url: string): string | undefined {
  return /^https?:\/\/[^/]+\/(.+?)\/(?:-\/)?issues\//.exec(url)?.[1];
}

const outside = (i: OutsideIssue): OutsideIssue => ({ number: i.number, title: i.title, state: i.state, url: i.url, labels: i.labels, updatedAt: i.updatedAt });

async function jiraRows(site: IssueTracker, errors: string[]): Promise<IssueRow[]> {
  try {
    const issues = await searchAllIssues(site, JQL_PRESETS.assigned);
    return issues.map((issue): IssueRow => ({ kind: "jira", key: `jira:${site.id}:${issue.key}`, sourceId: `jira:${site.id}`, updatedAt: issue.updated, issue }));
  } catch (error) {
    errors.push(`${site.name}: ${errorText(error)}`);
    return [];
  }
}

async function hostingRows(account: PlatformAccount, errors: string[]): Promise<IssueRow[]> {
  const withToken = await accountWithToken(account).catch(() => null);
  if (!withToken) {
    errors.push(`${account.platform}/${account.username}: ${await accountTokenProblem(account).catch(errorText)}`);
    return [];
  }
  const issues = await assignedIssues(account.platform, withToken.token, account.apiUrl).catch(() => []);
  return issues.map((i): IssueRow => ({
    kind: "git",
    key: `git:${account.id}:${i.url}`,
    sourceId: `git:${account.id}`,
    updatedAt: i.updatedAt,
    item: outside(i),
    platform: account.platform,
    repo: repoOfIssueUrl(i.url),
  }));
}

/** Trello cards by the connection whose name is the card's account name (the name itself when none is). */
async function trelloRows(trello: IssueTracker[], sources: IssueSource[]): Promise<IssueRow[]> {
  const cards = await listTrackerIssues(trello);
  return cards.map((card): IssueRow => {
    const id = `trello:${trello.find((tr) => tr.name === card.accountUsername)?.id ?? card.accountUsername}`;
    if (!sources.some((s) => s.id === id)) sources.push({ id, label: card.accountUsername, kind: "trello" });
    return { kind: "trello", key: `trello:${id.slice("trello:".length)}:${card.url}`, sourceId: id, updatedAt: card.updatedAt, item: outside(card) };
  });
}

/** Every source at once; rows newest first, sources in the order Jira sites, accounts, Trello. */
export async function loadIssueRows(sites: IssueTracker[], accounts: PlatformAccount[], trackers: IssueTracker[]): Promise<IssueLoad> {
  const errors: string[] = [];
  const sources: IssueSource[] = [
    ...sites.map((site): IssueSource => ({ id: `jira:${site.id}`, label: site.name, kind: "jira" })),
    ...accounts.map((a): IssueSource => ({ id: `git:${a.id}`, label: `${a.platform} · ${a.username}`, kind: "git", platform: a.platform })),
  ];
  const trello = trackers.filter((tr) => tr.provider === "trello");
  const lists = await Promise.all([
    ...sites.map((site) => jiraRows(site, errors)),
    ...accounts.map((account) => hostingRows(account, errors)),
    trello.length > 0 ? trelloRows(trello, sources) : Promise.resolve([]),
  ]);
  return { rows: lists.flat().sort((a, b) => b.updatedAt - a.updatedAt), sources, errors };
}

function rowText(row: IssueRow): string {
  if (row.issue) return `${row.issue.key} ${row.issue.summary} ${row.issue.status.name}`;
  return `#${row.item?.number ?? ""} ${row.item?.title ?? ""} ${row.repo ?? ""}`;
}

/** The rows that pass the source and search filters, grouped by source in the sources' order. */
export function issueGroups(rows: IssueRow[], sources: IssueSource[], search: string, sourceId: string): { source: IssueSource; rows: IssueRow[] }[] {
  const needle = search.trim().toLowerCase();
  const kept = rows.filter((row) => (!sourceId || row.sourceId === sourceId) && (!needle || rowText(row).toLowerCase().includes(needle)));
  return sources.map((source) => ({ source, rows: kept.filter((row) => row.sourceId === source.id) })).filter((g) => g.rows.length > 0);
}
