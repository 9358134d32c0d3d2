import { useEffect, useRef, useState } from "react";
import { finishOnboarding, OnboardingWizard } from "../accounts/OnboardingWizard";
import { isCloudConfigured } from "../accounts/cloud";
import { useAccountStore } from "../accounts/cloud/store";
import { SyncConflictsDialog } from "../accounts/cloud/SyncDialogs";
import { t } from "../i18n";
import { refreshAll } from "../workspace/repoView";
import {
  bootHooks,
  finishSplash,
  loadDistribution,
  hydrateStores,
  readOnboardingComplete,
  reportSplashProgress,
} from "./boot";
import { AppFrame } from "./layout/AppFrame";
import { DialogHost } from "./layout/MainLayout";
import { CommandPalette } from "./shortcuts/CommandPalette";
import { InPageSplash } from "./InPageSplash";
import { isInsideHost } from "./persist";
import { afterNextFrame } from "../host/frames";
import { readLatinFaces, readOtherFacesWhenIdle } from "./fonts";
import { useRepoStore } from "./stores/repo";
import { useUpdateTimer } from "./updater";
import { WorkspacePreparingOverlay } from "./WorkspacePreparingOverlay";

// Progress is only shown: each step goes on without waiting for the splash window to take its
// report (the reports still reach it in order), as every wait costs the start a round trip.
const showProgress = (percent: number, message: string) => void reportSplashProgress(percent, message);

async function runUpdateStep(cancelled: () => boolean, setInstalling: (on: boolean) => void): Promise<void> {
  const check = bootHooks.checkForUpdate;
  if (!check) return;
  showProgress(70, t("views.boot.checkingUpdates"));
  let result;
  try {
    result = await check();
  } catch {
    showProgress(88, t("views.boot.workspace"));
    return;
  }
  if (cancelled()) return;
  if (result.kind === "hard") {
    setInstalling(true);
    showProgress(75, t("views.boot.downloadingUpdateVersion", { version: result.version }));
    try {
      await bootHooks.downloadAndInstallUpdate?.((p) => {
        const percent = p.total ? 75 + Math.round((p.percent * 20) / 100) : 80;
        showProgress(percent, t("views.boot.downloadingUpdate"));
      });
    } catch {
      setInstalling(false);
      showProgress(88, t("views.boot.updateFailed"));
    }
  } else if (result.kind === "soft") {
    bootHooks.applyCheckResult?.(result);
    showProgress(88, t("views.boot.updateAvailable", { version: result.version }));
  }
}

export function AppShell() {
  const inside = isInsideHost();
  const [splashDone, setSplashDone] = useState(false);
  const [booted, setBooted] = useState(false);
  // The flag read once at boot; completing the wizard in this run hides it for good.
  const [needsOnboarding, setNeedsOnboarding] = useState(false);
  const [installingUpdate, setInstallingUpdate] = useState(false);
  const splashFinishing = useRef(false);
  // With a cloud back end the account step stays until the account is set up.
  const wizardComplete = useAccountStore((s) => s.wizardComplete);
  const requireAccount = booted && isCloudConfigured() && !wizardComplete;
  const refreshedOnce = useRef(false);
  useUpdateTimer();

  useEffect(() => {
    let cancelled = false;
    const stopped = () => cancelled;
    void (async () => {
      showProgress(5, t("views.boot.loading"));
      await hydrateStores();
      if (stopped()) return;
      showProgress(25, t("views.boot.accounts"));
      await bootHooks.reconcileAccounts?.().catch(() => undefined);
      if (stopped()) return;
      showProgress(45, t("views.boot.profile"));
      await bootHooks.restoreProfileAtStartup?.().catch(() => undefined);
      if (stopped()) return;
      showProgress(60, t("views.boot.preferences"));
      const onboardingComplete = await readOnboardingComplete();
      if (stopped()) return;
      const distribution = await loadDistribution();
      if (distribution === "direct") await runUpdateStep(stopped, setInstallingUpdate);
      if (stopped()) return;
      showProgress(92, t("views.boot.preparing"));
      setNeedsOnboarding(!onboardingComplete);
      setBooted(true);
    })();
    const onUnload = () => bootHooks.flushOnUnload?.();
    window.addEventListener("beforeunload", onUnload);
    return () => {
      cancelled = true;
      window.removeEventListener("beforeunload", onUnload);
    };
  }, []);

  useEffect(() => {
    if (!inside || !booted || installingUpdate || splashFinishing.current) return;
    splashFinishing.current = true;
    void (async () => {
      showProgress(100, t("views.boot.ready"));
      await finishSplash();
      setSplashDone(true);
    })();
  }, [inside, booted, installingUpdate]);

  // The repository restored at start is read once more when the frame appears: the restore may
  // have run before the watcher, and changes made while the program was closed must show.
  useEffect(() => {
    if (!splashDone || !booted || refreshedOnce.current) return;
    refreshedOnce.current = true;
    const repoId = useRepoStore.getState().repoId;
    if (repoId) void refreshAll(repoId, { readOnly: true }).catch(() => undefined);
    void bootHooks.afterShellShown?.().catch(() => undefined);
  }, [splashDone, booted]);

  // The home view reads the few faces it draws with as it is laid out. The repository view's are
  // read once a repository is open (a frame after, or after the first screen when one was
  // restored), while its history is still on its way: their Latin parts then, the parts for other
  // scripts once the first rows are drawn and the page is idle. Read at start, they kept the program
  // busy for a good while after the home view was on the screen.
  useEffect(() => {
    if (!splashDone || !booted) return;
    let cancelled = false;
    let cancelOther: (() => void) | null = null;
    let stopWatch: (() => void) | null = null;
    const readOtherOnceLoaded = () => {
      if (cancelled) return;
      const loaded = (s: { repoId: string | null; loading: boolean }) => !!s.repoId && !s.loading;
      const start = () => {
        stopWatch?.();
        stopWatch = null;
        afterNextFrame(() => {
          if (!cancelled) cancelOther = readOtherFacesWhenIdle();
        }, 1_000);
      };
      if (loaded(useRepoStore.getState())) return start();
      stopWatch = useRepoStore.subscribe((s) => {
        if (loaded(s)) start();
      });
    };
    const begin = () => {
      afterNextFrame(() => void readLatinFaces().then(readOtherOnceLoaded));
    };
    let stop: (() => void) | null = null;
    if (useRepoStore.getState().repoId) begin();
    else {
      stop = useRepoStore.subscribe((s) => {
        if (!s.repoId) return;
        stop?.();
        stop = null;
        begin();
      });
    }
    return () => {
      cancelled = true;
      stop?.();
      stopWatch?.();
      cancelOther?.();
    };
  }, [splashDone, booted]);

  if (!splashDone) {
    if (!inside) return <InPageSplash isReady={booted} onComplete={() => setSplashDone(true)} />;
    return null;
  }
  if (needsOnboarding || requireAccount) {
    return (
      <>
        <OnboardingWizard
          requireAccount={requireAccount}
          onComplete={(result) => {
            setNeedsOnboarding(false);
            void finishOnboarding(result).catch(() => undefined);
          }}
        />
        <SyncConflictsDialog />
        {/* A backup restored in the wizard switches profile under the overlay; dialogs opened meanwhile show too. */}
        <DialogHost />
        <CommandPalette />
        <WorkspacePreparingOverlay />
      </>
    );
  }
  return (
    <>
      <AppFrame />
      <WorkspacePreparingOverlay />
      <SyncConflictsDialog />
    </>
  );
}
