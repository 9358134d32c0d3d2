// The repositories page: every repository the active profile knows, with open, switch, scan,
// relocate and favourite handling. Logic lives in hub.ts and the stores; this file only draws.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Download, FolderOpen, GitBranch, MoreHorizontal, Star, X } from "lucide-react";
import { ContextMenu, type MenuEntry } from "../branches/sidebar/pieces";
import { HomeAccountsSection } from "../hosting/AccountRepoSection";
import { t, tn, translateBackendMessage, useTranslations } from "../i18n";
import { invokeCommand, normalizeCommandError } from "../shell/commands";
import { useFrameRegistry } from "../shell/layout/registry";
import { menuButton } from "../shell/menuKeys";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";
import { initRepo, openRepo, openRepoAtPath } from "./actions";
import { buildHubEntries, chipsFor, filterHubEntries, groupHubEntries, relativeTime, type HubChip, type HubEntry } from "./hub";
import { normalizeRepoPath, shortenHome } from "./paths";
import { profileDisplayName, useProfileStore } from "./profiles";
import { activateTab, closeAllTabs, closeTab } from "./repoView";
import { pickFolder, workspaceServices } from "./services";
import { useRecentReposStore, useTabStore } from "./tabStore";
import { HubRowState, HubSummaryPanel, useHubGivingWay, useProfileFilter } from "../work/launchpad/RepoSummaryParts";
import "./hub.css";

const MENU_WIDTH = 200;

type ScannedRepo = {
  path: string;
  name: string;
  remote_url?: string | null;
  branch?: string | null;
  default_branch?: string | null;
  /** Why this git cannot read it, as opening it would say. */
  unreadable?: string | null;
};

const chipLabel = (chip: HubChip): string =>
  ({
    all: t("views.welcome.tabAll"),
    open: t("views.home.filterOpen"),
    favorites: t("views.welcome.favorites"),
    local: t("views.welcome.tabLocal"),
    github: "GitHub",
    gitlab: "GitLab",
    bitbucket: "Bitbucket",
  })[chip];

const showStoreError = () => {
  const error = useRepoStore.getState().error;
  if (error) toast.error(error);
};

async function openEntry(entry: HubEntry): Promise<void> {
  if (entry.isMissing) return;
  if (entry.tab) {
    await activateTab(entry.tab.id);
    return;
  }
  if ((await openRepoAtPath(entry.path, { source: "reopen" })) === null) showStoreError();
}

/** `value` as it was when `held` last was false. */
function useHeld<T>(held: boolean, value: T): T {
  const kept = useRef(value);
  if (!held) kept.current = value;
  return kept.current;
}

