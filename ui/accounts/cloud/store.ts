// The cloud account: its modes (none, guest, signed in), the vault's passphrase held in memory, the
// sync state, and the flows that move between them. The engine's work lives in sync.ts.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { getLocale, t } from "../../i18n";
import { invokeCommand } from "../../shell/commands";
import { persistStorage } from "../../shell/persist";
import { CloudError, LINKS_COLLECTION, type CloudUser } from "./backend";
import { sitePage } from "./config";
import { cloudBackend, isCloudConfigured } from "./index";
import { applySection, type Section } from "./sections";
import {
  backupAll,
  buildAllSections,
  listBackupDevices,
  planSync,
  pullSections,
  rekeyVaultSections,
  requireBackend,
  restoreFromDevice,
  snapshotOf,
  thisDevice,
  tombstoneVaultSections,
  writeSection,
  type DeviceRecord,
  type SnapshotMap,
  type SyncConflict,
} from "./sync";
import { replaceVerifier, storeVerifier, VaultDecryptError, verifyPassphrase } from "./vault";

export type AccountMode = "none" | "guest" | "authenticated";
export type SyncStatus = "idle" | "syncing" | "conflicts" | "error";
export type StoredUser = Pick<CloudUser, "id" | "email" | "name" | "passwordUpdate"> & { emailVerified?: boolean };
export type BiometricResult = "unlocked" | "unavailable" | "offline" | "stale" | "canceled" | "failed";

export const ACCOUNT_KEY = "dovrelan-account";
const MIN_PASSPHRASE = 8;

type Persisted = {
  mode: AccountMode;
  user: StoredUser | null;
  wizardComplete: boolean;
  sectionMeta: SnapshotMap;
  lastSynced: SnapshotMap;
  vaultRekeyPendingFor: string | null;
  biometricUnlock: boolean;
};

export type AccountState = Persisted & {
  syncStatus: SyncStatus;
  syncError: string | null;
  conflicts: SyncConflict[];
  backupDevices: DeviceRecord[];
  vaultUnlocked: boolean;
  sessionPassphrase: string | null;
  sessionEnded: boolean;
  biometricSupported: boolean;
  rekeyFromPassphrase: string | null;
};

const initial: AccountState = {
  mode: "none",
  user: null,
  wizardComplete: false,
  sectionMeta: {},
  lastSynced: {},
  vaultRekeyPendingFor: null,
  biometricUnlock: false,
  syncStatus: "idle",
  syncError: null,
  conflicts: [],
  backupDevices: [],
  vaultUnlocked: false,
  sessionPassphrase: null,
  sessionEnded: false,
  biometricSupported: false,
  rekeyFromPassphrase: null,
};

export const useAccountStore = create<AccountState>()(
  persist(() => ({ ...initial }), {
    name: ACCOUNT_KEY,
    version: 0,
    storage: createJSONStorage(() => persistStorage),
    skipHydration: true,
    partialize: (s): Persisted => ({
      mode: s.mode,
      user: s.user ? { id: s.user.id, email: s.user.email, name: s.user.name, passwordUpdate: s.user.passwordUpdate } : null,
      wizardComplete: s.wizardComplete,
      sectionMeta: s.sectionMeta,
      lastSynced: s.lastSynced,
      vaultRekeyPendingFor: s.vaultRekeyPendingFor,
      biometricUnlock: s.biometricUnlock,
    }),
  }),
);

const get = () => useAccountStore.getState();
function set(patch: Partial<AccountState>): void {
  useAccountStore.setState(patch);
}
const messageOf = (error: unknown): string => (error instanceof Error ? error.message : typeof error === "string" ? error : "");
const isCode = (error: unknown, code: number) => error instanceof CloudError && error.code === code;

/** Test hook: a fresh store. */
export function resetAccountStoreForTests(): void {
  useAccountStore.setState({ ...initial }, false);
}

