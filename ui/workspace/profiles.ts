// Profiles: named identities with their own SSH hosts, repositories and workspace (tabs, recent
// and favourite repositories, layout, undo history).
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { t, tn } from "../i18n";
import { gitConfigGet, gitSetIdentity, normalizeCommandError, sshReadTextFile, sshWriteConfig } from "../shell/commands";
import { persistStorage } from "../shell/persist";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";
import { normalizeRepoPath, samePath } from "./paths";
import { activateActiveTab, refreshRepository } from "./repoView";
import { rewriteRemotes, workspaceServices } from "./services";
import {
  applyLayoutSnapshot,
  captureLayoutSnapshot,
  readLegacyTabs,
  useRecentReposStore,
  useTabStore,
  type FavoriteRepo,
  type LayoutSnapshot,
  type RecentRepo,
  type TabBundle,
} from "./tabStore";
import { useUndoStore, type UndoEntry } from "./undo";
import { cancelWorkspaceSave, flushWorkspaceSave, installWorkspaceSaver } from "./workspaceSave";

export type SshHost = { host: string; identityFile: string; identitiesOnly?: boolean; user?: string };
export type SshConfig = { profileId: string; hosts: SshHost[]; createdAt: number; updatedAt: number };
export type Profile = {
  id: string;
  name: string;
  email: string;
  alias?: string;
  initials: string;
  color: string;
  isDefault: boolean;
  sshConfig: SshConfig;
  repoPaths: string[];
};
export type ProfileWorkspace = {
  recentRepos: RecentRepo[];
  favorites: FavoriteRepo[];
  lastActiveTabPath?: string;
  tabBundle?: TabBundle;
  uiLayout?: LayoutSnapshot;
  undoStack?: UndoEntry[];
  redoStack?: UndoEntry[];
};
export type ProfileSuggestion = { reason: "last-used" | "ssh-host"; candidates: Profile[]; host?: string };

export const PROFILES_KEY = "dovrelan-profiles";
export const DEFAULT_PROFILE_ID = "default";
export const PROFILE_PALETTE = ["#58a6ff", "#7ee787", "#ffa657", "#d2a8ff", "#ff7b72", "#79c0ff", "#e3b341", "#56d364"];

const emptyWorkspace = (): ProfileWorkspace => ({ recentRepos: [], favorites: [] });

export function defaultProfile(now = Date.now()): Profile {
  return {
    id: DEFAULT_PROFILE_ID,
    name: "Default",
    email: "",
    initials: "D",
    color: "#58a6ff",
    isDefault: true,
    sshConfig: { profileId: DEFAULT_PROFILE_ID, hosts: [], createdAt: now, updatedAt: now },
    repoPaths: [],
  };
}

// ---- derived texts ----

export function deriveInitials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, 2)
    .map((w) => w[0])
    .join("")
    .toUpperCase();
}

/** A colour of its own for a name: the hue comes from a running hash of its UTF-16 units. */
export function deriveColor(name: string): string {
  let hash = 0;
  for (let i = 0; i < name.length; i++) hash = name.charCodeAt(i) + ((hash | 0) << 5) - hash;
  return `hsl(${hash % 360}, 65%, 55%)`;
}

export function profileDisplayName(p: Pick<Profile, "alias" | "name">): string {
  return p.alias?.trim() || p.name.trim() || "Profile";
}

export function profileBadge(p: Pick<Profile, "initials" | "name">): string {
  return p.initials.trim().slice(0, 2).toUpperCase() || deriveInitials(p.name) || "?";
}

// ---- the store ----

let counter = 0;

type ProfileState = {
  profiles: Profile[];
  activeProfileId: string;
  profileWorkspaces: Record<string, ProfileWorkspace>;
  setActiveProfileId: (id: string) => void;
  switchProfile: (targetProfileId: string) => Promise<SwitchResult>;
  addProfile: (name: string, email: string) => string;
  updateProfile: (id: string, changes: Partial<Pick<Profile, "name" | "email" | "alias" | "color" | "initials">>) => void;
  removeProfile: (id: string) => void;
  updateProfileSSHConfig: (id: string, config: SshConfig) => void;
  getProfileWorkspace: (id: string) => ProfileWorkspace;
  setProfileWorkspace: (id: string, workspace: ProfileWorkspace) => void;
  addRepoToProfile: (id: string, path: string) => void;
  removeRepoFromProfile: (id: string, path: string) => void;
};

