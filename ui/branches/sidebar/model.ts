// The branch views' pure rules: names, filters, trees, sync badges, favourites, the section layout
// and the clean-up table. Nothing here touches the host or a store, so each rule is tested alone.
import type { MappedBranch } from "../../workspace/actions";
import { perObject } from "../../shell/lists";

export type BranchItem = MappedBranch;

// ---- names ----

const NAME_RULE = /^[A-Za-z0-9._/-]+$/;

/**
 * Why a name cannot be a new branch, as a translation key, or null when it can. The dialogs accept
 * ASCII letters, digits, ".", "_", "/" and "-" only; within those, what `git check-ref-format
 * --branch` refuses is refused here too, and so is a branch that exists already, so that the user
 * learns why before git answers.
 */
export function branchNameProblem(name: string, existing: readonly string[] = []): string | null {
  if (name === "") return "branches.name.empty";
  if (!NAME_RULE.test(name)) return "branches.name.characters";
  if (name.startsWith("-")) return "branches.name.dash";
  if (name === "HEAD") return "branches.name.head";
  if (name.includes("..")) return "branches.name.dots";
  if (name.startsWith("/") || name.endsWith("/") || name.includes("//")) return "branches.name.slash";
  if (name.split("/").some((part) => part.startsWith(".") || part.endsWith(".lock"))) return "branches.name.part";
  if (name.endsWith(".")) return "branches.name.trailingDot";
  if (existing.includes(name)) return "branches.name.exists";
  return null;
}

export function isValidBranchName(name: string, existing: readonly string[] = []): boolean {
  return branchNameProblem(name, existing) === null;
}

export function canRename(oldName: string, newName: string, existing: readonly string[] = []): boolean {
  return newName !== oldName && isValidBranchName(newName, existing);
}

/** A detached HEAD is shown as an abbreviated commit id in round brackets. */
export function isDetachedLabel(text: string): boolean {
  const m = /^\((.*)\)$/.exec(text.trim());
  return !!m && /^[0-9a-fA-F]+$/.test(m[1].trim());
}

/** The create dialog's start point: the opener's commit, else the current branch unless detached. */
export function createStartPoint(contextSha: string | null | undefined, currentBranch: string): string | null {
  if (contextSha) return contextSha;
  if (currentBranch && !isDetachedLabel(currentBranch)) return currentBranch;
  return null;
}

// ---- filter, order, tree ----

export function matchesFilter(b: BranchItem, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [b.name, b.full_name, b.upstream ?? ""].join("\n").toLowerCase().includes(q);
}

export const isCurrentBranch = (b: BranchItem, storeBranch: string): boolean => b.is_current || b.name === storeBranch;

// One collator for every comparison: `localeCompare` sets one up per call, which made sorting ten
// thousand branches take a second. Set up on first use, not while the start loads this module.
let collator: Intl.Collator | undefined;
const byName = (a: string, b: string): number => (collator ??= new Intl.Collator()).compare(a, b);

/** Local rows: filtered, the current branch first, then by name. */
export function localRows(all: BranchItem[], query: string): BranchItem[] {
  return all
    .filter((b) => !b.is_remote && matchesFilter(b, query))
    .sort((a, b) => (a.is_current === b.is_current ? byName(a.name, b.name) : a.is_current ? -1 : 1));
}

/** The remote a remote-tracking entry belongs to, or null when it cannot be told. */
export function remoteOf(b: BranchItem): string | null {
  if (b.remote_name) return b.remote_name;
  if (b.full_name.startsWith("refs/remotes/")) return b.full_name.slice("refs/remotes/".length).split("/")[0] || null;
  const slash = b.name.indexOf("/");
  return slash > 0 ? b.name.slice(0, slash) : null;
}

/** The full remote-tracking name, "origin/feature". */
export const remoteFullName = (b: BranchItem): string => b.full_name || b.name;

// git lists a remote's default-branch pointer as the bare remote name ("origin"); it is no branch.
const isRemoteHeadPointer = (b: BranchItem): boolean => !!b.remote_name && remoteFullName(b) === b.remote_name;

/** Remote rows: filtered, grouped by remote, then by name; entries of no known remote are left out. */
export function remoteRows(all: BranchItem[], query: string): BranchItem[] {
  // The sort keys are worked out once per entry, not twice per comparison.
  const keyed: { b: BranchItem; remote: string; full: string }[] = [];
  for (const b of all) {
    if (!b.is_remote || isRemoteHeadPointer(b) || !matchesFilter(b, query)) continue;
    const remote = remoteOf(b);
    if (remote !== null) keyed.push({ b, remote, full: remoteFullName(b) });
  }
  return keyed.sort((x, y) => (x.remote === y.remote ? 0 : byName(x.remote, y.remote)) || byName(x.full, y.full)).map((k) => k.b);
}