// ---- service operations ----

export type Probe = { status: "user"; user: CloudUser } | { status: "signed-out" } | { status: "unreachable" };

export async function probeSession(): Promise<Probe> {
  const backend = cloudBackend();
  if (!backend) return { status: "unreachable" };
  try {
    return { status: "user", user: await backend.getUser() };
  } catch (error) {
    return isCode(error, 401) ? { status: "signed-out" } : { status: "unreachable" };
  }
}

export async function ensureGuestUser(): Promise<CloudUser | null> {
  const backend = cloudBackend();
  if (!backend) return null;
  try {
    return await backend.getUser();
  } catch {
    try {
      await backend.createAnonymousSession();
      return await backend.getUser();
    } catch {
      return null;
    }
  }
}

export async function signInWithPassword(email: string, password: string): Promise<CloudUser> {
  const backend = requireBackend();
  await backend.deleteSession().catch(() => undefined);
  await backend.createPasswordSession(email.trim(), password);
  return backend.getUser();
}

/** True when a conversion failed because the address belongs to another account. */
export const isEmailTaken = (error: unknown): boolean =>
  error instanceof CloudError && (error.code === 409 || error.type === "general_bad_request");

export const convertGuestAccount = (email: string, password: string): Promise<CloudUser> =>
  requireBackend().setEmailAndPassword(email.trim(), password);

export async function signOutSession(): Promise<void> {
  await cloudBackend()?.deleteSession().catch(() => undefined);
}

export async function sendVerificationEmail(): Promise<void> {
  await requireBackend().requestVerification(sitePage("verify"), getLocale());
}

export async function recordGuestMerge(guestId: string, accountId: string): Promise<void> {
  const doc = { anonUserId: guestId, accountUserId: accountId, status: "merged", mergedAt: new Date().toISOString() };
  await requireBackend().createDocument(LINKS_COLLECTION, doc, accountId);
}

export async function retireGuestLinks(guestId: string): Promise<number> {
  const backend = requireBackend();
  const links = await backend.listDocuments(LINKS_COLLECTION, { equal: { anonUserId: guestId }, limit: 100 });
  let count = 0;
  for (const link of links) {
    if (link.status === "soft_deleted") continue;
    await backend.updateDocument(LINKS_COLLECTION, link.$id, { status: "soft_deleted", mergedAt: new Date().toISOString() });
    count += 1;
  }
  return count;
}

// ---- session and error handling ----

const storedUser = (user: CloudUser): StoredUser => ({ ...user });

async function endSession(message: string): Promise<void> {
  await signOutSession();
  set({
    mode: "none",
    user: null,
    vaultUnlocked: false,
    sessionPassphrase: null,
    conflicts: [],
    syncStatus: "idle",
    syncError: message,
    backupDevices: [],
    sessionEnded: true,
  });
}

/** Before each run when signed in; false when the session turned out to be over. */
async function checkSession(): Promise<boolean> {
  const { mode, user } = get();
  if (mode !== "authenticated" || !user) return true;
  const probe = await probeSession();
  if (probe.status === "signed-out") {
    await endSession(t("account.store.sessionEnded"));
    return false;
  }
  if (probe.status === "user") {
    if (user.passwordUpdate && probe.user.passwordUpdate && user.passwordUpdate !== probe.user.passwordUpdate) {
      await endSession(t("account.store.passwordChanged"));
      return false;
    }
    set({ user: storedUser(probe.user) });
  }
  return true;
}

async function handleSyncError(error: unknown, fallback: string): Promise<void> {
  if (isCode(error, 401) && get().mode === "authenticated") return endSession(t("account.store.sessionEnded"));
  if (error instanceof VaultDecryptError) return set({ syncStatus: "error", syncError: t("account.store.vaultKeyMismatch") });
  set({ syncStatus: "error", syncError: messageOf(error) || fallback });
}

