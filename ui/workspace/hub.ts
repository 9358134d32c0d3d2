// The repositories page's list, built from the tabs, favourites and recent entries (never stored).
import { dateLocale, getLocale } from "../i18n";
import { normalizeRepoPath } from "./paths";
import type { FavoriteRepo, RecentRepo, RepoTab } from "./tabStore";

export type Platform = "github" | "gitlab" | "bitbucket";
export type HubEntry = {
  path: string;
  name: string;
  remoteUrl?: string;
  platform?: Platform;
  fav: boolean;
  recent: boolean;
  lastOpened?: number;
  /** Found by a scan and never opened since. */
  neverOpened?: boolean;
  branch?: string;
  isMissing: boolean;
  tab?: RepoTab;
};
export type HubChip = "all" | "open" | "favorites" | "local" | Platform;
export type HubGroup = { id: "open" | "fav" | "recent"; entries: HubEntry[] };

export function platformOf(url: string | null | undefined): Platform | undefined {
  const u = (url ?? "").toLowerCase();
  if (/(^|[@/.])github\.com[:/]/.test(u)) return "github";
  if (/(^|[@/.])gitlab\.com[:/]/.test(u)) return "gitlab";
  if (/(^|[@/.])bitbucket\.org[:/]/.test(u)) return "bitbucket";
  return undefined;
}

/** Tabs first (in tab-bar order), then favourites, then recent entries newest first; one entry per folder. */
export function buildHubEntries(tabs: RepoTab[], favorites: FavoriteRepo[], recent: RecentRepo[]): HubEntry[] {
  const favByPath = new Map(favorites.map((f) => [normalizeRepoPath(f.path), f]));
  const recentByPath = new Map(recent.map((r) => [normalizeRepoPath(r.path), r]));
  const tabByPath = new Map(tabs.map((x) => [normalizeRepoPath(x.path), x]));
  const seen = new Set<string>();
  const out: HubEntry[] = [];
  const add = (path: string, name: string) => {
    const key = normalizeRepoPath(path);
    if (seen.has(key)) return;
    seen.add(key);
    const fav = favByPath.get(key);
    const rec = recentByPath.get(key);
    const remoteUrl = fav?.remoteUrl ?? rec?.remoteUrl;
    const entry: HubEntry = { path, name, fav: !!fav, recent: !!rec, isMissing: rec?.isMissing ?? false };
    if (remoteUrl) entry.remoteUrl = remoteUrl;
    const platform = platformOf(remoteUrl);
    if (platform) entry.platform = platform;
    // A scan lists what it found with the time of the scan, which is no opening.
    if (rec?.openedFrom === "scan") entry.neverOpened = true;
    else if (rec) entry.lastOpened = rec.lastOpened;
    const branch = rec?.branch ?? rec?.defaultBranch;
    if (branch) entry.branch = branch;
    const tab = tabByPath.get(key);
    if (tab) entry.tab = tab;
    out.push(entry);
  };
  tabs.forEach((x) => add(x.path, x.name));
  favorites.forEach((f) => add(f.path, f.name));
  [...recent].sort((a, b) => b.lastOpened - a.lastOpened).forEach((r) => add(r.path, r.name));
  return out;
}

export function chipsFor(entries: HubEntry[]): HubChip[] {
  const chips: HubChip[] = ["all", "open", "favorites"];
  for (const p of ["github", "gitlab", "bitbucket"] as Platform[]) if (entries.some((e) => e.platform === p)) chips.push(p);
  if (entries.some((e) => !e.platform)) chips.push("local");
  return chips;
}

export function filterHubEntries(entries: HubEntry[], chip: HubChip, search: string): HubEntry[] {
  const q = search.trim().toLowerCase();
  return entries.filter((e) => {
    if (chip === "open" && !e.tab) return false;
    if (chip === "favorites" && !e.fav) return false;
    if (chip === "local" && e.platform) return false;
    if ((chip === "github" || chip === "gitlab" || chip === "bitbucket") && e.platform !== chip) return false;
    if (!q) return true;
    const branch = e.tab?.branch || e.branch || "";
    return [e.name, e.path, branch].some((s) => s.toLowerCase().includes(q));
  });
}

export function groupHubEntries(entries: HubEntry[]): HubGroup[] {
  const groups: HubGroup[] = [
    { id: "open", entries: entries.filter((e) => e.tab) },
    { id: "fav", entries: entries.filter((e) => !e.tab && e.fav) },
    { id: "recent", entries: entries.filter((e) => !e.tab && !e.fav) },
  ];
  return groups.filter((g) => g.entries.length > 0);
}

/** "5 minutes ago" style wording up to 30 days, then the date. */
export function relativeTime(ms: number, now = Date.now()): string {
  const seconds = Math.round((now - ms) / 1000);
  const rtf = new Intl.RelativeTimeFormat(getLocale(), { numeric: "auto" });
  if (seconds < 3600) return rtf.format(-Math.floor(seconds / 60), "minute");
  if (seconds < 86_400) return rtf.format(-Math.floor(seconds / 3600), "hour");
  if (seconds < 2_592_000) return rtf.format(-Math.floor(seconds / 86_400), "day");
  return new Date(ms).toLocaleDateString(dateLocale());
}
