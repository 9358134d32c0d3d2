// Where the branch views keep what outlives them: favourite branches in the active profile's
// workspace, and the sidebar's section layout per repository in the web view's local storage.
import { useSyncExternalStore } from "react";
import { useProfileStore, type ProfileWorkspace } from "../../workspace/profiles";
import { normalizeRepoPath } from "../../workspace/paths";
import { scheduleWorkspaceSave } from "../../workspace/workspaceSave";
import {
  layoutFor,
  moveFavorite,
  parseStoredLayouts,
  removeFavorite,
  toggleFavorite,
  type FavoritesMap,
  type SectionId,
  type SectionLayout,
} from "./model";

// ---- favourites ----

type WithFavorites = ProfileWorkspace & { favoriteBranchesByRepo?: FavoritesMap };

const activeProfile = () => useProfileStore.getState().activeProfileId.trim() || "default";

function readMap(): FavoritesMap {
  const ws = useProfileStore.getState().getProfileWorkspace(activeProfile()) as WithFavorites;
  return ws.favoriteBranchesByRepo ?? {};
}

function writeMap(next: FavoritesMap): void {
  const profiles = useProfileStore.getState();
  const id = activeProfile();
  if (next === readMap()) return;
  profiles.setProfileWorkspace(id, { ...(profiles.getProfileWorkspace(id) as WithFavorites), favoriteBranchesByRepo: next } as ProfileWorkspace);
  scheduleWorkspaceSave();
}

const EMPTY: string[] = [];

/** The favourite branch names of a repository, in the user's order. */
export function useFavoriteBranches(repoPath: string | null): string[] {
  const key = normalizeRepoPath(repoPath);
  return useProfileStore((s) => {
    const ws = s.profileWorkspaces[s.activeProfileId.trim() || "default"] as WithFavorites | undefined;
    return (key && ws?.favoriteBranchesByRepo?.[key]) || EMPTY;
  });
}

export const favorites = {
  list: (repoPath: string | null): string[] => readMap()[normalizeRepoPath(repoPath)] ?? [],
  toggle: (repoPath: string | null, name: string) => writeMap(toggleFavorite(readMap(), normalizeRepoPath(repoPath), name)),
  remove: (repoPath: string | null, name: string) => writeMap(removeFavorite(readMap(), normalizeRepoPath(repoPath), name)),
  move: (repoPath: string | null, from: number, to: number) =>
    writeMap(moveFavorite(readMap(), normalizeRepoPath(repoPath), from, to)),
  add: (repoPath: string | null, name: string) => {
    if (!favorites.list(repoPath).includes(name.trim())) favorites.toggle(repoPath, name);
  },
};

// ---- section layout ----

export const LAYOUT_KEY = "dovrelan-sidebar-repo-layout";

function readStored() {
  try {
    return parseStoredLayouts(localStorage.getItem(LAYOUT_KEY));
  } catch {
    return {};
  }
}

const listeners = new Set<() => void>();
let version = 0;

function writeLayout(repoPath: string, layout: SectionLayout): void {
  const stored = readStored();
  stored[repoPath] = { order: layout.order, open: layout.open };
  try {
    localStorage.setItem(LAYOUT_KEY, JSON.stringify(stored));
  } catch {
    // Storage refused the write: the layout still applies until the page reloads.
  }
  memory.set(repoPath, layout);
  version += 1;
  listeners.forEach((l) => l());
}

// The last layout per path, so that a refused write still shows the user's change.
const memory = new Map<string, SectionLayout>();

export function readLayout(repoPath: string | null): SectionLayout {
  const key = normalizeRepoPath(repoPath);
  return memory.get(key) ?? layoutFor(readStored(), key);
}

export function useSectionLayout(repoPath: string | null): SectionLayout {
  useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => version,
  );
  return readLayout(repoPath);
}

export function setSectionOpen(repoPath: string | null, id: SectionId, open: boolean): void {
  const key = normalizeRepoPath(repoPath);
  if (!key) return;
  const layout = readLayout(key);
  writeLayout(key, { ...layout, open: { ...layout.open, [id]: open } });
}

export function setSectionOrder(repoPath: string | null, order: SectionId[]): void {
  const key = normalizeRepoPath(repoPath);
  if (!key) return;
  writeLayout(key, { ...readLayout(key), order });
}

export function resetLayoutMemoryForTests(): void {
  memory.clear();
  version += 1;
}