export type TreeNode<T> =
  | { kind: "folder"; name: string; path: string; count: number; children: TreeNode<T>[] }
  | { kind: "leaf"; label: string; item: T };

/** Names split at "/" (blank parts dropped) into folders; a folder lists its own leaves first. */
export function buildTree<T>(items: T[], nameOf: (item: T) => string): TreeNode<T>[] {
  type Folder = { leaves: TreeNode<T>[]; folders: Map<string, Folder>; count: number };
  const root: Folder = { leaves: [], folders: new Map(), count: 0 };
  // Plain loops: this runs over every branch of a list of thousands.
  for (const item of items) {
    const parts: string[] = [];
    for (const raw of nameOf(item).split("/")) {
      const part = raw.trim();
      if (part !== "") parts.push(part);
    }
    if (parts.length === 0) continue;
    let at = root;
    for (let i = 0; i < parts.length - 1; i++) {
      let next = at.folders.get(parts[i]);
      if (!next) at.folders.set(parts[i], (next = { leaves: [], folders: new Map(), count: 0 }));
      next.count += 1;
      at = next;
    }
    at.leaves.push({ kind: "leaf", label: parts[parts.length - 1], item });
  }
  const emit = (folder: Folder, prefix: string): TreeNode<T>[] => {
    const out = folder.leaves;
    for (const [name, f] of folder.folders) {
      const path = prefix ? `${prefix}/${name}` : name;
      out.push({ kind: "folder", name, path, count: f.count, children: emit(f, path) });
    }
    return out;
  };
  return emit(root, "");
}

export type TreeRow<T> =
  | { kind: "folder"; name: string; path: string; count: number; depth: number; open: boolean }
  | { kind: "leaf"; label: string; item: T; depth: number };

/** The rows of a tree as they show, top to bottom: a folder whose path is in `closed` hides its rows. */
export function treeRows<T>(nodes: TreeNode<T>[], closed: ReadonlySet<string>): TreeRow<T>[] {
  const out: TreeRow<T>[] = [];
  const walk = (list: TreeNode<T>[], depth: number) => {
    for (const n of list) {
      if (n.kind === "leaf") out.push({ kind: "leaf", label: n.label, item: n.item, depth });
      else {
        const open = !closed.has(n.path);
        out.push({ kind: "folder", name: n.name, path: n.path, count: n.count, depth, open });
        if (open) walk(n.children, depth + 1);
      }
    }
  };
  walk(nodes, 0);
  return out;
}

// ---- sync badge ----

export type SyncState =
  | { kind: "counts"; ahead: number; behind: number }
  | { kind: "unpublished" }
  | { kind: "differs" }
  | null;

// What the rows read of the whole branch list is worked out once per list (a list is never changed
// in place, a new load is a new list): every row asks, and working it out per row made a list of a
// thousand branches cost a million entries.
// The remote branches' commits by name (and by name without the remote); null without remotes.
const remoteShas = perObject((all: readonly BranchItem[]): Map<string, string> | null => {
  const remotes = all.filter((x) => x.is_remote);
  if (remotes.length === 0) return null;
  const shas = new Map<string, string>();
  for (const r of remotes) shas.set(r.name, r.sha);
  for (const r of remotes) {
    const slash = r.full_name.indexOf("/");
    const short = slash >= 0 ? r.full_name.slice(slash + 1) : "";
    if (short && !shas.has(short)) shas.set(short, r.sha);
  }
  return shas;
});

/** What the small badge after a local branch says, from the whole list (read as it stands). */
export function syncState(b: BranchItem, all: readonly BranchItem[]): SyncState {
  if (b.ahead > 0 || b.behind > 0) return { kind: "counts", ahead: b.ahead, behind: b.behind };
  if (b.upstream) return null;
  const shas = remoteShas(all);
  if (!shas) return null;
  if (!shas.has(b.name)) return { kind: "unpublished" };
  const theirs = shas.get(b.name);
  return b.sha && theirs && theirs !== b.sha ? { kind: "differs" } : null;
}

// ---- graph filter key ----

export function graphKey(b: BranchItem): string {
  return b.is_remote ? `refs/remotes/${remoteFullName(b)}` : `refs/heads/${b.name}`;
}

