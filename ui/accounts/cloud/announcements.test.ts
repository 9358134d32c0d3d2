import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { startCloudFake, type CloudFake } from "../../e2e/lib/cloudFake.mjs";
import { useSettingsStore } from "../../shell/stores/settings";
import { useAnnouncementStore } from "../../shell/notifications/announcements";
import { ANNOUNCEMENTS_COLLECTION, createCloudBackend } from "./backend";
import { registerCloudAnnouncements } from "./announcements";
import { SYNC_DELAY_MS, SYNC_RETRY_MS, startAutoSync } from "./autosync";
import { configureCloud } from "./config";
import { resetAccountStoreForTests, useAccountStore } from "./store";

let fake: CloudFake;
beforeAll(async () => {
  (globalThis as { WebSocket?: unknown }).WebSocket = NodeWebSocket;
  fake = await startCloudFake();
  // Stored oldest first, so only an ordered read gives the newest first.
  for (let n = 0; n < 51; n += 1) {
    fake.seedDocument(ANNOUNCEMENTS_COLLECTION, { titleEn: `News ${n}`, publishedAt: new Date(Date.UTC(2026, 0, 1, n)).toISOString() });
  }
});
afterAll(() => fake.close());
afterEach(() => registerCloudAnnouncements(null));

describe("announcements from the cloud", () => {
  it("reads the newest 50, falls back to an unordered read sorted here, and shows live creations only", async () => {
    const store = useAnnouncementStore.getState();
    registerCloudAnnouncements(null);
    await store.fetch();
    expect(useAnnouncementStore.getState().items).toEqual([]);

    registerCloudAnnouncements(createCloudBackend({ endpoint: fake.endpoint, projectId: fake.project }));
    await store.fetch();
    const items = useAnnouncementStore.getState().items;
    expect(items).toHaveLength(50);
    expect(items[0].title.en).toBe("News 50");
    const dates = items.map((a) => a.publishedAt);
    expect(dates).toEqual([...dates].sort().reverse());

    fake.refuseOrdered = true;
    await store.fetch();
    expect(useAnnouncementStore.getState().items).toHaveLength(50);
    const fallback = useAnnouncementStore.getState().items.map((a) => a.publishedAt);
    expect(fallback).toEqual([...fallback].sort().reverse());
    fake.refuseOrdered = false;

    const stop = store.subscribe();
    const first = useAnnouncementStore.getState().items[0];
    await expect
      .poll(
        () => {
          if (!useAnnouncementStore.getState().items.some((a) => a.title.en === "Live")) {
            fake.seedDocument(ANNOUNCEMENTS_COLLECTION, { titleEn: "Live", publishedAt: "2027-01-01T00:00:00.000Z" }, { id: `live-${Date.now()}` });
          }
          return useAnnouncementStore.getState().items[0].title.en;
        },
        { timeout: 5000, interval: 300 },
      )
      .toBe("Live");
    const count = useAnnouncementStore.getState().items.length;
    fake.patchDocument(ANNOUNCEMENTS_COLLECTION, first.id, { titleEn: "Changed" });
    await new Promise((r) => setTimeout(r, 300));
    expect(useAnnouncementStore.getState().items.length).toBe(count);
    expect(useAnnouncementStore.getState().items.find((a) => a.id === first.id)?.title.en).toBe(first.title.en);
    stop();
  });
});

describe("automatic sync", () => {
  let runs = 0;
  let stop: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    runs = 0;
    resetAccountStoreForTests();
    configureCloud({ endpoint: fake.endpoint, projectId: fake.project });
    useAccountStore.setState({ mode: "guest", vaultUnlocked: true, sessionPassphrase: "pass phrase" });
  });
  afterEach(() => {
    stop();
    configureCloud(null);
    vi.useRealTimers();
  });

  it("runs 8 s after the last change, waits 2 s more while a run executes, and never while conflicts wait", async () => {
    let finish: () => void = () => undefined;
    stop = startAutoSync(() => {
      runs += 1;
      return new Promise<void>((done) => (finish = done));
    });
    useSettingsStore.setState({ tabSize: 5 });
    vi.advanceTimersByTime(5_000);
    useSettingsStore.setState({ tabSize: 6 });
    vi.advanceTimersByTime(SYNC_DELAY_MS - 1);
    expect(runs).toBe(0);
    vi.advanceTimersByTime(1);
    expect(runs).toBe(1);

    // A change while that run still executes: its turn comes 2 s after the delay, once it ended.
    useSettingsStore.setState({ tabSize: 7 });
    vi.advanceTimersByTime(SYNC_DELAY_MS);
    expect(runs).toBe(1);
    finish();
    await vi.advanceTimersByTimeAsync(SYNC_RETRY_MS);
    expect(runs).toBe(2);
    finish();
    await vi.advanceTimersByTimeAsync(0);

    useAccountStore.setState({ syncStatus: "conflicts" });
    useSettingsStore.setState({ tabSize: 8 });
    vi.advanceTimersByTime(SYNC_DELAY_MS * 2);
    expect(runs).toBe(2);
  });
});
