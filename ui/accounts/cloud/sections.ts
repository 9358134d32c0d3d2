// What each backup section holds, how it is collected from this computer and how a backup is laid
// back onto it. SSH keys and tokens are collected here in the clear; the sync engine seals them.
import { t } from "../../i18n";
import { MARKS_KEY, readMarks } from "../../shell/notifications/announcements";
import { safeLocalStorage } from "../../shell/persist";
import { sshDir, sshReadTextFile, sshWriteTextFile } from "../../shell/commands";
import { applyCodeTheme } from "../../shell/theme";
import { applyFontSize, applyTabSize, clampFontSize } from "../../shell/stores/limits";
import { migrateSettings, useSettingsStore, type Settings } from "../../shell/stores/settings";
import { toast } from "../../shell/toast";
import { usePlatformStore, type PlatformAccount } from "../../hosting/accounts";
import { switchProfile, useProfileStore, writeActiveProfileSSHConfig, type SshConfig } from "../../workspace/profiles";
import { useRecentReposStore, type TabBundle } from "../../workspace/tabStore";
import { withoutSecretLines } from "../../ai/filter";
import { loadAccountToken, saveAccountToken } from "../tokenStorage";

export const SECTIONS = ["settings", "profiles", "workspace", "ssh_vault", "credentials", "notification_reads"] as const;
export type Section = (typeof SECTIONS)[number];
export const VAULT_SECTIONS: readonly Section[] = ["ssh_vault", "credentials"];
export const isVaultSection = (section: Section): boolean => VAULT_SECTIONS.includes(section);

const SETTINGS_FIELDS = [
  "fontSize",
  "showAvatars",
  "graphStyle",
  "maxCommitsToLoad",
  "showRefLabels",
  "defaultBranch",
  "autoFetchInterval",
  "mergeDefault",
  "pruneOnFetch",
  "notificationsEnabled",
  "codeTheme",
  "tabSize",
  "wordWrap",
  "autoStageOnSave",
  "gpgSignCommits",
  "gpgKeyId",
] as const satisfies readonly (keyof Settings)[];