type PersistedProfiles = Pick<ProfileState, "profiles" | "activeProfileId" | "profileWorkspaces">;

/** Puts back what a stored list may lack and continues id numbering after the highest stored one. */
export function repairProfiles(state: PersistedProfiles): PersistedProfiles {
  const profiles = Array.isArray(state.profiles) ? [...state.profiles] : [];
  for (const p of profiles) {
    const m = /^profile-(\d+)$/.exec(p.id);
    if (m) counter = Math.max(counter, Number(m[1]));
  }
  if (!profiles.some((p) => p.id === DEFAULT_PROFILE_ID)) profiles.unshift(defaultProfile());
  const profileWorkspaces = { ...(state.profileWorkspaces ?? {}) };
  profileWorkspaces[DEFAULT_PROFILE_ID] ??= emptyWorkspace();
  return { profiles, activeProfileId: state.activeProfileId || DEFAULT_PROFILE_ID, profileWorkspaces };
}

export const useProfileStore = create<ProfileState>()(
  persist(
    (set, get) => ({
      profiles: [defaultProfile()],
      activeProfileId: DEFAULT_PROFILE_ID,
      profileWorkspaces: { [DEFAULT_PROFILE_ID]: emptyWorkspace() },
      setActiveProfileId: (activeProfileId) => set({ activeProfileId }),
      switchProfile: (targetProfileId) => switchProfile({ targetProfileId }),
      addProfile: (name, email) => {
        counter += 1;
        const id = `profile-${counter}`;
        const now = Date.now();
        const profile: Profile = {
          id,
          name,
          email,
          initials: deriveInitials(name),
          color: deriveColor(name),
          isDefault: false,
          sshConfig: { profileId: id, hosts: [], createdAt: now, updatedAt: now },
          repoPaths: [],
        };
        set({ profiles: [...get().profiles, profile], profileWorkspaces: { ...get().profileWorkspaces, [id]: emptyWorkspace() } });
        return id;
      },
      updateProfile: (id, changes) =>
        set({
          profiles: get().profiles.map((p) => {
            if (p.id !== id) return p;
            const next: Profile = { ...p };
            if (changes.name !== undefined) next.name = changes.name;
            if (changes.email !== undefined) next.email = changes.email;
            if ("alias" in changes) {
              const alias = (changes.alias ?? "").trim();
              if (alias) next.alias = alias;
              else delete next.alias;
            }
            if (changes.color !== undefined) next.color = changes.color;
            if (changes.initials !== undefined) next.initials = changes.initials;
            else if (changes.name !== undefined && changes.name !== p.name) next.initials = deriveInitials(changes.name);
            return next;
          }),
        }),
      removeProfile: (id) => {
        const target = get().profiles.find((p) => p.id === id);
        if (!target || target.isDefault || id === DEFAULT_PROFILE_ID) return;
        const { [id]: _gone, ...profileWorkspaces } = get().profileWorkspaces;
        set({
          profiles: get().profiles.filter((p) => p.id !== id),
          profileWorkspaces,
          activeProfileId: get().activeProfileId === id ? DEFAULT_PROFILE_ID : get().activeProfileId,
        });
        workspaceServices.removeAccountsForProfile?.(id);
      },
      updateProfileSSHConfig: (id, config) =>
        set({ profiles: get().profiles.map((p) => (p.id === id ? { ...p, sshConfig: { ...config, updatedAt: Date.now() } } : p)) }),
      getProfileWorkspace: (id) => get().profileWorkspaces[id] ?? emptyWorkspace(),
      setProfileWorkspace: (id, workspace) => set({ profileWorkspaces: { ...get().profileWorkspaces, [id]: workspace } }),
      addRepoToProfile: (id, path) => {
        const trimmed = path.trim();
        if (!trimmed) return;
        set({
          profiles: get().profiles.map((p) => {
            const others = p.repoPaths.filter((r) => !samePath(r, trimmed));
            if (p.id !== id) return others.length === p.repoPaths.length ? p : { ...p, repoPaths: others };
            return others.length === p.repoPaths.length ? { ...p, repoPaths: [...p.repoPaths, trimmed] } : p;
          }),
        });
      },
      removeRepoFromProfile: (id, path) =>
        set({ profiles: get().profiles.map((p) => (p.id === id ? { ...p, repoPaths: p.repoPaths.filter((r) => !samePath(r, path)) } : p)) }),
    }),
    {
      name: PROFILES_KEY,
      version: 0,
      storage: createJSONStorage(() => persistStorage),
      skipHydration: true,
      partialize: (s): PersistedProfiles => ({
        profiles: s.profiles,
        activeProfileId: s.activeProfileId,
        profileWorkspaces: s.profileWorkspaces,
      }),
      merge: (persisted, current) => ({ ...current, ...repairProfiles({ ...current, ...(persisted as PersistedProfiles) }) }),
    },
  ),
);

