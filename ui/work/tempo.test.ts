import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { runCli } from "../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { setWorkEndpoints } from "./endpoints";
import {
  createTempoPlan,
  createTempoWorklog,
  deleteTempoWorklog,
  isTempoInstalled,
  listTempoTeamMembers,
  listTempoUserWorklogs,
  resetTempoForTests,
  tempoRequest,
  TempoError,
  updateTempoWorklog,
} from "./tempo";
import { startWorkFake, type WorkFake } from "./testing/fakeWorkServices";
import type { IssueTracker } from "./types";

const TOKEN = "tempo-secret";
let fake: WorkFake;
let host: FakeHost;
beforeAll(async () => {
  fake = await startWorkFake({ tempoToken: TOKEN });
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.reset();
  host = installFakeHost();
  // Every Tempo request goes through the backend's guarded fetch, run for real.
  host.handle("http_fetch", (args) => runCli("http_fetch", args));
  setWorkEndpoints({ tempoApi: fake.origin });
  resetTempoForTests();
});
afterEach(() => {
  host.stop();
  setWorkEndpoints(null);
});

const MON = new Date(2026, 11, 7);
const SUN = new Date(2026, 11, 13);
const worklog = (id: number) => ({ tempoWorklogId: id, issue: { id: 10 }, author: { accountId: "me" }, startDate: "2026-12-08", timeSpentSeconds: 60 });

