import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { CACHE_FILE, cachedThenFresh, cacheRead, cacheWrite, resetJiraCacheForTests } from "./jiraCache";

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
    expect(host.file(CACHE_FILE).get("boards.s1")).toEqual(["new"]);
  });

  it("a failing load passes its error on and leaves the cache; skipCached shows only the fresh answer", async () => {
    cacheWrite("me.s1", { accountId: "a" });
    await expect(cachedThenFresh("me.s1", () => Promise.reject(new Error("Jira returned 503")), () => undefined)).rejects.toThrow("Jira returned 503");
    expect(await cacheRead("me.s1")).toEqual({ accountId: "a" });
    const seen: boolean[] = [];
    await cachedThenFresh("me.s1", async () => ({ accountId: "b" }), (_, fresh) => seen.push(fresh), { skipCached: true });
    expect(seen).toEqual([true]);
  });

  it("saves the file once, 1.5 s after the last of several writes", async () => {
    vi.useFakeTimers();
    try {
      const saves = () => host.calls.filter((c) => c.cmd === "plugin:store|save").length;
      cacheWrite("today.default", { issues: [] });
      await vi.advanceTimersByTimeAsync(1_000);
      cacheWrite("today.default", { issues: ["A-1"] });
      await vi.advanceTimersByTimeAsync(1_400);
      expect(saves()).toBe(0);
      await vi.advanceTimersByTimeAsync(200);
      expect(saves()).toBe(1);
      expect(host.file(CACHE_FILE).get("today.default")).toEqual({ issues: ["A-1"] });
    } finally {
      vi.useRealTimers();
    }
  });
});
