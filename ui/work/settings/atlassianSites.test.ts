import { describe, expect, it } from "vitest";
import type { AtlassianAccount, IssueTracker } from "../types";
import { mergeAtlassianSites } from "./atlassianSites";

const account: AtlassianAccount = {
  accountId: "acc-1",
  name: "Ann",
  email: "ann@example.test",
  sites: [
    { id: "cloud-a", url: "https://a.atlassian.net", name: "A" },
    { id: "cloud-b", url: "https://b.atlassian.net", name: "B" },
  ],
} as AtlassianAccount;

describe("an Atlassian sign-in on the tracker list", () => {
  it("adds the account's sites once and turns an existing connection of one of them into an Atlassian site", () => {
    const tokenSite: IssueTracker = { id: "jira-1", provider: "jira", name: "A by token", baseUrl: "https://a.atlassian.net", email: "x", token: "secret", cloudId: "cloud-a" };
    const trello: IssueTracker = { id: "trello-1", provider: "trello", name: "T", token: "t" };
    const first = mergeAtlassianSites([tokenSite, trello], account, "default");
    expect(first.map((t) => [t.id, t.authMethod, t.token])).toEqual([
      ["jira-1", "oauth", ""],
      ["trello-1", undefined, "t"],
      ["jira-default-cloud-b", "oauth", ""],
    ]);
    expect(mergeAtlassianSites(first, account, "default")).toHaveLength(3);
  });
});
