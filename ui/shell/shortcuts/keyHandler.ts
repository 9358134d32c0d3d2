// The window-wide key handler: carries out the global entries of the shortcut table.
import { useEffect } from "react";
import { composerIsBusy } from "../../workspace/services";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { showsPanelInGraphPlace } from "../layout/panels";
import { remoteRunnerAvailable, runOpenRepo, runRefresh, runRemote, runStageAll, runUndoRedo, toggleTerminalDock } from "./run";
import {
  GLOBAL_SHORTCUTS,
  isEditableTarget,
  isTerminalTarget,
  matchesShortcut,
  reachesWindowFromTerminal,
  REPOSITORY_ACTIONS,
  type ShortcutAction,
} from "./table";

const REMOTE = new Set<ShortcutAction>(["fetch", "pull", "push"]);
/** Keys that act even while typing in a field. */
const WHILE_TYPING = new Set<ShortcutAction>(["refreshAll", "toggleTerminal"]);

export function isHandled(action: ShortcutAction): boolean {
  return !REMOTE.has(action) || remoteRunnerAvailable();
}

/** The entry a key press runs, or null; exported so the rules can be checked without a window. */
export function shortcutFor(event: KeyboardEvent): ShortcutAction | null {
  const ui = useUiStore.getState();
  const terminal = isTerminalTarget(event.target);
  const editable = isEditableTarget(event.target);
  for (const entry of GLOBAL_SHORTCUTS) {
    if (!isHandled(entry.action)) continue;
    if (terminal ? !reachesWindowFromTerminal(entry) : editable && !WHILE_TYPING.has(entry.action)) continue;
    if (REPOSITORY_ACTIONS.has(entry.action) && (ui.settingsOpen || ui.showDashboard)) continue;
    if (matchesShortcut(event, entry)) return entry.action;
  }
  return null;
}

function run(action: ShortcutAction): void {
  const ui = useUiStore.getState();
  const hasRepo = !!useRepoStore.getState().repoId;
  switch (action) {
    case "openSettings":
      if (ui.settingsOpen) ui.closeSettings();
      else ui.openSettings();
      return;
    case "toggleSidebar":
      ui.setSidebarCollapsed(!ui.sidebarCollapsed);
      return;
    case "refreshAll":
      if (hasRepo) void runRefresh();
      return;
    case "fetch":
    case "pull":
    case "push":
      if (hasRepo) void runRemote(action);
      return;
    case "stageAll":
      if (hasRepo) void runStageAll();
      return;
    case "openRepo":
      void runOpenRepo();
      return;
    case "commandPalette":
      ui.toggleCommandPalette();
      return;
    case "toggleTerminal":
      toggleTerminalDock();
      return;
    case "undo":
    case "redo":
      if (hasRepo) void runUndoRedo(action);
      return;
    case "commit":
      return;
  }
}

/** Runs first (capture phase): while a profile's workspace is prepared no key reaches any field. */
export function guardPreparingWorkspace(event: KeyboardEvent): void {
  if (composerIsBusy() && event.key !== "Escape") return;
  if (!useUiStore.getState().workspacePreparing) return;
  event.preventDefault();
  event.stopPropagation();
}

/**
 * Escape leaves a panel shown in the graph's place, unless a dialog, the palette or the home view is
 * in front, or the key was typed into a field outside the panel (the commit message, the terminal).
 */
function escapeLeavesPanel(event: KeyboardEvent): boolean {
  const ui = useUiStore.getState();
  if (ui.activeModal || ui.commandPaletteOpen || ui.showDashboard) return false;
  const repo = useRepoStore.getState();
  if (!repo.repoId) return false;
  const shown = showsPanelInGraphPlace({
    mainPanel: ui.mainPanel,
    openPr: ui.openPr,
    selectedFilePath: ui.selectedFilePath,
    conflicts: repo.conflictPaths.length > 0,
    mergeEditorDismissed: ui.mergeEditorDismissed,
  });
  if (!shown) return false;
  const target = event.target as Element | null;
  return !isEditableTarget(target) || !!target?.closest?.('[data-testid="center-panel"], .search-layout');
}

export function handleGlobalKey(event: KeyboardEvent): void {
  if (composerIsBusy() && event.key !== "Escape") return;
  const ui = useUiStore.getState();
  if (ui.workspacePreparing) {
    event.preventDefault();
    return;
  }
  if (event.key === "Escape") {
    if (event.defaultPrevented) return;
    if (ui.settingsOpen) ui.closeSettings();
    else if (escapeLeavesPanel(event)) {
      event.preventDefault();
      ui.setMainPanel("graph");
    }
    return;
  }
  const action = shortcutFor(event);
  if (!action) return;
  event.preventDefault();
  run(action);
}

export function useGlobalShortcuts(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    // Escape reaches the window last, so a dialog or menu that handles it first keeps the page open.
    window.addEventListener("keydown", guardPreparingWorkspace, true);
    window.addEventListener("keydown", handleGlobalKey);
    return () => {
      window.removeEventListener("keydown", guardPreparingWorkspace, true);
      window.removeEventListener("keydown", handleGlobalKey);
    };
  }, [enabled]);
}
