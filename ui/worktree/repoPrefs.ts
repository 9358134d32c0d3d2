// Per-repository commit preferences, kept by the repository's folder. The repository settings edit
// them; the commit panel starts its options from them.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { persistStorage } from "../shell/persist";

export const REPO_PREFS_KEY = "dovrelan-repo-prefs";

export type RepoPrefs = {
  /** An empty draft is filled from the commit template. */
  applyCommitTemplate: boolean;
  /** Initial state of "Skip commit hooks". */
  skipHooksByDefault: boolean;
  /** Initial state of "Commit + Push". */
  pushAfterCommit: boolean;
};

export const DEFAULT_REPO_PREFS: Readonly<RepoPrefs> = Object.freeze({
  applyCommitTemplate: true,
  skipHooksByDefault: false,
  pushAfterCommit: false,
});

type RepoPrefsState = {
  byRepo: Record<string, Partial<RepoPrefs>>;
  prefsFor: (path: string | null | undefined) => RepoPrefs;
  setPref: <K extends keyof RepoPrefs>(path: string, key: K, value: RepoPrefs[K]) => void;
};

/** The defaults overlaid with what is stored for a repository (a stored value of the wrong type is ignored). */
export function resolveRepoPrefs(stored: Partial<RepoPrefs> | undefined): RepoPrefs {
  const prefs = { ...DEFAULT_REPO_PREFS };
  for (const key of Object.keys(DEFAULT_REPO_PREFS) as (keyof RepoPrefs)[]) {
    const value = stored?.[key];
    if (typeof value === "boolean") prefs[key] = value;
  }
  return prefs;
}

export const useRepoPrefsStore = create<RepoPrefsState>()(
  persist(
    (set, get) => ({
      byRepo: {},
      prefsFor: (path) => resolveRepoPrefs(path ? get().byRepo[path] : undefined),
      setPref: (path, key, value) => set({ byRepo: { ...get().byRepo, [path]: { ...get().byRepo[path], [key]: value } } }),
    }),
    {
      name: REPO_PREFS_KEY,
      storage: createJSONStorage(() => persistStorage),
      partialize: (s) => ({ byRepo: s.byRepo }),
    },
  ),
);