const mergeSnapshots = (written: SnapshotMap) =>
  set({ sectionMeta: { ...get().sectionMeta, ...written }, lastSynced: { ...get().lastSynced, ...written } });

// ---- vault re-encryption ----

/** Re-seals the cloud vault for the current passphrase when one is pending for this user. */
async function runPendingRekey(): Promise<void> {
  const { user, sessionPassphrase, vaultRekeyPendingFor, rekeyFromPassphrase } = get();
  if (!user || !sessionPassphrase || vaultRekeyPendingFor !== user.id) return;
  await rekeyVaultSections(user.id, rekeyFromPassphrase, sessionPassphrase);
  const written = await backupAll(user.id, sessionPassphrase, get().sectionMeta);
  set({ vaultRekeyPendingFor: null, rekeyFromPassphrase: null });
  mergeSnapshots(written);
}

async function becomeAuthenticatedWithRekey(user: CloudUser, password: string, oldPassphrase: string): Promise<boolean> {
  set({
    mode: "authenticated",
    user: storedUser(user),
    wizardComplete: true,
    sessionPassphrase: password,
    vaultUnlocked: true,
    vaultRekeyPendingFor: user.id,
    rekeyFromPassphrase: oldPassphrase,
    syncStatus: "syncing",
    syncError: null,
    sessionEnded: false,
  });
  try {
    await runPendingRekey();
    set({ syncStatus: "idle" });
    await refreshBackupDevices();
    return true;
  } catch (error) {
    await handleSyncError(error, t("account.store.backupFailed"));
    return false;
  }
}

// ---- account flows ----

export async function completeGuestWizard(passphrase: string, confirmation: string): Promise<void> {
  if (passphrase.length < MIN_PASSPHRASE) throw new Error(t("account.store.passphraseTooShort"));
  if (passphrase !== confirmation) throw new Error(t("account.store.passphraseMismatch"));
  await storeVerifier(passphrase);
  const user = await ensureGuestUser();
  set({ mode: "guest", user: user ? storedUser(user) : null, wizardComplete: true, sessionPassphrase: passphrase, vaultUnlocked: true, sessionEnded: false });
  if (user && isCloudConfigured()) await pullAndDetectConflicts();
}

export async function login(email: string, password: string): Promise<void> {
  const before = get();
  const guest = before.mode === "guest" && before.user ? before.user : null;
  if (guest && (!before.vaultUnlocked || !before.sessionPassphrase)) throw new Error(t("account.connect.vaultLocked"));
  let user: CloudUser;
  try {
    user = await signInWithPassword(email, password);
  } catch (error) {
    if (guest) {
      // The sign-in ended the anonymous session: the guest carries on with a fresh one.
      const fresh = await ensureGuestUser();
      set({ user: fresh ? storedUser(fresh) : null });
    }
    throw error;
  }
  const guestPassphrase = before.sessionPassphrase;
  if (guest && guest.id === user.id && guestPassphrase) {
    await becomeAuthenticatedWithRekey(user, password, guestPassphrase);
    return;
  }
  const base = { mode: "authenticated" as const, user: storedUser(user), wizardComplete: true, sessionPassphrase: password, vaultUnlocked: true, syncError: null, sessionEnded: false };
  if (guest && guestPassphrase) {
    set({ ...base, syncStatus: "syncing" });
    try {
      await recordGuestMerge(guest.id, user.id);
      const written = await backupAll(user.id, password, get().sectionMeta);
      await retireGuestLinks(guest.id);
      set({ syncStatus: "idle" });
      mergeSnapshots(written);
      await refreshBackupDevices();
    } catch (error) {
      set({ syncStatus: "error", syncError: messageOf(error) || t("account.store.guestMergeFailed") });
      throw error;
    }
    return;
  }
  set(base);
  await pullAndDetectConflicts();
}

