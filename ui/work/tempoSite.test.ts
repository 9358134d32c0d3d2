import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetTokenCacheForTests } from "../accounts/tokenStorage";
import { runCli } from "../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { setWorkEndpoints } from "./endpoints";
import { resetJiraCacheForTests } from "./jiraCache";
import { resetTempoForTests, saveTempoToken } from "./tempo";
import { daySchedule, loadTempoSiteState, resetTempoSitesForTests, tempoGateOf, weekPlans, weekSchedule, type ScheduleDay } from "./tempoSite";
import { rawIssue, startWorkFake, type WorkFake } from "./testing/fakeWorkServices";
import type { IssueTracker } from "./types";

const TOKEN = "tempo-secret";
let fake: WorkFake;
let host: FakeHost;
let site: IssueTracker;
beforeAll(async () => {
  fake = await startWorkFake({ tempoToken: TOKEN });
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.reset();
  host = installFakeHost();
  host.file("dovrelan-config.json").set("credentialHelper", "cache");
  host.handle("http_fetch", (args) => runCli("http_fetch", args));
  setWorkEndpoints({ tempoApi: fake.origin });
  resetTokenCacheForTests();
  resetTempoForTests();
  resetTempoSitesForTests();
  resetJiraCacheForTests();
  site = { id: "s1", provider: "jira", name: "S", baseUrl: fake.origin, email: "a@b", token: "t" };
});
afterEach(() => {
  host.stop();
  setWorkEndpoints(null);
});

const MON = new Date(2026, 11, 7);
const SUN = new Date(2026, 11, 13);

describe("the Tempo gate", () => {
  it.each([
    ["not loaded yet", { loaded: false, installed: false, token: null }, "blocked", true],
    ["Tempo without a token", { loaded: true, installed: true, token: null }, "blocked", true],
    ["Tempo with a token", { loaded: true, installed: true, token: "t" }, "tempo", false],
    ["no Tempo on the site", { loaded: true, installed: false, token: null }, "jira", false],
  ])("%s", (_, state, mode, blocked) => expect(tempoGateOf(state)).toEqual({ mode, blocked }));

  it("a site's state reads attributes and, for an account attribute, the accounts", async () => {
    fake.route("GET", "/rest/api/3/field", () => ({ json: [{ key: "io.tempo.jira__worktype" }] }));
    fake.route("GET", "/4/work-attributes", () => ({ json: { results: [{ key: "_Acc_", type: "ACCOUNT" }] } }));
    fake.route("GET", "/4/accounts", () => ({ json: { results: [{ key: "A1" }] } }));
    expect(await loadTempoSiteState(site)).toEqual({ loaded: true, installed: true, token: null, attributes: [], accounts: [] });
    await saveTempoToken(site.id, TOKEN);
    expect(await loadTempoSiteState(site)).toEqual({
      loaded: true,
      installed: true,
      token: TOKEN,
      attributes: [{ key: "_Acc_", type: "ACCOUNT" }],
      accounts: [{ key: "A1" }],
    });
  });
});

describe("week data", () => {
  it("without a token the schedule is eight hours on weekdays", async () => {
    const days = await weekSchedule(null, MON, SUN);
    expect(days.map((d) => [d.date, d.requiredSeconds, d.type])).toEqual([
      ["2026-12-07", 28_800, "WORKING_DAY"],
      ["2026-12-08", 28_800, "WORKING_DAY"],
      ["2026-12-09", 28_800, "WORKING_DAY"],
      ["2026-12-10", 28_800, "WORKING_DAY"],
      ["2026-12-11", 28_800, "WORKING_DAY"],
      ["2026-12-12", 0, "NON_WORKING_DAY"],
      ["2026-12-13", 0, "NON_WORKING_DAY"],
    ]);
  });

  it("plans of issues give one entry per weekday inside the week", async () => {
    fake.route("GET", "/4/plans/user/{id}", () => ({
      json: {
        results: [
          { id: 1, planItem: { type: "ISSUE", id: 10 }, startDate: "2026-12-04", endDate: "2026-12-08", startTime: "09:00", plannedSecondsPerDay: 3_600 },
          { id: 2, planItem: { type: "ISSUE", id: 11 }, startDate: "2026-12-11", startTime: "10:00" },
          { id: 3, planItem: { type: "PROJECT", id: 12 }, startDate: "2026-12-07", endDate: "2026-12-13" },
          { id: 4, planItem: { type: "ISSUE", id: 10 }, startDate: "2026-12-12", endDate: "2026-12-20" },
        ],
      },
    }));
    fake.route("POST", "/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(10, "ABC-10")] } }));
    const plans = await weekPlans(site, { accountId: "me", displayName: "" }, TOKEN, MON, SUN);
    expect(plans.map((p) => [p.id, p.issueKey, p.date, p.seconds])).toEqual([
      ["1", "ABC-10", "2026-12-07", 3_600],
      ["1", "ABC-10", "2026-12-08", 3_600],
      ["2", "11", "2026-12-11", 0],
    ]);
    expect(await weekPlans(site, { accountId: "me", displayName: "" }, null, MON, SUN)).toEqual([]);
  });

  it.each([
    ["the week it starts in: Thursday and Friday", new Date(2026, 10, 30), new Date(2026, 11, 6), ["2026-12-03", "2026-12-04"]],
    ["the week it ends in: Monday and Tuesday", MON, SUN, ["2026-12-07", "2026-12-08"]],
  ])("a plan from Thursday to the next Tuesday shows in %s", async (_, from, to, dates) => {
    fake.route("GET", "/4/plans/user/{id}", () => ({
      json: { results: [{ id: 5, planItem: { type: "ISSUE", id: 10 }, startDate: "2026-12-03", endDate: "2026-12-08", plannedSecondsPerDay: 7_200 }] },
    }));
    fake.route("POST", "/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(10, "ABC-10")] } }));
    const plans = await weekPlans(site, { accountId: "me", displayName: "" }, TOKEN, from, to);
    expect(plans.map((p) => p.date)).toEqual(dates);
  });

  it.each<[string, string[], ScheduleDay | undefined, ScheduleDay | undefined]>([
    ["public holidays make a holiday", ["Tag", "Day", "Tag"], undefined, { date: "2026-12-09", requiredSeconds: 0, type: "HOLIDAY", holiday: { name: "Tag · Day" } }],
    ["a working weekday keeps its schedule day", [], { date: "2026-12-09", requiredSeconds: 25_200, type: "WORKING_DAY" }, { date: "2026-12-09", requiredSeconds: 25_200, type: "WORKING_DAY" }],
    ["a working weekday without schedule day has none", [], undefined, undefined],
  ])("day schedule: %s", (_, holidays, scheduled, expected) => {
    expect(daySchedule("2026-12-09", scheduled ? [scheduled] : [], holidays, [1, 2, 3, 4, 5])).toEqual(expected);
  });

  it("day schedule: a day outside the calendar is off, with Tempo's holiday kept", () => {
    const tempoHoliday = { date: "2026-12-12", requiredSeconds: 0, type: "HOLIDAY", holiday: { name: "Company day" } };
    expect(daySchedule("2026-12-12", [tempoHoliday], [], [1, 2, 3, 4, 5])).toEqual({
      date: "2026-12-12",
      requiredSeconds: 0,
      type: "HOLIDAY_AND_NON_WORKING_DAY",
      holiday: { name: "Company day" },
    });
    expect(daySchedule("2026-12-13", [], [], [1, 2, 3, 4, 5])).toEqual({ date: "2026-12-13", requiredSeconds: 0, type: "NON_WORKING_DAY" });
  });
});