export async function rehydrateProfiles(): Promise<void> {
  await useProfileStore.persist.rehydrate();
}

const activeId = (): string => useProfileStore.getState().activeProfileId.trim() || DEFAULT_PROFILE_ID;
const profileById = (id: string): Profile | undefined => useProfileStore.getState().profiles.find((p) => p.id === id);

// ---- workspace save and restore ----

export function saveProfileWorkspace(profileId: string): void {
  const profiles = useProfileStore.getState();
  const undo = useUndoStore.getState();
  const tabs = useTabStore.getState();
  const active = tabs.getActiveTab();
  if (active) tabs.saveTabUISnapshot(active.id, useUiStore.getState().saveUISnapshot());
  // The snapshot save above asks for another save; this one already covers it.
  cancelWorkspaceSave();
  const recent = useRecentReposStore.getState();
  const bundle = useTabStore.getState().getPersistedBundle();
  profiles.setProfileWorkspace(profileId, {
    ...profiles.getProfileWorkspace(profileId),
    undoStack: [...undo.undoStack],
    redoStack: [...undo.redoStack],
    recentRepos: recent.recentRepos.map((r) => ({ ...r })),
    favorites: recent.favorites.map((f) => ({ ...f })),
    lastActiveTabPath: active?.path,
    tabBundle: {
      tabs: [...bundle.tabs],
      activeTabId: bundle.activeTabId,
      uiSnapshots: { ...bundle.uiSnapshots },
      commitDrafts: { ...bundle.commitDrafts },
    },
    uiLayout: captureLayoutSnapshot(),
  });
}

/** Writes the whole store in its persisted form and waits for the write. */
export async function writeProfilesStore(): Promise<void> {
  const s = useProfileStore.getState();
  const state: PersistedProfiles = { profiles: s.profiles, activeProfileId: s.activeProfileId, profileWorkspaces: s.profileWorkspaces };
  await persistStorage.setItem(PROFILES_KEY, JSON.stringify({ state, version: 0 }));
}

installWorkspaceSaver(async () => {
  saveProfileWorkspace(activeId());
  await writeProfilesStore();
});

export { flushWorkspaceSave };

export async function restoreProfileWorkspace(profileId: string, { keepHub = false }: { keepHub?: boolean } = {}): Promise<void> {
  workspaceServices.clearRepoIntegration?.();
  const ws = useProfileStore.getState().getProfileWorkspace(profileId);
  const recent = useRecentReposStore.getState();
  recent.setRecentRepos((ws.recentRepos ?? []).map((r) => ({ ...r, isMissing: false })));
  recent.setFavorites(ws.favorites ?? []);
  applyLayoutSnapshot(ws.uiLayout);
  useUndoStore.getState().loadStacks(ws.undoStack, ws.redoStack);
  useTabStore.getState().restorePersistedBundle(ws.tabBundle ?? { tabs: [], activeTabId: null, uiSnapshots: {} });
  const ui = useUiStore.getState();
  if (useTabStore.getState().getActiveTab()) {
    ui.setShowDashboard(false);
    await activateActiveTab();
    const repoId = useRepoStore.getState().repoId;
    if (repoId) await refreshRepository(repoId).catch(() => undefined);
  } else {
    useRepoStore.getState().clearRepo();
    ui.setShowDashboard(ws.uiLayout?.showDashboard ?? true);
  }
  if (keepHub) useUiStore.getState().setShowDashboard(true);
  cancelWorkspaceSave();
}

// ---- SSH block and identity ----

/** True when the user's ~/.ssh/config holds a block this program wrote; a missing file holds none. */
async function sshConfigHasManagedBlock(): Promise<boolean> {
  try {
    const text = await sshReadTextFile("~/.ssh/config");
    return text.split("\n").some((line) => line.startsWith("# BEGIN dovrelan"));
  } catch {
    return false;
  }
}

