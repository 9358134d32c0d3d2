import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { persistStorage } from "../persist";
import { applyCodeTheme } from "../theme";
import { applyFontSize, applyTabSize, clampFontSize, clampWhole } from "./limits";

export type GraphStyle = "curved" | "angular" | "straight";
export type MergeDefault = "git-config" | "merge" | "rebase" | "fast-forward";
export type McpMode = "off" | "read" | "write";

export type Settings = {
  fontSize: number;
  showAvatars: boolean;
  graphStyle: GraphStyle;
  maxCommitsToLoad: number;
  showRefLabels: boolean;
  focusCurrentBranch: boolean;
  defaultBranch: string;
  autoFetchInterval: number;
  mergeDefault: MergeDefault;
  pruneOnFetch: boolean;
  notificationsEnabled: boolean;
  closeToBackground: boolean;
  pullWithLocalChanges: "ask" | "stash";
  mcpMode: McpMode;
  usageDataEnabled: boolean;
  codeTheme: string;
  tabSize: number;
  wordWrap: boolean;
  diffViewMode: "inline" | "split";
  autoStageOnSave: boolean;
  mergeToolMode: "git_mergetool" | "custom";
  mergeToolCommand: string;
  diffToolMode: "git_difftool" | "custom";
  diffToolCommand: string;
  gpgSignCommits: boolean;
  gpgKeyId: string;
};

export type SettingsActions = {
  setFontSize: (size: unknown) => void;
  toggleAvatars: () => void;
  setGraphStyle: (style: GraphStyle) => void;
  setMaxCommitsToLoad: (count: unknown) => void;
  toggleRefLabels: () => void;
  toggleFocusCurrentBranch: () => void;
  setDefaultBranch: (name: string) => void;
  setAutoFetchInterval: (ms: number) => void;
  setMergeDefault: (mode: MergeDefault) => void;
  togglePruneOnFetch: () => void;
  toggleNotifications: () => void;
  setCloseToBackground: (on: boolean) => void;
  setPullWithLocalChanges: (mode: "ask" | "stash") => void;
  setMcpMode: (mode: McpMode) => void;
  toggleUsageData: () => void;
  setCodeTheme: (id: string) => void;
  setTabSize: (size: number) => void;
  toggleWordWrap: () => void;
  setDiffViewMode: (mode: "inline" | "split") => void;
  toggleAutoStageOnSave: () => void;
  setMergeToolMode: (mode: "git_mergetool" | "custom") => void;
  setMergeToolCommand: (command: string) => void;
  setDiffToolMode: (mode: "git_difftool" | "custom") => void;
  setDiffToolCommand: (command: string) => void;
  toggleGpgSign: () => void;
  setGpgKeyId: (id: string) => void;
};

export const SETTINGS_KEY = "dovrelan-settings";
export const SETTINGS_VERSION = 1;

export const DEFAULT_SETTINGS: Settings = {
  fontSize: 14,
  showAvatars: true,
  graphStyle: "curved",
  maxCommitsToLoad: 5000,
  showRefLabels: true,
  focusCurrentBranch: true,
  defaultBranch: "main",
  autoFetchInterval: 0,
  mergeDefault: "git-config",
  pruneOnFetch: false,
  notificationsEnabled: true,
  closeToBackground: false,
  pullWithLocalChanges: "ask",
  mcpMode: "off",
  usageDataEnabled: true,
  codeTheme: "github-dark",
  tabSize: 4,
  wordWrap: false,
  diffViewMode: "inline",
  autoStageOnSave: true,
  mergeToolMode: "git_mergetool",
  mergeToolCommand: "",
  diffToolMode: "git_difftool",
  diffToolCommand: "",
  gpgSignCommits: false,
  gpgKeyId: "",
};

const SETTINGS_FIELDS = Object.keys(DEFAULT_SETTINGS) as (keyof Settings)[];

/** The pull mode the backend understands for a merge default. */
export function pullModeFor(mergeDefault: MergeDefault): string {
  if (mergeDefault === "git-config") return "config";
  if (mergeDefault === "fast-forward") return "ff-only";
  return mergeDefault;
}

