import { create } from "zustand";
import { applyCodeTheme, applyTheme, currentTheme, oppositeTheme, pairCodeTheme, saveTheme, type UiTheme } from "../theme";
import { clamp, LAYOUT_LIMITS as L, windowWidth } from "./limits";
import { useSettingsStore } from "./settings";

export type MainPanel = "graph" | "diff" | "file-history" | "search" | "pull-request" | (string & {});
export type SidebarSection =
  | "favoriteBranches"
  | "local"
  | "remote"
  | "tags"
  | "stashes"
  | "worktrees"
  | "submodules"
  | "pullRequests"
  | "issues";
export type ColumnWidths = { refs: number; message: number; author: number; dateTime: number; sha: number };
export type ColumnVisibility = { refs: boolean; graph: boolean; author: boolean; dateTime: boolean; sha: boolean };

export type UiSnapshot = {
  mainPanel: MainPanel;
  openPr: unknown;
  selectedCommitSha: string | null;
  selectedWorktree: boolean;
  selectedFilePath: string | null;
  selectedFileStaged: boolean;
  commitDiffSha: string | null;
  commitDiffPath: string | null;
  commitSummaryDraft: string;
  commitDescriptionDraft: string;
  terminalOpen: boolean;
  terminalHeight: number;
  graphScrollTop: number;
  graphScrollLeft: number;
};

export type UiFields = UiSnapshot & {
  sidebarCollapsed: boolean;
  sidebarWidth: number;
  sidebarSectionHeights: Record<SidebarSection, number>;
  rightPanelWidth: number;
  theme: UiTheme;
  settingsOpen: boolean;
  settingsTab: string | null;
  activeModal: string | null;
  modalContext: unknown;
  showDashboard: boolean;
  cloneUrl: string;
  workspacePreparing: boolean;
  workspacePreparingMessage: string | null;
  commandPaletteOpen: boolean;
  columnWidths: ColumnWidths;
  columnVisibility: ColumnVisibility;
  graphColumnWidth: number;
  commitPanelHeight: number;
  detailPanelHeight: number;
  stagingUnstagedRatio: number;
  diffContentMode: string;
  diffSideMode: string;
  mergeEditorDismissed: boolean;
  mergeEditorConflictKey: string;
  stashListEpoch: number;
};

export type UiActions = {
  setSidebarCollapsed: (collapsed: boolean) => void;
  setSidebarWidth: (width: number) => void;
  setSidebarSectionHeight: (section: SidebarSection, height: number) => void;
  setRightPanelWidth: (width: number) => void;
  setMainPanel: (panel: MainPanel) => void;
  openPullRequest: (pr: unknown) => void;
  setTheme: (theme: UiTheme) => void;
  toggleLightDarkTheme: () => void;
  openSettings: (tab?: string | null) => void;
  closeSettings: () => void;
  toggleSettings: () => void;
  setActiveModal: (name: string | null, context?: unknown) => void;
  setShowDashboard: (show: boolean) => void;
  setCloneUrl: (url: string) => void;
  setWorkspacePreparing: (on: boolean, message?: string | null) => void;
  toggleCommandPalette: () => void;
  setGraphScroll: (top: number, left?: number) => void;
  setColumnWidths: (widths: Partial<ColumnWidths>) => void;
  setColumnVisibility: (visibility: Partial<ColumnVisibility>) => void;
  setGraphColumnWidth: (width: number) => void;
  resetGraphColumns: () => void;
  toggleTerminal: () => void;
  openTerminal: () => void;
  closeTerminal: () => void;
  setTerminalHeight: (height: number) => void;
  setCommitPanelHeight: (height: number) => void;
  setDetailPanelHeight: (height: number) => void;
  setStagingUnstagedRatio: (ratio: number) => void;
  setCommitDraft: (draft: Partial<Pick<UiSnapshot, "commitSummaryDraft" | "commitDescriptionDraft">>) => void;
  clearCommitDraft: () => void;
  selectFile: (path: string | null, staged?: boolean) => void;
  /**
   * A working file picked in the staging view. While conflicts remain, a conflicted file opens in
   * the merge editor and any other file's diff takes the centre, the editor a click away on the banner.
   */
  pickWorkingFile: (path: string, staged: boolean, conflictPaths: readonly string[]) => void;
  selectCommit: (sha: string | null) => void;
  selectWorktree: () => void;
  selectCommitFile: (sha: string | null, path: string | null) => void;
  setDiffContentMode: (mode: string) => void;
  setDiffSideMode: (mode: string) => void;
  closeDiffPreview: () => void;
  dismissMergeEditor: () => void;
  openMergeEditor: () => void;
  syncMergeEditorDismiss: (key: string) => void;
  bumpStashList: () => void;
  saveUISnapshot: () => UiSnapshot;
  restoreUISnapshot: (snapshot: Partial<UiSnapshot>) => void;
};

const DEFAULT_COLUMN_WIDTHS: ColumnWidths = { refs: 180, message: 420, author: 100, dateTime: 170, sha: 70 };
const DEFAULT_COLUMN_VISIBILITY: ColumnVisibility = { refs: true, graph: true, author: false, dateTime: false, sha: true };
const DEFAULT_GRAPH_COLUMN_WIDTH = 140;

