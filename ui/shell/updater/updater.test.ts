import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { bootHooks, loadDistribution, resetDistributionForTests } from "../boot";
import { updateNotices } from "../notifications/announcements";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { CHECK_DELAY_MS, CHECK_INTERVAL_MS, UpdateTimer, useUpdateStore } from "./store";
import {
  checkForUpdate,
  classifyUpdaterError,
  compareVersions,
  downloadAndInstallUpdate,
  loadNotices,
  mergeNotices,
  nextProgress,
  NOTICES_KEY,
  readManifest,
  type CheckResult,
  type DownloadProgress,
  type HostUpdate,
  type UpdateNotice,
} from "./updater";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
const initial = useUpdateStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetDistributionForTests();
  host = installFakeHost();
  host.handle("plugin:app|version", () => "1.2.0");
  host.handle("plugin:event|listen", () => null);
  host.handle("plugin:event|unlisten", () => null);
  useUpdateStore.setState({ ...initial, notices: [] }, true);
});
afterEach(() => {
  host.stop();
  vi.useRealTimers();
  setLocaleForTests("en");
});

const hostEvent = (event: string, payload: unknown) =>
  document.dispatchEvent(new CustomEvent("dovrelan:event", { detail: JSON.stringify({ event, payload }) }));

const offered = (over: Record<string, unknown> = {}) => ({
  available: true,
  rid: 7,
  currentVersion: "1.2.0",
  version: "1.3.0",
  date: "2026-12-01T10:00:00Z",
  body: null,
  rawJson: { version: "1.3.0", notes: "  Faster graph \n" },
  ...over,
});
const update: HostUpdate = { rid: 7, version: "1.3.0", date: null, body: null, currentVersion: "1.2.0" };

describe("version order", () => {
  it.each([
    ["1.2.0", "1.2.0", 0],
    ["1.10.0", "1.9.9", 1],
    ["1.2.0-beta.1", "1.2.0", -1],
    ["1.2.0-beta.2", "1.2.0-beta.1", 1],
    [" 2.0.0 ", "1.0.0", 1],
    ["v1.2.0", "9.9.9", 0],
    ["1.2.0", "latest", 0],
    ["1.2", "1.0.0", 0],
  ])("%s against %s is %i", (a, b, order) => {
    expect(Math.sign(compareVersions(a, b))).toBe(order);
    expect(Math.sign(compareVersions(b, a))).toBe(-order || 0);
  });
});

describe("manifest and failure classification", () => {
  it("counts required or mandatory only when exactly true", () => {
    expect(readManifest({ version: "1.3.0", required: true })?.mandatory).toBe(true);
    expect(readManifest({ version: "1.3.0", mandatory: true, required: false })?.mandatory).toBe(true);
    expect(readManifest({ version: "1.3.0", mandatory: "true" })?.mandatory).toBe(false);
    expect(readManifest({ notes: "no version" })).toBeNull();
    expect(readManifest("1.3.0")).toBeNull();
  });

  it.each([
    ["None of the fallback platforms [linux-x86_64] is in the manifest", "unavailable", "No newer Dovrelan is available for this computer yet. 1.2.0 is the latest here."],
    ["the updater pubkey is not set in this build", "unavailable", "Updates aren't set up in this build."],
    ["the release endpoint https://x/latest.json answered 404 Not Found", "unavailable", "Updates aren't set up in this build."],
    ["network error: Failed To Fetch https://x: timeout", "unavailable", "Updates aren't set up in this build."],
    ["the endpoint names {{x}}, which has no replace_with value", "unavailable", "Updates aren't set up in this build."],
    ["the release server answered HTTP 503", "error", "the release server answered HTTP 503"],
  ])("%s", (message, status, text) => {
    expect(classifyUpdaterError(message, "1.2.0")).toEqual({ status, currentVersion: "1.2.0", message: text });
  });
});

describe("checkForUpdate", () => {
  it("never asks the updater in a package-managed copy", async () => {
    host.handle("app_distribution", () => "managed");
    await loadDistribution();
    expect(await checkForUpdate()).toEqual({
      status: "unavailable",
      currentVersion: "1.2.0",
      message: "Updates come from your package manager.",
    });
    expect(host.calls.some((c) => c.cmd.startsWith("plugin:updater"))).toBe(false);
  });

  it("takes the notes from the update, else the manifest, and mandatory from the manifest", async () => {
    host.handle("plugin:updater|check", () => offered({ rawJson: { version: "1.3.0", notes: "  Faster graph \n", required: true } }));
    const r = await checkForUpdate();
    expect(r).toMatchObject({ status: "available", mandatory: true, releaseNotes: "Faster graph" });
    expect(r.status === "available" && r.update).toEqual({ ...update, date: "2026-12-01T10:00:00Z" });
    host.handle("plugin:updater|check", () => offered({ body: " From the update ", rawJson: null }));
    expect(await checkForUpdate()).toMatchObject({ status: "available", mandatory: false, releaseNotes: "From the update" });
    host.handle("plugin:updater|check", () => offered({ available: false, rid: null, version: null }));
    expect(await checkForUpdate()).toEqual({ status: "up-to-date", currentVersion: "1.2.0", releaseNotes: "  Faster graph \n" });
  });

  it("turns an updater failure into a result", async () => {
    host.handle("plugin:updater|check", () => {
      throw "the release endpoint https://x answered 404 Not Found";
    });
    expect(await checkForUpdate()).toMatchObject({ status: "unavailable", message: "Updates aren't set up in this build." });
    host.handle("plugin:updater|check", () => {
      throw "the update signature uses an unknown algorithm";
    });
    expect(await checkForUpdate()).toMatchObject({ status: "error", message: "the update signature uses an unknown algorithm" });
  });
});

