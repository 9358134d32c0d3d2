import {
  Archive,
  Check,
  ChevronDown,
  Command,
  Crosshair,
  GitBranchPlus,
  Home,
  PanelLeft,
  Plus,
  Redo2,
  RefreshCw,
  Search,
  Settings,
  Undo2,
} from "lucide-react";
import { Children, Fragment, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useComposerStore } from "../../composer/store";
import { useTranslations } from "../../i18n";
import { openRepo } from "../../workspace/actions";
import { useProfileStore, type Profile } from "../../workspace/profiles";
import { activateTab, closeAllTabs, closeTab } from "../../workspace/repoView";
import { composerIsBusy, workspaceServices } from "../../workspace/services";
import { useTabStore, type RepoTab } from "../../workspace/tabStore";
import { entryUnavailable, useUndoStore, type Direction, type UndoEntry } from "../../workspace/undo";
import { scheduleWorkspaceSave } from "../../workspace/workspaceSave";
import { FloatingMenu } from "../floatingMenu";
import { Menu, menuButton } from "../menuKeys";
import { remoteRunnerAvailable, runRefresh, runUndoRedo } from "../shortcuts/run";
import { useRepoStore } from "../stores/repo";
import { useSettingsStore } from "../stores/settings";
import { useUiStore } from "../stores/ui";
import { themeLabel, UI_THEMES, type UiTheme } from "../theme";
import { toast } from "../toast";
import { NotificationBell } from "../notifications/NotificationPanel";
import { BranchSwitcher } from "./BranchSwitcher";
import { useStashActions } from "./StashButtons";
import { RemoteButtons } from "./RemoteButtons";
import { builtBehind } from "./layoutParts";
import { useFrameRegistry } from "./registry";
import { ThemeIcon } from "./ThemeIcon";
import { fitToolbar } from "./toolbarFit";
import { ToolbarOverflow } from "./ToolbarOverflow";
import { ICON, ToolButton, useDismiss, useDropdown, type ToolAction } from "./toolbarParts";


export const profileLabel = (p: Pick<Profile, "alias" | "name">): string => p.alias?.trim() || p.name?.trim() || "Profile";

export function profileInitials(p: Pick<Profile, "initials" | "name">): string {
  const stored = (p.initials ?? "").trim().slice(0, 2).toUpperCase();
  if (stored) return stored;
  const words = (p.name ?? "").trim().split(/\s+/).filter(Boolean).slice(0, 2);
  return words.length ? words.map((w) => w[0].toUpperCase()).join("") : "?";
}

export const badgeText = (count: number): string | null => (count <= 0 ? null : count > 9 ? "9+" : String(count));

/** `buildToolbar`: the toolbar is built, hidden, ahead of the layout it belongs to (see the application frame). */
export function TitleBar({ showToolbar, buildToolbar = false }: { showToolbar: boolean; buildToolbar?: boolean }) {
  const { t } = useTranslations();
  return (
    <header
      className={showToolbar ? "titlebar-overlay titlebar-overlay--with-toolbar" : "titlebar-overlay"}
      data-drag-region=""
      aria-label={t("layout.titlebar.chrome")}
    >
      <TabBar />
      {(showToolbar || buildToolbar) && <Toolbar behind={!showToolbar} />}
    </header>
  );
}