export const DEFAULT_UI_SNAPSHOT: UiSnapshot = {
  mainPanel: "graph",
  openPr: null,
  selectedCommitSha: null,
  selectedWorktree: false,
  selectedFilePath: null,
  selectedFileStaged: false,
  commitDiffSha: null,
  commitDiffPath: null,
  commitSummaryDraft: "",
  commitDescriptionDraft: "",
  terminalOpen: false,
  terminalHeight: 200,
  graphScrollTop: 0,
  graphScrollLeft: 0,
};

const SNAPSHOT_FIELDS = Object.keys(DEFAULT_UI_SNAPSHOT) as (keyof UiSnapshot)[];

export function defaultUiFields(): UiFields {
  return {
    ...DEFAULT_UI_SNAPSHOT,
    sidebarCollapsed: false,
    sidebarWidth: 280,
    sidebarSectionHeights: {
      favoriteBranches: 160,
      local: 220,
      remote: 180,
      tags: 180,
      stashes: 160,
      worktrees: 160,
      submodules: 140,
      pullRequests: 160,
      issues: 160,
    },
    rightPanelWidth: 320,
    theme: currentTheme(),
    settingsOpen: false,
    settingsTab: null,
    activeModal: null,
    modalContext: null,
    showDashboard: false,
    cloneUrl: "",
    workspacePreparing: false,
    workspacePreparingMessage: null,
    commandPaletteOpen: false,
    columnWidths: { ...DEFAULT_COLUMN_WIDTHS },
    columnVisibility: { ...DEFAULT_COLUMN_VISIBILITY },
    graphColumnWidth: DEFAULT_GRAPH_COLUMN_WIDTH,
    commitPanelHeight: 250,
    detailPanelHeight: 300,
    stagingUnstagedRatio: 0.5,
    diffContentMode: "preview",
    diffSideMode: "both",
    mergeEditorDismissed: false,
    mergeEditorConflictKey: "",
    stashListEpoch: 0,
  };
}

const clearedCommitSelection = { selectedCommitSha: null, commitDiffSha: null, commitDiffPath: null };

export function sidebarWidthBound(rightPanelWidth: number, width = windowWidth()): number {
  return Math.min(
    L.sidebarMax,
    Math.max(L.sidebarMin, Math.floor(width - Math.max(L.rightPanelMin, rightPanelWidth) - L.horizontalSeams - L.mainPanelMin)),
  );
}

export function rightPanelWidthBound(sidebarCollapsed: boolean, sidebarWidth: number, width = windowWidth()): number {
  const sidebar = sidebarCollapsed ? 0 : Math.max(L.sidebarMin, sidebarWidth);
  const seams = sidebarCollapsed ? 1 : L.horizontalSeams;
  return Math.min(L.rightPanelMax, Math.max(L.rightPanelMin, Math.floor(width - sidebar - seams - L.mainPanelMin)));
}

const clampTerminal = (h: number) => clamp(h, L.terminalMin, L.terminalMax);