/** Older records keep their fields but take the current pull and staging defaults. */
export function migrateSettings(state: unknown, version: number): Settings {
  const fields = (state && typeof state === "object" ? state : {}) as Partial<Settings>;
  if (version < 1) return { ...fields, mergeDefault: "git-config", autoStageOnSave: true } as Settings;
  return fields as Settings;
}

function applyVisualSettings(s: Settings): void {
  applyFontSize(clampFontSize(s.fontSize));
  applyCodeTheme(s.codeTheme);
  applyTabSize(s.tabSize);
}

export const useSettingsStore = create<Settings & SettingsActions>()(
  persist(
    (set, get) => ({
      ...DEFAULT_SETTINGS,
      setFontSize: (size) => {
        const fontSize = clampFontSize(size);
        applyFontSize(fontSize);
        set({ fontSize });
      },
      toggleAvatars: () => set({ showAvatars: !get().showAvatars }),
      setGraphStyle: (graphStyle) => set({ graphStyle }),
      setMaxCommitsToLoad: (count) => set({ maxCommitsToLoad: clampWhole(count, 1, 50000, 500) }),
      toggleRefLabels: () => set({ showRefLabels: !get().showRefLabels }),
      toggleFocusCurrentBranch: () => set({ focusCurrentBranch: !get().focusCurrentBranch }),
      setDefaultBranch: (defaultBranch) => set({ defaultBranch }),
      setAutoFetchInterval: (ms) => set({ autoFetchInterval: Number.isFinite(ms) && ms > 0 ? ms : 0 }),
      setMergeDefault: (mergeDefault) => set({ mergeDefault }),
      togglePruneOnFetch: () => set({ pruneOnFetch: !get().pruneOnFetch }),
      toggleNotifications: () => set({ notificationsEnabled: !get().notificationsEnabled }),
      setCloseToBackground: (closeToBackground) => set({ closeToBackground }),
      setPullWithLocalChanges: (pullWithLocalChanges) => set({ pullWithLocalChanges }),
      setMcpMode: (mcpMode) => set({ mcpMode }),
      toggleUsageData: () => set({ usageDataEnabled: !get().usageDataEnabled }),
      setCodeTheme: (codeTheme) => {
        applyCodeTheme(codeTheme);
        set({ codeTheme });
      },
      setTabSize: (tabSize) => {
        applyTabSize(tabSize);
        set({ tabSize });
      },
      toggleWordWrap: () => set({ wordWrap: !get().wordWrap }),
      setDiffViewMode: (diffViewMode) => set({ diffViewMode }),
      toggleAutoStageOnSave: () => set({ autoStageOnSave: !get().autoStageOnSave }),
      setMergeToolMode: (mergeToolMode) => set({ mergeToolMode }),
      setMergeToolCommand: (mergeToolCommand) => set({ mergeToolCommand }),
      setDiffToolMode: (diffToolMode) => set({ diffToolMode }),
      setDiffToolCommand: (diffToolCommand) => set({ diffToolCommand }),
      toggleGpgSign: () => set({ gpgSignCommits: !get().gpgSignCommits }),
      setGpgKeyId: (gpgKeyId) => set({ gpgKeyId }),
    }),
    {
      name: SETTINGS_KEY,
      version: SETTINGS_VERSION,
      storage: createJSONStorage(() => persistStorage),
      // The boot sequence loads the settings at its first step, after storage is reachable.
      skipHydration: true,
      // Exactly the settings fields, in their order; actions are never stored.
      partialize: (s) => Object.fromEntries(SETTINGS_FIELDS.map((k) => [k, s[k]])) as Settings,
      migrate: (state, version) => migrateSettings(state, version),
      onRehydrateStorage: () => (state) => {
        if (state) applyVisualSettings(state);
      },
    },
  ),
);

/** Loads the persisted settings; a failed load keeps the defaults. */
export async function rehydrateSettings(): Promise<void> {
  try {
    await useSettingsStore.persist.rehydrate();
  } catch {
    // Defaults stay in force.
  }
}
