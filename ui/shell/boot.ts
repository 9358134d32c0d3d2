// The boot steps of the main page and the swap from the splash window to the main window.
import { invoke } from "../host/core";
import { getCurrentWindow, getWindow } from "../host/window";
import { installExternalLinkHandler } from "../accounts/links";
import { initLocale } from "../i18n";
import { invokeCommand } from "./commands";
import { isInsideHost, persistGet, persistSet, safeLocalStorage } from "./persist";
import { applyFontSize, clampFontSize } from "./stores/limits";
import { rehydrateSettings, useSettingsStore } from "./stores/settings";
import { useUiStore } from "./stores/ui";
import { applyCodeTheme, applyTheme, currentTheme, loadTheme, pairCodeTheme } from "./theme";

// ---- splash window ----

export async function reportSplashProgress(percent: number, message: string): Promise<void> {
  if (!isInsideHost()) return;
  const value = Math.min(100, Math.max(0, Math.round(Number.isFinite(percent) ? percent : 0)));
  try {
    await invoke("splash_progress", { percent: value, message });
  } catch {
    // Progress is cosmetic; the boot goes on.
  }
}

export async function revealMainWindow(): Promise<void> {
  const main = getCurrentWindow();
  await main.show();
  await main.setFocus();
  const labels = await invoke<string[]>("plugin:window|get_all_windows").catch(() => [] as string[]);
  if (!labels.includes("splashscreen")) return;
  const splash = getWindow("splashscreen");
  await splash.setAlwaysOnTop(false).catch(() => undefined);
  try {
    await splash.close();
  } catch {
    await splash.hide().catch(() => undefined);
  }
}

export const SPLASH_FINISH_WAIT_MS = 2500;

// The fallback that shows the main window should the boot hang (see `enterMainPage`).
let bootFallback: ReturnType<typeof setTimeout> | undefined;

export async function finishSplash(): Promise<void> {
  if (!isInsideHost()) return;
  // The boot came this far: the fallback must not show and focus the window again later, when the
  // user may have sent it to the background or be working in another window.
  clearTimeout(bootFallback);
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await Promise.race([
      invoke("splash_finish"),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error("splash_finish timeout")), SPLASH_FINISH_WAIT_MS);
      }),
    ]);
  } catch {
    // The swap below shows the main window whatever the backend did.
  } finally {
    clearTimeout(timer);
  }
  await revealMainWindow().catch(() => undefined);
}

// ---- distribution ----

export type Distribution = "direct" | "managed";
let distribution: Promise<Distribution> | null = null;
let distributionAnswer: Distribution = "direct";

/**
 * How this installation is updated, asked once per page and only inside the host; it counts as
 * "direct" until the answer arrives, when the command fails, and outside the host.
 */
export function loadDistribution(): Promise<Distribution> {
  if (!isInsideHost()) return Promise.resolve("direct");
  distribution ??= invokeCommand<string>("app_distribution").then(
    (d) => (distributionAnswer = d === "managed" ? "managed" : "direct"),
    () => "direct" as const,
  );
  return distribution;
}

export const isDirectDistribution = (): boolean => distributionAnswer === "direct";
export const isManagedDistribution = (): boolean => distributionAnswer === "managed";

/** Test hook: ask the backend again. */
export function resetDistributionForTests(): void {
  distribution = null;
  distributionAnswer = "direct";
}

// ---- services that other areas plug into the boot ----

export type UpdateCheckResult =
  | { kind: "hard"; version: string }
  | { kind: "soft"; version: string }
  | { kind: "none" }
  | { kind: "unavailable" }
  | { kind: "error" };
export type DownloadProgress = { percent: number; transferred: number; total: number | null };

/**
 * Hooks of areas that the boot calls but does not own. Each stays empty until its area registers
 * it; an empty hook leaves its step out of the sequence.
 */
export const bootHooks: {
  reconcileAccounts?: () => Promise<void>;
  restoreProfileAtStartup?: () => Promise<void>;
  rehydrateProfiles?: () => Promise<void>;
  rehydrateAccounts?: () => Promise<void>;
  /** The cloud account: its configuration, stored state and start-up checks. */
  startCloudAccount?: () => Promise<void>;
  checkForUpdate?: () => Promise<UpdateCheckResult>;
  downloadAndInstallUpdate?: (onProgress: (p: DownloadProgress) => void) => Promise<void>;
  applyCheckResult?: (result: UpdateCheckResult) => void;
  flushOnUnload?: () => void;
  /** Runs once, when the main window's shell is first shown. */
  afterShellShown?: () => Promise<void>;
} = {};

// ---- stores ----

