// The repository tabs, the recent and favourite repositories, and the per-profile layout snapshot.
import { create } from "zustand";
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";
import { persistGet, persistSet, safeLocalStorage } from "../shell/persist";
import { clamp, LAYOUT_LIMITS as L } from "../shell/stores/limits";
import { defaultUiFields, useUiStore, type UiFields, type UiSnapshot } from "../shell/stores/ui";
import { folderName, normalizeRepoPath, samePath } from "./paths";
import { scheduleWorkspaceSave } from "./workspaceSave";

export type RepoTab = { id: string; repo_id: string; path: string; name: string; branch: string; dirty: boolean };
export type CommitDraft = { summary: string; description: string };
export type TabBundle = {
  tabs: RepoTab[];
  activeTabId: string | null;
  uiSnapshots: Record<string, Partial<UiSnapshot>>;
  /** Half-written commit messages of repositories no tab shows, by folder. */
  commitDrafts?: Record<string, CommitDraft>;
};

export type OpenedFrom = "reopen" | "browse" | "init" | "scan" | "locate" | "provider" | "clone";
export type RecentRepo = {
  path: string;
  name: string;
  lastOpened: number;
  branch?: string;
  remoteUrl?: string;
  defaultBranch?: string;
  openedFrom?: OpenedFrom;
  isMissing: boolean;
};
export type FavoriteRepo = { path: string; name: string; remoteUrl?: string };

export const RECENT_LIMIT = 20;
export const RECENT_KEY = "dovrelan-recent-repos";
export const FAVORITES_KEY = "dovrelan-favorite-repos";

export function newTabId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `tab_${Date.now().toString(36)}_${tail}`;
}

// ---- tabs ----

type TabState = TabBundle & {
  commitDrafts: Record<string, CommitDraft>;
  addTab: (tab: { repo_id: string; path: string; name: string; branch?: string }) => string;
  removeTab: (id: string) => void;
  setActiveTab: (id: string) => void;
  updateTab: (id: string, changes: Partial<Omit<RepoTab, "id">>) => void;
  clearTabs: () => void;
  saveTabUISnapshot: (id: string, snapshot: Partial<UiSnapshot>) => void;
  getTabUISnapshot: (id: string) => Partial<UiSnapshot> | undefined;
  getActiveTab: () => RepoTab | null;
  requireActiveRepoId: () => string;
  getPersistedBundle: () => TabBundle;
  restorePersistedBundle: (bundle: Partial<TabBundle> | null | undefined) => void;
};

