import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { CACHE_FILE, CACHE_SAVE_DELAY_MS, cacheClear, cachedThenFresh, cacheRead, cacheWrite, resetJiraCacheForTests } from "./jiraCache";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  resetJiraCacheForTests();
});
afterEach(() => host.stop());

describe("response cache", () => {
  it("shows the cached answer first, then the fresh one, which it keeps", async () => {
    host.file(CACHE_FILE).set("boards.s1", ["old"]);
    const seen: [unknown, boolean][] = [];
    let release!: (v: string[]) => void;
    const loading = cachedThenFresh("boards.s1", () => new Promise<string[]>((r) => (release = r)), (v, fresh) => seen.push([v, fresh]));
    await new Promise((r) => setTimeout(r, 10));
    release(["new"]);
    expect(await loading).toEqual(["new"]);
    expect(seen).toEqual([
      [["old"], false],
      [["new"], true],
    ]);
    await vi.waitFor(() => expect(host.file(CACHE_FILE).get("boards.s1")).toEqual(["new"]));
  });

  it("a failing load passes its error on and leaves the cache; skipCached shows only the fresh answer", async () => {
    cacheWrite("me.s1", { accountId: "a" });
    await expect(cachedThenFresh("me.s1", () => Promise.reject(new Error("Jira returned 503")), () => undefined)).rejects.toThrow("Jira returned 503");
    expect(await cacheRead("me.s1")).toEqual({ accountId: "a" });
    const seen: boolean[] = [];
    await cachedThenFresh("me.s1", async () => ({ accountId: "b" }), (_, fresh) => seen.push(fresh), { skipCached: true });
    expect(seen).toEqual([true]);
  });

  it("opens its file to be written by the host 1.5 s after the last write, and sends no save itself", async () => {
    vi.useFakeTimers();
    try {
      cacheWrite("today.default", { issues: [] });
      await vi.advanceTimersByTimeAsync(1_000);
      cacheWrite("today.default", { issues: ["A-1"] });
      await vi.advanceTimersByTimeAsync(5_000);
      const loads = host.calls.filter((c) => c.cmd === "plugin:store|load");
      expect(loads.map((c) => c.args)).toEqual([{ path: CACHE_FILE, saveDelayMs: CACHE_SAVE_DELAY_MS, durable: false }]);
      expect(host.calls.filter((c) => c.cmd === "plugin:store|save")).toEqual([]);
      expect(host.file(CACHE_FILE).get("today.default")).toEqual({ issues: ["A-1"] });
    } finally {
      vi.useRealTimers();
    }
  });

  it("sets nothing when the file already holds the value, also when the write comes before the file's answer", async () => {
    const sets = () => host.calls.filter((c) => c.cmd === "plugin:store|set").map((c) => c.args.value);
    const settle = () => new Promise((r) => setTimeout(r, 20));
    // As the host gives it back: keys sorted, no undefined fields.
    host.file(CACHE_FILE).set("today.default", { issues: [{ key: "A-1", summary: "Fix" }], mine: [] });
    // The today view reads the cache and writes its fresh answer, here the same one, before the
    // file's answer has come.
    const shown = cacheRead("today.default");
    cacheWrite("today.default", { mine: [], issues: [{ summary: "Fix", key: "A-1", priority: undefined }] });
    await shown;
    await settle();
    expect(sets()).toEqual([]);

    cacheWrite("today.default", { mine: [], issues: [] });
    await vi.waitFor(() => expect(sets()).toEqual([{ mine: [], issues: [] }]));
    cacheWrite("today.default", { issues: [], mine: [] });
    await settle();
    expect(sets()).toHaveLength(1);

    // A cleared file holds nothing: the same value is set again.
    await cacheClear();
    cacheWrite("today.default", { issues: [], mine: [] });
    await vi.waitFor(() => expect(sets()).toHaveLength(2));
    expect(host.file(CACHE_FILE).get("today.default")).toEqual({ issues: [], mine: [] });
  });

  it("a write made while the file is read is what that read and later ones show", async () => {
    host.file(CACHE_FILE).set("boards.s1", ["old"]);
    const reading = cacheRead("boards.s1");
    cacheWrite("boards.s1", ["new"]);
    expect(await reading).toEqual(["new"]);
    expect(await cacheRead("boards.s1")).toEqual(["new"]);
    await vi.waitFor(() => expect(host.file(CACHE_FILE).get("boards.s1")).toEqual(["new"]));
  });
});
