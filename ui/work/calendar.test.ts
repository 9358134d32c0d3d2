import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../i18n";
import { useSettingsStore } from "../shell/stores/settings";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { DEFAULT_CALENDAR, isWorkingTime, loadWorkCalendar, normalizeCalendar, notifyGitDone, publicHolidays, saveWorkCalendar } from "./calendar";
import { setWorkEndpoints } from "./endpoints";
import { cacheRead, resetJiraCacheForTests } from "./jiraCache";
import { startWorkFake, type WorkFake } from "./testing/fakeWorkServices";

let fake: WorkFake;
let host: FakeHost;
beforeAll(async () => {
  fake = await startWorkFake();
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.reset();
  host = installFakeHost();
  resetJiraCacheForTests();
  setWorkEndpoints({ holidayApi: fake.origin });
  setLocaleForTests("en");
});
afterEach(() => {
  host.stop();
  setWorkEndpoints(null);
  vi.unstubAllGlobals();
});

describe("calendar normalisation", () => {
  it.each([
    ["impossible hours fall back", { start: 600, end: 600 }, { start: 540, end: 1_080 }],
    ["hours that are not numbers", { start: "9", end: null }, { start: 540, end: 1_080 }],
    ["good hours stay", { start: 480, end: 960 }, { start: 480, end: 960 }],
    ["unknown days dropped", { days: [0, 6, 7, 1.5, "2"] }, { days: [0, 6] }],
    ["lower-case countries dropped", { countries: ["DE", "tr", "TRK", "US"] }, { countries: ["DE", "US"] }],
    ["notice switches overlaid", { notify: { fetch: false } }, { notify: { push: true, pull: true, fetch: false, quietOffHours: false } }],
  ])("%s", (_, stored, expected) => expect(normalizeCalendar(stored)).toMatchObject(expected));

  it("saves normalised and reads back per profile", async () => {
    await saveWorkCalendar("p1", { ...DEFAULT_CALENDAR, start: 1_000, end: 100 });
    expect(host.file("dovrelan-config.json").get("workCalendar.p1")).toMatchObject({ start: 540, end: 1_080 });
    expect(await loadWorkCalendar("p2")).toEqual(DEFAULT_CALENDAR);
  });
});

describe("working time and holidays", () => {
  const wednesday = (h: number, m = 0) => new Date(2026, 11, 9, h, m);

  it.each([
    [wednesday(9), true],
    [wednesday(17, 59), true],
    [wednesday(18), false],
    [wednesday(8, 59), false],
    [new Date(2026, 11, 12, 12), false],
  ])("%s → %s", async (now, working) => expect(await isWorkingTime(DEFAULT_CALENDAR, now)).toBe(working));

  it("reads only national holidays, caches them and then knows the day is off", async () => {
    fake.route("GET", "/api/v3/PublicHolidays/{year}/{country}", () => ({
      json: [
        { date: "2026-12-09", localName: "Tag", name: "Day", global: true },
        { date: "2026-12-10", localName: "", name: "Regional", global: false },
      ],
    }));
    const calendar = { ...DEFAULT_CALENDAR, countries: ["DE"] };
    // Never loaded: a holiday is not recognised, and nothing is fetched for the check.
    expect(await isWorkingTime(calendar, wednesday(10))).toBe(true);
    expect(fake.requests).toEqual([]);
    expect(await publicHolidays("DE", 2026)).toEqual([{ date: "2026-12-09", name: "Tag", country: "DE" }]);
    expect(await publicHolidays("DE", 2026)).toHaveLength(1);
    expect(fake.requests.map((r) => r.url)).toEqual(["/api/v3/PublicHolidays/2026/DE"]);
    expect(await cacheRead("holidays.DE.2026")).toHaveLength(1);
    expect(await isWorkingTime(calendar, wednesday(10))).toBe(false);
  });

  it("a failing holiday service says which list failed", async () => {
    fake.route("GET", "/api/v3/PublicHolidays/{year}/{country}", () => ({ status: 503 }));
    await expect(publicHolidays("TR", 2027)).rejects.toThrow("holidays TR 2027: 503");
  });
});

describe("desktop notices", () => {
  let shown: { title: string; options: NotificationOptions }[];
  beforeEach(() => {
    shown = [];
    class FakeNotification {
      static permission: NotificationPermission = "granted";
      constructor(title: string, options: NotificationOptions) {
        shown.push({ title, options });
      }
    }
    vi.stubGlobal("Notification", FakeNotification);
    useSettingsStore.setState({ notificationsEnabled: true });
  });

  it("shows the kind's title and default body", async () => {
    await notifyGitDone("fetch");
    expect(shown).toEqual([{ title: "Fetch Complete", options: { body: "Remote refs updated", silent: false } }]);
  });

  it.each([
    ["notices are off", () => useSettingsStore.setState({ notificationsEnabled: false })],
    ["permission is not granted", () => ((Notification as unknown as { permission: string }).permission = "denied")],
    ["the kind is switched off", () => host.file("dovrelan-config.json").set("workCalendar.default", { notify: { push: false } })],
    [
      "quiet hours and outside working time",
      () => host.file("dovrelan-config.json").set("workCalendar.default", { notify: { quietOffHours: true } }),
    ],
  ])("shows nothing when %s", async (_, arrange) => {
    arrange();
    await notifyGitDone("push", undefined, new Date(2026, 11, 9, 20));
    expect(shown).toEqual([]);
  });
});
