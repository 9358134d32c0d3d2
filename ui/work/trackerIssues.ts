// Open issues assigned to the user from every enabled tracker connection, in the record shape of the
// hosting services' issues, for the launchpad's issue tab.
import { t } from "../i18n";
import { workEndpoints } from "./endpoints";
import { JQL_PRESETS, jiraRequest } from "./jira";
import { parseJiraTime } from "./jiraDisplay";
import type { IssueTracker } from "./types";

export type TrackerIssue = {
  id: number;
  number: number;
  title: string;
  state: "open" | "closed";
  author: string;
  createdAt: number;
  updatedAt: number;
  url: string;
  labels: string[];
  assignees: string[];
  provider: "jira" | "trello";
  accountUsername: string;
};
type Item = Omit<TrackerIssue, "provider" | "accountUsername">;
type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export async function jiraAssignedIssues(tracker: IssueTracker): Promise<Item[]> {
  if (!tracker.baseUrl || (tracker.authMethod !== "oauth" && !tracker.email)) return [];
  const response = await jiraRequest(tracker, "/rest/api/3/search/jql", {
    method: "POST",
    body: {
      jql: JQL_PRESETS.assigned,
      maxResults: 30,
      fields: ["summary", "status", "issuetype", "assignee", "creator", "updated", "created", "comment"],
    },
  });
  if (!response.ok) return [];
  const answer = (await response.json()) as Json;
  const base = tracker.baseUrl.replace(/\/$/, "");
  return ((answer.issues ?? []) as Json[]).map((issue) => {
    const f: Json = issue.fields ?? {};
    return {
      id: Number(issue.id),
      number: Number(issue.id),
      title: `${issue.key}: ${f.summary ?? t("services.issue.untitled")}`,
      state: f.status?.statusCategory?.key === "done" ? "closed" : "open",
      author: f.creator?.displayName ?? "",
      createdAt: parseJiraTime(f.created),
      updatedAt: parseJiraTime(f.updated),
      url: `${base}/browse/${issue.key}`,
      labels: [f.issuetype?.name || "Issue"],
      assignees: f.assignee?.displayName ? [f.assignee.displayName] : [],
    };
  });
}

/** The last `digits` hexadecimal digits of a card id as a number; 0 when they are not hexadecimal. */
function hexTail(id: string, digits: number): number {
  const tail = id.slice(-digits);
  return /^[0-9a-fA-F]+$/.test(tail) ? parseInt(tail, 16) : 0;
}

export async function trelloOpenCards(tracker: IssueTracker): Promise<Item[]> {
  if (!tracker.apiKey) return [];
  const query = new URLSearchParams({
    key: tracker.apiKey,
    token: tracker.token,
    cards: "open",
    card_fields: "name,desc,dateLastActivity,url,idLabels,idMembers",
    fields: "name",
    filter: "open",
  });
  const response = await fetch(`${workEndpoints.trelloApi}/1/members/me/boards?${query}`);
  if (!response.ok) return [];
  const boards = (await response.json()) as Json[];
  return boards.flatMap((board) =>
    ((board.cards ?? []) as Json[]).map((card) => {
      const at = Date.parse(card.dateLastActivity ?? "") || 0;
      return {
        id: hexTail(String(card.id ?? ""), 8),
        number: hexTail(String(card.id ?? ""), 6),
        title: card.name ?? "",
        state: "open" as const,
        author: board.name || "Trello",
        createdAt: at,
        updatedAt: at,
        url: card.url ?? "",
        labels: [board.name || t("services.issue.board")],
        assignees: card.idMembers ?? [],
      };
    }),
  );
}

export async function listTrackerIssues(trackers: IssueTracker[]): Promise<TrackerIssue[]> {
  const lists = await Promise.all(
    trackers
      .filter((tr) => tr.enabled !== false)
      .map(async (tr) => {
        try {
          const items = tr.provider === "jira" ? await jiraAssignedIssues(tr) : await trelloOpenCards(tr);
          return items.map((item) => ({ ...item, provider: tr.provider, accountUsername: tr.name }));
        } catch {
          return [];
        }
      }),
  );
  return lists.flat().sort((a, b) => b.updatedAt - a.updatedAt);
}