export const useTabStore = create<TabState>()((set, get) => {
  const change = (next: Partial<TabBundle>) => {
    set(next);
    scheduleWorkspaceSave();
  };
  // A closed tab's message waits for its repository's next tab, as a reload keeps it.
  const keepDrafts = (closing: RepoTab[]): Record<string, CommitDraft> => {
    const drafts = { ...get().commitDrafts };
    for (const tab of closing) {
      const draft = draftOf(get().uiSnapshots[tab.id]);
      const key = normalizeRepoPath(tab.path);
      if (!key) continue;
      if (draft) drafts[key] = draft;
      else delete drafts[key];
    }
    return drafts;
  };
  return {
    tabs: [],
    activeTabId: null,
    uiSnapshots: {},
    commitDrafts: {},
    addTab: ({ repo_id, path, name, branch }) => {
      if (!repo_id?.trim()) throw new Error(t("panels.common.tabRepoIdRequired"));
      const tabs = get().tabs;
      const existing = findRepoTab(tabs, { repo_id, path });
      if (existing) {
        const updated = branch !== undefined && branch !== existing.branch ? { ...existing, branch } : existing;
        change({ tabs: tabs.map((x) => (x.id === existing.id ? updated : x)), activeTabId: existing.id });
        return existing.id;
      }
      const tab: RepoTab = { id: newTabId(), repo_id, path, name, branch: branch ?? "", dirty: false };
      const { [normalizeRepoPath(path)]: draft, ...commitDrafts } = get().commitDrafts;
      const uiSnapshots = draft
        ? { ...get().uiSnapshots, [tab.id]: { commitSummaryDraft: draft.summary, commitDescriptionDraft: draft.description } }
        : get().uiSnapshots;
      change({ tabs: [...tabs, tab], activeTabId: tab.id, uiSnapshots, commitDrafts });
      return tab.id;
    },
    removeTab: (id) => {
      const closing = get().tabs.filter((x) => x.id === id);
      const commitDrafts = keepDrafts(closing);
      const tabs = get().tabs.filter((x) => x.id !== id);
      const { [id]: _gone, ...uiSnapshots } = get().uiSnapshots;
      const activeTabId = get().activeTabId === id ? (tabs[0]?.id ?? null) : get().activeTabId;
      change({ tabs, uiSnapshots, activeTabId, commitDrafts });
    },
    setActiveTab: (id) => {
      if (get().tabs.some((x) => x.id === id)) change({ activeTabId: id });
    },
    updateTab: (id, changes) => {
      if (changes.repo_id !== undefined && !changes.repo_id.trim()) throw new Error("repo_id cannot be cleared on a tab");
      change({ tabs: get().tabs.map((x) => (x.id === id ? { ...x, ...changes, id } : x)) });
    },
    clearTabs: () => change({ commitDrafts: keepDrafts(get().tabs), tabs: [], activeTabId: null, uiSnapshots: {} }),
    saveTabUISnapshot: (id, snapshot) => change({ uiSnapshots: { ...get().uiSnapshots, [id]: snapshot } }),
    getTabUISnapshot: (id) => get().uiSnapshots[id],
    getActiveTab: () => get().tabs.find((x) => x.id === get().activeTabId) ?? null,
    requireActiveRepoId: () => {
      const id = get().getActiveTab()?.repo_id;
      if (!id) throw new Error(t("panels.common.noTabRepoId"));
      return id;
    },
    getPersistedBundle: () => ({
      tabs: get().tabs,
      activeTabId: get().activeTabId,
      uiSnapshots: get().uiSnapshots,
      commitDrafts: get().commitDrafts,
    }),
    restorePersistedBundle: (bundle) =>
      set({
        tabs: Array.isArray(bundle?.tabs) ? bundle.tabs : [],
        activeTabId: bundle?.activeTabId ?? null,
        uiSnapshots: bundle?.uiSnapshots && typeof bundle.uiSnapshots === "object" ? bundle.uiSnapshots : {},
        commitDrafts: readDrafts(bundle?.commitDrafts),
      }),
  };
});

/** The commit message a tab's view state holds, or null when it holds none. */
function draftOf(snapshot: Partial<UiSnapshot> | undefined): CommitDraft | null {
  const summary = snapshot?.commitSummaryDraft ?? "";
  const description = snapshot?.commitDescriptionDraft ?? "";
  return summary.trim() || description.trim() ? { summary, description } : null;
}

function readDrafts(value: unknown): Record<string, CommitDraft> {
  if (!value || typeof value !== "object") return {};
  const out: Record<string, CommitDraft> = {};
  for (const [path, draft] of Object.entries(value as Record<string, unknown>)) {
    const d = draft as Partial<CommitDraft> | null;
    if (d && typeof d.summary === "string" && typeof d.description === "string") out[path] = { summary: d.summary, description: d.description };
  }
  return out;
}

/** The tab showing a folder, if any. */
export function tabForPath(path: string | null | undefined): RepoTab | undefined {
  return useTabStore.getState().tabs.find((x) => samePath(x.path, path));
}

/**
 * The tab that shows the repository a backend answer names: the one holding its repo_id (the backend
 * keys its sessions by the folder's canonical path, so one id is one repository however the folder
 * was spelled), else one on the same folder (a tab whose session a restarted backend no longer
 * knows). Every question "is this repository already in a tab" is answered here.
 */
export function findRepoTab(
  tabs: readonly RepoTab[],
  repo: { repo_id?: string | null; path?: string | null },
): RepoTab | undefined {
  return (repo.repo_id ? tabs.find((x) => x.repo_id === repo.repo_id) : undefined) ?? tabs.find((x) => samePath(x.path, repo.path));
}

/**
 * Gives tab `to` the commit message tab `from` holds, when `to` holds none of its own, so that
 * closing `from` in its favour loses nothing typed.
 */