export async function createAccount(email: string, password: string, confirmation: string): Promise<{ backedUp: boolean; verificationSent: boolean }> {
  if (password.length < MIN_PASSPHRASE) throw new Error(t("account.connect.passwordShort"));
  if (password !== confirmation) throw new Error(t("account.connect.passwordMismatch"));
  const { mode, vaultUnlocked, sessionPassphrase } = get();
  if (mode !== "guest") throw new Error(t("account.store.continueAsGuestFirst"));
  if (!vaultUnlocked || !sessionPassphrase) throw new Error(t("account.connect.vaultLocked"));
  const guest = await ensureGuestUser();
  if (!guest) throw new Error(t("account.store.syncUnreachable"));
  let user: CloudUser;
  try {
    user = await convertGuestAccount(email, password);
  } catch (error) {
    if (isEmailTaken(error)) throw new CloudError(t("account.connect.emailInUse"), 409, "user_already_exists");
    throw error;
  }
  const backedUp = await becomeAuthenticatedWithRekey(user, password, sessionPassphrase);
  let verificationSent = true;
  try {
    await sendVerificationEmail();
  } catch {
    verificationSent = false;
  }
  return { backedUp, verificationSent };
}

export async function logout(): Promise<void> {
  await signOutSession();
  set({ mode: "none", user: null, vaultUnlocked: false, sessionPassphrase: null, conflicts: [], syncStatus: "idle", syncError: null, backupDevices: [], sessionEnded: false });
}

// ---- vault ----

export async function unlockVault(passphrase: string): Promise<boolean> {
  const { mode, user } = get();
  if (mode === "guest") {
    if (!(await verifyPassphrase(passphrase))) return false;
    set({ vaultUnlocked: true, sessionPassphrase: passphrase });
    return true;
  }
  if (mode !== "authenticated") return false;
  if (!user?.email) {
    await endSession(t("account.store.sessionEnded"));
    return false;
  }
  try {
    const fresh = await signInWithPassword(user.email, passphrase);
    set({ user: storedUser(fresh), vaultUnlocked: true, sessionPassphrase: passphrase, syncError: null, sessionEnded: false });
    return true;
  } catch (error) {
    if (isCode(error, 401)) await endSession(messageOf(error) || t("account.store.sessionEnded"));
    else set({ syncError: messageOf(error) || t("account.store.syncFailed") });
    return false;
  }
}

/**
 * Changes a guest's passphrase. The cloud vault is re-sealed for the new one at once, and at the
 * start of each later sync until that succeeds, so the next sync can still open it.
 */
export async function changeVaultPassphrase(oldPassphrase: string, newPassphrase: string): Promise<boolean> {
  const { mode, user } = get();
  if (mode !== "guest") return false;
  if (!(await replaceVerifier(oldPassphrase, newPassphrase))) return false;
  set({ sessionPassphrase: newPassphrase, vaultUnlocked: true });
  if (user && isCloudConfigured()) {
    set({ vaultRekeyPendingFor: user.id, rekeyFromPassphrase: oldPassphrase });
    try {
      await runPendingRekey();
    } catch {
      // Stays pending; the next sync run tries again.
    }
  }
  return true;
}

export async function detectBiometricSupport(): Promise<void> {
  const supported = await invokeCommand<boolean>("biometric_available").catch(() => false);
  set({ biometricSupported: supported === true });
}

export async function setBiometricUnlock(on: boolean): Promise<void> {
  if (!on) {
    await invokeCommand("biometric_delete");
    set({ biometricUnlock: false });
    return;
  }
  const { biometricSupported, vaultUnlocked, sessionPassphrase } = get();
  if (!biometricSupported) throw new Error(t("account.store.touchIdUnavailable"));
  if (!vaultUnlocked || !sessionPassphrase) throw new Error(t("account.store.unlockFirst"));
  await invokeCommand("biometric_store", { secret: sessionPassphrase });
  set({ biometricUnlock: true });
}

