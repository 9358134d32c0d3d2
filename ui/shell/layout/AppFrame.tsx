// The window's content once booted: the title bar with tabs and toolbar, then the settings page,
// the launchpad (the home view) or the open repository's layout, the status bar, and what floats over them.
import { useEffect, useMemo } from "react";
// Importing the workspace plugs the profile and workspace steps into the boot sequence.
import "../../workspace";
import "../../work";
import "../../worktree";
import "../../history/diff";
import "../../history/inspect";
import "../../branches/sidebar";
import "../../branches/merge";
import "../../flows";
import "../../repository";
import "../../composer";
import "../../ai/register";
// The hosting accounts join the boot: their stored list and the build's service addresses.
import "../../hosting";
import "../../accounts";
import "../../terminal";
import { RemoteFrameServices } from "../../remotes";
import { HostBridges } from "../bridges";
import { Launchpad } from "../../work/launchpad/Launchpad";
import { ProfileSettingsPage } from "../../workspace/ProfileSettingsPage";
import { useWorkspaceRoot } from "../../workspace/WorkspaceHost";
import { getVersion } from "../../host/app";
import { useAnnouncementStore } from "../notifications/announcements";
import { MustReadDialog } from "../notifications/NotificationPanel";
import { SettingsFrame } from "../settings/SettingsFrame";
import { CommandPalette } from "../shortcuts/CommandPalette";
import { useGlobalShortcuts } from "../shortcuts/keyHandler";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { HomeGivingWay, hasPart, useLayoutParts } from "./layoutParts";
import { DialogHost, MainLayout } from "./MainLayout";
import { registerSettingsPage } from "./registry";
import { applyStoredZoom, StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import "./frame.css";

registerSettingsPage("profiles", ProfileSettingsPage);

let zoomApplied = false;

export function AppFrame({ shortcutsEnabled = true }: { shortcutsEnabled?: boolean }) {
  const repoId = useRepoStore((s) => s.repoId);
  const showDashboard = useUiStore((s) => s.showDashboard);
  const settingsOpen = useUiStore((s) => s.settingsOpen);
  useWorkspaceRoot();
  useGlobalShortcuts(shortcutsEnabled);
  useEffect(() => {
    if (zoomApplied) return;
    zoomApplied = true;
    applyStoredZoom();
    // Announcements are filtered by the running version; the cloud feed fills the store when it lands.
    const announcements = useAnnouncementStore.getState();
    announcements.hydrate();
    void getVersion().then((v) => announcements.setEnvironment(v, "linux"), () => undefined);
  }, []);

  const home = !repoId || showDashboard;
  // While a repository opens from the home view, its layout is built and laid out behind it, a part
  // a frame, and the home view stays until it is whole: by then the sidebar and panels are there
  // and have asked for their data. It is the same layout that then shows, while git still walks a
  // large history.
  const opening = useRepoStore((s) => !!s.repoId && s.loading && s.commits.length === 0);
  const parts = useLayoutParts(home, opening);
  const homeShown = home || !hasPart(parts, "shown");
  const behind = parts > 0 && homeShown;
  // The home view is on its way out from the moment the repository is to show or opens behind it,
  // not from its layout's first part: on a busy page the load can end before that part's frame.
  const givingWay = homeShown && (!home || opening);
  // Each part as an element made again only when its own inputs change: the frame renders again for
  // every part of an opening layout and when the first rows arrive, and the title bar, the layout
  // and the floating parts would otherwise all render again with it, tens of milliseconds in a
  // frame that has more than enough to do.
  const showToolbar = !homeShown && !settingsOpen;
  // The layout's bars, built behind the home view with the rest of it.
  const barsBehind = behind && hasPart(parts, "bars");
  const titleBar = useMemo(() => <TitleBar showToolbar={showToolbar} buildToolbar={barsBehind} />, [showToolbar, barsBehind]);
  const launchpad = useMemo(() => <Launchpad />, []);
  const layout = useMemo(() => <MainLayout behind={behind} parts={parts} />, [behind, parts]);
  const statusBehind = !settingsOpen && homeShown;
  const statusBar = useMemo(() => <StatusBar behind={statusBehind} />, [statusBehind]);
  const floating = useMemo(
    () => (
      <>
        <CommandPalette />
        <DialogHost />
        <RemoteFrameServices />
        <MustReadDialog />
        <HostBridges />
      </>
    ),
    [],
  );
  return (
    <div className="app-frame" data-testid="app-frame">
      {titleBar}
      <div className="app-content">
        {settingsOpen ? (
          <SettingsFrame onClose={() => useUiStore.getState().closeSettings()} />
        ) : (
          <>
            {homeShown && <HomeGivingWay.Provider value={givingWay}>{launchpad}</HomeGivingWay.Provider>}
            {parts > 0 && layout}
          </>
        )}
      </div>
      {(settingsOpen || !homeShown || barsBehind) && statusBar}
      {floating}
    </div>
  );
}