describe("download progress", () => {
  const run = (events: Parameters<typeof nextProgress>[1][]) => {
    const seen: DownloadProgress[] = [];
    let p: DownloadProgress = { percent: 0, transferred: 0, total: 0 };
    for (const e of events) seen.push((p = nextProgress(p, e)));
    return seen;
  };

  it("reports percent 0 without a content length and 100 at the end", () => {
    expect(run([{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 10 } }, { event: "Finished" }])).toEqual([
      { percent: 0, transferred: 0, total: 0 },
      { percent: 0, transferred: 10, total: 0 },
      { percent: 100, transferred: 10, total: 0 },
    ]);
  });

  it("caps the percent and ends with the total", () => {
    const seen = run([
      { event: "Started", data: { contentLength: 200 } },
      { event: "Progress", data: { chunkLength: 100 } },
      { event: "Progress", data: { chunkLength: 150 } },
      { event: "Finished" },
    ]);
    expect(seen.map((p) => p.percent)).toEqual([0, 50, 100, 100]);
    expect(seen[3]).toEqual({ percent: 100, transferred: 200, total: 200 });
  });

  it("follows the host's events for its own download, then restarts", async () => {
    host.handle("plugin:updater|download_and_install", (args) => {
      hostEvent("updater://download", { id: -1, event: "Started", data: { contentLength: 1 } });
      hostEvent("updater://download", { id: args.progressId, event: "Started", data: { contentLength: 40 } });
      hostEvent("updater://download", { id: args.progressId, event: "Progress", data: { chunkLength: 10 } });
      hostEvent("updater://download", { id: args.progressId, event: "Finished", data: {} });
      return null;
    });
    host.handle("plugin:process|restart", () => null);
    const seen: DownloadProgress[] = [];
    await downloadAndInstallUpdate(update, (p) => seen.push(p));
    expect(seen.map((p) => p.percent)).toEqual([0, 25, 100]);
    const cmds = host.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:event"));
    expect(cmds).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
    expect(host.calls.find((c) => c.cmd === "plugin:updater|download_and_install")?.args.rid).toBe(7);
  });

  it("does not restart when the install fails", async () => {
    host.handle("plugin:updater|download_and_install", () => {
      throw "the update was refused: the update's signature does not match the downloaded file";
    });
    await expect(downloadAndInstallUpdate(update)).rejects.toMatch("refused");
    expect(host.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);
  });
});

describe("update notices", () => {
  const n = (version: string, read = false): UpdateNotice => ({ version, date: "2026-01-01T00:00:00.000Z", read, deleted: false });

  it("marks read what the running version has reached and keeps newer ones unread", () => {
    const merged = mergeNotices([n("1.3.0"), n("1.2.0"), n("1.1.9")], "1.2.0");
    expect(merged.map((x) => [x.version, x.read])).toEqual([
      ["1.3.0", false],
      ["1.2.0", true],
      ["1.1.9", true],
    ]);
  });

  it("puts a new notice in, reads older ones, and keeps the 20 highest", () => {
    const many = Array.from({ length: 20 }, (_, i) => n(`1.0.${i + 1}`, true));
    const merged = mergeNotices(many, "1.0.20", { version: "1.1.0", date: "2026-12-01T00:00:00.000Z" });
    expect(merged).toHaveLength(20);
    expect(merged[0]).toEqual({ version: "1.1.0", date: "2026-12-01T00:00:00.000Z", read: false, deleted: false });
    expect(merged.some((x) => x.version === "1.0.1")).toBe(false);
    // A version already listed is not added twice.
    expect(mergeNotices([n("1.1.0")], "1.0.0", { version: "1.1.0", date: "x" })).toEqual([n("1.1.0")]);
  });

  it("drops stored entries of the wrong shape and survives unreadable storage", () => {
    localStorage.setItem(NOTICES_KEY, JSON.stringify([n("1.0.0"), { version: "1.0.1", date: "d", read: "no", deleted: false }, null]));
    expect(loadNotices()).toEqual([n("1.0.0")]);
    localStorage.setItem(NOTICES_KEY, "{broken");
    expect(loadNotices()).toEqual([]);
  });
});