describe("Tempo requests through the backend", () => {
  it("pages worklogs while a full page says there is more", async () => {
    fake.route("GET", "/4/worklogs/user/{id}", (req) => {
      const offset = Number(req.query.get("offset"));
      return { json: { results: offset ? [] : Array.from({ length: 1_000 }, (_, i) => worklog(i + 1)), metadata: { next: "more" } } };
    });
    const list = await listTempoUserWorklogs(TOKEN, "id:1", MON, SUN);
    expect(list).toHaveLength(1_000);
    expect(list[0]).toEqual({
      tempoWorklogId: 1,
      issueId: 10,
      authorAccountId: "me",
      startDate: "2026-12-08",
      startTime: undefined,
      timeSpentSeconds: 60,
      billableSeconds: undefined,
      description: undefined,
      attributes: [],
    });
    expect(fake.requests.map((r) => r.url)).toEqual([
      "/4/worklogs/user/id%3A1?from=2026-12-07&to=2026-12-13&offset=0&limit=1000",
      "/4/worklogs/user/id%3A1?from=2026-12-07&to=2026-12-13&offset=1000&limit=1000",
    ]);
    expect(fake.requests[0].headers).toMatchObject({ authorization: `Bearer ${TOKEN}`, accept: "application/json" });
    expect(fake.requests[0].headers["content-type"]).toBeUndefined();

    fake.reset();
    fake.route("GET", "/4/teams/{id}/members", () => ({
      json: { results: [{ member: { accountId: "a" }, memberships: { active: { role: { name: "Dev" }, commitmentPercent: 50 } } }, { member: {} }] },
    }));
    expect(await listTempoTeamMembers(TOKEN, 5)).toEqual([{ accountId: "a", role: "Dev", commitmentPercent: 50 }]);
    expect(fake.requests.map((r) => r.url)).toEqual(["/4/teams/5/members?offset=0&limit=50"]);
  });

  it.each([
    [400, { json: { errors: [{ message: "Bad" }] } }, "Bad"],
    [404, { json: { message: "No such worklog" } }, "No such worklog"],
    [500, { text: "<html>" }, "Tempo returned 500"],
  ])("a %i answer is a TempoError with Tempo's message", async (status, reply, message) => {
    fake.route("GET", "/4/x", () => ({ status, ...reply }));
    const error = await tempoRequest(TOKEN, "/4/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TempoError);
    expect([(error as TempoError).message, (error as TempoError).status]).toEqual([message, status]);
  });

  it("a refused token is a 401 TempoError; a failed transport keeps the backend's text", async () => {
    await expect(tempoRequest("wrong", "/4/work-attributes?limit=1")).rejects.toMatchObject({ name: "TempoError", status: 401 });
    setWorkEndpoints({ tempoApi: "http://127.0.0.1:1" });
    const error = await tempoRequest(TOKEN, "/4/x").catch((e: unknown) => e);
    expect(error).not.toBeInstanceOf(TempoError);
    expect(String(error)).toMatch(/^ECONNREFUSED: /);
  });

  it("writes worklogs with the issue only on create, without blank description or attributes", async () => {
    fake.route("*", "/4/worklogs", () => ({ json: worklog(1) }));
    fake.route("*", "/4/worklogs/{id}", (req) => (req.method === "DELETE" ? { status: 204 } : { json: worklog(7) }));
    const input = {
      issueId: 10,
      authorAccountId: "me",
      started: new Date(2026, 11, 8, 8, 5),
      timeSpentSeconds: 1_800,
      description: "  ",
      attributes: { _Type_: "Dev", _Empty_: "" },
    };
    await createTempoWorklog(TOKEN, input);
    await updateTempoWorklog(TOKEN, 7, { ...input, description: " Fixed " });
    expect(await deleteTempoWorklog(TOKEN, 7)).toBeUndefined();
    const [created, updated, deleted] = fake.requests;
    expect(created.body).toBe(
      JSON.stringify({
        issueId: 10,
        authorAccountId: "me",
        startDate: "2026-12-08",
        startTime: "08:05:00",
        timeSpentSeconds: 1_800,
        attributes: [{ key: "_Type_", value: "Dev" }],
      }),
    );
    expect(created.headers["content-type"]).toBe("application/json");
    expect([updated.method, updated.url, updated.json()]).toEqual([
      "PUT",
      "/4/worklogs/7",
      { authorAccountId: "me", startDate: "2026-12-08", startTime: "08:05:00", timeSpentSeconds: 1_800, description: "Fixed", attributes: [{ key: "_Type_", value: "Dev" }] },
    ]);
    expect([deleted.method, deleted.url]).toEqual(["DELETE", "/4/worklogs/7"]);
  });

  it("plans time with the body in Tempo's order", async () => {
    fake.route("POST", "/4/plans", () => ({ json: { id: 3 } }));
    await createTempoPlan(TOKEN, {
      assigneeAccountId: "me",
      issueId: 10,
      start: new Date(2026, 11, 8, 9, 30),
      end: new Date(2026, 11, 9, 9, 30),
      secondsPerDay: 3_600,
    });
    expect(fake.requests[0].body).toBe(
      JSON.stringify({
        assigneeId: "me",
        assigneeType: "USER",
        planItemId: "10",
        planItemType: "ISSUE",
        startDate: "2026-12-08",
        endDate: "2026-12-09",
        startTime: "09:30",
        plannedSecondsPerDay: 3_600,
        effortPersistenceType: "SECONDS_PER_DAY",
      }),
    );
  });
});

describe("Tempo on a Jira site", () => {
  it("is known from the field list, asked once per site, a failure counting as none", async () => {
    const site: IssueTracker = { id: "s1", provider: "jira", name: "S", baseUrl: fake.origin, email: "a@b", token: "t" };
    fake.route("GET", "/rest/api/3/field", () => ({ json: [{ key: "summary" }, { key: "x", schema: { custom: "io.tempo.jira__account" } }] }));
    expect(await Promise.all([isTempoInstalled(site), isTempoInstalled(site)])).toEqual([true, true]);
    expect(fake.requests).toHaveLength(1);
    const broken = { ...site, id: "s2" };
    fake.route("GET", "/rest/api/3/field", () => ({ status: 500 }));
    expect(await isTempoInstalled(broken)).toBe(false);
    fake.route("GET", "/rest/api/3/field", () => ({ json: [{ key: "io.tempo.jira.x" }] }));
    expect(await isTempoInstalled(broken)).toBe(false);
  });
});
