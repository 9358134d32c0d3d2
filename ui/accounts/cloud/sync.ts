// The backup and sync engine: per-device section documents in the cloud, the device catalog,
// reading this device's copy, planning a sync, writing, restoring and re-keying the vault.
import { t } from "../../i18n";
import { platform as osPlatform } from "../../host/os";
import { persistGet, persistSet } from "../../shell/persist";
import { SYNC_COLLECTION, type CloudBackend, type CloudDocument } from "./backend";
import { cloudBackend } from "./index";
import { applySection, collectSection, isVaultSection, SECTIONS, VAULT_SECTIONS, type Section } from "./sections";
import { decryptVault, encryptVault, parseEnvelope, serializeEnvelope } from "./vault";

export type Snapshot = { revision: number; updatedAt: string; checksum: string };
export type SnapshotMap = Partial<Record<Section, Snapshot>>;
export type DeviceRecord = { deviceId: string; label: string; platform: string; createdAt: string; lastBackupAt?: string };
export type CloudSection = {
  docId: string;
  section: Section;
  key: string;
  revision: number;
  updatedAt: string;
  checksum: string;
  payload: string;
};
export type SyncConflict = { section: Section; localRevision: number; cloudRevision: number; localUpdatedAt: string; cloudUpdatedAt: string };
export type PlanStep = { section: Section; action: "push-local" | "apply-cloud" };
export type Plan = { steps: PlanStep[]; conflicts: SyncConflict[] };
export type LocalSection = { payload: string; snapshot: Snapshot };

export const DEVICE_KEY = "dovrelan-sync-device-v1";
export const CATALOG_KEY = "devices";
export const PAYLOAD_LIMIT = 65_535;
const PAGE = 100;

export function requireBackend(): CloudBackend {
  const backend = cloudBackend();
  if (!backend) throw new Error(t("account.sync.notConfigured"));
  return backend;
}

export async function checksum(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
  let binary = "";
  for (const byte of digest) binary += String.fromCharCode(byte);
  return btoa(binary);
}

// ---- this device ----

function validDevice(value: unknown): DeviceRecord | null {
  const d = value as Record<string, unknown> | null;
  if (!d || typeof d !== "object") return null;
  if (typeof d.deviceId !== "string" || !d.deviceId.trim()) return null;
  if (typeof d.label !== "string" || typeof d.platform !== "string" || typeof d.createdAt !== "string") return null;
  return {
    deviceId: d.deviceId.trim(),
    label: d.label.trim() || t("utils.device.fallback"),
    platform: d.platform,
    createdAt: d.createdAt,
    ...(typeof d.lastBackupAt === "string" ? { lastBackupAt: d.lastBackupAt } : {}),
  };
}

function newDeviceId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    const random = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => (b % 36).toString(36)).join("");
    return `dev-${Date.now().toString(36)}-${random}`;
  }
}

const labelFor = (platform: string): string =>
  platform === "macos" || platform === "darwin" ? "Mac" : platform === "windows" ? "Windows PC" : platform === "linux" ? "Linux" : "This device";

async function storeDevice(device: DeviceRecord): Promise<void> {
  await persistSet(DEVICE_KEY, JSON.stringify(device));
}

export async function thisDevice(): Promise<DeviceRecord> {
  try {
    const stored = validDevice(JSON.parse((await persistGet(DEVICE_KEY)) ?? "null"));
    if (stored) return stored;
  } catch {
    // An unreadable record is made anew.
  }
  const platform = await osPlatform().catch(() => "unknown");
  const device = { deviceId: newDeviceId(), label: labelFor(platform), platform: platform || "unknown", createdAt: new Date().toISOString() };
  await storeDevice(device);
  return device;
}

export async function renameThisDevice(label: string): Promise<DeviceRecord> {
  const device = await thisDevice();
  const next = label.trim() ? { ...device, label: label.trim() } : device;
  await storeDevice(next);
  return next;
}