export function handOverDraft(from: string, to: string): void {
  const tabs = useTabStore.getState();
  const draft = draftOf(tabs.getTabUISnapshot(from));
  if (!draft || draftOf(tabs.getTabUISnapshot(to))) return;
  tabs.saveTabUISnapshot(to, { ...tabs.getTabUISnapshot(to), commitSummaryDraft: draft.summary, commitDescriptionDraft: draft.description });
  tabs.saveTabUISnapshot(from, { ...tabs.getTabUISnapshot(from), commitSummaryDraft: "", commitDescriptionDraft: "" });
}

// ---- recent and favourite repositories ----

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

/** Stored entries that cannot be read are dropped; optional fields must be texts. */
export function parseRecentList(raw: string | null): RecentRepo[] {
  let list: unknown;
  try {
    list = raw ? JSON.parse(raw) : [];
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const out: RecentRepo[] = [];
  for (const item of list) {
    if (!item || typeof item !== "object") continue;
    const r = item as Record<string, unknown>;
    if (typeof r.path !== "string" || typeof r.name !== "string" || typeof r.lastOpened !== "number") continue;
    const branch = text(r.branch);
    const entry: RecentRepo = { path: r.path, name: r.name, lastOpened: r.lastOpened, isMissing: false };
    if (branch !== undefined) entry.branch = branch;
    const remoteUrl = text(r.remoteUrl);
    if (remoteUrl !== undefined) entry.remoteUrl = remoteUrl;
    const defaultBranch = text(r.defaultBranch) ?? branch;
    if (defaultBranch !== undefined) entry.defaultBranch = defaultBranch;
    const openedFrom = text(r.openedFrom);
    if (openedFrom !== undefined) entry.openedFrom = openedFrom as OpenedFrom;
    out.push(entry);
  }
  return out;
}

export function parseFavoriteList(raw: string | null): FavoriteRepo[] {
  let list: unknown;
  try {
    list = raw ? JSON.parse(raw) : [];
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list
    .filter((f): f is Record<string, unknown> => !!f && typeof f === "object")
    .filter((f) => typeof f.path === "string" && typeof f.name === "string")
    .map((f) => {
      const fav: FavoriteRepo = { path: f.path as string, name: f.name as string };
      if (typeof f.remoteUrl === "string") fav.remoteUrl = f.remoteUrl;
      return fav;
    });
}

const storedRecent = (r: RecentRepo) => ({
  path: r.path,
  name: r.name,
  lastOpened: r.lastOpened,
  branch: r.branch ?? r.defaultBranch,
  remoteUrl: r.remoteUrl,
  defaultBranch: r.defaultBranch,
  openedFrom: r.openedFrom,
});

function writeBoth(key: string, value: string): void {
  safeLocalStorage.setItem(key, value);
  // The host file is the second copy; the local one is what is read back.
  void persistSet(key, value).catch(() => undefined);
}

type RecentState = {
  recentRepos: RecentRepo[];
  favorites: FavoriteRepo[];
  setRecentRepos: (list: RecentRepo[]) => void;
  setFavorites: (list: FavoriteRepo[]) => void;
  toggleFavorite: (path: string, name: string, remoteUrl?: string) => void;
  addRecentRepo: (path: string, name: string, remoteUrl?: string, defaultBranch?: string, openedFrom?: OpenedFrom) => void;
  removeRecentRepo: (path: string) => void;
  setRecentRepoRemote: (path: string, url: string) => void;
  updateRecentRepoPath: (oldPath: string, newPath: string) => void;
  validateRecentRepos: () => Promise<void>;
  syncRecentFromStorage: () => void;
};

export const useRecentReposStore = create<RecentState>()((set, get) => ({
  recentRepos: parseRecentList(safeLocalStorage.getItem(RECENT_KEY)),
  favorites: parseFavoriteList(safeLocalStorage.getItem(FAVORITES_KEY)),
  setRecentRepos: (list) => {
    writeBoth(RECENT_KEY, JSON.stringify(list.map(storedRecent)));
    set({ recentRepos: list });
    scheduleWorkspaceSave();
  },
  setFavorites: (list) => {
    writeBoth(FAVORITES_KEY, JSON.stringify(list));
    set({ favorites: list });
    scheduleWorkspaceSave();
  },
  toggleFavorite: (path, name, remoteUrl) => {
    const favorites = get().favorites;
    const without = favorites.filter((f) => f.path !== path);
    if (without.length !== favorites.length) get().setFavorites(without);
    else get().setFavorites([...favorites, remoteUrl === undefined ? { path, name } : { path, name, remoteUrl }]);
  },
  addRecentRepo: (path, name, remoteUrl, defaultBranch, openedFrom) => {
    const list = get().recentRepos;
    const old = list.find((r) => samePath(r.path, path));
    const entry: RecentRepo = { path, name, lastOpened: Date.now(), isMissing: false };
    const db = defaultBranch ?? old?.defaultBranch;
    if (db !== undefined) entry.defaultBranch = db;
    const url = remoteUrl ?? old?.remoteUrl;
    if (url !== undefined) entry.remoteUrl = url;
    const from = openedFrom ?? old?.openedFrom;
    if (from !== undefined) entry.openedFrom = from;
    if (old?.branch !== undefined) entry.branch = old.branch;
    get().setRecentRepos([entry, ...list.filter((r) => !samePath(r.path, path))].slice(0, RECENT_LIMIT));
  },
  removeRecentRepo: (path) => get().setRecentRepos(get().recentRepos.filter((r) => !samePath(r.path, path))),
  setRecentRepoRemote: (path, url) =>
    get().setRecentRepos(get().recentRepos.map((r) => (samePath(r.path, path) ? { ...r, remoteUrl: url } : r))),
  updateRecentRepoPath: (oldPath, newPath) => {
    const list = get().recentRepos;
    // A folder the list already holds keeps its own entry: the moved one goes instead of doubling it.
    const target = list.find((r) => samePath(r.path, newPath) && !samePath(r.path, oldPath));
    get().setRecentRepos(
      target
        ? list.filter((r) => !samePath(r.path, oldPath)).map((r) => (r === target ? { ...r, isMissing: false } : r))
        : list.map((r) => (samePath(r.path, oldPath) ? { ...r, path: newPath, name: folderName(newPath), isMissing: false } : r)),
    );
  },
  validateRecentRepos: async () => {
    const list = get().recentRepos;
    if (list.length === 0) return;
    let exists: boolean[];
    try {
      exists = await invokeCommand<boolean[]>("fs_repo_paths_exist", { paths: list.map((r) => r.path) });
    } catch {
      return;
    }
    // The list may have changed while the backend looked.
    const current = get().recentRepos;
    let changed = false;
    const next = current.map((r) => {
      const i = list.findIndex((x) => x.path === r.path);
      if (i < 0 || typeof exists[i] !== "boolean") return r;
      const isMissing = !exists[i];
      if (isMissing === r.isMissing) return r;
      changed = true;
      return { ...r, isMissing };
    });
    if (changed) set({ recentRepos: next });
  },
  syncRecentFromStorage: () => set({ recentRepos: parseRecentList(safeLocalStorage.getItem(RECENT_KEY)) }),
}));

// ---- layout snapshot ----

export type LayoutSnapshot = Pick<
  UiFields,
  | "sidebarCollapsed"
  | "sidebarWidth"
  | "sidebarSectionHeights"
  | "rightPanelWidth"
  | "columnWidths"
  | "columnVisibility"
  | "graphColumnWidth"
  | "commitPanelHeight"
  | "detailPanelHeight"
  | "stagingUnstagedRatio"
  | "terminalHeight"
  | "terminalOpen"
  | "showDashboard"
> & { showHome?: boolean };

export function captureLayoutSnapshot(): LayoutSnapshot {
  const s = useUiStore.getState();
  return {
    sidebarCollapsed: s.sidebarCollapsed,
    sidebarWidth: s.sidebarWidth,
    sidebarSectionHeights: { ...s.sidebarSectionHeights },
    rightPanelWidth: s.rightPanelWidth,
    columnWidths: { ...s.columnWidths },
    columnVisibility: { ...s.columnVisibility },
    graphColumnWidth: s.graphColumnWidth,
    commitPanelHeight: s.commitPanelHeight,
    detailPanelHeight: s.detailPanelHeight,
    stagingUnstagedRatio: s.stagingUnstagedRatio,
    terminalHeight: s.terminalHeight,
    terminalOpen: s.terminalOpen,
    showDashboard: s.showDashboard,
  };
}

export function applyLayoutSnapshot(snapshot: Partial<LayoutSnapshot> | null | undefined): void {
  if (!snapshot) return;
  const ui = useUiStore.getState();
  const next: Partial<UiFields> = {
    terminalHeight: clamp(typeof snapshot.terminalHeight === "number" ? snapshot.terminalHeight : 200, L.terminalMin, L.terminalMax),
    sidebarSectionHeights: { ...defaultUiFields().sidebarSectionHeights, ...(snapshot.sidebarSectionHeights ?? {}) },
  };
  if (snapshot.sidebarCollapsed !== undefined) next.sidebarCollapsed = snapshot.sidebarCollapsed;
  if (snapshot.sidebarWidth !== undefined) next.sidebarWidth = snapshot.sidebarWidth;
  if (snapshot.rightPanelWidth !== undefined) next.rightPanelWidth = snapshot.rightPanelWidth;
  if (snapshot.columnWidths) next.columnWidths = { ...ui.columnWidths, ...snapshot.columnWidths };
  if (snapshot.columnVisibility) next.columnVisibility = { ...ui.columnVisibility, ...snapshot.columnVisibility };
  if (snapshot.graphColumnWidth !== undefined) next.graphColumnWidth = snapshot.graphColumnWidth;
  if (snapshot.commitPanelHeight !== undefined) next.commitPanelHeight = snapshot.commitPanelHeight;
  if (snapshot.detailPanelHeight !== undefined) next.detailPanelHeight = snapshot.detailPanelHeight;
  if (snapshot.terminalOpen !== undefined) next.terminalOpen = snapshot.terminalOpen;
  if (snapshot.showDashboard !== undefined || snapshot.showHome !== undefined) {
    next.showDashboard = snapshot.showDashboard === true || snapshot.showHome === true;
  }
  useUiStore.setState(next);
  useUiStore.getState().setStagingUnstagedRatio(
    typeof snapshot.stagingUnstagedRatio === "number" ? snapshot.stagingUnstagedRatio : 0.5,
  );
}

// ---- older tab keys ----

export const LEGACY_TABS_KEY = "dovrelan_phase1_tabs";
export const LEGACY_TAB_UI_KEY = "dovrelan_phase1_tab_ui";

/** Reads the older tab keys into a bundle; null when there is nothing to import. */
export async function readLegacyTabs(): Promise<TabBundle | null> {
  const raw = await persistGet(LEGACY_TABS_KEY).catch(() => null);
  if (!raw) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  const record = (parsed && typeof parsed === "object" ? parsed : {}) as { tabs?: unknown; activeTabId?: unknown };
  const tabs: RepoTab[] = [];
  for (const item of Array.isArray(record.tabs) ? record.tabs : []) {
    if (!item || typeof item !== "object") continue;
    const x = item as Record<string, unknown>;
    if (typeof x.repo_id !== "string" || !x.repo_id.trim() || typeof x.path !== "string" || typeof x.name !== "string") continue;
    tabs.push({
      id: typeof x.id === "string" && x.id !== "" ? x.id : newTabId(),
      repo_id: x.repo_id,
      path: x.path,
      name: x.name,
      branch: typeof x.branch === "string" ? x.branch : "",
      dirty: false,
    });
  }
  if (tabs.length === 0) return null;
  const activeTabId =
    typeof record.activeTabId === "string" && tabs.some((x) => x.id === record.activeTabId) ? record.activeTabId : tabs[0].id;
  const uiSnapshots: Record<string, Partial<UiSnapshot>> = {};
  try {
    const ui: unknown = JSON.parse((await persistGet(LEGACY_TAB_UI_KEY).catch(() => null)) ?? "null");
    if (ui && typeof ui === "object" && !Array.isArray(ui)) {
      for (const [k, v] of Object.entries(ui)) if (v && typeof v === "object" && !Array.isArray(v)) uiSnapshots[k] = v;
    }
  } catch {
    // Unreadable snapshots: the tabs come over without them.
  }
  return { tabs, activeTabId, uiSnapshots };
}
