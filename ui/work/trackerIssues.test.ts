import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { setWorkEndpoints } from "./endpoints";
import { rawIssue, startWorkFake, type WorkFake } from "./testing/fakeWorkServices";
import { listTrackerIssues } from "./trackerIssues";
import type { IssueTracker } from "./types";

let fake: WorkFake;
beforeAll(async () => {
  fake = await startWorkFake();
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.reset();
  setWorkEndpoints({ trelloApi: fake.origin });
  setLocaleForTests("en");
});
afterEach(() => setWorkEndpoints(null));

describe("tracker issues", () => {
  it("joins Jira and Trello, newest first, without failing or disabled connections", async () => {
    const jira: IssueTracker = { id: "j", provider: "jira", name: "Acme Jira", baseUrl: `${fake.origin}/`, email: "a@b", token: "t" };
    const trello: IssueTracker = { id: "t", provider: "trello", name: "My Trello", token: "tt", apiKey: "k&1" };
    fake.route("POST", "/rest/api/3/search/jql", () => ({
      json: {
        issues: [
          rawIssue(101, "ABC-1", { summary: undefined, status: { statusCategory: { key: "done" } }, issuetype: undefined, creator: { displayName: "Ann" }, updated: "2026-12-09T10:00:00.000+0000" }),
        ],
      },
    }));
    fake.route("GET", "/1/members/me/boards", () => ({
      json: [{ name: "", cards: [{ id: "5f1a2b3c4d5e6f7a8b9c0d1e", name: "Card", dateLastActivity: "2026-12-10T10:00:00.000Z", url: "u", idMembers: ["m1"] }, { id: "zzzzzzzz", name: "Odd", dateLastActivity: "2026-12-01T00:00:00.000Z" }] }],
    }));
    const list = await listTrackerIssues([jira, trello, { ...jira, id: "off", enabled: false }, { ...jira, id: "broken", baseUrl: "http://127.0.0.1:1" }]);
    expect(list.map((i) => [i.provider, i.id, i.number, i.title, i.state, i.author, i.labels, i.assignees, i.accountUsername, i.url])).toEqual([
      ["trello", 0x8b9c0d1e, 0x9c0d1e, "Card", "open", "Trello", ["Board"], ["m1"], "My Trello", "u"],
      ["jira", 101, 101, "ABC-1: Untitled issue", "closed", "Ann", ["Issue"], [], "Acme Jira", `${fake.origin}/browse/ABC-1`],
      ["trello", 0, 0, "Odd", "open", "Trello", ["Board"], [], "My Trello", ""],
    ]);
    const jql = fake.requestsTo("/rest/api/3/search/jql")[0].json();
    expect(jql).toEqual({
      jql: "assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC",
      maxResults: 30,
      fields: ["summary", "status", "issuetype", "assignee", "creator", "updated", "created", "comment"],
    });
    expect(fake.requestsTo("/1/members/me/boards")[0].url).toBe(
      "/1/members/me/boards?key=k%261&token=tt&cards=open&card_fields=name%2Cdesc%2CdateLastActivity%2Curl%2CidLabels%2CidMembers&fields=name&filter=open",
    );
  });
});