export async function unlockWithBiometrics(): Promise<BiometricResult> {
  const { biometricUnlock, mode, user } = get();
  if (!biometricUnlock || mode === "none") return "unavailable";
  const disable = async () => {
    await invokeCommand("biometric_delete").catch(() => undefined);
    set({ biometricUnlock: false });
  };
  if (mode === "authenticated") {
    const probe = await probeSession();
    if (probe.status === "unreachable") return "offline";
    if (probe.status === "user" && user?.passwordUpdate && probe.user.passwordUpdate && probe.user.passwordUpdate !== user.passwordUpdate) {
      await disable();
      return "stale";
    }
  }
  let loaded: unknown;
  try {
    loaded = await invokeCommand("biometric_load", { reason: t("account.biometric.reason") });
  } catch (error) {
    return messageOf(error).includes("biometric_canceled") ? "canceled" : "failed";
  }
  if (typeof loaded !== "string" || !loaded) {
    set({ biometricUnlock: false });
    return "unavailable";
  }
  if (await unlockVault(loaded)) return "unlocked";
  if (mode === "guest") {
    await disable();
    return "stale";
  }
  return "failed";
}

// ---- sync ----

export async function pullAndDetectConflicts(): Promise<void> {
  if (!(await checkSession())) return;
  const { user, vaultUnlocked, sessionPassphrase } = get();
  if (!user) return;
  if (!vaultUnlocked || !sessionPassphrase) return set({ syncStatus: "error", syncError: t("account.store.unlockToSync") });
  set({ syncStatus: "syncing" });
  try {
    await runPendingRekey();
    const device = await thisDevice();
    const cloud = await pullSections(user.id, sessionPassphrase, device.deviceId);
    const local = await buildAllSections(get().sectionMeta);
    const localSnaps: SnapshotMap = {};
    const cloudSnaps: SnapshotMap = {};
    for (const [section, built] of Object.entries(local)) localSnaps[section as Section] = built.snapshot;
    for (const [section, doc] of Object.entries(cloud)) if (doc) cloudSnaps[section as Section] = snapshotOf(doc);
    const plan = planSync(localSnaps, cloudSnaps, get().lastSynced);
    if (plan.conflicts.length) return set({ conflicts: plan.conflicts, syncStatus: "conflicts" });
    const recorded: SnapshotMap = {};
    for (const { section, action } of plan.steps) {
      const doc = cloud[section];
      if (action === "apply-cloud" && doc) {
        await applySection(section, doc.payload);
        recorded[section] = snapshotOf(doc);
      } else if (action === "push-local") {
        const revision = Math.max(localSnaps[section]?.revision ?? 0, doc?.revision ?? 0) + 1;
        const written = await writeSection(user.id, section, device.deviceId, local[section].payload, revision, sessionPassphrase);
        recorded[section] = written;
        set({ sectionMeta: { ...get().sectionMeta, [section]: written } });
      }
    }
    // What this run wrote or applied is the newest state of a section, so it is laid last: a pushed
    // section must not keep the cloud's older revision, or the next local change looks like a conflict.
    set({ conflicts: [], syncStatus: "idle", lastSynced: { ...get().lastSynced, ...cloudSnaps, ...recorded } });
    await refreshBackupDevices();
  } catch (error) {
    await handleSyncError(error, t("account.store.syncFailed"));
  }
}

