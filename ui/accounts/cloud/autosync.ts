// Automatic sync: a change to the profiles, recent repositories, hosting accounts or settings
// schedules a run 8 s later (a further change restarts the wait); a wait that ends while the
// previous run still executes tries again 2 s later.
import { usePlatformStore } from "../../hosting/accounts";
import { useSettingsStore } from "../../shell/stores/settings";
import { useProfileStore } from "../../workspace/profiles";
import { useRecentReposStore } from "../../workspace/tabStore";
import { isCloudConfigured } from "./index";
import { syncNow, useAccountStore } from "./store";

export const SYNC_DELAY_MS = 8_000;
export const SYNC_RETRY_MS = 2_000;

let timer: ReturnType<typeof setTimeout> | null = null;
let running = false;
let run: () => Promise<void> = syncNow;

const ready = (): boolean => {
  const s = useAccountStore.getState();
  return s.mode !== "none" && s.vaultUnlocked && !!s.sessionPassphrase;
};

function fire(): void {
  timer = null;
  if (running) {
    timer = setTimeout(fire, SYNC_RETRY_MS);
    return;
  }
  const status = useAccountStore.getState().syncStatus;
  if (!ready() || status === "syncing" || status === "conflicts") return;
  running = true;
  // Failures show in the account state; nothing more to do here.
  void run()
    .catch(() => undefined)
    .finally(() => {
      running = false;
    });
}

/** Schedules a run, replacing one already waiting, when an automatic run may happen at all. */
export function scheduleSync(): void {
  if (!isCloudConfigured() || !ready() || useAccountStore.getState().syncStatus === "conflicts") return;
  if (timer) clearTimeout(timer);
  timer = setTimeout(fire, SYNC_DELAY_MS);
}

/** Watches the four stores; answers a function that stops watching. Tests may count the runs. */
export function startAutoSync(runner: () => Promise<void> = syncNow): () => void {
  run = runner;
  const stops = [useProfileStore, useRecentReposStore, usePlatformStore, useSettingsStore].map((store) =>
    (store as { subscribe: (listener: () => void) => () => void }).subscribe(() => scheduleSync()),
  );
  return () => {
    for (const stop of stops) stop();
    if (timer) clearTimeout(timer);
    timer = null;
  };
}