export const useUiStore = create<UiFields & UiActions>()((set, get) => ({
  ...defaultUiFields(),
  setSidebarCollapsed: (sidebarCollapsed) => set({ sidebarCollapsed }),
  setSidebarWidth: (w) =>
    set({ sidebarWidth: Math.min(sidebarWidthBound(get().rightPanelWidth), Math.max(L.sidebarMin, w)) }),
  setSidebarSectionHeight: (section, height) =>
    set({
      sidebarSectionHeights: {
        ...get().sidebarSectionHeights,
        [section]: clamp(height, L.sidebarSectionMin, L.sidebarSectionMax),
      },
    }),
  setRightPanelWidth: (w) => {
    const { sidebarCollapsed, sidebarWidth } = get();
    set({ rightPanelWidth: Math.min(rightPanelWidthBound(sidebarCollapsed, sidebarWidth), Math.max(L.rightPanelMin, w)) });
  },
  setMainPanel: (mainPanel) =>
    set(
      mainPanel === "graph" || mainPanel === "diff" || mainPanel === "file-history"
        ? { mainPanel }
        : { mainPanel, ...clearedCommitSelection },
    ),
  openPullRequest: (openPr) => set({ openPr, mainPanel: "pull-request", ...clearedCommitSelection }),
  setTheme: (theme) => {
    applyTheme(theme);
    void saveTheme(theme);
    set({ theme });
    const settings = useSettingsStore.getState();
    const paired = pairCodeTheme(theme, settings.codeTheme);
    // The shown colours depend on the page theme, so the code theme is applied again either way.
    if (paired) settings.setCodeTheme(paired);
    else applyCodeTheme(settings.codeTheme);
  },
  toggleLightDarkTheme: () => get().setTheme(oppositeTheme(get().theme)),
  openSettings: (tab = null) => set({ settingsOpen: true, settingsTab: tab ?? null }),
  closeSettings: () => set({ settingsOpen: false }),
  toggleSettings: () => set({ settingsOpen: !get().settingsOpen }),
  setActiveModal: (activeModal, modalContext = null) => set({ activeModal, modalContext }),
  setShowDashboard: (showDashboard) => set({ showDashboard }),
  setCloneUrl: (cloneUrl) => set({ cloneUrl }),
  setWorkspacePreparing: (workspacePreparing, message = null) =>
    set({ workspacePreparing, workspacePreparingMessage: workspacePreparing ? (message ?? null) : null }),
  toggleCommandPalette: () => set({ commandPaletteOpen: !get().commandPaletteOpen }),
  setGraphScroll: (graphScrollTop, left) =>
    set(left === undefined ? { graphScrollTop } : { graphScrollTop, graphScrollLeft: left }),
  setColumnWidths: (widths) => set({ columnWidths: { ...get().columnWidths, ...widths } }),
  setColumnVisibility: (visibility) => set({ columnVisibility: { ...get().columnVisibility, ...visibility } }),
  setGraphColumnWidth: (w) => set({ graphColumnWidth: clamp(w, L.graphColumnMin, L.graphColumnMax) }),
  resetGraphColumns: () =>
    set({
      columnWidths: { ...DEFAULT_COLUMN_WIDTHS },
      columnVisibility: { ...DEFAULT_COLUMN_VISIBILITY },
      graphColumnWidth: DEFAULT_GRAPH_COLUMN_WIDTH,
    }),
  toggleTerminal: () => (get().terminalOpen ? get().closeTerminal() : get().openTerminal()),
  openTerminal: () => set({ terminalOpen: true, terminalHeight: clampTerminal(get().terminalHeight || 200) }),
  closeTerminal: () => set({ terminalOpen: false }),
  setTerminalHeight: (h) => set({ terminalHeight: clampTerminal(h) }),
  setCommitPanelHeight: (h) => set({ commitPanelHeight: clamp(h, L.commitPanelMin, L.commitPanelMax) }),
  setDetailPanelHeight: (h) => set({ detailPanelHeight: clamp(h, L.detailPanelMin, L.detailPanelMax) }),
  setStagingUnstagedRatio: (r) =>
    set({
      stagingUnstagedRatio: Number.isFinite(r)
        ? clamp(r, L.stagingUnstagedRatioMin, L.stagingUnstagedRatioMax)
        : 0.5,
    }),
  setCommitDraft: (draft) => set(draft),
  clearCommitDraft: () => set({ commitSummaryDraft: "", commitDescriptionDraft: "" }),
  selectFile: (path, staged = false) =>
    set(
      path
        ? { selectedFilePath: path, selectedFileStaged: staged, mainPanel: "diff", ...clearedCommitSelection }
        : { selectedFilePath: path, selectedFileStaged: staged, mainPanel: "graph" },
    ),
  pickWorkingFile: (path, staged, conflictPaths) => {
    get().selectFile(path, staged);
    if (conflictPaths.length > 0) set({ mergeEditorDismissed: !conflictPaths.includes(path) });
  },
  selectCommit: (sha) =>
    set({
      selectedCommitSha: sha,
      selectedWorktree: false,
      mainPanel: "graph",
      commitDiffSha: null,
      commitDiffPath: null,
      ...(sha ? { selectedFilePath: null } : {}),
    }),
  selectWorktree: () =>
    set({ selectedWorktree: true, ...clearedCommitSelection, selectedFilePath: null, mainPanel: "graph" }),
  selectCommitFile: (sha, path) =>
    set({
      commitDiffSha: sha,
      commitDiffPath: path,
      mainPanel: path ? "diff" : "graph",
      ...(path ? { selectedFilePath: null } : {}),
    }),
  setDiffContentMode: (diffContentMode) => set({ diffContentMode }),
  setDiffSideMode: (diffSideMode) => set({ diffSideMode }),
  closeDiffPreview: () =>
    set({
      selectedFilePath: null,
      selectedFileStaged: false,
      commitDiffSha: null,
      commitDiffPath: null,
      ...(get().mainPanel === "diff" ? { mainPanel: "graph" } : {}),
    }),
  dismissMergeEditor: () => set({ mergeEditorDismissed: true }),
  openMergeEditor: () => set({ mergeEditorDismissed: false }),
  syncMergeEditorDismiss: (key) => {
    if (key !== get().mergeEditorConflictKey) set({ mergeEditorConflictKey: key, mergeEditorDismissed: false });
  },
  bumpStashList: () => set({ stashListEpoch: get().stashListEpoch + 1 }),
  saveUISnapshot: () => {
    const s = get();
    return Object.fromEntries(SNAPSHOT_FIELDS.map((k) => [k, s[k]])) as UiSnapshot;
  },
  restoreUISnapshot: (snapshot) => {
    const next = { ...DEFAULT_UI_SNAPSHOT, ...snapshot };
    next.openPr = snapshot.openPr ?? null;
    if (next.mainPanel === "pull-request" && !next.openPr) next.mainPanel = "graph";
    set(next);
  },
}));