// ---- favourites ----

export type FavoriteStatus = "present" | "missing_restorable" | "missing";

const knownRemotes = perObject((all: readonly BranchItem[]) => new Set(all.filter((b) => b.is_remote && b.remote_name).map((b) => b.remote_name!)));

/** A remote-tracking row's name without its known remote's prefix: "origin/a/b" gives "a/b". */
export function shortRemoteName(b: BranchItem, all: BranchItem[]): string {
  const full = remoteFullName(b);
  const slash = full.indexOf("/");
  if (slash > 0 && knownRemotes(all).has(full.slice(0, slash))) return full.slice(slash + 1);
  return b.name;
}

/** The remote-tracking entry a missing favourite can be restored from. */
export function restoreSource(name: string, all: BranchItem[]): BranchItem | null {
  if (!name.trim()) return null;
  return all.find((b) => b.is_remote && shortRemoteName(b, all) === name) ?? null;
}

export function favoriteStatus(name: string, all: BranchItem[]): FavoriteStatus {
  if (!name.trim()) return "missing";
  if (all.some((b) => !b.is_remote && b.name === name)) return "present";
  return restoreSource(name, all) ? "missing_restorable" : "missing";
}

export type FavoritesMap = Record<string, string[]>;

/** Adds the trimmed name at the end, or removes it; an emptied list drops its key. */
export function toggleFavorite(map: FavoritesMap, repoPath: string, name: string): FavoritesMap {
  const trimmed = name.trim();
  if (!repoPath || !trimmed) return map;
  const list = map[repoPath] ?? [];
  const next = list.includes(trimmed) ? list.filter((n) => n !== trimmed) : [...list, trimmed];
  return withList(map, repoPath, next);
}

export function removeFavorite(map: FavoritesMap, repoPath: string, name: string): FavoritesMap {
  const list = map[repoPath] ?? [];
  return list.includes(name) ? withList(map, repoPath, list.filter((n) => n !== name)) : map;
}

/** Moves the favourite at `from` to the place of the one at `to`. */
export function moveFavorite(map: FavoritesMap, repoPath: string, from: number, to: number): FavoritesMap {
  const list = map[repoPath] ?? [];
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return map;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return withList(map, repoPath, next);
}

function withList(map: FavoritesMap, repoPath: string, list: string[]): FavoritesMap {
  const { [repoPath]: _old, ...rest } = map;
  return list.length === 0 ? rest : { ...rest, [repoPath]: list };
}

// ---- section layout ----

export const SECTION_IDS = [
  "favoriteBranches",
  "local",
  "remote",
  "worktrees",
  "tags",
  "stashes",
  "submodules",
  "pullRequests",
  "issues",
] as const;
export type SectionId = (typeof SECTION_IDS)[number];

export const DEFAULT_OPEN: Record<SectionId, boolean> = {
  favoriteBranches: true,
  local: true,
  remote: true,
  worktrees: false,
  tags: true,
  stashes: false,
  submodules: false,
  pullRequests: false,
  issues: false,
};

export type SectionLayout = { order: SectionId[]; open: Record<SectionId, boolean> };
export type StoredLayouts = Record<string, { order?: unknown; open?: unknown }>;

const isSectionId = (id: unknown): id is SectionId => typeof id === "string" && (SECTION_IDS as readonly string[]).includes(id);

export function normalizeOrder(stored: unknown): SectionId[] {
  const order: SectionId[] = [];
  for (const id of Array.isArray(stored) ? stored : []) if (isSectionId(id) && !order.includes(id)) order.push(id);
  if (!order.includes("favoriteBranches")) order.unshift("favoriteBranches");
  for (const id of SECTION_IDS) if (!order.includes(id)) order.push(id);
  return order;
}

export function layoutFor(stored: StoredLayouts, repoPath: string): SectionLayout {
  const entry = repoPath ? stored[repoPath] : undefined;
  if (!entry || typeof entry !== "object") return { order: [...SECTION_IDS], open: { ...DEFAULT_OPEN } };
  const open = { ...DEFAULT_OPEN };
  const storedOpen = entry.open && typeof entry.open === "object" ? (entry.open as Record<string, unknown>) : {};
  for (const id of SECTION_IDS) if (typeof storedOpen[id] === "boolean") open[id] = storedOpen[id] as boolean;
  return { order: normalizeOrder(entry.order), open };
}

