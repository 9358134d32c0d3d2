// Usage telemetry from the interface's side: which screen is shown, and the anonymous settings the
// backend needs to send anything at all.
import { useEffect, useState } from "react";
import { invoke } from "../../host/core";
import { useTranslations } from "../../i18n";
import { isInsideHost, persistGet, persistSet } from "../persist";
import { useRepoStore } from "../stores/repo";
import { useSettingsStore } from "../stores/settings";
import { useUiStore } from "../stores/ui";

export type TelemetryScreen = { path: string; title: string };

export type ShellState = {
  onboardingShown: boolean;
  settingsShown: boolean;
  homeShown: boolean;
  conflictOperation: string | null;
  conflictPaths: string[];
  mergeEditorDismissed: boolean;
  mainPanel: string;
  selectedFilePath: string | null;
};

export const PANEL_TITLES: Record<string, string> = {
  graph: "Graph",
  diff: "Diff",
  "file-history": "File History",
  search: "Search",
  blame: "Blame",
  "interactive-rebase": "Interactive Rebase",
  submodules: "Submodules",
  worktrees: "Worktrees",
  reflog: "Reflog",
  backups: "Backups",
  bisect: "Bisect",
  lfs: "LFS",
  integrations: "Integrations",
  "pull-request": "Pull Request",
};

export function screenForTelemetry(s: ShellState): TelemetryScreen {
  if (s.onboardingShown) return { path: "/onboarding", title: "Onboarding" };
  if (s.settingsShown) return { path: "/settings", title: "Settings" };
  if (s.homeShown) return { path: "/launchpad", title: "Launchpad" };
  const conflicts = !!s.conflictOperation && s.conflictPaths.length > 0;
  if (conflicts && !s.mergeEditorDismissed) return { path: "/merge-conflicts", title: "Merge Conflicts" };
  const title = PANEL_TITLES[s.mainPanel];
  if (title && s.mainPanel !== "graph" && s.mainPanel !== "diff") return { path: `/${s.mainPanel}`, title };
  if (!conflicts && (s.mainPanel === "diff" || s.selectedFilePath)) return { path: "/diff", title: "Diff" };
  return { path: "/graph", title: "Graph" };
}

/** The screen of the frame as the stores describe it. */
export function useTelemetryScreen(onboardingShown = false): TelemetryScreen {
  const repoId = useRepoStore((s) => s.repoId);
  const conflictOperation = useRepoStore((s) => s.conflictOperation);
  const conflictPaths = useRepoStore((s) => s.conflictPaths);
  const settingsShown = useUiStore((s) => s.settingsOpen);
  const showDashboard = useUiStore((s) => s.showDashboard);
  const mergeEditorDismissed = useUiStore((s) => s.mergeEditorDismissed);
  const mainPanel = useUiStore((s) => s.mainPanel);
  const selectedFilePath = useUiStore((s) => s.selectedFilePath);
  return screenForTelemetry({
    onboardingShown,
    settingsShown,
    homeShown: !repoId || showDashboard,
    conflictOperation,
    conflictPaths,
    mergeEditorDismissed,
    mainPanel,
    selectedFilePath,
  });
}

export const INSTALL_ID_KEY = "dovrelan-install-id";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function randomUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The stored installation id when it is a lower-case version-4 UUID, else a new one, stored. */
export async function loadInstallId(): Promise<string> {
  let stored: string | null = null;
  try {
    stored = await persistGet(INSTALL_ID_KEY);
  } catch {
    stored = null;
  }
  if (stored && UUID_V4.test(stored)) return stored;
  const id = randomUuid().toLowerCase();
  // An id that could not be stored still serves this run; the next run makes another.
  await persistSet(INSTALL_ID_KEY, id).catch(() => undefined);
  return id;
}

const quietly = (cmd: string, args: Record<string, unknown>) => {
  if (!isInsideHost()) return;
  // Telemetry never stands in the user's way: a refused call is simply dropped.
  void invoke(cmd, args).catch(() => undefined);
};

export function useUsageTelemetry(active: boolean, screen: TelemetryScreen | null): void {
  const [installId, setInstallId] = useState<string | null>(null);
  const enabled = useSettingsStore((s) => s.usageDataEnabled);
  const { locale } = useTranslations();

  useEffect(() => {
    if (!active || installId) return;
    let live = true;
    void loadInstallId().then((id) => live && setInstallId(id));
    return () => {
      live = false;
    };
  }, [active, installId]);

  useEffect(() => {
    if (!installId) return;
    quietly("telemetry_configure", {
      config: {
        enabled,
        installId,
        language: locale === "tr" ? "tr-TR" : "en-US",
        screen: `${window.screen.width}x${window.screen.height}`,
      },
    });
  }, [installId, enabled, locale]);

  const path = screen?.path ?? "";
  const title = screen?.title ?? "";
  useEffect(() => {
    if (active && path && title) quietly("telemetry_screen", { url: path, title });
  }, [active, path, title]);
}
