import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../i18n";
import { AppShell } from "./AppShell";
import { bootHooks, isManagedDistribution, resetDistributionForTests, type UpdateCheckResult } from "./boot";
import { formatBytes } from "./formatBytes";
import { InPageSplash } from "./InPageSplash";
import { useRepoStore } from "./stores/repo";
import { useUiStore } from "./stores/ui";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";
import { registerDialog } from "./layout/registry";
import { WorkspacePreparingOverlay } from "./WorkspacePreparingOverlay";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetDistributionForTests();
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  host.stop();
  setLocaleForTests("en");
  for (const key of Object.keys(bootHooks)) delete bootHooks[key as keyof typeof bootHooks];
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

it("formats byte counts", () => {
  host = installFakeHost();
  expect([0, -5, 512, 1536, 10_485_760, 5 * 1024 ** 4].map(formatBytes)).toEqual([
    "0 B",
    "0 B",
    "512 B",
    "1.5 KB",
    "10 MB",
    "5120 GB",
  ]);
});

describe("boot inside the host", () => {
  function startHost(distribution: string) {
    host = installFakeHost();
    host.handle("app_distribution", () => distribution);
    host.handle("splash_progress", () => null);
    host.handle("splash_finish", () => null);
    host.handle("set_menu_locale", () => null);
    for (const op of ["show", "set_focus"]) host.handle(`plugin:window|${op}`, () => null);
    host.handle("plugin:window|get_all_windows", () => ["main"]);
    // Past the first start: the frame, not the onboarding.
    host.file("dovrelan-persist.json").set("dovrelan-onboarding-complete", "true");
  }
  const progress = () => host.calls.filter((c) => c.cmd === "splash_progress").map((c) => c.args.percent);

  it("reports its steps, finishes the splash and shows the frame", async () => {
    startHost("managed");
    host.file("dovrelan-persist.json").set("dovrelan-locale", "tr");
    act(() => root.render(<AppShell />));
    expect(container.innerHTML).toBe("");
    for (let i = 0; i < 20; i++) await settle();
    expect(progress()).toEqual([5, 25, 45, 60, 92, 100]);
    expect(isManagedDistribution()).toBe(true);
    expect(host.calls.some((c) => c.cmd === "splash_finish")).toBe(true);
    expect(container.querySelector('[data-testid="tab-home"]')?.textContent).toBe("Ana sayfa");
    expect(container.querySelector('[data-testid="launchpad-tab-today"]')?.getAttribute("aria-selected")).toBe("true");
  });

  it("refreshes the repository restored at start once, when the frame appears", async () => {
    startHost("managed");
    bootHooks.restoreProfileAtStartup = async () => {
      useRepoStore.setState({ repoId: "r1", repoPath: "/repo", repoName: "repo" });
      // The home view keeps the frame light; the refresh does not depend on the view.
      useUiStore.getState().setShowDashboard(true);
    };
    host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files: [] }));
    host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
    host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
    host.handle("git_conflicts", () => ({ repo_id: "r1", operation: null, conflicts: [] }));
    host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [] }));
    act(() => root.render(<AppShell />));
    for (let i = 0; i < 30; i++) await settle();
    expect(host.calls.filter((c) => c.cmd === "git_status").map((c) => c.args)).toEqual([{ req: { repo_id: "r1" } }]);
    act(() => root.render(<AppShell />));
    for (let i = 0; i < 10; i++) await settle();
    expect(host.calls.filter((c) => c.cmd === "git_status")).toHaveLength(1);
    useRepoStore.getState().clearRepo();
    useUiStore.getState().setShowDashboard(false);
  }, 20_000);

  it("draws the dialogs, the command palette and the profile switch's overlay beside the onboarding", async () => {
    startHost("managed");
    host.file("dovrelan-persist.json").delete("dovrelan-onboarding-complete");
    registerDialog("onboarding-aside", () => <div data-testid="aside-dialog" />);
    act(() => root.render(<AppShell />));
    for (let i = 0; i < 20; i++) await settle();
    const shown = (selector: string) => container.querySelector(selector) !== null;
    expect(shown('[data-testid="onboarding"]')).toBe(true);
    expect(shown('[data-testid="app-frame"]')).toBe(false);

    act(() => useUiStore.getState().setWorkspacePreparing(true, "Getting ready"));
    act(() => useUiStore.getState().setActiveModal("onboarding-aside"));
    act(() => useUiStore.setState({ commandPaletteOpen: true }));
    await settle();
    expect(container.querySelector(".workspace-preparing-title")?.textContent).toBe("Getting ready");
    expect(shown('[data-testid="aside-dialog"]')).toBe(true);
    expect(shown('[data-testid="cmd-overlay"]')).toBe(true);
    expect(shown('[data-testid="onboarding"]')).toBe(true);
    act(() => {
      useUiStore.getState().setWorkspacePreparing(false);
      useUiStore.getState().setActiveModal(null);
      useUiStore.setState({ commandPaletteOpen: false });
    });
  });

  it("reports the download of a mandatory update and never finishes the splash", async () => {
    startHost("direct");
    bootHooks.checkForUpdate = async (): Promise<UpdateCheckResult> => ({ kind: "hard", version: "2.1.0" });
    bootHooks.downloadAndInstallUpdate = async (onProgress) => {
      onProgress({ percent: 0, transferred: 0, total: null });
      onProgress({ percent: 50, transferred: 50, total: 100 });
      return new Promise(() => undefined);
    };
    act(() => root.render(<AppShell />));
    for (let i = 0; i < 20; i++) await settle();
    expect(progress()).toEqual([5, 25, 45, 60, 70, 75, 80, 85]);
    expect(host.calls.some((c) => c.cmd === "splash_finish")).toBe(false);
  });
});