const parseObject = (payload: string): Record<string, unknown> | null => {
  try {
    const value = JSON.parse(payload) as unknown;
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
};

const publicKeyPath = (path: string): string => (path.endsWith(".pub") ? path : `${path}.pub`);

async function readText(path: string): Promise<string | null> {
  try {
    const text = await sshReadTextFile(path);
    return text.trim() ? text : null;
  } catch {
    return null;
  }
}

/**
 * A workspace's tabs as they travel to the cloud: the messages of closed tabs (by this computer's
 * folders) stay here, and the open tabs' half-written messages go without the lines that look like
 * a secret, which a user may paste into a message before deciding what to commit.
 */
function bundleForCloud({ commitDrafts: _closed, ...bundle }: TabBundle): TabBundle {
  const uiSnapshots: TabBundle["uiSnapshots"] = {};
  for (const [id, snapshot] of Object.entries(bundle.uiSnapshots ?? {})) {
    const { commitSummaryDraft: summary, commitDescriptionDraft: description } = snapshot;
    uiSnapshots[id] = {
      ...snapshot,
      ...(typeof summary === "string" ? { commitSummaryDraft: withoutSecretLines(summary) } : {}),
      ...(typeof description === "string" ? { commitDescriptionDraft: withoutSecretLines(description) } : {}),
    };
  }
  return { ...bundle, uiSnapshots };
}

/** The section's data as JSON text, keys in their fixed order. */
export async function collectSection(section: Section): Promise<string> {
  switch (section) {
    case "settings": {
      const s = useSettingsStore.getState();
      const record: Record<string, unknown> = {};
      for (const key of SETTINGS_FIELDS) record[key] = s[key];
      record.settingsVersion = 1;
      return JSON.stringify(record);
    }
    case "profiles": {
      const { profiles, activeProfileId, profileWorkspaces } = useProfileStore.getState();
      const workspaces: Record<string, unknown> = {};
      for (const [id, w] of Object.entries(profileWorkspaces)) {
        const { undoStack: _undo, redoStack: _redo, tabBundle, ...rest } = w;
        workspaces[id] = tabBundle ? { ...rest, tabBundle: bundleForCloud(tabBundle) } : rest;
      }
      return JSON.stringify({
        profiles: profiles.map(({ sshConfig: _ssh, ...rest }) => rest),
        activeProfileId,
        profileWorkspaces: workspaces,
      });
    }
    case "workspace": {
      const { recentRepos, favorites } = useRecentReposStore.getState();
      return JSON.stringify({ recentRepos, favorites });
    }
    case "ssh_vault": {
      const sshByProfile: Record<string, SshConfig> = {};
      const paths: string[] = [];
      for (const p of useProfileStore.getState().profiles) {
        sshByProfile[p.id] = p.sshConfig;
        for (const host of p.sshConfig.hosts) {
          const file = host.identityFile?.trim();
          if (file && !paths.includes(file)) paths.push(file);
        }
      }
      const keyMaterial: Record<string, { privateKey: string; publicKey?: string }> = {};
      for (const path of paths) {
        const privateKey = await readText(path);
        if (!privateKey) continue;
        const publicKey = await readText(publicKeyPath(path));
        keyMaterial[path] = publicKey ? { privateKey, publicKey } : { privateKey };
      }
      return JSON.stringify({ sshByProfile, keyMaterial });
    }
    case "credentials": {
      const accounts = [];
      for (const account of usePlatformStore.getState().accounts) {
        const stored = (await loadAccountToken(account.id).catch(() => null))?.trim();
        const token = stored || account.token?.trim() || "";
        accounts.push({ ...account, token, hasToken: token !== "" });
      }
      return JSON.stringify({ accounts });
    }
    case "notification_reads":
      return JSON.stringify(readMarks());
  }
}

/** Places a path under this computer's SSH folder when it lies in some ".ssh" folder. */
export function rebaseSshPath(path: string, dir: string): string {
  const parts = path.split(/[\\/]/);
  const at = parts.indexOf(".ssh");
  if (at < 0 || !dir) return path;
  const base = dir.replace(/[\\/]+$/, "");
  const sep = base.includes("\\") ? "\\" : "/";
  return [base, ...parts.slice(at + 1)].join(sep);
}

async function applySshVault(data: Record<string, unknown>): Promise<void> {
  const dir = await sshDir();
  const byProfile = (data.sshByProfile ?? {}) as Record<string, SshConfig>;
  const store = useProfileStore.getState();
  for (const profile of store.profiles) {
    const config = byProfile[profile.id];
    if (!config || !Array.isArray(config.hosts)) continue;
    const hosts = config.hosts.map((h) => ({ ...h, identityFile: h.identityFile ? rebaseSshPath(h.identityFile, dir) : h.identityFile }));
    store.updateProfileSSHConfig(profile.id, { ...config, profileId: profile.id, hosts });
  }
  const material = (data.keyMaterial ?? {}) as Record<string, { privateKey?: string; publicKey?: string }>;
  const failures: string[] = [];
  for (const [path, keys] of Object.entries(material)) {
    if (!keys?.privateKey?.trim()) continue;
    const target = rebaseSshPath(path, dir);
    const writes: [string, string, number][] = [[target, keys.privateKey.replace(/\r\n?/g, "\n"), 0o600]];
    if (keys.publicKey?.trim()) writes.push([publicKeyPath(target), keys.publicKey, 0o644]);
    for (const [file, contents, mode] of writes) {
      try {
        // The backend keeps a different file already at that place beside it.
        await sshWriteTextFile(file, contents, { mode });
      } catch (error) {
        failures.push(`${file}: ${error instanceof Error ? error.message : String(error)}`);
      }
    }
  }
  if (failures.length) toast.error(failures.join("\n"));
  await writeActiveProfileSSHConfig();
}

async function applyProfiles(data: Record<string, unknown>): Promise<void> {
  const store = useProfileStore.getState();
  const incoming = Array.isArray(data.profiles) ? (data.profiles as Record<string, unknown>[]) : [];
  const profiles = incoming.map((p) => {
    const local = store.profiles.find((l) => l.id === p.id);
    return { ...p, sshConfig: local?.sshConfig ?? { profileId: String(p.id), hosts: [], createdAt: Date.now(), updatedAt: Date.now() } };
  }) as typeof store.profiles;
  const workspaces: typeof store.profileWorkspaces = {};
  for (const [id, w] of Object.entries((data.profileWorkspaces ?? {}) as typeof store.profileWorkspaces)) {
    const local = store.profileWorkspaces[id];
    // Closed tabs' messages never leave this computer, so a backup laid back keeps this computer's.
    const commitDrafts = local?.tabBundle?.commitDrafts;
    const tabBundle = w.tabBundle && commitDrafts ? { ...w.tabBundle, commitDrafts } : w.tabBundle;
    workspaces[id] = { ...w, tabBundle, undoStack: local?.undoStack, redoStack: local?.redoStack };
  }
  const current = store.activeProfileId;
  useProfileStore.setState({ profiles, profileWorkspaces: workspaces });
  let target = typeof data.activeProfileId === "string" ? data.activeProfileId : "";
  if (!profiles.some((p) => p.id === target)) {
    toast.error(t("services.sync.activeProfileMissing", { id: target }));
    target = profiles.some((p) => p.id === current) ? current : (profiles[0]?.id ?? current);
  }
  if (target === current) {
    await writeActiveProfileSSHConfig();
    return;
  }
  const result = await switchProfile({ targetProfileId: target, skipSaveIfSame: true });
  if (!result.success) {
    const name = profiles.find((p) => p.id === target)?.name ?? target;
    toast.error(t("services.sync.profileSwitchFailed", { name, error: result.error ?? "" }));
  }
}

async function applyCredentials(data: Record<string, unknown>): Promise<void> {
  const records = Array.isArray(data.accounts) ? (data.accounts as PlatformAccount[]) : [];
  // A failing save stops here, before the accounts are replaced, so no account loses its token.
  for (const record of records) {
    const token = typeof record.token === "string" ? record.token.trim() : "";
    if (token) await saveAccountToken(record.id, token);
  }
  usePlatformStore.getState().setAccounts(
    records.map((r) => ({ ...r, token: "", hasToken: typeof r.token === "string" && r.token.trim() !== "" })),
  );
}

function applySettings(data: Record<string, unknown>): void {
  const version = typeof data.settingsVersion === "number" ? data.settingsVersion : 0;
  const migrated = migrateSettings(data, version) as unknown as Record<string, unknown>;
  const current = useSettingsStore.getState() as unknown as Record<string, unknown>;
  const kept: Record<string, unknown> = {};
  for (const key of SETTINGS_FIELDS) {
    if (key in migrated && typeof migrated[key] === typeof current[key]) kept[key] = migrated[key];
  }
  if (typeof kept.fontSize === "number") applyFontSize(clampFontSize(kept.fontSize));
  if (typeof kept.codeTheme === "string") applyCodeTheme(kept.codeTheme);
  if (typeof kept.tabSize === "number") applyTabSize(kept.tabSize);
  useSettingsStore.setState(kept as Partial<Settings>);
}

/** Replaces this computer's data of the section with a backup's payload. */
export async function applySection(section: Section, payload: string): Promise<void> {
  if (section === "notification_reads") {
    safeLocalStorage.setItem(MARKS_KEY, payload);
    return;
  }
  const data = parseObject(payload);
  if (!data) return;
  if (section === "settings") applySettings(data);
  else if (section === "profiles") await applyProfiles(data);
  else if (section === "workspace") {
    const recent = useRecentReposStore.getState();
    if (Array.isArray(data.recentRepos)) recent.setRecentRepos(data.recentRepos as never);
    if (Array.isArray(data.favorites)) recent.setFavorites(data.favorites as never);
  } else if (section === "ssh_vault") await applySshVault(data);
  else if (section === "credentials") await applyCredentials(data);
}