export async function writeActiveProfileSSHConfig(): Promise<boolean> {
  const profile = profileById(activeId());
  if (!profile) return false;
  // A user who never mapped a host gets no block added to an existing ~/.ssh/config; a block left
  // from earlier is still rewritten, so that removing the last host empties it.
  if (useProfileStore.getState().profiles.every((p) => p.sshConfig.hosts.length === 0) && !(await sshConfigHasManagedBlock())) return true;
  let error: string | null = null;
  try {
    const answer = await sshWriteConfig(profile.id, profile.sshConfig.hosts);
    if (answer && answer.success === false) error = answer.error ?? "";
  } catch (e) {
    error = normalizeCommandError(e).message;
  }
  if (error === null) return true;
  toast.error(t("utils.ssh.configWriteFailed", { error }), {
    label: t("git.retry"),
    onClick: () => void writeActiveProfileSSHConfig(),
  });
  return false;
}

export async function applyProfileIdentity(profileId: string | null | undefined, repoId: string | null | undefined): Promise<void> {
  const profile = profileId ? profileById(profileId) : undefined;
  if (!profile || !repoId) return;
  const name = profile.name.trim();
  const email = profile.email.trim();
  try {
    if (email) await gitSetIdentity(repoId, name, email, { profileId: profile.id });
    else await gitSetIdentity(repoId, "", "", { profileId: profile.id, staleName: name });
  } catch {
    // The identity is a convenience; the repository works without it.
  }
  if (profile.sshConfig.hosts.length > 0) await rewriteRemotes(repoId);
}

// ---- switching ----

export type SwitchResult = { success: boolean; error?: string; previousProfileId: string };

export async function switchProfile({
  targetProfileId,
  skipSaveIfSame = false,
}: {
  targetProfileId: string;
  skipSaveIfSame?: boolean;
}): Promise<SwitchResult> {
  const previousProfileId = activeId();
  if (targetProfileId === previousProfileId) return { success: true, previousProfileId };
  const ui = useUiStore.getState();
  if (ui.workspacePreparing) return { success: false, error: t("panels.common.switchInProgress"), previousProfileId };
  ui.setWorkspacePreparing(true, t("profile.gettingReady"));
  try {
    if (!skipSaveIfSame) await flushWorkspaceSave();
    const keepHub = useUiStore.getState().showDashboard;
    useProfileStore.getState().setActiveProfileId(targetProfileId);
    await writeActiveProfileSSHConfig();
    await restoreProfileWorkspace(targetProfileId, { keepHub });
    await applyProfileIdentity(targetProfileId, useRepoStore.getState().repoId);
    return { success: true, previousProfileId };
  } catch (error) {
    useProfileStore.getState().setActiveProfileId(previousProfileId);
    await writeActiveProfileSSHConfig().catch(() => false);
    await restoreProfileWorkspace(previousProfileId).catch(() => undefined);
    return { success: false, error: normalizeCommandError(error).message, previousProfileId };
  } finally {
    useUiStore.getState().setWorkspacePreparing(false);
  }
}

/** Once, at start: older tab keys, the SSH block, the workspace and the identity of the active profile. */
export async function restoreProfileAtStartup(): Promise<void> {
  const id = activeId();
  await migrateLegacyTabs(id);
  await writeActiveProfileSSHConfig();
  await restoreProfileWorkspace(id);
  // Undo entries saved before they carried their folder cannot be matched after a restart.
  const ws = useProfileStore.getState().getProfileWorkspace(id);
  useUndoStore.getState().loadStacks(ws.undoStack, ws.redoStack, { dropWithoutPath: true });
  await applyProfileIdentity(id, useRepoStore.getState().repoId);
}

export async function migrateLegacyTabs(profileId: string): Promise<void> {
  const store = useProfileStore.getState();
  const ws = store.getProfileWorkspace(profileId);
  if ((ws.tabBundle?.tabs.length ?? 0) > 0) return;
  const bundle = await readLegacyTabs();
  if (!bundle) return;
  useProfileStore.getState().setProfileWorkspace(profileId, { ...ws, tabBundle: bundle });
}

// ---- which profile a repository belongs to ----