function TabBar() {
  const { t } = useTranslations();
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const showDashboard = useUiStore((s) => s.showDashboard);
  const repoId = useRepoStore((s) => s.repoId);
  const [menu, setMenu] = useState<{ tab: RepoTab; x: number; y: number } | null>(null);
  const homeActive = showDashboard || !repoId;

  return (
    <div className="tab-bar" role="tablist" aria-label={t("layout.tabs.label")} data-testid="tab-bar">
      <button
        type="button"
        role="tab"
        aria-selected={homeActive}
        className={homeActive ? "tab tab-home active titlebar-no-drag" : "tab tab-home titlebar-no-drag"}
        data-testid="tab-home"
        onClick={() => {
          useUiStore.getState().setShowDashboard(true);
          scheduleWorkspaceSave();
        }}
      >
        <Home size={14} aria-hidden="true" />
        {t("layout.tabs.home")}
      </button>
      <TabStrip activeKey={homeActive ? null : activeTabId}>
        {tabs.map((tab) => {
          const active = tab.id === activeTabId && !homeActive;
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={active}
              tabIndex={0}
              className={active ? "tab tab-repo active titlebar-no-drag" : "tab tab-repo titlebar-no-drag"}
              data-testid="repo-tab"
              title={`${tab.name} (${tab.repo_id})`}
              onClick={() => void activateTab(tab.id)}
              onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && void activateTab(tab.id)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ tab, x: e.clientX, y: e.clientY });
              }}
            >
              {tab.dirty && <span className="tab-dirty" title={t("layout.tabs.dirty")} />}
              <span className="tab-label">
                <span className="tab-name">{tab.name}</span>
                {tab.branch && <span className="tab-branch"> · {tab.branch}</span>}
              </span>
              <button
                type="button"
                className="tab-close"
                aria-label={t("layout.tabs.close", { name: tab.name })}
                onClick={(e) => {
                  e.stopPropagation();
                  void closeTab(tab.id);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </TabStrip>
      <button type="button" className="tab-add titlebar-no-drag" title={t("layout.tabs.add")} aria-label={t("layout.tabs.add")} onClick={() => void openRepo()}>
        <Plus size={14} />
      </button>
      <div className="tab-spacer" data-drag-region="" />
      <div className="tab-right">
        <NotificationBell />
        <button
          type="button"
          className="titlebar-icon titlebar-no-drag"
          data-testid="preferences-button"
          title={t("layout.tabs.preferences")}
          aria-label={t("layout.tabs.preferences")}
          onClick={() => useUiStore.getState().openSettings("general")}
        >
          <Settings size={15} />
        </button>
        <ThemeMenu />
        <ProfileChip />
      </div>
      {menu && <TabMenu {...menu} onClose={() => setMenu(null)} />}
    </div>
  );
}

/**
 * The repository tabs between the home tab and the add button: they shrink to their least width as
 * tabs are added, then scroll sideways (with the wheel too), so that the buttons at the bar's right
 * stay in the window however many repositories are open. The active tab is kept in view.
 */
function TabStrip({ activeKey, children }: { activeKey: string | null; children: ReactNode }) {
  const strip = useRef<HTMLDivElement>(null);
  const count = Children.count(children);
  useLayoutEffect(() => {
    const box = strip.current;
    const tab = box?.querySelector<HTMLElement>(".tab.active");
    if (!box || !tab) return;
    if (tab.offsetLeft < box.scrollLeft) box.scrollLeft = tab.offsetLeft;
    else if (tab.offsetLeft + tab.offsetWidth > box.scrollLeft + box.clientWidth) box.scrollLeft = tab.offsetLeft + tab.offsetWidth - box.clientWidth;
  }, [activeKey, count]);
  return (
    <div
      className="tab-strip"
      ref={strip}
      data-testid="tab-strip"
      onWheel={(e) => {
        const box = e.currentTarget;
        if (box.scrollWidth > box.clientWidth) box.scrollLeft += Math.abs(e.deltaY) > Math.abs(e.deltaX) ? e.deltaY : e.deltaX;
      }}
    >
      {children}
    </div>
  );
}

function TabMenu({ tab, x, y, onClose }: { tab: RepoTab; x: number; y: number; onClose: () => void }) {
  const { t } = useTranslations();
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(true, ref, onClose);
  const only = useTabStore.getState().tabs.length <= 1;
  const act = (fn: () => void | Promise<void>) => () => {
    onClose();
    void fn();
  };
  const copy = async () => {
    try {
      await (workspaceServices.copyText ?? ((text: string) => navigator.clipboard.writeText(text)))(tab.path);
      toast.success(t("layout.tabs.pathCopied"));
    } catch {
      toast.error(t("layout.tabs.copyFailed"));
    }
  };
  const reveal = workspaceServices.revealFolder;
  return (
    <FloatingMenu x={x} y={y} className="frame-menu tab-menu titlebar-no-drag" menuRef={ref} onClose={onClose}>
      <button type="button" role="menuitem" onClick={act(() => closeTab(tab.id))}>
        {t("layout.tabs.closeTab")}
      </button>
      <button
        type="button"
        role="menuitem"
        disabled={only}
        onClick={act(async () => {
          for (const other of useTabStore.getState().tabs.filter((x) => x.id !== tab.id)) useTabStore.getState().removeTab(other.id);
          await activateTab(tab.id);
        })}
      >
        {t("layout.tabs.closeOthers")}
      </button>
      <button type="button" role="menuitem" className="danger" onClick={act(closeAllTabs)}>
        {t("layout.tabs.closeAll")}
      </button>
      <div className="frame-menu-sep" role="separator" />
      <button type="button" role="menuitem" onClick={act(copy)}>
        {t("layout.tabs.copyPath")}
      </button>
      {reveal && (
        <button
          type="button"
          role="menuitem"
          onClick={act(() => reveal(tab.path).catch(() => void toast.error(t("layout.tabs.revealFailed"))))}
        >
          {t("layout.tabs.reveal")}
        </button>
      )}
    </FloatingMenu>
  );
}

function ThemeMenu() {
  const { t } = useTranslations();
  const theme = useUiStore((s) => s.theme);
  const { open, setOpen, close, ref } = useDropdown();
  return (
    <div className="titlebar-menu-wrap" ref={ref}>
      <button
        type="button"
        className="titlebar-icon titlebar-no-drag"
        data-testid="theme-menu-button"
        title={t("layout.theme.title")}
        aria-label={t("layout.theme.button", { name: themeLabel(theme) })}
        {...menuButton(open, () => setOpen(true))}
        onClick={() => setOpen(!open)}
      >
        <ThemeIcon theme={theme} size={15} />
        <ChevronDown size={11} />
      </button>
      {open && (
        <Menu className="frame-menu titlebar-no-drag" onClose={close}>
          <div className="frame-menu-head">{t("layout.theme.title")}</div>
          {UI_THEMES.map((id: UiTheme) => (
            <button
              key={id}
              type="button"
              role="menuitemradio"
              aria-checked={id === theme}
              onClick={() => {
                useUiStore.getState().setTheme(id);
                setOpen(false);
              }}
            >
              <ThemeIcon theme={id} size={14} /> {themeLabel(id)} {id === theme && <Check size={13} className="menu-check" />}
            </button>
          ))}
        </Menu>
      )}
    </div>
  );
}

function Avatar({ profile, small }: { profile: Profile; small?: boolean }) {
  return (
    <span className={small ? "profile-avatar small" : "profile-avatar"} style={{ background: profile.color || "#58a6ff" }}>
      {profileInitials(profile)}
    </span>
  );
}

function ProfileChip() {
  const { t } = useTranslations();
  const profiles = useProfileStore((s) => s.profiles);
  const activeId = useProfileStore((s) => s.activeProfileId);
  const { open, setOpen, close, ref } = useDropdown();
  const active = profiles.find((p) => p.id === activeId) ?? profiles[0];
  if (!active) return null;
  const choose = async (p: Profile) => {
    setOpen(false);
    if (p.id === activeId) return;
    const result = await useProfileStore.getState().switchProfile(p.id);
    if (result.success) toast.success(t("layout.profile.switched", { name: p.name || p.id }));
    else if (result.error) toast.error(result.error);
  };
  return (
    <div className="titlebar-menu-wrap" ref={ref}>
      <button
        type="button"
        className="profile-chip titlebar-no-drag"
        data-testid="profile-chip"
        {...menuButton(open, () => setOpen(true))}
        onClick={() => setOpen(!open)}
      >
        <Avatar profile={active} small />
        <span className="profile-label">{profileLabel(active)}</span>
        <ChevronDown size={11} />
      </button>
      {open && (
        <Menu className="frame-menu frame-menu-right titlebar-no-drag" onClose={close}>
          <div className="frame-menu-head">{t("layout.profile.current")}</div>
          {profiles.map((p) => (
            <button key={p.id} type="button" role="menuitemradio" aria-checked={p.id === activeId} onClick={() => void choose(p)}>
              <Avatar profile={p} small /> {profileLabel(p)} {p.id === activeId && <Check size={13} className="menu-check" />}
            </button>
          ))}
          <div className="frame-menu-sep" role="separator" />
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              useUiStore.getState().openSettings("profiles");
            }}
          >
            {t("layout.profile.manage")}
          </button>
        </Menu>
      )}
    </div>
  );
}



