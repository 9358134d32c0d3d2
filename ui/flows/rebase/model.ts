// The interactive rebase plan as the editor holds it: rows from the log page, which rows show a message
// box, the checks before a start, and the todo list sent to the backend. Pure functions.
import type { Commit } from "../../shell/commands";

export const REBASE_ACTIONS = ["pick", "squash", "fixup", "reword", "edit", "drop"] as const;
export type RebaseAction = (typeof REBASE_ACTIONS)[number];

export type RebaseRow = {
  sha: string;
  subject: string;
  original: string;
  parentSha: string;
  action: RebaseAction;
  draft: string | null;
};

export type TodoStep = { action: RebaseAction; sha: string; new_message?: string };

const isStash = (c: Commit) => c.refs.some((r) => r.type === "stash");

/**
 * HEAD's own line of single-parent commits, newest first. A plan can only rewrite such a line: the
 * walk stops before a merge or a root commit (and at the end of the page), so the commit just below
 * the rows is the one to rebase onto and onto..HEAD holds exactly the rows. Stash commits that the log
 * shows beside the branch are not part of it.
 */
export function rowsFromCommits(commits: Commit[]): RebaseRow[] {
  const page = commits.filter((c) => !isStash(c));
  const byId = new Map(page.map((c) => [c.sha, c]));
  let commit: Commit | undefined = page.find((c) => c.refs.some((r) => r.type === "head")) ?? page[0];
  const rows: RebaseRow[] = [];
  while (commit && commit.parents.length === 1) {
    rows.push({
      sha: commit.sha,
      subject: commit.message,
      original: commit.body ? `${commit.message}\n\n${commit.body}` : commit.message,
      parentSha: commit.parents[0],
      action: "pick",
      draft: null,
    });
    commit = byId.get(commit.parents[0]);
  }
  return rows;
}

/** A box on every reword row and on the kept row that a group of squash or fixup rows melds into. */
export function messageRowIndexes(rows: RebaseRow[]): Set<number> {
  const shown = new Set<number>();
  let meldWaiting = false;
  rows.forEach((row, i) => {
    if (row.action === "drop") return;
    if (row.action === "squash" || row.action === "fixup") {
      meldWaiting = true;
      return;
    }
    if (row.action === "reword" || meldWaiting) shown.add(i);
    meldWaiting = false;
  });
  return shown;
}

/** The translation key of what is wrong with the plan, or null. */
export function checkRebaseRows(rows: RebaseRow[]): string | null {
  const kept = rows.filter((r) => r.action !== "drop");
  if (kept.length === 0) return "panels.rebase.keepOne";
  const oldest = kept[kept.length - 1];
  if (oldest.action === "squash" || oldest.action === "fixup") return "panels.rebase.oldestMeld";
  return null;
}

/** The request: onto is the parent of the oldest row, and the steps run oldest first. */
export function toTodoList(rows: RebaseRow[]): { onto: string; todo: TodoStep[] } {
  const boxes = messageRowIndexes(rows);
  const onto = rows.length > 0 ? rows[rows.length - 1].parentSha : "";
  const todo = rows.map((row, i): TodoStep => {
    const edited = boxes.has(i) && row.draft !== null && row.draft.trim() !== row.original.trim();
    return edited ? { action: row.action, sha: row.sha, new_message: row.draft! } : { action: row.action, sha: row.sha };
  });
  return { onto, todo: todo.reverse() };
}

/** Moves the row at `from` to `to`, the others keeping their order. */
export function moveRow<T>(rows: T[], from: number, to: number): T[] {
  if (from === to || from < 0 || to < 0 || from >= rows.length || to >= rows.length) return rows;
  const next = [...rows];
  const [row] = next.splice(from, 1);
  next.splice(to, 0, row);
  return next;
}