export function RepositoryHub() {
  useTranslations();
  const canClone = useFrameRegistry((s) => "clone" in s.dialogs);
  // The hub on its way out keeps the list it shows: redrawn for the entry and tab of the repository
  // it gives way to, it laid out and painted the window again in the frames of the open.
  const { tabs, activeTabId, favorites, recentRepos } = useHeld(useHubGivingWay(), {
    tabs: useTabStore((s) => s.tabs),
    activeTabId: useTabStore((s) => s.activeTabId),
    favorites: useRecentReposStore((s) => s.favorites),
    recentRepos: useRecentReposStore((s) => s.recentRepos),
  });
  const profile = useProfileStore((s) => s.profiles.find((p) => p.id === s.activeProfileId));
  const [chip, setChip] = useState<HubChip>("all");
  const [search, setSearch] = useState("");
  const [selectedPath, setSelectedPath] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [scanning, setScanning] = useState(false);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenuAt(null), []);
  const toggleMenu = (e: { currentTarget: Element }) => {
    const box = e.currentTarget.getBoundingClientRect();
    // Right-aligned under its button, at the menu's least width: the button ends the header.
    setMenuAt(menuAt ? null : { x: Math.max(0, box.right - MENU_WIDTH), y: box.bottom + 4 });
  };

  useEffect(() => {
    const recent = useRecentReposStore.getState();
    recent.syncRecentFromStorage();
    void recent.validateRecentRepos();
  }, []);

  useEffect(() => {
    if (!status) return;
    const timer = setTimeout(() => setStatus(null), 5000);
    return () => clearTimeout(timer);
  }, [status]);

  const allEntries = useMemo(() => buildHubEntries(tabs, favorites, recentRepos), [tabs, favorites, recentRepos]);
  const entries = useProfileFilter(allEntries, profile?.id ?? "default");
  const visible = filterHubEntries(entries, chip, search);
  const groups = groupHubEntries(visible);
  const activeTab = tabs.find((x) => x.id === activeTabId);
  const selected =
    visible.find((e) => selectedPath !== null && normalizeRepoPath(e.path) === normalizeRepoPath(selectedPath)) ??
    visible.find((e) => activeTab && e.tab?.id === activeTab.id) ??
    visible[0];

  const scan = async () => {
    const root = await pickFolder(t("views.welcome.scanDialogTitle"));
    if (!root) return;
    setScanning(true);
    try {
      const found = await invokeCommand<ScannedRepo[]>("fs_scan_repos", { rootPath: root });
      const recent = useRecentReposStore.getState();
      // One this git cannot read would only fail when opened: it is named instead of imported.
      const readable = found.filter((r) => !r.unreadable);
      for (const r of readable) {
        recent.addRecentRepo(r.path, r.name, r.remote_url ?? undefined, r.default_branch ?? r.branch ?? undefined, "scan");
      }
      setStatus(t("views.welcome.imported", { count: readable.length }));
      const unreadable = found.flatMap((r) => (r.unreadable ? [translateBackendMessage(r.unreadable)] : []));
      if (unreadable.length > 0) toast.warning(unreadable.join("\n"));
    } catch (error) {
      setStatus(t("views.welcome.scanFailed", { message: normalizeCommandError(error).message }));
    } finally {
      setScanning(false);
    }
  };

  // Scanning and creating are less frequent than opening and cloning, so they wait in the menu.
  const headerMenu: MenuEntry[] = [
    { label: t("views.welcome.scanFolder"), onClick: () => void scan() },
    { label: t("views.welcome.init"), onClick: () => void initRepo().then((r) => r === null && showStoreError()) },
    { separator: true },
    { label: t("views.welcome.integrations"), onClick: () => useUiStore.getState().openSettings("integrations") },
  ];

  const groupTitle = { open: t("views.welcome.openReposTitle"), fav: t("views.welcome.favorites"), recent: t("views.welcome.recentRepos") };

  return (
    <div className="hub" data-testid="repository-hub">
      <header className="hub-header">
        <div>
          <h1 className="hub-title">{t("views.welcome.title")}</h1>
          <p className="hub-subtitle">
            {t("views.welcome.profileSubtitle", { name: profile ? profileDisplayName(profile) : "" })}
            {" · "}
            {tn("views.home.repoCount", entries.length)}
          </p>
        </div>
        <div className="hub-tools">
          <div className="hub-search">
            <input
              data-testid="hub-search"
              value={search}
              placeholder={t("views.welcome.searchRepos")}
              aria-label={t("views.welcome.searchRepos")}
              onChange={(e) => setSearch(e.target.value)}
            />
            {search && (
              <button type="button" className="hub-icon" aria-label={t("views.welcome.clearSearch")} onClick={() => setSearch("")}>
                <X size={14} />
              </button>
            )}
          </div>
          {(scanning || status) && <span className="hub-status" data-testid="hub-status">{scanning ? t("views.welcome.scanning") : status}</span>}
          <button type="button" className="hub-button primary" data-testid="hub-browse" onClick={() => void openRepo().then((r) => r === null && showStoreError())}>
            <FolderOpen size={14} /> {t("views.welcome.browse")}
          </button>
          {canClone && (
            <button type="button" className="hub-button" data-testid="hub-clone" onClick={() => useUiStore.getState().setActiveModal("clone")}>
              <Download size={14} /> {t("views.welcome.clone")}
            </button>
          )}
          <button
            type="button"
            className="hub-button"
            data-testid="hub-more"
            aria-label={t("views.welcome.more")}
            title={t("views.welcome.more")}
            {...menuButton(!!menuAt, toggleMenu)}
            // The open menu closes on a press outside it; on its own button the click closes it instead.
            onMouseDown={(e) => menuAt && e.stopPropagation()}
            onClick={toggleMenu}
          >
            <MoreHorizontal size={14} />
          </button>
          {menuAt && <ContextMenu x={menuAt.x} y={menuAt.y} entries={headerMenu} onClose={closeMenu} />}
        </div>
      </header>
      <nav className="hub-chips">
        {chipsFor(entries).map((c) => (
          <button key={c} type="button" className={c === chip ? "hub-chip active" : "hub-chip"} onClick={() => setChip(c)}>
            {chipLabel(c)}
          </button>
        ))}
      </nav>
      <div className="hub-body">
        <section className="hub-list" data-testid="hub-list">
          {groups.length === 0 && (
            <p className="hub-empty">{entries.length === 0 ? t("views.home.emptyAll") : t("views.welcome.noMatches")}</p>
          )}
          {groups.map((g) => (
            <div key={g.id} className="hub-group" data-testid={`hub-group-${g.id}`}>
              <div className="hub-group-head">
                <span>{groupTitle[g.id]}</span>
                {g.id === "open" && tabs.length > 0 && (
                  <button type="button" className="hub-link" onClick={closeAllTabs}>{t("views.welcome.closeAll")}</button>
                )}
                {g.id === "recent" && recentRepos.length > 0 && (
                  <button type="button" className="hub-link" onClick={() => useRecentReposStore.getState().setRecentRepos([])}>
                    {t("views.welcome.removeAll")}
                  </button>
                )}
              </div>
              {g.entries.map((e) => (
                <HubRow
                  key={e.path}
                  entry={e}
                  selected={selected?.path === e.path}
                  onSelect={() => setSelectedPath(e.path)}
                />
              ))}
            </div>
          ))}
          <HomeAccountsSection search={search} />
        </section>
        {selected && <HubDetailPanel entry={selected} activeTabId={activeTabId} onRemoved={() => setSelectedPath(null)} />}
      </div>
    </div>
  );
}