export async function markBackupTime(time: string): Promise<void> {
  await storeDevice({ ...(await thisDevice()), lastBackupAt: time });
}

// ---- keys ----

export function sectionKey(section: Section, deviceId: string): string {
  if (!deviceId.trim()) throw new Error("deviceId required");
  if (deviceId.includes("@")) throw new Error("deviceId must not contain @");
  return `${section}@${deviceId}`;
}

export type ParsedKey =
  | { kind: "catalog" }
  | { kind: "legacy"; section: Section }
  | { kind: "device"; section: Section; deviceId: string }
  | { kind: "unknown" };

const isSection = (name: string): name is Section => (SECTIONS as readonly string[]).includes(name);

export function parseSectionKey(key: string): ParsedKey {
  if (key === CATALOG_KEY) return { kind: "catalog" };
  const at = key.indexOf("@");
  if (at < 0) return isSection(key) ? { kind: "legacy", section: key } : { kind: "unknown" };
  const section = key.slice(0, at);
  const deviceId = key.slice(at + 1);
  return isSection(section) && deviceId ? { kind: "device", section, deviceId } : { kind: "unknown" };
}

// ---- building this computer's sections ----

export async function buildSection(section: Section, revision: number, updatedAt: string): Promise<LocalSection> {
  const payload = await collectSection(section);
  return { payload, snapshot: { revision, updatedAt, checksum: await checksum(payload) } };
}

export async function buildAllSections(meta: SnapshotMap): Promise<Record<Section, LocalSection>> {
  const built = {} as Record<Section, LocalSection>;
  for (const section of SECTIONS) {
    built[section] = await buildSection(section, meta[section]?.revision ?? 1, meta[section]?.updatedAt ?? new Date().toISOString());
  }
  return built;
}

// ---- reading the cloud ----