describe("update store", () => {
  const available: CheckResult = { status: "available", currentVersion: "1.2.0", update: { ...update, date: "bad date" }, mandatory: true, releaseNotes: "Notes" };

  it("applies each kind of result", () => {
    const s = useUpdateStore.getState();
    s.applyCheckResult(available);
    expect(useUpdateStore.getState()).toMatchObject({ phase: "available", remoteVersion: "1.3.0", mandatory: true, pendingUpdate: available.status === "available" && available.update });
    expect(useUpdateStore.getState().notices[0]).toMatchObject({ version: "1.3.0", read: false });
    expect(JSON.parse(localStorage.getItem(NOTICES_KEY)!)).toHaveLength(1);
    s.applyCheckResult({ status: "error", currentVersion: "1.2.0", message: "boom" });
    expect(useUpdateStore.getState()).toMatchObject({ phase: "error", errorMessage: "boom", pendingUpdate: null, remoteVersion: "1.3.0" });
    s.applyCheckResult({ status: "unavailable", currentVersion: "1.2.0", message: "not here" });
    expect(useUpdateStore.getState()).toMatchObject({ phase: "idle", errorMessage: "not here", remoteVersion: "", mandatory: false });
    s.applyCheckResult({ status: "up-to-date", currentVersion: "1.3.0", releaseNotes: "current notes" });
    expect(useUpdateStore.getState()).toMatchObject({ phase: "uptodate", releaseNotes: "current notes", errorMessage: "" });
    expect(useUpdateStore.getState().notices[0].read).toBe(true);
  });

  it("checks one at a time", async () => {
    let calls = 0;
    host.handle("plugin:updater|check", () => (calls++, offered()));
    await Promise.all([useUpdateStore.getState().check(), useUpdateStore.getState().check()]);
    expect(calls).toBe(1);
    expect(useUpdateStore.getState().phase).toBe("available");
  });

  it("keeps the pending update after a failed install and reaches installing at 100", async () => {
    useUpdateStore.getState().applyCheckResult(available);
    host.handle("plugin:updater|download_and_install", (args) => {
      hostEvent("updater://download", { id: args.progressId, event: "Started", data: { contentLength: 10 } });
      hostEvent("updater://download", { id: args.progressId, event: "Progress", data: { chunkLength: 10 } });
      return null;
    });
    host.handle("plugin:process|restart", () => {
      throw "restart failed";
    });
    const phases: string[] = [];
    const stop = useUpdateStore.subscribe((s) => phases.push(s.phase));
    await useUpdateStore.getState().downloadAndInstall();
    stop();
    expect(phases).toContain("installing");
    expect(useUpdateStore.getState()).toMatchObject({ phase: "error", errorMessage: "restart failed" });
    expect(useUpdateStore.getState().pendingUpdate?.rid).toBe(7);
  });

  it("serves the notification centre's notice actions", () => {
    useUpdateStore.getState().applyCheckResult(available);
    updateNotices.source?.setRead("1.3.0", true);
    expect(useUpdateStore.getState().notices[0].read).toBe(true);
    updateNotices.source?.remove(["1.3.0"]);
    expect(useUpdateStore.getState().notices[0].deleted).toBe(true);
  });

  it("hands the boot a hard or soft kind and installs the checked update", async () => {
    host.handle("plugin:updater|check", () => offered({ rawJson: { version: "1.3.0", mandatory: true } }));
    expect(await bootHooks.checkForUpdate?.()).toEqual({ kind: "hard", version: "1.3.0" });
    host.handle("plugin:updater|check", () => offered());
    expect(await bootHooks.checkForUpdate?.()).toEqual({ kind: "soft", version: "1.3.0" });
    bootHooks.applyCheckResult?.({ kind: "soft", version: "1.3.0" });
    expect(useUpdateStore.getState().phase).toBe("available");
    host.handle("plugin:updater|check", () => offered({ available: false, rid: null, version: null }));
    expect(await bootHooks.checkForUpdate?.()).toEqual({ kind: "none" });
  });
});

function mountTimer(): { unmount: () => void } {
  const container = document.createElement("div");
  const root = createRoot(container);
  act(() => root.render(createElement(UpdateTimer)));
  return { unmount: () => act(() => root.unmount()) };
}

describe("periodic check", () => {
  it("checks 5 s after mount, then every 30 minutes, and stops on unmount", async () => {
    vi.useFakeTimers();
    const check = vi.fn(async () => undefined);
    useUpdateStore.setState({ check });
    const { unmount } = mountTimer();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 1);
    expect(check).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(2);
    unmount();
    vi.advanceTimersByTime(CHECK_INTERVAL_MS * 2);
    expect(check).toHaveBeenCalledTimes(2);
  });

  it("never runs in a package-managed copy, also when mounted before the answer", async () => {
    host.handle("app_distribution", () => "managed");
    vi.useFakeTimers();
    const check = vi.fn(async () => undefined);
    useUpdateStore.setState({ check });
    const { unmount } = mountTimer();
    await loadDistribution();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(check).not.toHaveBeenCalled();
    unmount();
  });
});