describe("InPageSplash", () => {
  it("stays at least its minimum time, then fades for 250 ms before completing", async () => {
    host = installFakeHost({ inside: false });
    bootHooks.checkForUpdate = async () => ({ kind: "none" });
    const onComplete = vi.fn();
    act(() => root.render(<InPageSplash isReady onComplete={onComplete} />));
    await settle();
    expect(container.querySelector(".splash-status-text")?.textContent).toBe("You are up to date");
    expect(host.calls).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(container.querySelector(".splash-detail-text")?.textContent).toBe("Loading repositories and preferences");
    expect(container.querySelector(".splash-fade-out")).not.toBeNull();
    expect(onComplete).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(container.innerHTML).toBe("");
  });

  it("never completes while a mandatory update downloads, and shows its sizes", async () => {
    host = installFakeHost({ inside: false });
    bootHooks.checkForUpdate = async () => ({ kind: "hard", version: "3.0.0" });
    let report: (p: { percent: number; transferred: number; total: number | null }) => void = () => undefined;
    bootHooks.downloadAndInstallUpdate = (onProgress) => {
      report = onProgress;
      return new Promise(() => undefined);
    };
    const onComplete = vi.fn();
    act(() => root.render(<InPageSplash isReady onComplete={onComplete} />));
    await settle();
    expect(container.querySelector(".splash-detail-text")?.textContent).toBe("Preparing secure download...");
    expect(container.querySelector(".splash-progress-indeterminate")).not.toBeNull();
    act(() => report({ percent: 50, transferred: 1536, total: 3072 }));
    expect(container.querySelector(".splash-status-text")?.textContent).toBe("Required update downloading... 50%");
    expect(container.querySelector(".splash-detail-text")?.textContent).toBe("1.5 KB / 3.0 KB");
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(onComplete).not.toHaveBeenCalled();
  });
});

describe("WorkspacePreparingOverlay", () => {
  it("fades in after two frames and unmounts 200 ms after the flag clears", async () => {
    host = installFakeHost();
    act(() => root.render(<WorkspacePreparingOverlay />));
    expect(container.innerHTML).toBe("");
    act(() => useUiStore.getState().setWorkspacePreparing(true, "Switching to Work"));
    const overlay = () => container.querySelector(".workspace-preparing-overlay");
    expect(overlay()?.classList.contains("is-visible")).toBe(false);
    expect(container.querySelector(".workspace-preparing-title")?.textContent).toBe("Switching to Work");
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(overlay()?.classList.contains("is-visible")).toBe(true);
    act(() => useUiStore.getState().setWorkspacePreparing(false));
    expect(overlay()?.classList.contains("is-visible")).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(overlay()).toBeNull();
  });
});