export function HubRow({ entry, selected, onSelect }: { entry: HubEntry; selected: boolean; onSelect: () => void }) {
  const branch = entry.tab?.branch || entry.branch || "";
  return (
    <div
      role="button"
      tabIndex={0}
      className={selected ? "hub-row selected" : "hub-row"}
      data-testid="hub-row"
      data-path={entry.path}
      onClick={onSelect}
      onDoubleClick={() => void openEntry(entry)}
      onKeyDown={(ev) => {
        if (ev.key === "Enter") void openEntry(entry);
        else if (ev.key === " ") {
          ev.preventDefault();
          onSelect();
        }
      }}
    >
      <button
        type="button"
        className={entry.fav ? "hub-star on" : "hub-star"}
        aria-label={entry.fav ? t("views.welcome.unfavorite") : t("views.home.favorite")}
        onClick={(ev) => {
          ev.stopPropagation();
          useRecentReposStore.getState().toggleFavorite(entry.path, entry.name, entry.remoteUrl);
        }}
      >
        <Star size={14} />
      </button>
      <span className="hub-name">
        {entry.name}
        {entry.tab && <span className="hub-dot" aria-hidden="true" />}
      </span>
      {branch && (
        <span className="hub-branch">
          <GitBranch size={12} /> {branch}
        </span>
      )}
      {entry.isMissing ? <span className="hub-missing">{t("views.welcome.pathMissing")}</span> : <HubRowState entry={entry} />}
      <span className="hub-when">{entry.tab ? t("views.home.openNow") : entry.lastOpened ? relativeTime(entry.lastOpened) : ""}</span>
      {!entry.isMissing && (
        <button
          type="button"
          className="hub-open"
          data-testid="hub-row-open"
          onClick={(ev) => {
            ev.stopPropagation();
            void openEntry(entry);
          }}
        >
          {t("views.welcome.open")}
        </button>
      )}
    </div>
  );
}