export function parseStoredLayouts(raw: string | null): StoredLayouts {
  if (!raw) return {};
  try {
    const parsed: unknown = JSON.parse(raw);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as StoredLayouts) : {};
  } catch {
    return {};
  }
}

/** Where a dragged section lands: before the first section whose middle lies below the pointer. */
export function dropIndex(middles: number[], pointerY: number): number {
  const i = middles.findIndex((m) => m > pointerY);
  return i < 0 ? middles.length : i;
}

/** The order with `id` moved to the drop index (counted in the order before the move). */
export function moveSection(order: SectionId[], id: SectionId, index: number): SectionId[] {
  const from = order.indexOf(id);
  if (from < 0) return order;
  const rest = order.filter((x) => x !== id);
  const at = Math.max(0, Math.min(rest.length, index > from ? index - 1 : index));
  return [...rest.slice(0, at), id, ...rest.slice(at)];
}

// ---- merge warning ----

/** The files named by the overlap warning: the first three, "…" when there are more. */
export function overlapFiles(paths: string[]): string {
  const shown = paths.slice(0, 3).join(", ");
  return paths.length > 3 ? `${shown}…` : shown;
}

export function uncommittedPaths(working: { path: string }[], staged: { path: string }[]): string[] {
  return [...new Set([...working, ...staged].map((f) => f.path))];
}

// ---- clean-up ----

export type CleanupCandidate = {
  name: string;
  last_commit_unix: number;
  merged: boolean;
  upstream: string | null;
  /** Where the upstream lives, as git's configuration names it; null when it is not a branch of a remote. */
  upstream_remote?: string | null;
  upstream_branch?: string | null;
};
export type CleanupFilter = {
  olderThanDays: number;
  merge: "merged" | "unmerged" | "any";
  upstream: "any" | "has" | "none";
  pr: "any" | "open" | "none";
};
export const DEFAULT_CLEANUP_FILTER: CleanupFilter = { olderThanDays: 0, merge: "merged", upstream: "any", pr: "any" };

/** Negative or unreadable input counts as 0 days. */
export function parseDays(text: string): number {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function passesCleanupFilter(
  c: CleanupCandidate,
  f: CleanupFilter,
  nowSeconds: number,
  openPrs: ReadonlyMap<string, number> = new Map(),
): boolean {
  if (f.olderThanDays > 0 && nowSeconds - c.last_commit_unix < f.olderThanDays * 86_400) return false;
  if (f.merge === "merged" && !c.merged) return false;
  if (f.merge === "unmerged" && c.merged) return false;
  if (f.upstream === "has" && !c.upstream) return false;
  if (f.upstream === "none" && c.upstream) return false;
  if (f.pr === "open" && !openPrs.has(c.name)) return false;
  if (f.pr === "none" && openPrs.has(c.name)) return false;
  return true;
}

export type CleanupRow = { candidate: CleanupCandidate; pinned: boolean };

/** The rows that pass, then the selected ones the filters hide, so a selection never disappears. */
export function cleanupRows(
  candidates: CleanupCandidate[],
  f: CleanupFilter,
  selected: ReadonlySet<string>,
  nowSeconds: number,
  openPrs?: ReadonlyMap<string, number>,
): CleanupRow[] {
  const passing = candidates.filter((c) => passesCleanupFilter(c, f, nowSeconds, openPrs));
  const pinned = candidates.filter((c) => selected.has(c.name) && !passing.includes(c));
  return [...passing.map((candidate) => ({ candidate, pinned: false })), ...pinned.map((candidate) => ({ candidate, pinned: true }))];
}

export type CleanupStep = { name: string; force: boolean; remote?: { remote: string; branch: string } };

/** The deletions of a clean-up run, in table order; unmerged branches are forced (backed up first). */
/** The remote branch a candidate's "Also delete" removes; none unless git named both remote and branch. */
export function remoteBranchOf(c: CleanupCandidate): { remote: string; branch: string } | null {
  // Taken as configured, never split from "remote/branch": a remote name may hold a slash.
  return c.upstream_remote && c.upstream_branch ? { remote: c.upstream_remote, branch: c.upstream_branch } : null;
}

export function cleanupPlan(rows: CleanupRow[], selected: ReadonlySet<string>, alsoRemote: ReadonlySet<string> = new Set()): CleanupStep[] {
  return rows
    .filter((r) => selected.has(r.candidate.name))
    .map(({ candidate: c }) => {
      const remote = alsoRemote.has(c.name) ? remoteBranchOf(c) : null;
      return { name: c.name, force: !c.merged, ...(remote ? { remote } : {}) };
    });
}