export async function hydrateStores(): Promise<void> {
  await Promise.all([
    rehydrateSettings(),
    bootHooks.rehydrateProfiles?.().catch(() => undefined),
    bootHooks.rehydrateAccounts?.().catch(() => undefined),
    bootHooks.startCloudAccount?.().catch(() => undefined),
    initLocale().catch(() => undefined),
  ]);
  const settings = useSettingsStore.getState();
  applyFontSize(clampFontSize(settings.fontSize));
  const theme = await loadTheme();
  useUiStore.setState({ theme });
  applyTheme(theme);
  const paired = pairCodeTheme(theme, settings.codeTheme);
  if (paired) settings.setCodeTheme(paired);
  else applyCodeTheme(settings.codeTheme);
}

// ---- onboarding flag ----

export const ONBOARDING_KEY = "dovrelan-onboarding-complete";

export async function readOnboardingComplete(): Promise<boolean> {
  let stored: string | null = null;
  try {
    stored = await persistGet(ONBOARDING_KEY);
  } catch {
    stored = null;
  }
  if (stored === "true") {
    safeLocalStorage.setItem(ONBOARDING_KEY, "true");
    return true;
  }
  return safeLocalStorage.getItem(ONBOARDING_KEY) === "true";
}

export async function markOnboardingComplete(): Promise<void> {
  safeLocalStorage.setItem(ONBOARDING_KEY, "true");
  await persistSet(ONBOARDING_KEY, "true");
}

// ---- page set-up ----

export function applyPlatformAttributes(): void {
  const root = document.documentElement;
  root.setAttribute("data-platform", "linux");
  root.setAttribute("data-titlebar-overlay", "false");
}

const TEXT_INPUT_TYPES = new Set(["", "text", "search", "email", "url"]);

function quietInput(input: HTMLInputElement): void {
  const type = (input.getAttribute("type") ?? "").toLowerCase();
  if (!TEXT_INPUT_TYPES.has(type)) return;
  if (input.getAttribute("spellcheck") === "true") return;
  input.setAttribute("autocorrect", "off");
  input.setAttribute("autocapitalize", "off");
  if (!input.hasAttribute("autocomplete")) input.setAttribute("autocomplete", "off");
  input.setAttribute("spellcheck", "false");
}

/** Branch names and paths are not prose: no autocorrection or spelling marks in text inputs. */
export function disableTextAssist(root: ParentNode = document): MutationObserver {
  root.querySelectorAll("input").forEach(quietInput);
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      record.addedNodes.forEach((node) => {
        if (node instanceof HTMLInputElement) quietInput(node);
        else if (node instanceof Element) node.querySelectorAll("input").forEach(quietInput);
      });
    }
  });
  observer.observe(root instanceof Document ? root.documentElement : (root as Node), { childList: true, subtree: true });
  return observer;
}

// ---- automatic cloud sync ----

export type CloudSync = {
  ready: () => boolean;
  status: () => string;
  sync: () => Promise<void>;
  subscribeSources: (onChange: () => void) => void;
};

let cloudSync: CloudSync | null = null;
let syncTimer: ReturnType<typeof setTimeout> | null = null;
let syncRunning = false;
let syncTriggerStarted = false;

/** The cloud account registers itself here; without it the trigger does nothing. */
export function registerCloudSync(service: CloudSync | null): void {
  cloudSync = service;
}

export function scheduleCloudSync(delayMs: number): void {
  const service = cloudSync;
  if (!service || !service.ready() || service.status() === "conflicts") return;
  if (syncTimer) clearTimeout(syncTimer);
  syncTimer = setTimeout(() => void runCloudSync(), delayMs);
}

export async function runCloudSync(): Promise<void> {
  syncTimer = null;
  const service = cloudSync;
  if (!service) return;
  if (syncRunning) {
    scheduleCloudSync(2000);
    return;
  }
  const status = service.status();
  if (!service.ready() || status === "syncing" || status === "conflicts") return;
  syncRunning = true;
  try {
    await service.sync();
  } catch {
    // The next change schedules another attempt.
  } finally {
    syncRunning = false;
  }
}

export function startCloudSyncTrigger(): void {
  if (syncTriggerStarted) return;
  syncTriggerStarted = true;
  const onChange = () => scheduleCloudSync(8000);
  useSettingsStore.subscribe(onChange);
  cloudSync?.subscribeSources(onChange);
}

// ---- entry of the main page ----

export const BOOT_FALLBACK_MS = 45_000;

let removeLinkHandler: (() => void) | null = null;

/** Prepares the page and renders the interface once the distribution is known (or unknown). */
export function enterMainPage(render: () => void): void {
  applyPlatformAttributes();
  applyTheme(currentTheme());
  startCloudSyncTrigger();
  // Web links open in the system browser; the window itself never navigates away.
  removeLinkHandler ??= installExternalLinkHandler();
  disableTextAssist();
  // The main window must appear even when a boot step hangs.
  if (isInsideHost()) bootFallback = setTimeout(() => void finishSplash(), BOOT_FALLBACK_MS);
  void loadDistribution().then(render, render);
}
