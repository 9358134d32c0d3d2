import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  addComment,
  addWorklog,
  agilePages,
  assignableUsers,
  assignIssue,
  boardConfig,
  boardIssues,
  boardSprints,
  createFields,
  createIssue,
  deleteWorklog,
  issueDetail,
  issueTransitions,
  issueWorklogs,
  jiraJson,
  jiraMyself,
  jiraUser,
  JiraError,
  listProjects,
  myWorklogs,
  projectIssueTypes,
  rankIssues,
  resetJiraClientForTests,
  searchAllIssues,
  setIssueSummary,
  transitionIssue,
  updateWorklog,
} from "./jira";
import { rawIssue, startWorkFake, type WorkFake } from "./testing/fakeWorkServices";
import type { IssueTracker } from "./types";

let fake: WorkFake;
let site: IssueTracker;
beforeAll(async () => {
  fake = await startWorkFake();
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.reset();
  resetJiraClientForTests();
  site = { id: "jira-1", provider: "jira", name: "Acme", baseUrl: `${fake.origin}/`, email: "ädä@example.com", token: "tök" };
});

const STARTED = new Date("2026-12-09T08:15:00.000Z");
const lastRequest = () => fake.requests[fake.requests.length - 1];

describe("requests as Jira expects them", () => {
  it.each<[string, (s: IssueTracker) => Promise<unknown>, string, string, unknown]>([
    ["summary", (s) => setIssueSummary(s, "AB C/1", "New"), "PUT", "/rest/api/3/issue/AB%20C%2F1", { fields: { summary: "New" } }],
    ["transitions", (s) => issueTransitions(s, "ABC-1"), "GET", "/rest/api/3/issue/ABC-1/transitions", undefined],
    ["transition", (s) => transitionIssue(s, "ABC-1", "31"), "POST", "/rest/api/3/issue/ABC-1/transitions", { transition: { id: "31" } }],
    ["unassign", (s) => assignIssue(s, "ABC-1", null), "PUT", "/rest/api/3/issue/ABC-1/assignee", { accountId: null }],
    [
      "comment",
      (s) => addComment(s, "ABC-1", "hi"),
      "POST",
      "/rest/api/3/issue/ABC-1/comment",
      { body: { type: "doc", version: 1, content: [{ type: "paragraph", content: [{ type: "text", text: "hi" }] }] } },
    ],
    [
      "worklog without comment",
      (s) => addWorklog(s, "ABC-1", { timeSpentSeconds: 900, started: STARTED, comment: "  " }),
      "POST",
      "/rest/api/3/issue/ABC-1/worklog",
      { timeSpentSeconds: 900, started: "2026-12-09T08:15:00.000+0000" },
    ],
    [
      "worklog update keeps an empty comment",
      (s) => updateWorklog(s, "ABC-1", "77", { timeSpentSeconds: 60, started: STARTED, comment: "" }),
      "PUT",
      "/rest/api/3/issue/ABC-1/worklog/77",
      { timeSpentSeconds: 60, started: "2026-12-09T08:15:00.000+0000", comment: { type: "doc", version: 1, content: [{ type: "paragraph", content: [] }] } },
    ],
    ["worklog deletion", (s) => deleteWorklog(s, "ABC-1", "77"), "DELETE", "/rest/api/3/issue/ABC-1/worklog/77", undefined],
    ["projects", (s) => listProjects(s), "GET", "/rest/api/3/project/search?maxResults=100&orderBy=name", undefined],
    ["issue types", (s) => projectIssueTypes(s, "A&B"), "GET", "/rest/api/3/issue/createmeta/A%26B/issuetypes", undefined],
    [
      "assignable users",
      (s) => assignableUsers(s, "ABC", "jo doe"),
      "GET",
      "/rest/api/3/user/assignable/search?project=ABC&query=jo%20doe&maxResults=20",
      undefined,
    ],
    [
      "new issue",
      (s) => createIssue(s, { projectKey: "ABC", issueTypeId: "10", summary: "S", description: "**b**", fields: { labels: ["x"] } }),
      "POST",
      "/rest/api/3/issue",
      {
        fields: {
          labels: ["x"],
          project: { key: "ABC" },
          issuetype: { id: "10" },
          summary: "S",
          description: { type: "doc", version: 1, content: [{ type: "paragraph", content: [{ type: "text", text: "b", marks: [{ type: "strong" }] }] }] },
        },
      },
    ],
    ["detail", (s) => issueDetail(s, "ABC-1"), "GET", "/rest/api/3/issue/ABC-1?expand=names,schema,renderedFields,changelog", undefined],
    ["user", (s) => jiraUser(s, "5b:1"), "GET", "/rest/api/3/user?accountId=5b%3A1", undefined],
    ["board configuration", (s) => boardConfig(s, 7), "GET", "/rest/agile/1.0/board/7/configuration", undefined],
    [
      "rank",
      (s) => rankIssues(s, ["A-1", "A-2"], { after: "A-3" }, 10019),
      "PUT",
      "/rest/agile/1.0/issue/rank",
      { issues: ["A-1", "A-2"], rankAfterIssue: "A-3", rankCustomFieldId: 10019 },
    ],
  ])("%s", async (_, run, method, url, body) => {
    fake.route("*", "*", (req) => (req.method === "GET" ? { json: {} } : { status: 204 }));
    await run(site);
    const req = lastRequest();
    expect([req.method, req.url]).toEqual([method, url]);
    expect(req.body ? req.json() : undefined).toEqual(body);
    expect(req.headers["content-type"]).toBe(body === undefined ? undefined : "application/json");
  });

  it("authorises with Base64 of the UTF-8 bytes and asks for JSON", async () => {
    fake.route("GET", "/rest/api/3/myself", () => ({ json: { accountId: "me", displayName: "Me", avatarUrls: { "24x24": "a.png" } } }));
    expect(await jiraMyself(site)).toEqual({ accountId: "me", displayName: "Me", avatarUrl: "a.png" });
    const req = lastRequest();
    expect(req.headers.authorization).toBe(`Basic ${Buffer.from("ädä@example.com:tök", "utf8").toString("base64")}`);
    expect(req.headers.accept).toBe("application/json");
  });

  it("refuses a site without address or without a linked Atlassian account", async () => {
    await expect(jiraJson({ ...site, baseUrl: "" }, "/x")).rejects.toThrow("Jira site URL is missing");
    await expect(jiraJson({ ...site, authMethod: "oauth" }, "/x")).rejects.toThrow("Jira site is not linked to an Atlassian account");
  });

  it.each([
    [400, { errorMessages: ["Bad JQL"], errors: { a: "b" } }, "Bad JQL"],
    [400, { errorMessages: [], errors: { summary: "Summary is required" } }, "Summary is required"],
    [403, { message: "No access" }, "No access"],
    [500, "<html>oops</html>", "Jira returned 500"],
  ])("a %i answer fails with its own text", async (status, body, message) => {
    fake.route("GET", "/x", () => (typeof body === "string" ? { status, text: body } : { status, json: body }));
    const error = await jiraJson(site, "/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(JiraError);
    expect([(error as JiraError).message, (error as JiraError).status, (error as JiraError).name]).toEqual([message, status, "JiraError"]);
  });
});

describe("paging", () => {
  const issues = (from: number, n: number) => Array.from({ length: n }, (_, i) => rawIssue(from + i, `ABC-${from + i}`));

  it("search pages while a next token comes and fewer than the limit are collected", async () => {
    fake.route("POST", "/rest/api/3/search/jql", (req) => {
      const page = Number(req.json().nextPageToken ?? 0);
      return { json: { issues: issues(page * 100 + 1, 100), nextPageToken: String(page + 1) } };
    });
    expect(await searchAllIssues(site, "project = ABC", 150)).toHaveLength(200);
    expect(fake.requests.map((r) => r.json().nextPageToken)).toEqual([undefined, "1"]);
    expect(fake.requests[0].json()).toMatchObject({ jql: "project = ABC", maxResults: 100 });

    fake.reset();
    fake.route("POST", "/rest/api/3/search/jql", () => ({ json: { issues: issues(1, 3) } }));
    expect(await searchAllIssues(site, "x")).toHaveLength(3);
    expect(fake.requests).toHaveLength(1);
  });

  it("reads agile issue lists four pages at a time, in offset order, up to 2,000", async () => {
    let inFlight = 0;
    let most = 0;
    fake.route("GET", "/rest/agile/1.0/board/{id}/issue", async (req) => {
      inFlight++;
      most = Math.max(most, inFlight);
      const start = Number(req.query.get("startAt"));
      // Later pages answer first, so the order must come from the offsets.
      await new Promise((r) => setTimeout(r, start ? 40 - (start / 100) * 3 : 0));
      inFlight--;
      return { json: { maxResults: 100, total: 5_000, issues: issues(start + 1, 100) } };
    });
    const list = await boardIssues(site, { id: 3, estimationFieldId: "customfield_1" });
    expect(list).toHaveLength(2_000);
    expect(list.map((i) => Number(i.id))).toEqual(Array.from({ length: 2_000 }, (_, i) => i + 1));
    expect(most).toBe(4);
    expect(fake.requests[0].query.get("fields")).toBe(
      "summary,status,issuetype,priority,assignee,reporter,project,updated,created,labels,parent,duedate,flagged,customfield_1",
    );
  });

  it("reads other agile lists one page after another while isLast is false", async () => {
    fake.route("GET", "/rest/agile/1.0/board/{id}/sprint", (req) => {
      const start = Number(req.query.get("startAt"));
      return { json: { maxResults: 2, isLast: start >= 2, values: [{ id: start + 1 }, { id: start + 2 }] } };
    });
    expect((await boardSprints(site, 3)).map((s) => s.id)).toEqual([1, 2, 3, 4]);
    expect(fake.requests.map((r) => r.url)).toEqual([
      "/rest/agile/1.0/board/3/sprint?state=active,future&startAt=0&maxResults=50",
      "/rest/agile/1.0/board/3/sprint?state=active,future&startAt=2&maxResults=2",
    ]);
    fake.reset();
    fake.route("GET", "/empty", () => ({ json: { isLast: false, values: [] } }));
    expect(await agilePages(site, "/empty", "values")).toEqual([]);
    expect(fake.requests).toHaveLength(1);
  });

  it("reads every worklog of a busy issue, newest first", async () => {
    const all = Array.from({ length: 1_500 }, (_, i) => ({
      id: String(i + 1),
      started: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString().replace("Z", "+0000"),
      timeSpentSeconds: 60,
    }));
    fake.route("GET", "/rest/api/3/issue/{key}/worklog", (req) => {
      const start = Number(req.query.get("startAt") ?? 0);
      const max = Number(req.query.get("maxResults"));
      return { json: { startAt: start, total: all.length, worklogs: all.slice(start, start + max) } };
    });
    const list = await issueWorklogs(site, "ABC-1");
    expect(list).toHaveLength(1_500);
    expect([list[0].id, list[1_499].id]).toEqual(["1500", "1"]);
    expect(fake.requests.map((r) => r.url)).toEqual([
      "/rest/api/3/issue/ABC-1/worklog?maxResults=1000",
      "/rest/api/3/issue/ABC-1/worklog?startAt=1000&maxResults=1000",
    ]);
  });

  it("create fields continue at the number collected until the total", async () => {
    fake.route("GET", "/rest/api/3/issue/createmeta/{p}/issuetypes/{t}", (req) => {
      const start = Number(req.query.get("startAt"));
      const fields = start < 150 ? Array.from({ length: Math.min(100, 150 - start) }, (_, i) => ({ fieldId: `f${start + i}`, name: "F" })) : [];
      return { json: { total: 150, fields } };
    });
    const fields = await createFields(site, "ABC", "10");
    expect(fields).toHaveLength(150);
    expect(fields[0]).toEqual({ fieldId: "f0", name: "F", required: false, hasDefault: false, schema: { type: "string" }, allowedValues: undefined });
    expect(fake.requests.map((r) => r.query.get("startAt"))).toEqual(["0", "100"]);
  });
});

describe("my worklogs", () => {
  it("keeps the user's own worklogs inside the range, oldest first, with Jira's offsets read", async () => {
    fake.route("GET", "/rest/api/3/myself", () => ({ json: { accountId: "me" } }));
    fake.route("POST", "/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(1, "ABC-1"), rawIssue(2, "ABC-2")] } }));
    fake.route("GET", "/rest/api/3/issue/{key}/worklog", (_, { key }) => ({
      json: {
        total: 2,
        worklogs:
          key === "ABC-1"
            ? [
                { id: "1", author: { accountId: "me" }, started: "2026-12-08T09:00:00.000+0200", timeSpentSeconds: 60 },
                { id: "2", author: { accountId: "other" }, started: "2026-12-08T10:00:00.000+0200", timeSpentSeconds: 60 },
              ]
            : [
                { id: "3", author: { accountId: "me" }, started: "2026-12-07T12:00:00.000+0000", timeSpentSeconds: 60 },
                { id: "4", author: { accountId: "me" }, started: "2026-12-01T10:00:00.000+0000", timeSpentSeconds: 60 },
              ],
      },
    }));
    const from = new Date(2026, 11, 7);
    const list = await myWorklogs(site, from, new Date(2026, 11, 9));
    expect(fake.requestsTo("/rest/api/3/search/jql")[0].json().jql).toBe(
      'worklogAuthor = currentUser() AND worklogDate >= "2026-12-07" AND worklogDate <= "2026-12-09" ORDER BY updated DESC',
    );
    expect(list.map((e) => e.worklog.id)).toEqual(["3", "1"]);
    expect(list.find((e) => e.worklog.id === "1")!.worklog.started).toBe(Date.parse("2026-12-08T07:00:00Z"));
  });
});
