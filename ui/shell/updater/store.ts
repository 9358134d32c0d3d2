// The update store: the state of the last check and of a running install, and the update notices
// that the notification centre lists. Also plugs the updater into the boot.
import { useEffect } from "react";
import { create } from "zustand";
import { bootHooks, isDirectDistribution, loadDistribution, type UpdateCheckResult } from "../boot";
import { updateNotices } from "../notifications/announcements";
import {
  checkForUpdate,
  downloadAndInstallUpdate,
  loadNotices,
  mergeNotices,
  noticeDate,
  saveNotices,
  updateKind,
  type CheckResult,
  type DownloadProgress,
  type HostUpdate,
  type UpdateNotice,
} from "./updater";

export type UpdatePhase = "idle" | "checking" | "available" | "uptodate" | "downloading" | "installing" | "error";

type UpdateState = {
  phase: UpdatePhase;
  currentVersion: string;
  remoteVersion: string;
  releaseNotes: string;
  mandatory: boolean;
  errorMessage: string;
  progress: DownloadProgress;
  pendingUpdate: HostUpdate | null;
  notices: UpdateNotice[];
  lastCheckedAt: number | null;
  check: () => Promise<void>;
  applyCheckResult: (result: CheckResult) => void;
  downloadAndInstall: () => Promise<void>;
  setNoticeRead: (version: string, read: boolean) => void;
  markAllNoticesRead: () => void;
  deleteNotices: (versions: string[]) => void;
};

const noProgress = (): DownloadProgress => ({ percent: 0, transferred: 0, total: 0 });
const busy = (phase: UpdatePhase) => phase === "checking" || phase === "downloading" || phase === "installing";

export const useUpdateStore = create<UpdateState>()((set, get) => {
  const setNotices = (notices: UpdateNotice[]) => {
    saveNotices(notices);
    set({ notices });
  };
  return {
    phase: "idle",
    currentVersion: "",
    remoteVersion: "",
    releaseNotes: "",
    mandatory: false,
    errorMessage: "",
    progress: noProgress(),
    pendingUpdate: null,
    notices: loadNotices(),
    lastCheckedAt: null,

    check: async () => {
      if (busy(get().phase)) return;
      set({ phase: "checking", errorMessage: "" });
      get().applyCheckResult(await checkForUpdate());
    },

    applyCheckResult: (result) => {
      set({ currentVersion: result.currentVersion, lastCheckedAt: Date.now() });
      const fresh =
        result.status === "available"
          ? { version: result.update.version, date: noticeDate(result.update.date) }
          : undefined;
      setNotices(mergeNotices(get().notices, result.currentVersion, fresh));
      switch (result.status) {
        case "available":
          set({
            phase: "available",
            remoteVersion: result.update.version,
            releaseNotes: result.releaseNotes,
            mandatory: result.mandatory,
            pendingUpdate: result.update,
            progress: noProgress(),
            errorMessage: "",
          });
          break;
        case "up-to-date":
          set({
            phase: "uptodate",
            remoteVersion: "",
            releaseNotes: result.releaseNotes,
            mandatory: false,
            pendingUpdate: null,
            progress: noProgress(),
            errorMessage: "",
          });
          break;
        case "unavailable":
          set({
            phase: "idle",
            remoteVersion: "",
            releaseNotes: "",
            mandatory: false,
            pendingUpdate: null,
            progress: noProgress(),
            errorMessage: result.message,
          });
          break;
        case "error":
          set({ phase: "error", errorMessage: result.message, pendingUpdate: null });
          break;
      }
    },

    downloadAndInstall: async () => {
      const { pendingUpdate, phase } = get();
      if (!pendingUpdate || phase === "downloading" || phase === "installing") return;
      set({ phase: "downloading", errorMessage: "", progress: noProgress() });
      try {
        await downloadAndInstallUpdate(pendingUpdate, (progress) =>
          set({ progress, phase: progress.percent >= 100 ? "installing" : "downloading" }),
        );
      } catch (err) {
        // The pending update stays, so the notification centre can offer another attempt.
        set({ phase: "error", errorMessage: err instanceof Error ? err.message : String(err) });
      }
    },

    setNoticeRead: (version, read) =>
      setNotices(get().notices.map((n) => (n.version === version ? { ...n, read } : n))),
    markAllNoticesRead: () =>
      setNotices(get().notices.map((n) => (!n.deleted && !n.read ? { ...n, read: true } : n))),
    deleteNotices: (versions) =>
      setNotices(get().notices.map((n) => (versions.includes(n.version) ? { ...n, deleted: true } : n))),
  };
});

export const CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 1_800_000;

/** The periodic check: 5 s after mount, then every 30 minutes; only for self-updating copies. */
export function useUpdateTimer(): void {
  useEffect(() => {
    // The shell mounts this before the boot has asked how the copy is installed; wait for it.
    let stopped = false;
    let first: ReturnType<typeof setTimeout> | undefined;
    let every: ReturnType<typeof setInterval> | undefined;
    void loadDistribution().then(() => {
      if (stopped || !isDirectDistribution()) return;
      const check = () => void useUpdateStore.getState().check();
      first = setTimeout(check, CHECK_DELAY_MS);
      every = setInterval(check, CHECK_INTERVAL_MS);
    });
    return () => {
      stopped = true;
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);
}

/** Mount point for the periodic check. */
export function UpdateTimer(): null {
  useUpdateTimer();
  return null;
}

// ---- the boot's update step and the notification centre ----

let bootCheck: CheckResult | null = null;

export function toBootResult(result: CheckResult): UpdateCheckResult {
  const kind = updateKind(result);
  if (kind !== "none" && result.status === "available") return { kind, version: result.update.version };
  if (result.status === "unavailable") return { kind: "unavailable" };
  if (result.status === "error") return { kind: "error" };
  return { kind: "none" };
}

bootHooks.checkForUpdate = async () => {
  bootCheck = await checkForUpdate();
  return toBootResult(bootCheck);
};
bootHooks.downloadAndInstallUpdate = async (onProgress) => {
  if (bootCheck?.status !== "available") throw new Error("no update to install");
  await downloadAndInstallUpdate(bootCheck.update, onProgress);
};
bootHooks.applyCheckResult = () => {
  if (bootCheck) useUpdateStore.getState().applyCheckResult(bootCheck);
};

updateNotices.source = {
  useNotices: () => useUpdateStore((s) => s.notices),
  setRead: (version, read) => useUpdateStore.getState().setNoticeRead(version, read),
  remove: (versions) => useUpdateStore.getState().deleteNotices(versions),
};
