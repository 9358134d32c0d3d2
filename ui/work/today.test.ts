import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetTokenCacheForTests } from "../accounts/tokenStorage";
import { runCli } from "../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { setWorkEndpoints } from "./endpoints";
import { registerWorkNeighbours, workNeighbours, type InboxItem } from "./neighbours";
import { saveTempoToken } from "./tempo";
import { rawIssue, startWorkFake, type WorkFake } from "./testing/fakeWorkServices";
import { loadAssignedIssues, loadPullRequestInbox, loadTempoWeek, missingDays, weekRange } from "./today";
import type { IssueTracker } from "./types";

describe("week range and missing days", () => {
  it.each([
    [new Date(2026, 11, 9, 15, 30), new Date(2026, 11, 7), new Date(2026, 11, 13)],
    [new Date(2026, 11, 13, 23, 59), new Date(2026, 11, 7), new Date(2026, 11, 13)],
    [new Date(2026, 11, 14, 0, 0), new Date(2026, 11, 14), new Date(2026, 11, 20)],
  ])("%s", (now, start, end) => expect(weekRange(now)).toEqual([start, end]));

  it("counts required days up to today that lack time", () => {
    const day = (date: string, requiredSeconds: number, loggedSeconds: number) => ({ date, requiredSeconds, loggedSeconds, type: "WORKING_DAY" });
    const days = [day("2026-12-07", 28_800, 28_800), day("2026-12-08", 28_800, 100), day("2026-12-09", 28_800, 0), day("2026-12-10", 28_800, 0), day("2026-12-12", 0, 0)];
    expect(missingDays(days, new Date(2026, 11, 9, 12)).map((d) => d.date)).toEqual(["2026-12-08", "2026-12-09"]);
  });
});

describe("the day's sources", () => {
  let fake: WorkFake;
  let host: FakeHost;
  const site = (id: string, name: string): IssueTracker => ({ id, provider: "jira", name, baseUrl: `${fake.origin}/${id}`, email: "a@b", token: "t" });
  beforeAll(async () => {
    fake = await startWorkFake({ tempoToken: "tok" });
  });
  afterAll(() => fake.stop());
  beforeEach(() => {
    fake.reset();
    host = installFakeHost();
    host.file("dovrelan-config.json").set("credentialHelper", "cache");
    host.handle("http_fetch", (args) => runCli("http_fetch", args));
    setWorkEndpoints({ tempoApi: fake.origin });
    resetTokenCacheForTests();
  });
  afterEach(() => {
    host.stop();
    setWorkEndpoints(null);
    delete workNeighbours.listInbox;
  });

  it("assigned issues keep working sites and name the failing one", async () => {
    fake.route("GET", "/good/rest/api/3/myself", () => ({ json: { accountId: "me-good" } }));
    fake.route("POST", "/good/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(1, "ABC-1")] } }));
    fake.route("POST", "/bad/rest/api/3/search/jql", () => ({ status: 401, json: { message: "Unauthorized" } }));
    fake.route("GET", "/bad/rest/api/3/myself", () => ({ json: { accountId: "x" } }));
    const result = await loadAssignedIssues([site("good", "Good"), site("bad", "Bad")]);
    expect(result.issues.map((i) => [i.siteId, i.issue.key])).toEqual([["good", "ABC-1"]]);
    expect(result.me).toEqual({ good: { accountId: "me-good", displayName: "", avatarUrl: undefined } });
    expect(result.errors).toEqual(["Bad: Unauthorized"]);
    expect(fake.requestsTo("/good/rest/api/3/search/jql")[0].json()).toMatchObject({ maxResults: 30 });
  });

  it("the Tempo week sums each day and lists today's logs by start", async () => {
    await saveTempoToken("t1", "tok");
    fake.route("GET", "/4/worklogs/user/{id}", () => ({
      json: {
        results: [
          { tempoWorklogId: 1, issue: { id: 10 }, startDate: "2026-12-09", startTime: "13:30:00", timeSpentSeconds: 1_800 },
          { tempoWorklogId: 2, issue: { id: 77 }, startDate: "2026-12-09", timeSpentSeconds: 600 },
          { tempoWorklogId: 3, issue: { id: 10 }, startDate: "2026-12-08", startTime: "10:00:00", timeSpentSeconds: 3_600 },
        ],
      },
    }));
    fake.route("GET", "/4/user-schedule", () => ({
      json: { results: [{ date: "2026-12-08", requiredSeconds: 28_800, type: "WORKING_DAY" }, { date: "2026-12-09", requiredSeconds: 0, type: "HOLIDAY", holiday: { name: "Fest" } }] },
    }));
    fake.route("POST", "/t1/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(10, "ABC-10")] } }));
    const weeks = await loadTempoWeek([site("t1", "One"), site("t2", "No token")], { t1: { accountId: "me", displayName: "" }, t2: { accountId: "me", displayName: "" } }, new Date(2026, 11, 9, 15));
    expect(weeks).toEqual([
      {
        siteId: "t1",
        siteName: "One",
        days: [
          { date: "2026-12-08", requiredSeconds: 28_800, loggedSeconds: 3_600, type: "WORKING_DAY" },
          { date: "2026-12-09", requiredSeconds: 0, loggedSeconds: 2_400, type: "HOLIDAY", holiday: "Fest" },
        ],
        todayLogs: [
          { start: 540, seconds: 600, issueKey: "#77", summary: "" },
          { start: 810, seconds: 1_800, issueKey: "ABC-10", summary: "Summary of ABC-10" },
        ],
      },
    ]);
    expect(fake.requestsTo("/t1/rest/api/3/search/jql")[0].json()).toMatchObject({ jql: "id in (10,77)", maxResults: 2 });
  });

  it("the inbox splits reviews from own pull requests, newest first, and names failing accounts", async () => {
    const item = (key: string, roles: InboxItem["roles"], updatedAt: number, draft = false): InboxItem => ({ key, title: key, repo: "r", url: "", draft, updatedAt, roles });
    registerWorkNeighbours({
      listInbox: async (account) => {
        if (account.id === "broken") throw new Error("Bad credentials");
        if (account.id === "none") return null;
        return [item("a", ["reviewer"], 1), item("b", ["reviewer"], 3), item("c", ["reviewer", "author"], 2), item("d", ["reviewer"], 4, true), item("e", ["author"], 5, true)];
      },
    });
    const inbox = await loadPullRequestInbox([
      { id: "gh", platform: "github", username: "me" },
      { id: "none", platform: "gitlab", username: "x" },
      { id: "broken", platform: "bitbucket", username: "bob" },
    ]);
    expect([inbox.review.map((i) => i.key), inbox.mine.map((i) => i.key), inbox.errors]).toEqual([["b", "a"], ["e", "c"], ["bitbucket/bob: Bad credentials"]]);
  });
});