function Toolbar({ behind }: { behind: boolean }) {
  const { t } = useTranslations();
  const repoPath = useRepoStore((s) => s.repoPath);
  const repoName = useRepoStore((s) => s.repoName);
  const branch = useRepoStore((s) => s.branch);
  const loading = useRepoStore((s) => s.loading);
  const error = useRepoStore((s) => s.error);
  const remoteBusy = useRepoStore((s) => s.pushing || s.pulling || s.fetching);
  const sidebarCollapsed = useUiStore((s) => s.sidebarCollapsed);
  const focus = useSettingsStore((s) => s.focusCurrentBranch);
  const folderGone = useRepoStore((s) => s.folderGone);
  const undoTop = useUndoStore((s) => s.undoStack[s.undoStack.length - 1]);
  const redoTop = useUndoStore((s) => s.redoStack[s.redoStack.length - 1]);
  const dialogs = useFrameRegistry((s) => s.dialogs);
  const slots = useFrameRegistry((s) => s.slots);
  const [refreshing, setRefreshing] = useState(false);
  const stashActions = useStashActions();
  const bar = useRef<HTMLDivElement>(null);
  const [barWidth, setBarWidth] = useState(0);
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setBarWidth(el.offsetWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // Re-rendered on every phase change, so undo and redo lock as soon as an analysis starts.
  useComposerStore((s) => s.phase);
  const composerBusy = composerIsBusy();
  const ui = () => useUiStore.getState();
  const dialog = (id: string) => () => ui().setActiveModal(id);
  // An entry of another repository's, one a step of the program's own moved the repository past, or
  // a tab whose folder is gone, offers nothing to walk back.
  const offered = (entry: UndoEntry | undefined, direction: Direction) =>
    !!entry && !folderGone && !entryUnavailable(entry, direction);
  const why = (entry: UndoEntry | undefined, direction: Direction) => (entry && entryUnavailable(entry, direction)) ?? undefined;

  const refresh = async () => {
    setRefreshing(true);
    try {
      const ok = await runRefresh();
      if (ok) toast.success(t("layout.tb.refreshed"));
      // A folder that is gone is said once, in the tab itself.
      else if (!useRepoStore.getState().folderGone) toast.error(t("layout.tb.refreshFailed"));
    } finally {
      setRefreshing(false);
    }
  };

  // The groups after pull and push, in the order a narrow toolbar folds them away, last first.
  const branchAction: ToolAction[] =
    "create-branch" in dialogs
      ? [
          {
            id: "branch",
            icon: <GitBranchPlus {...ICON} />,
            label: t("layout.tb.newBranch"),
            title: t("layout.tb.newBranchTitle"),
            onClick: () => {
              ui().setSidebarCollapsed(false);
              scheduleWorkspaceSave();
              ui().setActiveModal("create-branch");
            },
          },
        ]
      : [];
  const dialogActions: ToolAction[] = [
    { id: "create-pr", icon: <GitBranchPlus {...ICON} />, label: t("layout.tb.pr"), title: t("layout.tb.prTitle"), onClick: dialog("create-pr") },
    { id: "create-issue", icon: <Plus {...ICON} />, label: t("layout.tb.issue"), title: t("layout.tb.issueTitle"), onClick: dialog("create-issue") },
    { id: "cloud-patch", icon: <Archive {...ICON} />, label: t("layout.tb.patch"), title: t("layout.tb.patchTitle"), onClick: dialog("cloud-patch") },
  ].filter((a) => a.id in dialogs);
  const terminalAction: ToolAction[] = slots.terminal
    ? [{ id: "terminal", icon: <Command {...ICON} />, label: t("layout.tb.terminal"), onClick: () => ui().toggleTerminal() }]
    : [];
  const foldable = [[...branchAction, ...stashActions], dialogActions, terminalAction].filter((g) => g.length > 0);
  const remote = remoteRunnerAvailable();
  const fit = fitToolbar(
    barWidth,
    [{ buttons: 3 }, ...(remote ? [{ buttons: 2, chevrons: 1 }] : []), ...foldable.map((g) => ({ buttons: g.length }))],
    (repoPath ? 2 : 1) + (slots.search ? 1 : 0),
    foldable.length,
  );
  const shownGroups = foldable.slice(0, foldable.length - fit.folded);
  const folded = foldable.slice(foldable.length - fit.folded).flat();
  const behindAttrs = builtBehind("toolbar", behind);

  return (
    <div {...behindAttrs} className={fit.icons ? `${behindAttrs.className} toolbar-icons` : behindAttrs.className} ref={bar} data-drag-region="" data-testid="toolbar">
      <div className="toolbar-group toolbar-left">
        <ToolButton
          icon={<PanelLeft {...ICON} />}
          label=""
          title={t(sidebarCollapsed ? "layout.tb.showSidebar" : "layout.tb.hideSidebar")}
          onClick={() => {
            ui().setSidebarCollapsed(!sidebarCollapsed);
            scheduleWorkspaceSave();
          }}
        />
        {repoPath ? (
          <div className="toolbar-breadcrumb titlebar-no-drag">
            <div className="crumb" title={repoPath}>
              <span className="crumb-word">{t("layout.tb.repository")}</span>
              <span className="crumb-name">{repoName}</span>
            </div>
            {branch && (
              <>
                <span className="crumb-sep">›</span>
                <div className="crumb crumb-branch">
                  <span className="crumb-word">{t("layout.tb.branch")}</span>
                  <BranchSwitcher />
                </div>
              </>
            )}
          </div>
        ) : (
          <span className="toolbar-muted">{t("layout.tb.noRepo")}</span>
        )}
        {loading && <span className="toolbar-loading">●</span>}
        {error && <span className="toolbar-muted toolbar-error">{error}</span>}
      </div>
      {repoPath && (
        <div className="toolbar-group toolbar-center">
          <ToolButton
            icon={<Undo2 {...ICON} />}
            label={t("layout.tb.undo")}
            title={why(undoTop, "undo")}
            disabled={!offered(undoTop, "undo") || composerBusy}
            onClick={() => void runUndoRedo("undo")}
          />
          <ToolButton
            icon={<Redo2 {...ICON} />}
            label={t("layout.tb.redo")}
            title={why(redoTop, "redo")}
            disabled={!offered(redoTop, "redo") || composerBusy}
            onClick={() => void runUndoRedo("redo")}
          />
          <ToolButton
            icon={<RefreshCw {...ICON} className={refreshing ? "spin" : ""} />}
            label={t("layout.tb.refresh")}
            title={t("layout.tb.refreshTitle")}
            disabled={refreshing || remoteBusy}
            testId="tb-refresh"
            onClick={() => void refresh()}
          />
          {remote && (
            <>
              <span className="tb-sep" />
              <RemoteButtons />
            </>
          )}
          {shownGroups.map((group) => (
            <Fragment key={group[0].id}>
              <span className="tb-sep" />
              {group.map(({ id, ...action }) => (
                <ToolButton key={id} {...action} />
              ))}
            </Fragment>
          ))}
          {folded.length > 0 && (
            <>
              <span className="tb-sep" />
              <ToolbarOverflow actions={folded} />
            </>
          )}
        </div>
      )}
      <div className="toolbar-group toolbar-right">
        {repoPath && (
          <ToolButton
            icon={<Crosshair {...ICON} />}
            label={t("layout.tb.focus")}
            title={t(focus ? "layout.tb.focusOn" : "layout.tb.focusOff")}
            pressed={focus}
            onClick={() => useSettingsStore.getState().toggleFocusCurrentBranch()}
          />
        )}
        <ToolButton
          icon={<Command {...ICON} />}
          label={t("layout.tb.actions")}
          title={t("layout.tb.actionsTitle")}
          testId="tb-actions"
          onClick={() => ui().toggleCommandPalette()}
        />
        {slots.search && (
          <ToolButton icon={<Search {...ICON} />} label={t("layout.tb.search")} title={t("layout.tb.searchTitle")} onClick={() => ui().setMainPanel("search")} />
        )}
      </div>
    </div>
  );
}