export async function resolveConflicts(choices: Partial<Record<Section, "local" | "cloud">>): Promise<void> {
  const { user, vaultUnlocked, sessionPassphrase, conflicts } = get();
  if (!user || !vaultUnlocked || !sessionPassphrase || !conflicts.length) return;
  if (conflicts.some((c) => !choices[c.section])) throw new Error(t("account.store.chooseEverySection"));
  set({ syncStatus: "syncing" });
  try {
    const device = await thisDevice();
    const cloud = await pullSections(user.id, sessionPassphrase, device.deviceId);
    const local = await buildAllSections(get().sectionMeta);
    for (const { section } of conflicts) {
      const doc = cloud[section];
      if (choices[section] === "local") {
        const revision = Math.max(local[section].snapshot.revision, doc?.revision ?? 0) + 1;
        await writeSection(user.id, section, device.deviceId, local[section].payload, revision, sessionPassphrase);
        set({ sectionMeta: { ...get().sectionMeta, [section]: { ...local[section].snapshot, revision } } });
      } else if (doc) {
        await applySection(section, doc.payload);
        set({ sectionMeta: { ...get().sectionMeta, [section]: snapshotOf(doc) } });
      }
    }
    const rebuilt = await buildAllSections(get().sectionMeta);
    const snaps: SnapshotMap = {};
    for (const [section, built] of Object.entries(rebuilt)) snaps[section as Section] = built.snapshot;
    set({ conflicts: [], syncStatus: "idle" });
    mergeSnapshots(snaps);
  } catch (error) {
    await handleSyncError(error, t("account.store.resolveFailed"));
    throw error;
  }
}

export async function syncNow(): Promise<void> {
  await pullAndDetectConflicts();
  const { syncStatus, user, sessionPassphrase } = get();
  if (syncStatus !== "idle" || !user || !sessionPassphrase) return;
  set({ syncStatus: "syncing" });
  try {
    const written = await backupAll(user.id, sessionPassphrase, get().sectionMeta);
    mergeSnapshots(written);
    set({ syncStatus: "idle" });
    await refreshBackupDevices();
  } catch (error) {
    await handleSyncError(error, t("account.store.syncFailed"));
  }
}

export async function refreshBackupDevices(): Promise<DeviceRecord[]> {
  const { user } = get();
  if (!user || !cloudBackend()) {
    set({ backupDevices: [] });
    return [];
  }
  try {
    const devices = await listBackupDevices(user.id);
    set({ backupDevices: devices });
    return devices;
  } catch {
    return get().backupDevices;
  }
}

export async function restoreBackupFromDevice(deviceId: string): Promise<void> {
  const { user, vaultUnlocked, sessionPassphrase } = get();
  if (!user || !vaultUnlocked || !sessionPassphrase) throw new Error(t("account.store.unlockToRestore"));
  set({ syncStatus: "syncing" });
  try {
    const applied = await restoreFromDevice(user.id, deviceId, sessionPassphrase);
    if (!applied) throw new Error(t("account.store.noBackupSections"));
    set({ syncStatus: "idle" });
  } catch (error) {
    set({ syncStatus: "error", syncError: messageOf(error) || t("account.restoreFailed") });
    throw error;
  }
}

export async function resetVault(): Promise<void> {
  const { user } = get();
  if (!user) return;
  await tombstoneVaultSections(user.id);
  set({ vaultUnlocked: false, sessionPassphrase: null });
}

export function clearConflicts(): void {
  set({ conflicts: [], syncStatus: "idle" });
}

// ---- start-up ----

export async function startAccount(): Promise<void> {
  await useAccountStore.persist.rehydrate();
  if (!isCloudConfigured()) return;
  const probe = await probeSession();
  const stored = get();
  if (probe.status === "signed-out" && stored.mode === "authenticated") {
    set({ mode: "none", user: null, vaultUnlocked: false, sessionEnded: true, syncError: t("account.store.sessionEnded") });
    return;
  }
  if (probe.status === "user") {
    const passwordUpdate = stored.user?.passwordUpdate ?? probe.user.passwordUpdate;
    set({ user: { ...storedUser(probe.user), passwordUpdate }, mode: stored.mode === "none" ? "guest" : stored.mode });
  }
  await detectBiometricSupport();
  const now = get();
  if (now.biometricSupported && now.biometricUnlock && !now.vaultUnlocked && now.mode !== "none") await unlockWithBiometrics();
}
