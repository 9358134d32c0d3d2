// What the graph's rows show besides the drawing: ref badges, sync marks, node colours and
// initials, relative times, and where a double click checks out.
import { dateLocale, t } from "../../i18n";
import { PALETTE, PALETTE_SIZE, stringHash, type GraphRef } from "./layout";

export type BadgeClass = "head" | "branch" | "remote-branch" | "tag" | (string & {});

export type RefBadge = {
  key: string;
  type: string;
  name: string;
  shownName: string;
  className: string;
  title: string;
};

export type RefBadges = { visible: RefBadge[]; hidden: RefBadge[]; title: string };

const TYPE_ORDER: Record<string, number> = { head: 0, stash: 1, branch: 2, tag: 3 };
const typeRank = (type: string): number => TYPE_ORDER[type] ?? 4;

export function refBadges(refs: readonly GraphRef[], maxVisible: number, currentBranch: string): RefBadges {
  const local = new Set<string>();
  const heads = new Set<string>();
  for (const r of refs) {
    if (r.type === "head") heads.add(r.name);
    if (r.type === "head" || r.type === "branch") local.add(r.name);
  }

  const merged = new Map<string, RefBadge>();
  for (const r of refs) {
    if (r.type === "stash") continue;
    if (r.type === "remote_branch" && (r.name === "HEAD" || r.name.endsWith("/HEAD"))) continue;
    if (r.type === "branch" && heads.has(r.name)) continue;
    if (r.type === "remote_branch" && r.name.startsWith("origin/") && local.has(r.name.slice(7))) continue;

    const shownName = r.type === "remote_branch" && r.name.startsWith("origin/") ? r.name.slice(7) : r.name;
    let className: string =
      r.type === "head" ? (r.name !== "HEAD" ? "branch" : "head") : r.type === "remote_branch" ? "remote-branch" : r.type;
    if (r.type === "head" || (r.type === "branch" && r.name === currentBranch)) className += " is-current";
    const title = shownName === r.name ? r.name : `${shownName} (${r.name})`;

    const sameKey = `${r.type}\u0000${shownName}`;
    const existing = merged.get(sameKey);
    if (existing) {
      existing.title = `${existing.title}, ${title}`;
      continue;
    }
    merged.set(sameKey, { key: `${r.type}:${r.name}`, type: r.type, name: r.name, shownName, className, title });
  }

  const badges = [...merged.values()].sort(
    (a, b) => typeRank(a.type) - typeRank(b.type) || a.shownName.localeCompare(b.shownName),
  );
  const limit = Math.max(0, maxVisible);
  return {
    visible: badges.slice(0, limit),
    hidden: badges.slice(limit),
    title: badges.map((b) => b.title).join("\n"),
  };
}

/** A branch as the graph keeps it from the branch list. */
export type GraphBranch = {
  name: string;
  full_name: string;
  is_current: boolean;
  is_remote: boolean;
  remote_name: string | null;
  upstream: string | null;
  sha: string | null;
  ahead: number;
  behind: number;
};

export type BranchSync = { ahead: number; behind: number; notPushed: boolean; differs: boolean };

export function fullRefName(branch: Pick<GraphBranch, "name" | "full_name" | "is_remote">): string {
  return branch.is_remote ? `refs/remotes/${branch.full_name || branch.name}` : `refs/heads/${branch.name}`;
}

/** Sync marks of the local branches, by branch name. */
export function branchSyncMap(branches: readonly GraphBranch[]): Map<string, BranchSync> {
  const remotes = branches.filter((b) => b.is_remote);
  const remoteByName = new Map<string, GraphBranch>();
  for (const r of remotes) {
    const slash = r.full_name.indexOf("/");
    for (const name of [r.name, slash >= 0 ? r.full_name.slice(slash + 1) : null]) {
      if (name && !remoteByName.has(name)) remoteByName.set(name, r);
    }
  }
  const out = new Map<string, BranchSync>();
  for (const b of branches) {
    if (b.is_remote) continue;
    const sync: BranchSync = { ahead: b.ahead || 0, behind: b.behind || 0, notPushed: false, differs: false };
    if (!b.upstream && sync.ahead === 0 && sync.behind === 0 && remotes.length > 0) {
      const twin = remoteByName.get(b.name);
      if (!twin) sync.notPushed = true;
      else if (b.sha && twin.sha && twin.sha !== b.sha) sync.differs = true;
    }
    out.set(b.name, sync);
  }
  return out;
}

/** The words of a badge's sync state for its title, or none. */
export function syncTitle(sync: BranchSync | undefined): string | null {
  if (!sync) return null;
  if (sync.notPushed) return t("utils.sync.notPushed");
  if (sync.differs) return t("utils.sync.differs");
  const parts: string[] = [];
  if (sync.ahead > 0) parts.push(t("utils.sync.ahead", { count: sync.ahead }));
  if (sync.behind > 0) parts.push(t("utils.sync.behind", { count: sync.behind }));
  return parts.length > 0 ? parts.join(", ") : null;
}

export function authorColor(person: { name?: string | null; email?: string | null }): string {
  const key = (person.email || person.name || "").trim().toLowerCase();
  return PALETTE[Math.abs(stringHash(key)) % PALETTE_SIZE];
}

export function authorInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => /^\p{L}/u.test(w));
  if (words.length === 0) return "?";
  if (words.length >= 2) {
    const first = [...words[0]][0];
    const last = [...words[words.length - 1]][0];
    return (first + last).toUpperCase();
  }
  return [...words[0]].slice(0, 2).join("").toUpperCase();
}

export type CheckoutTarget =
  | { kind: "none" }
  | { kind: "current"; ref: string }
  | { kind: "branch"; ref: string }
  | { kind: "remote"; ref: string; localName: string };

export function checkoutTargetOf(
  refs: readonly GraphRef[],
  currentBranch: string,
  remoteNames: readonly string[],
): CheckoutTarget {
  const remotes = new Set(remoteNames);
  const isRemoteRef = (name: string): boolean => {
    const slash = name.indexOf("/");
    return slash > 0 && slash < name.length - 1 && remotes.has(name.slice(0, slash));
  };
  const local: string[] = [];
  const remote: string[] = [];
  for (const r of refs) {
    if (r.type === "head" || r.type === "branch") local.push(r.name);
    else if (r.type === "remote_branch") (isRemoteRef(r.name) ? remote : local).push(r.name);
  }
  const names = local.filter((n) => n !== "" && n !== "HEAD");
  const other = names.find((n) => n !== currentBranch);
  if (other !== undefined) return { kind: "branch", ref: other };
  if (currentBranch && names.includes(currentBranch)) return { kind: "current", ref: currentBranch };
  if (remote.length > 0) return { kind: "remote", ref: remote[0], localName: remote[0].slice(remote[0].indexOf("/") + 1) };
  return { kind: "none" };
}

const MINUTE = 60;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function relativeTime(ms: number, now: number = Date.now()): string {
  const s = Math.floor((now - ms) / 1000);
  if (s < MINUTE) return t("utils.time.justNow");
  if (s < HOUR) return t("utils.time.minutes", { count: Math.floor(s / MINUTE) });
  if (s < DAY) return t("utils.time.hours", { count: Math.floor(s / HOUR) });
  if (s < 7 * DAY) return t("utils.time.days", { count: Math.floor(s / DAY) });
  if (s < 5 * 7 * DAY) return t("utils.time.weeks", { count: Math.floor(s / (7 * DAY)) });
  if (s < 12 * 30 * DAY) return t("utils.time.months", { count: Math.floor(s / (30 * DAY)) });
  return new Date(ms).toLocaleDateString(dateLocale());
}
