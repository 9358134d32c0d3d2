// The board's rules without a view: board preferences per site, recent boards, lanes, and what a drop does.
import { configGet, configSet } from "../../shell/persist";
import { columnOf, usableColumns, type BoardColumn, type BoardConfig, type BoardIssue, type JiraBoard, type JiraTransition } from "../jira";

export const BOARD_PREFS_KEY = "jiraBoardPrefs";
export const RECENT_BOARDS = 5;

export type JiraView = "board" | "backlog" | "issues";
export type BoardPrefs = { view?: JiraView; boardId?: number; recent?: number[]; favorites?: number[] };

export async function readBoardPrefs(siteId: string): Promise<BoardPrefs> {
  const all = await configGet<Record<string, BoardPrefs>>(BOARD_PREFS_KEY).catch(() => null);
  return (all && typeof all === "object" ? all[siteId] : undefined) ?? {};
}

/** Merges the change into the site's entry and writes the whole object back. */
export async function updateBoardPrefs(siteId: string, change: BoardPrefs): Promise<BoardPrefs> {
  const all = ((await configGet<Record<string, BoardPrefs>>(BOARD_PREFS_KEY).catch(() => null)) ?? {}) as Record<string, BoardPrefs>;
  const next = { ...(all[siteId] ?? {}), ...change };
  await configSet(BOARD_PREFS_KEY, { ...all, [siteId]: next });
  return next;
}

/** The picked board first, then the earlier ones without it, five at most. */
export function pickRecent(recent: number[] | undefined, boardId: number): number[] {
  return [boardId, ...(recent ?? []).filter((id) => id !== boardId)].slice(0, RECENT_BOARDS);
}

/** The remembered board, else the first favourite that still exists, else the first board. */
export function shownBoard(boards: JiraBoard[], prefs: BoardPrefs): JiraBoard | undefined {
  return (
    boards.find((b) => b.id === prefs.boardId) ??
    (prefs.favorites ?? []).map((id) => boards.find((b) => b.id === id)).find(Boolean) ??
    boards[0]
  );
}

export type Grouping = "none" | "assignee" | "parent";
export type Lane = { id: string; label: string; issues: BoardIssue[] };

/** Lanes sorted by label, the one without assignee or parent last. */
export function lanesOf(issues: BoardIssue[], grouping: Grouping, noneLabel: string, compare: (a: string, b: string) => number): Lane[] {
  if (grouping === "none") return [{ id: "", label: "", issues }];
  const lanes = new Map<string, Lane>();
  for (const issue of issues) {
    const id = grouping === "assignee" ? (issue.assignee?.accountId ?? "") : (issue.parent?.key ?? "");
    const label = id === "" ? noneLabel : grouping === "assignee" ? issue.assignee!.displayName : `${issue.parent!.key} ${issue.parent!.summary}`;
    if (!lanes.has(id)) lanes.set(id, { id, label, issues: [] });
    lanes.get(id)!.issues.push(issue);
  }
  return [...lanes.values()].sort((a, b) => Number(a.id === "") - Number(b.id === "") || compare(a.label, b.label));
}

export type DropPlan =
  | { kind: "none" }
  | { kind: "transition"; transition: JiraTransition; column: BoardColumn }
  | { kind: "noTransition"; column: BoardColumn };

/** Whether the issue's status already belongs to the column. */
export const isInColumn = (issue: BoardIssue, column: BoardColumn): boolean =>
  issue.status.id !== undefined && column.statusIds.includes(String(issue.status.id));

/** What dropping `issue` on a column means, given its transitions: nothing, a transition, or none reaching it. */
export function planColumnDrop(issue: BoardIssue, column: BoardColumn, transitions: JiraTransition[]): DropPlan {
  if (isInColumn(issue, column)) return { kind: "none" };
  const transition = transitions.find((x) => x.to.id !== undefined && column.statusIds.includes(String(x.to.id)));
  return transition ? { kind: "transition", transition, column } : { kind: "noTransition", column };
}

/** Dropping on a card: a card of another column moves there (its transitions decide); of the same column ranks before it. */
export function cardDropIsMove(config: BoardConfig, dragged: BoardIssue, target: BoardIssue): BoardColumn | null {
  const from = columnOf(config, dragged);
  const to = columnOf(config, target);
  return to && from?.name !== to.name ? to : null;
}

export { usableColumns };

/** A fresh answer equal to the shown one (as JSON text) does not replace it, so views keep their state. */
export const sameJson = (a: unknown, b: unknown): boolean => JSON.stringify(a) === JSON.stringify(b);
