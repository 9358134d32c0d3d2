// Update checks and installs through the host's updater service, the version order, and the
// persisted list of update notices. Nothing here renders; the store and the settings section use it.
import { invoke } from "../../host/core";
import { getVersion } from "../../host/app";
import { listen } from "../../host/event";
import { t } from "../../i18n";
import { isDirectDistribution } from "../boot";

/** An update offered by the host's check; `rid` names it in the download and install calls. */
export type HostUpdate = {
  rid: number;
  version: string;
  date: string | null;
  body: string | null;
  currentVersion: string;
};

/** What the host's check answers: the manifest it read, and the offered update when one is newer. */
type HostCheckReply = {
  available: boolean;
  rid: number | null;
  currentVersion: string;
  version: string | null;
  date: string | null;
  body: string | null;
  rawJson: unknown;
};

export type CheckResult =
  | { status: "available"; currentVersion: string; update: HostUpdate; mandatory: boolean; releaseNotes: string }
  | { status: "up-to-date"; currentVersion: string; releaseNotes: string }
  | { status: "unavailable"; currentVersion: string; message: string }
  | { status: "error"; currentVersion: string; message: string };

export type DownloadProgress = { percent: number; transferred: number; total: number };

export type UpdateNotice = { version: string; date: string; read: boolean; deleted: boolean };

// ---- versions ----

const VERSION = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?/;

/**
 * Orders two version texts (negative, 0, positive). Texts that do not start with major.minor.patch
 * compare equal to everything; a pre-release sorts before its release.
 */
export function compareVersions(a: string, b: string): number {
  const x = VERSION.exec(a.trim());
  const y = VERSION.exec(b.trim());
  if (!x || !y) return 0;
  for (let i = 1; i <= 3; i++) {
    const d = Number(x[i]) - Number(y[i]);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  const [px, py] = [x[4], y[4]];
  if (px === undefined && py === undefined) return 0;
  if (px === undefined) return 1;
  if (py === undefined) return -1;
  return px < py ? -1 : px > py ? 1 : 0;
}

// ---- manifest ----

export type Manifest = { version: string; notes: string; mandatory: boolean };

/** The fields the interface reads of the release manifest; no `version` means no manifest. */
export function readManifest(raw: unknown): Manifest | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const m = raw as Record<string, unknown>;
  if (typeof m.version !== "string" || !m.version) return null;
  return {
    version: m.version,
    notes: typeof m.notes === "string" ? m.notes : "",
    mandatory: m.mandatory === true || m.required === true,
  };
}

// ---- check ----