export async function listSectionDocs(userId: string): Promise<CloudDocument[]> {
  const backend = requireBackend();
  const all: CloudDocument[] = [];
  let cursor: string | undefined;
  for (;;) {
    const page = await backend.listDocuments(SYNC_COLLECTION, { equal: { userId }, limit: PAGE, cursorAfter: cursor });
    all.push(...page);
    if (page.length < PAGE) return all;
    cursor = page[page.length - 1].$id;
  }
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** This device's copy in the cloud, per section; legacy documents stand in where it has none. */
export async function pullSections(userId: string, passphrase: string | null, deviceId: string): Promise<Partial<Record<Section, CloudSection>>> {
  const best = new Map<Section, { doc: CloudDocument; priority: number }>();
  for (const doc of await listSectionDocs(userId)) {
    if (doc.deleted === true) continue;
    const key = parseSectionKey(str(doc.section));
    let priority = 0;
    if (key.kind === "device" && key.deviceId === deviceId) priority = 2;
    else if (key.kind === "legacy") priority = 1;
    if (!priority || key.kind === "catalog" || key.kind === "unknown") continue;
    const held = best.get(key.section);
    if (!held || priority > held.priority) best.set(key.section, { doc, priority });
  }
  const result: Partial<Record<Section, CloudSection>> = {};
  for (const section of SECTIONS) {
    const doc = best.get(section)?.doc;
    if (!doc) continue;
    let payload = str(doc.payload);
    let sum = str(doc.checksum);
    if (isVaultSection(section)) {
      if (!passphrase) continue;
      payload = await decryptVault(parseEnvelope(payload), passphrase);
      sum = await checksum(payload);
    }
    result[section] = { docId: doc.$id, section, key: str(doc.section), revision: num(doc.revision), updatedAt: str(doc.updatedAt), checksum: sum, payload };
  }
  return result;
}

// ---- writing ----

export async function writeSectionDoc(userId: string, key: string, stored: string, revision: number): Promise<Snapshot> {
  const backend = requireBackend();
  if (stored.length > PAYLOAD_LIMIT) {
    throw new Error(t("account.sync.backupTooLarge", { section: key.split("@")[0], size: Math.ceil(stored.length / 1024), limit: 64 }));
  }
  const sum = await checksum(stored);
  const updatedAt = new Date().toISOString();
  const fields = { revision, updatedAt, checksum: sum, payload: stored, deleted: false };
  const [existing] = await backend.listDocuments(SYNC_COLLECTION, { equal: { userId, section: key }, limit: 1 });
  if (existing) await backend.updateDocument(SYNC_COLLECTION, existing.$id, fields);
  else await backend.createDocument(SYNC_COLLECTION, { userId, section: key, ...fields }, userId);
  return { revision, updatedAt, checksum: sum };
}

/** Writes a section under this device's key, sealed when it belongs to the vault; the snapshot carries the plain checksum. */
export async function writeSection(userId: string, section: Section, deviceId: string, payload: string, revision: number, passphrase: string): Promise<Snapshot> {
  const stored = isVaultSection(section) ? serializeEnvelope(await encryptVault(payload, passphrase)) : payload;
  const written = await writeSectionDoc(userId, sectionKey(section, deviceId), stored, revision);
  return { ...written, checksum: await checksum(payload) };
}

// ---- planning ----

export function planSync(local: SnapshotMap, cloud: SnapshotMap, synced: SnapshotMap): Plan {
  const steps: PlanStep[] = [];
  const conflicts: SyncConflict[] = [];
  const changed = (side: Snapshot | undefined, base: Snapshot | undefined) =>
    !!side && (!base || side.revision !== base.revision || side.checksum !== base.checksum);
  for (const section of SECTIONS) {
    const l = local[section];
    const c = cloud[section];
    if (!l && !c) continue;
    const localChanged = changed(l, synced[section]);
    const cloudChanged = changed(c, synced[section]);
    if (localChanged && !cloudChanged) steps.push({ section, action: "push-local" });
    else if (cloudChanged && !localChanged) steps.push({ section, action: "apply-cloud" });
    else if (localChanged && cloudChanged) {
      if (l && c) {
        if (l.checksum !== c.checksum) {
          conflicts.push({ section, localRevision: l.revision, cloudRevision: c.revision, localUpdatedAt: l.updatedAt, cloudUpdatedAt: c.updatedAt });
        }
      } else steps.push({ section, action: l ? "push-local" : "apply-cloud" });
    }
  }
  return { steps, conflicts };
}

export const snapshotOf = (c: CloudSection): Snapshot => ({ revision: c.revision, updatedAt: c.updatedAt, checksum: c.checksum });

// ---- backup, catalog, restore ----

export async function backupAll(userId: string, passphrase: string, meta: SnapshotMap): Promise<SnapshotMap> {
  const started = new Date().toISOString();
  const device = await thisDevice();
  const written: SnapshotMap = {};
  for (const section of SECTIONS) {
    const built = await buildSection(section, meta[section]?.revision ?? 1, meta[section]?.updatedAt ?? started);
    written[section] = await writeSection(userId, section, device.deviceId, built.payload, (meta[section]?.revision ?? 0) + 1, passphrase);
  }
  await markBackupTime(started);
  await updateDeviceCatalog(userId);
  return written;
}

function catalogDevices(doc: CloudDocument | undefined): DeviceRecord[] {
  if (!doc) return [];
  try {
    const devices = (JSON.parse(str(doc.payload)) as { devices?: unknown }).devices;
    return Array.isArray(devices) ? devices.map(validDevice).filter((d): d is DeviceRecord => d !== null) : [];
  } catch {
    return [];
  }
}

const findCatalog = (docs: CloudDocument[]) => docs.find((d) => d.section === CATALOG_KEY && d.deleted !== true);

export async function updateDeviceCatalog(userId: string): Promise<void> {
  const docs = await listSectionDocs(userId);
  const catalog = findCatalog(docs);
  const devices = catalogDevices(catalog);
  const me = await thisDevice();
  const at = devices.findIndex((d) => d.deviceId === me.deviceId);
  if (at >= 0) devices[at] = { ...devices[at], ...me };
  else devices.push(me);
  await writeSectionDoc(userId, CATALOG_KEY, JSON.stringify({ devices }), catalog ? num(catalog.revision) + 1 : 1);
}

export async function listBackupDevices(userId: string): Promise<DeviceRecord[]> {
  const docs = await listSectionDocs(userId);
  const fromCatalog = catalogDevices(findCatalog(docs));
  if (fromCatalog.length) return fromCatalog;
  const byDevice = new Map<string, DeviceRecord>();
  for (const doc of docs) {
    const key = parseSectionKey(str(doc.section));
    if (key.kind !== "device") continue;
    const time = str(doc.updatedAt) || new Date().toISOString();
    const held = byDevice.get(key.deviceId);
    if (!held) {
      byDevice.set(key.deviceId, {
        deviceId: key.deviceId,
        label: t("account.device.fallbackLabel", { id: key.deviceId.slice(0, 8) }),
        platform: "unknown",
        createdAt: time,
        lastBackupAt: time,
      });
    } else if (!held.lastBackupAt || time > held.lastBackupAt) held.lastBackupAt = time;
  }
  return [...byDevice.values()];
}

/** The other devices of a list, newest backup first. */
export function otherDevices(devices: DeviceRecord[], myId: string): DeviceRecord[] {
  const when = (d: DeviceRecord) => d.lastBackupAt ?? d.createdAt;
  return devices.filter((d) => d.deviceId !== myId).sort((a, b) => (when(a) < when(b) ? 1 : when(a) > when(b) ? -1 : 0));
}

/** Lays another device's backup over this computer; answers how many sections it applied. */
export async function restoreFromDevice(userId: string, deviceId: string, passphrase: string): Promise<number> {
  const docs = await listSectionDocs(userId);
  let applied = 0;
  for (const section of SECTIONS) {
    const key = sectionKey(section, deviceId);
    const doc = docs.find((d) => d.section === key && d.deleted !== true);
    if (!doc) continue;
    const payload = isVaultSection(section) ? await decryptVault(parseEnvelope(str(doc.payload)), passphrase) : str(doc.payload);
    await applySection(section, payload);
    applied += 1;
  }
  return applied;
}

const isVaultDoc = (doc: CloudDocument): boolean => {
  const key = parseSectionKey(str(doc.section));
  return (key.kind === "legacy" || key.kind === "device") && VAULT_SECTIONS.includes(key.section) && doc.deleted !== true;
};

export async function tombstoneVaultSections(userId: string): Promise<number> {
  const backend = requireBackend();
  let count = 0;
  for (const doc of await listSectionDocs(userId)) {
    if (!isVaultDoc(doc)) continue;
    await backend.updateDocument(SYNC_COLLECTION, doc.$id, { deleted: true, payload: "", checksum: "", revision: 0, updatedAt: new Date().toISOString() });
    count += 1;
  }
  return count;
}

/** Seals every vault document that the new passphrase does not open yet, where the old one does. */
export async function rekeyVaultSections(userId: string, oldPassphrase: string | null, newPassphrase: string): Promise<{ rekeyed: number; locked: string[] }> {
  const backend = requireBackend();
  let rekeyed = 0;
  const locked: string[] = [];
  for (const doc of await listSectionDocs(userId)) {
    if (!isVaultDoc(doc)) continue;
    let envelope;
    try {
      envelope = parseEnvelope(str(doc.payload));
      await decryptVault(envelope, newPassphrase);
      continue;
    } catch {
      // Not open with the new passphrase yet.
    }
    let plain: string | null = null;
    if (envelope && oldPassphrase) plain = await decryptVault(envelope, oldPassphrase).catch(() => null);
    if (plain === null) {
      locked.push(doc.$id);
      continue;
    }
    const sealed = serializeEnvelope(await encryptVault(plain, newPassphrase));
    await backend.updateDocument(SYNC_COLLECTION, doc.$id, { payload: sealed });
    rekeyed += 1;
  }
  return { rekeyed, locked };
}
