// How stash entries are named, labelled, filtered and shown in the graph, and the default message of a
// stash of staged changes. Pure functions of their inputs.
import { dateLocale } from "../../i18n";
import type { Commit } from "../../shell/commands";
import { sameRecords } from "../../shell/lists";

export type StashEntry = { index: number; message: string; sha: string; date: number; branch?: string | null };

const stashRef = (index: number) => `stash@{${index}}`;

/** The same entries in the same order: the section need not draw them again. */
export const sameStashes = (a: readonly StashEntry[], b: readonly StashEntry[]): boolean =>
  sameRecords(a, b, ["index", "sha", "message", "date", "branch"]);

export function stashDisplayName(entry: StashEntry): string {
  return entry.message.trim() || stashRef(entry.index);
}

const SUBJECT_BRANCH = /^(?:WIP on|On)\s+([^:]+):/;

export function stashBranch(entry: StashEntry): string | null {
  const named = (entry.branch ?? "").trim();
  if (named) return named;
  const match = SUBJECT_BRANCH.exec(entry.message);
  const fromSubject = match?.[1].trim() ?? "";
  return fromSubject || null;
}

const LEADING_HASH = /^[0-9a-f]{7,64}\b\s*([\s\S]*)$/i;

export function stripLeadingHash(text: string): string {
  const rest = LEADING_HASH.exec(text)?.[1].trim();
  return rest ? rest : text;
}

/** For git's own subject ("WIP on main: abc1234 subject") this is the commit's subject. */
export function stashLabel(entry: StashEntry): string {
  const branch = stashBranch(entry);
  if (branch) {
    for (const prefix of [`WIP on ${branch}:`, `On ${branch}:`]) {
      if (!entry.message.startsWith(prefix)) continue;
      const rest = entry.message.slice(prefix.length).trim();
      if (rest) return stripLeadingHash(rest);
      break;
    }
  }
  return stripLeadingHash(stashDisplayName(entry));
}

export function filterStashes(entries: StashEntry[], query: string): StashEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return entries;
  return entries.filter((e) => [stashDisplayName(e), e.branch ?? "", stashRef(e.index)].join("\n").toLowerCase().includes(q));
}

/** The entry as a commit of the graph, so that selecting it shows its files in the commit details. */
export function stashAsCommit(entry: StashEntry): Commit {
  const sha = entry.sha.trim();
  const nobody = { name: "", email: "" };
  return {
    sha,
    short_sha: sha.slice(0, 7),
    message: entry.message.trim() || stashRef(entry.index),
    body: "",
    author: nobody,
    committer: nobody,
    parents: [],
    timestamp: entry.date,
    refs: [{ name: stashRef(entry.index), type: "stash", remote: null }],
  };
}

/** The same English text in every interface language; only the date follows the interface's locale. */
export function defaultStashMessage(branch: string, count: number, at: Date): string {
  const when = at.toLocaleString(dateLocale(), {
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
  return `WIP on ${branch.trim() || "HEAD"}: ${count} staged ${count === 1 ? "file" : "files"} — ${when}`;
}

export function resolveStashMessage(typed: string, fallback: string, context: { branch: string; count: number }, now = new Date()): string {
  return typed.trim() || fallback.trim() || defaultStashMessage(context.branch, context.count, now);
}