/** Sorts an updater failure into "not possible here" (translated) and a real error (as is). */
export function classifyUpdaterError(message: string, currentVersion: string): CheckResult {
  const lower = message.toLowerCase();
  if (lower.includes("none of the fallback platforms"))
    return { status: "unavailable", currentVersion, message: t("utils.updater.noBuild", { version: currentVersion }) };
  if (["pubkey", "endpoint", "replace_with", "network", "404", "failed to fetch"].some((p) => lower.includes(p)))
    return { status: "unavailable", currentVersion, message: t("utils.updater.notSetUp") };
  return { status: "error", currentVersion, message };
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export async function checkForUpdate(): Promise<CheckResult> {
  const currentVersion = await getVersion().catch(() => "");
  if (!isDirectDistribution())
    return { status: "unavailable", currentVersion, message: t("utils.updater.packageManaged") };
  let reply: HostCheckReply;
  try {
    reply = await invoke<HostCheckReply>("plugin:updater|check", {});
  } catch (err) {
    return classifyUpdaterError(errorText(err), currentVersion);
  }
  // The host reads the manifest with every cache bypassed and hands it back with its answer.
  const manifest = readManifest(reply?.rawJson);
  if (!reply?.available || reply.rid === null || !reply.version)
    return { status: "up-to-date", currentVersion, releaseNotes: manifest?.notes ?? "" };
  const update: HostUpdate = {
    rid: reply.rid,
    version: reply.version,
    date: reply.date,
    body: reply.body,
    currentVersion: reply.currentVersion,
  };
  const releaseNotes = update.body?.trim() || manifest?.notes.trim() || "";
  return { status: "available", currentVersion, update, mandatory: manifest?.mandatory ?? false, releaseNotes };
}

/** "hard" for a mandatory update, "soft" for an optional one, "none" otherwise. */
export function updateKind(result: CheckResult): "hard" | "soft" | "none" {
  if (result.status !== "available") return "none";
  return result.mandatory ? "hard" : "soft";
}

// ---- download and install ----

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

/** The progress after one download event. */
export function nextProgress(p: DownloadProgress, e: DownloadEvent): DownloadProgress {
  if (e.event === "Started") return { percent: 0, transferred: 0, total: e.data.contentLength ?? 0 };
  if (e.event === "Progress") {
    const transferred = p.transferred + e.data.chunkLength;
    return { percent: p.total > 0 ? Math.min(100, (transferred * 100) / p.total) : 0, transferred, total: p.total };
  }
  return { percent: 100, transferred: p.total > 0 ? p.total : p.transferred, total: p.total };
}

let nextProgressId = 1;

/** Downloads, verifies and installs the update, then restarts the program; returns only by failing. */
export async function downloadAndInstallUpdate(
  update: HostUpdate,
  onProgress?: (p: DownloadProgress) => void,
): Promise<void> {
  const id = nextProgressId++;
  let progress: DownloadProgress = { percent: 0, transferred: 0, total: 0 };
  const unlisten = await listen<DownloadEvent & { id: number }>("updater://download", (e) => {
    if (e.payload.id !== id) return;
    progress = nextProgress(progress, e.payload);
    onProgress?.(progress);
  });
  try {
    await invoke("plugin:updater|download_and_install", { rid: update.rid, progressId: id });
  } finally {
    unlisten();
  }
  await invoke("plugin:process|restart");
}

// ---- notices ----

export const NOTICES_KEY = "dovrelan.update-notices";
export const MAX_NOTICES = 20;

const isNotice = (n: unknown): n is UpdateNotice => {
  if (!n || typeof n !== "object") return false;
  const o = n as Record<string, unknown>;
  return (
    typeof o.version === "string" &&
    typeof o.date === "string" &&
    typeof o.read === "boolean" &&
    typeof o.deleted === "boolean"
  );
};

export function loadNotices(): UpdateNotice[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(NOTICES_KEY) ?? "[]");
    return Array.isArray(parsed)
      ? parsed.filter(isNotice).map((n) => ({ version: n.version, date: n.date, read: n.read, deleted: n.deleted }))
      : [];
  } catch {
    return [];
  }
}

export function saveNotices(notices: UpdateNotice[]): void {
  try {
    localStorage.setItem(NOTICES_KEY, JSON.stringify(notices));
  } catch {
    // Storage full or unavailable: the list lives on for this page only.
  }
}

/**
 * Adds a new notice first, marks read what the running (or the newest) version has overtaken,
 * orders by version (highest first) and keeps the first 20.
 */
export function mergeNotices(
  notices: UpdateNotice[],
  runningVersion: string,
  fresh?: { version: string; date: string },
): UpdateNotice[] {
  let list = notices.slice();
  if (fresh && !list.some((n) => n.version === fresh.version))
    list = [{ version: fresh.version, date: fresh.date, read: false, deleted: false }, ...list];
  const latest = fresh?.version ?? runningVersion;
  list = list.map((n) =>
    !n.read &&
    ((runningVersion !== "" && compareVersions(n.version, runningVersion) <= 0) ||
      compareVersions(n.version, latest) < 0)
      ? { ...n, read: true }
      : n,
  );
  list.sort((a, b) => compareVersions(b.version, a.version));
  return list.slice(0, MAX_NOTICES);
}

/** The publication date as ISO 8601, or now when it is missing or unreadable. */
export function noticeDate(date: string | null | undefined, now = new Date()): string {
  const parsed = date ? new Date(date) : null;
  return parsed && !Number.isNaN(parsed.getTime()) ? parsed.toISOString() : now.toISOString();
}