/** The host of a remote URL in scp-like, ssh:// or https:// form; "" when there is none. */
export function remoteHost(url: string | null | undefined): string {
  const u = (url ?? "").trim();
  let host = "";
  let m = /^ssh:\/\/(?:[^@/]+@)?([^/:]+)/i.exec(u);
  if (m) host = m[1];
  else if ((m = /^https?:\/\/(?:[^@/]+@)?([^/:]+)/i.exec(u))) host = m[1];
  else if ((m = /^[^@/\s]+@([^:/\s]+):/.exec(u))) host = m[1];
  host = host.toLowerCase();
  // The one hosting service whose SSH endpoint has a name of its own.
  if (host === "ssh.dev.azure.com") return "dev.azure.com";
  return host;
}

export function hostPatternMatches(pattern: string, host: string): boolean {
  const p = pattern.trim().toLowerCase();
  const h = host.trim().toLowerCase();
  if (p === "") return true;
  if (p.startsWith("*.")) {
    const domain = p.slice(2);
    return h === domain || h.endsWith(`.${domain}`);
  }
  return p === h;
}

export async function chooseProfileForRepo({
  repoPath,
  remoteUrl,
  profiles,
  activeProfileId,
  readProfileId,
  ask = askProfileForRepo,
}: {
  repoPath: string;
  remoteUrl: string | null;
  profiles: Profile[];
  activeProfileId: string;
  readProfileId: () => Promise<string | null>;
  ask?: (req: { repoPath: string; suggestion: ProfileSuggestion; current: Profile }) => Promise<string | null>;
}): Promise<string | null> {
  const active = activeProfileId.trim() || DEFAULT_PROFILE_ID;
  const current = profiles.find((p) => p.id === active);
  if (!current) return active;
  const bound = await readProfileId().catch(() => null);
  let suggestion: ProfileSuggestion | null = null;
  const boundProfile = bound ? profiles.find((p) => p.id === bound) : undefined;
  if (boundProfile) {
    if (boundProfile.id !== active) suggestion = { reason: "last-used", candidates: [boundProfile] };
  } else {
    const host = remoteHost(remoteUrl);
    if (host) {
      const candidates = profiles.filter((p) =>
        p.sshConfig.hosts.some((h) => h.identityFile.trim() !== "" && h.host.trim() !== "*" && hostPatternMatches(h.host, host)),
      );
      if (candidates.length > 0 && !candidates.some((p) => p.id === active)) suggestion = { reason: "ssh-host", candidates, host };
    }
  }
  if (!suggestion) return active;
  return ask({ repoPath, suggestion, current });
}

/** The git-config binding of a repository to a profile. */
export async function readBoundProfileId(repoId: string): Promise<string | null> {
  const answer = (await gitConfigGet(repoId, "dovrelan.profileId")) as { value?: string | null } | null;
  return answer?.value ?? null;
}

// ---- the profile prompt ----

export type ProfilePromptRequest = { repoPath: string; suggestion: ProfileSuggestion; current: Profile };
type Pending = { request: ProfilePromptRequest; resolve: (id: string | null) => void };

let pendingPrompt: Pending | null = null;
const promptListeners = new Set<() => void>();
const notifyPrompt = () => promptListeners.forEach((l) => l());

export function askProfileForRepo(request: ProfilePromptRequest): Promise<string | null> {
  pendingPrompt?.resolve(null);
  return new Promise((resolve) => {
    pendingPrompt = { request, resolve };
    notifyPrompt();
  });
}

export function answerProfilePrompt(id: string | null): void {
  const pending = pendingPrompt;
  pendingPrompt = null;
  pending?.resolve(id);
  notifyPrompt();
}

export const getProfilePrompt = (): ProfilePromptRequest | null => pendingPrompt?.request ?? null;

export function subscribeProfilePrompt(listener: () => void): () => void {
  promptListeners.add(listener);
  return () => promptListeners.delete(listener);
}

/** The prompt's explanation line. */
export function profilePromptText(suggestion: ProfileSuggestion): string {
  if (suggestion.reason === "last-used") {
    return t("modals.assignProfile.lastUsed", { name: profileDisplayName(suggestion.candidates[0]) });
  }
  return tn("modals.assignProfile.hasKey", suggestion.candidates.length, {
    names: suggestion.candidates.map(profileDisplayName).join(", "),
    host: suggestion.host ?? "",
  });
}

export { normalizeRepoPath };