export function HubDetailPanel({ entry, activeTabId, onRemoved }: { entry: HubEntry; activeTabId: string | null; onRemoved: () => void }) {
  const removeFromList = () => {
    useRecentReposStore.getState().removeRecentRepo(entry.path);
    onRemoved();
  };
  const relocate = async () => {
    const folder = await pickFolder(t("views.welcome.relocateDialogTitle"));
    if (folder) useRecentReposStore.getState().updateRecentRepoPath(entry.path, folder);
  };
  const copy = workspaceServices.copyText;
  const reveal = workspaceServices.revealFolder;
  const isActive = !!entry.tab && entry.tab.id === activeTabId;
  return (
    <aside className="hub-detail" data-testid="hub-detail">
      <div className="hub-detail-head">
        <h2>{entry.name}</h2>
        <p className="hub-path">{shortenHome(entry.path)}</p>
        <div className="hub-detail-actions">
          <button type="button" className="hub-button" onClick={() => useRecentReposStore.getState().toggleFavorite(entry.path, entry.name, entry.remoteUrl)}>
            <Star size={14} /> {entry.fav ? t("views.welcome.unfavorite") : t("views.home.favorite")}
          </button>
          {copy && (
            <button
              type="button"
              className="hub-button"
              onClick={() => void copy(entry.path).then(() => toast.success(t("views.home.pathCopied")), () => undefined)}
            >
              {t("views.home.copyPath")}
            </button>
          )}
          {reveal && !entry.isMissing && (
            <button type="button" className="hub-button" onClick={() => void reveal(entry.path).catch(() => undefined)}>
              {t("views.home.reveal")}
            </button>
          )}
          {entry.tab && (
            <button type="button" className="hub-button" onClick={() => void closeTab(entry.tab!.id)}>
              {t("views.welcome.closeTab")}
            </button>
          )}
          {entry.recent && (
            <button type="button" className="hub-button" onClick={removeFromList}>
              {t("views.home.removeFromList")}
            </button>
          )}
        </div>
      </div>
      {entry.isMissing ? (
        <div className="hub-missing-box">
          <h3>{t("views.home.missingTitle")}</h3>
          <p>{t("views.home.missingBody")}</p>
          <button type="button" className="hub-button primary" onClick={() => void relocate()}>
            {t("views.welcome.relocate")}
          </button>
        </div>
      ) : (
        <button
          type="button"
          className="hub-button primary hub-main"
          data-testid="hub-detail-open"
          disabled={isActive}
          onClick={() => void openEntry(entry)}
        >
          {isActive ? t("views.home.workingHere") : entry.tab ? t("views.home.switchTo") : t("views.welcome.open")}
        </button>
      )}
      <HubSummaryPanel entry={entry} activeTabId={activeTabId} />
      <dl className="hub-facts">
        <dt>{t("views.home.branch")}</dt>
        <dd>{entry.tab?.branch || entry.branch || "HEAD"}</dd>
        <dt>{t("views.home.lastOpened")}</dt>
        <dd>
          {entry.tab
            ? t("views.home.openNow")
            : entry.lastOpened
              ? relativeTime(entry.lastOpened)
              : entry.neverOpened
                ? t("views.home.neverOpened")
                : "—"}
        </dd>
      </dl>
    </aside>
  );
}
