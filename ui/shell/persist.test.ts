import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configGet, configSet, persistStorage, registerScheduledSave, writesSettled } from "./persist";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

describe("persistence adapters", () => {
  let host: FakeHost;
  beforeEach(() => localStorage.clear());
  afterEach(() => host.stop());

  it("settles once every write begun, and every save waiting on its timer, has reached its file", async () => {
    host = installFakeHost();
    // The host takes the saves up late, as on a busy machine.
    const late: (() => void)[] = [];
    host.handle("plugin:store|save", () => new Promise<null>((done) => late.push(() => done(null))));
    const answerSaves = setInterval(() => late.splice(0).forEach((save) => save()), 20);
    let scheduled = false;
    const unregister = registerScheduledSave(async () => {
      if (scheduled) return;
      scheduled = true;
      await configSet("layout", { width: 3 });
    });
    try {
      void persistStorage.setItem("dovrelan.launchpad.tab", "jira");
      void configSet("theme", "light");
      let settled = false;
      const waiting = writesSettled().then(() => (settled = true));
      await new Promise((r) => setTimeout(r, 5));
      expect(settled).toBe(false);
      await waiting;
      expect(host.file("dovrelan-persist.json").get("dovrelan.launchpad.tab")).toBe("jira");
      expect(host.file("dovrelan-config.json").get("theme")).toBe("light");
      expect(host.file("dovrelan-config.json").get("layout")).toEqual({ width: 3 });
      expect(late).toEqual([]);
      // Nothing begun: settled at once.
      await writesSettled();
    } finally {
      clearInterval(answerSaves);
      unregister();
    }
  });

  it("moves a value found only in local storage into the file, then reads the file", async () => {
    host = installFakeHost();
    localStorage.setItem("dovrelan-locale", "tr");
    expect(await persistStorage.getItem("dovrelan-locale")).toBe("tr");
    expect(host.file("dovrelan-persist.json").get("dovrelan-locale")).toBe("tr");
    localStorage.setItem("dovrelan-locale", "en");
    expect(await persistStorage.getItem("dovrelan-locale")).toBe("tr");
    expect(await persistStorage.getItem("missing")).toBeNull();
  });

  it("writes both places inside the host, only local storage outside, and removes from both", async () => {
    host = installFakeHost();
    await persistStorage.setItem("k", "v");
    expect(localStorage.getItem("k")).toBe("v");
    expect(host.file("dovrelan-persist.json").get("k")).toBe("v");
    await persistStorage.removeItem("k");
    expect(localStorage.getItem("k")).toBeNull();
    expect(host.file("dovrelan-persist.json").has("k")).toBe(false);
    host.stop();

    host = installFakeHost({ inside: false });
    await persistStorage.setItem("k", "outside");
    expect(localStorage.getItem("k")).toBe("outside");
    expect(host.calls).toEqual([]);
  });

  it("writes a value the file already holds no more, a changed or removed one again", async () => {
    host = installFakeHost();
    const persisted = host.file("dovrelan-persist.json");
    persisted.set("read", "[]");
    const writes = () => host.calls.filter((c) => c.cmd === "plugin:store|set" || c.cmd === "plugin:store|save").length;
    // The stores write back what they have just read at every start.
    expect(await persistStorage.getItem("read")).toBe("[]");
    await persistStorage.setItem("read", "[]");
    expect(writes()).toBe(0);
    expect(localStorage.getItem("read")).toBe("[]");
    await persistStorage.setItem("read", '["a"]');
    await persistStorage.setItem("read", '["a"]');
    expect(persisted.get("read")).toBe('["a"]');
    expect(writes()).toBe(2);
    await persistStorage.removeItem("read");
    await persistStorage.setItem("read", '["a"]');
    expect(persisted.get("read")).toBe('["a"]');
    // A write that fails is tried again the next time.
    host.handle("plugin:store|save", () => {
      throw new Error("disk full");
    });
    await expect(persistStorage.setItem("other", "1")).rejects.toThrow("disk full");
    host.handle("plugin:store|save", () => null);
    const before = writes();
    await persistStorage.setItem("other", "1");
    expect(writes() - before).toBe(2);
    // The value the file holds, set again while another value's write is on its way, lands last.
    persisted.set("late", "x");
    await Promise.all([persistStorage.setItem("late", "y"), persistStorage.setItem("late", "x")]);
    expect(persisted.get("late")).toBe("x");
    // A value the file holds that this page did not write there is not taken for one it did.
    persisted.set("late", "z");
    await persistStorage.setItem("late", "x");
    expect(persisted.get("late")).toBe("x");
  });

  it("never leaves secrets in local storage inside the host", async () => {
    host = installFakeHost();
    localStorage.setItem("dovrelan-config:secrets.a", '"old"');
    await configSet("secrets.a", { token: "t" });
    await configSet("oauth.state", "s");
    await configSet("issueTrackers", []);
    await configSet("ai", { provider: "x" });
    expect(localStorage.getItem("dovrelan-config:secrets.a")).toBeNull();
    expect(localStorage.getItem("dovrelan-config:oauth.state")).toBeNull();
    expect(localStorage.getItem("dovrelan-config:issueTrackers")).toBeNull();
    expect(localStorage.getItem("dovrelan-config:ai")).toBe('{"provider":"x"}');
    const file = host.file("dovrelan-config.json");
    expect(file.get("secrets.a")).toEqual({ token: "t" });
    expect(file.get("ai")).toEqual({ provider: "x" });
  });

  it("moves an old local secret into the file and deletes the local copy", async () => {
    host = installFakeHost();
    localStorage.setItem("dovrelan-config:secrets.b", '{"v":1}');
    localStorage.setItem("dovrelan-config:plain", '"p"');
    localStorage.setItem("dovrelan-config:broken", "{not json");
    expect(await configGet("secrets.b")).toEqual({ v: 1 });
    expect(localStorage.getItem("dovrelan-config:secrets.b")).toBeNull();
    expect(await configGet("plain")).toBe("p");
    expect(localStorage.getItem("dovrelan-config:plain")).toBe('"p"');
    expect(await configGet("broken")).toBeNull();
    expect(host.file("dovrelan-config.json").has("broken")).toBe(false);
  });

  it("keeps every key in local storage outside the host", async () => {
    host = installFakeHost({ inside: false });
    await configSet("secrets.a", "x");
    expect(localStorage.getItem("dovrelan-config:secrets.a")).toBe('"x"');
    expect(await configGet("secrets.a")).toBe("x");
  });
});
