// What the inspection views show, computed without a DOM: the commit's ref chips and file counts,
// search filtering, blame groups, reflog times and icons, and reading a bisect report.
import { dateLocale, t } from "../../i18n";
import type { Commit, CommitRef } from "../../shell/commands";

export type CommitFileStatus = {
  path: string;
  old_path?: string | null;
  status: string;
  additions: number;
  deletions: number;
};

export const shortSha = (sha: string): string => sha.slice(0, 7);

// ---- commit details ----

export type ChangeKind = "M" | "A" | "D" | "R" | "other";
export const CHANGE_KINDS: readonly ChangeKind[] = ["M", "A", "D", "R", "other"];

const KIND_TEXT: Record<ChangeKind, string> = {
  M: "commit.status.modified",
  A: "commit.status.added",
  D: "commit.status.deleted",
  R: "commit.status.renamed",
  other: "commit.status.changed",
};
const KIND_COLOUR: Record<ChangeKind, string> = {
  M: "var(--warning)",
  A: "var(--success)",
  D: "var(--danger)",
  R: "var(--info)",
  other: "var(--text-tertiary)",
};

export const changeKind = (status: string): ChangeKind =>
  status === "M" || status === "A" || status === "D" || status === "R" ? status : "other";
export const kindText = (kind: ChangeKind): string => t(KIND_TEXT[kind]);
export const kindColour = (kind: ChangeKind): string => KIND_COLOUR[kind];

export type FileCounts = { kinds: { kind: ChangeKind; count: number }[]; additions: number; deletions: number };

/** Counts per change kind in the fixed kind order (zero counts left out) and the summed line counts. */
export function fileCounts(files: readonly CommitFileStatus[]): FileCounts {
  const per = new Map<ChangeKind, number>();
  let additions = 0;
  let deletions = 0;
  for (const f of files) {
    const kind = changeKind(f.status);
    per.set(kind, (per.get(kind) ?? 0) + 1);
    additions += f.additions || 0;
    deletions += f.deletions || 0;
  }
  const kinds = CHANGE_KINDS.filter((k) => per.has(k)).map((kind) => ({ kind, count: per.get(kind)! }));
  return { kinds, additions, deletions };
}

/** The path split after its last "/": the folder part keeps its trailing "/". */
export function splitPath(path: string): { folder: string; name: string } {
  const i = path.lastIndexOf("/");
  return { folder: path.slice(0, i + 1), name: path.slice(i + 1) };
}

export const isStashCommit = (commit: Pick<Commit, "refs"> | undefined): boolean =>
  !!commit?.refs.some((r) => r.type === "stash");

export type RefChip = {
  key: string;
  name: string;
  kind: "branch" | "tag";
  localName: string | null;
  remoteNames: string[];
  head: boolean;
};

function remoteShortName(ref: CommitRef): string {
  const prefix = ref.remote ? `${ref.remote}/` : null;
  if (prefix && ref.name.startsWith(prefix)) return ref.name.slice(prefix.length);
  const slash = ref.name.indexOf("/");
  return slash >= 0 ? ref.name.slice(slash + 1) : ref.name;
}

/** The commit's refs as chips: one per kind and name, HEAD first, then local, remote-only, tags. */
export function refChips(refs: readonly CommitRef[]): RefChip[] {
  const chips = new Map<string, RefChip>();
  const chip = (kind: RefChip["kind"], name: string): RefChip => {
    const key = `${kind}:${name}`;
    let c = chips.get(key);
    if (!c) chips.set(key, (c = { key, name, kind, localName: null, remoteNames: [], head: false }));
    return c;
  };
  for (const r of refs) {
    if (r.type === "stash") continue;
    if (r.type === "remote_branch") {
      if (r.name === "HEAD" || r.name.endsWith("/HEAD")) continue;
      const c = chip("branch", remoteShortName(r));
      if (!c.remoteNames.includes(r.name)) c.remoteNames.push(r.name);
    } else if (r.type === "tag") {
      chip("tag", r.name).localName = r.name;
    } else if (r.type === "branch" || r.type === "head") {
      const c = chip("branch", r.name);
      c.localName = r.name;
      if (r.type === "head") c.head = true;
    }
  }
  const rank = (c: RefChip) => (c.head ? 0 : c.kind === "tag" ? 3 : c.localName !== null ? 1 : 2);
  // Map keeps insertion order and sort is stable, so chips of one rank keep their first ref's order.
  return [...chips.values()].sort((a, b) => rank(a) - rank(b));
}

// ---- search ----

export const SEARCH_TYPES = ["message", "author", "sha", "file"] as const;
export type SearchType = (typeof SEARCH_TYPES)[number];

/** The backend searches broadly; the view keeps only commits that match the query by type. */
export function filterSearchResults(commits: readonly Commit[], query: string, type: SearchType): Commit[] {
  const q = query.trim().toLowerCase();
  return commits.filter((c) => {
    switch (type) {
      case "message":
        return c.message.toLowerCase().includes(q) || (c.body ?? "").toLowerCase().includes(q);
      case "author":
        return c.author.name.toLowerCase().includes(q) || c.author.email.toLowerCase().includes(q);
      case "sha":
        return c.sha.startsWith(q) || c.short_sha.startsWith(q);
      default:
        return true;
    }
  });
}

// ---- blame ----

export type BlameLine = { line_number: number; content: string; sha: string; author: string; date: number };
export type BlameRow = { line: BlameLine; group: number; first: boolean };

/** A line opens a group when its commit differs from the previous line's; groups count from 1. */
export function blameRows(lines: readonly BlameLine[]): BlameRow[] {
  let group = 0;
  return lines.map((line, i) => {
    const first = i === 0 || lines[i - 1].sha !== line.sha;
    if (first) group += 1;
    return { line, group, first };
  });
}

export const fileName = (path: string): string => path.slice(path.lastIndexOf("/") + 1);

// ---- reflog ----

export type ReflogEntry = { sha: string; short_sha: string; action: string; message: string; date: number };

export const REFLOG_ACTIONS = ["commit", "checkout", "merge", "rebase", "pull", "push", "reset", "clone", "cherry-pick"] as const;
export type ReflogAction = (typeof REFLOG_ACTIONS)[number];

/** The action's own icon name, or null for the bullet ("commit (amend)" is not "commit"). */
export const reflogAction = (action: string): ReflogAction | null =>
  (REFLOG_ACTIONS as readonly string[]).includes(action) ? (action as ReflogAction) : null;

export function reflogTime(ms: number, now: number = Date.now()): string {
  const m = Math.floor((now - ms) / 60_000);
  if (m < 1) return t("panels.reflog.justNow");
  if (m < 60) return t("panels.reflog.minAgo", { n: m });
  const h = Math.floor(m / 60);
  if (h < 24) return t("panels.reflog.hourAgo", { n: h });
  const d = Math.floor(h / 24);
  if (d < 7) return t("panels.reflog.dayAgo", { n: d });
  return new Date(ms).toLocaleDateString(dateLocale());
}

// ---- bisect ----

const BRACKETED_SHA = /\[([0-9a-f]+)\]/;
const FIRST_BAD = /\bis the first '?[\w-]+'? commit\b/;

/** The commit under test (the previous one when the report names none) and whether the search ended. */
export function readBisectReport(report: string, current: string | null): { current: string | null; found: boolean } {
  const sha = BRACKETED_SHA.exec(report);
  return { current: sha ? sha[1].slice(0, 7) : current, found: FIRST_BAD.test(report) };
}
