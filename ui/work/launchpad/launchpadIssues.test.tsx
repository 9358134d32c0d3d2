import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetTokenCacheForTests } from "../../accounts/tokenStorage";
import { startHostingFake, type HostingFake } from "../../e2e/lib/hostingFake.mjs";
import { accountTokenProblem, usePlatformStore } from "../../hosting/accounts";
import { testAccount } from "../../hosting/testing/account";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { defaultProfile, rehydrateProfiles, useProfileStore } from "../../workspace/profiles";
import { setWorkEndpoints } from "../endpoints";
import { resetJiraCacheForTests } from "../jiraCache";
import { rawIssue, startWorkFake, type WorkFake } from "../testing/fakeWorkServices";
import { TRACKERS_KEY } from "../trackers";
import type { JiraIssue } from "../jira";
import type { IssueTracker } from "../types";
import { IssuesTab } from "./IssuesTab";
import { issueGroups, loadIssueRows, repoOfIssueUrl, type IssueRow, type IssueSource } from "./launchpadIssues";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the repository of an issue's address", () => {
  it.each([
    ["https://github.com/acme/tool/issues/4", "acme/tool"],
    ["https://gitlab.com/group/sub/app/-/issues/9", "group/sub/app"],
    ["http://git.example/team/app/issues/1", "team/app"],
    ["https://trello.com/c/abc/12-card", undefined],
    ["ftp://github.com/acme/tool/issues/4", undefined],
  ])("%s", (url, repo) => expect(repoOfIssueUrl(url)).toBe(repo));
});

describe("the issue groups", () => {
  const sources: IssueSource[] = [
    { id: "jira:s", label: "Acme", kind: "jira" },
    { id: "git:a", label: "github · octo", kind: "git", platform: "github" },
    { id: "trello:t", label: "Boards", kind: "trello" },
  ];
  const jira = (key: string, summary: string, status: string): IssueRow => ({
    kind: "jira",
    key: `jira:s:${key}`,
    sourceId: "jira:s",
    updatedAt: 1,
    issue: { key, summary, status: { name: status, category: "new" } } as JiraIssue,
  });
  const git = (number: number, title: string, repo?: string): IssueRow => ({
    kind: "git",
    key: `git:a:${number}`,
    sourceId: "git:a",
    updatedAt: 1,
    item: { number, title, state: "open", url: "", labels: [], updatedAt: 1 },
    repo,
  });
  const rows = [jira("ABC-1", "Login fails", "In Review"), git(7, "Crash on start", "acme/tool"), git(8, "Docs")];
  const shown = (search: string, source: string) => issueGroups(rows, sources, search, source).map((g) => [g.source.id, g.rows.map((r) => r.key)]);

  it.each([
    ["", "", [["jira:s", ["jira:s:ABC-1"]], ["git:a", ["git:a:7", "git:a:8"]]]],
    ["abc-1", "", [["jira:s", ["jira:s:ABC-1"]]]],
    [" in review ", "", [["jira:s", ["jira:s:ABC-1"]]]],
    ["#8", "", [["git:a", ["git:a:8"]]]],
    ["ACME/TOOL", "", [["git:a", ["git:a:7"]]]],
    ["", "git:a", [["git:a", ["git:a:7", "git:a:8"]]]],
    ["login", "git:a", []],
  ])("search %j in source %j", (search, source, expected) => expect(shown(search, source)).toEqual(expected));
});

describe("the issues of every source", { timeout: 30_000 }, () => {
  let work: WorkFake;
  let hosting: HostingFake;
  let host: FakeHost;
  const site = (id: string, name: string): IssueTracker => ({ id, provider: "jira", name, baseUrl: `${work.origin}/${id}`, email: "a@b", token: "t", profileId: "default" });
  const trello: IssueTracker = { id: "trello-1", provider: "trello", name: "Boards", apiKey: "k", token: "tt", profileId: "default" };
  const card = (id: string, name: string, at: string) => ({ id, name, url: `https://trello.test/c/${id}`, dateLastActivity: at, idMembers: [] });

  beforeAll(async () => {
    work = await startWorkFake();
    hosting = await startHostingFake();
  });
  afterAll(async () => {
    await work.stop();
    await hosting.close();
  });
  beforeEach(async () => {
    work.reset();
    host = installFakeHost({ inside: true });
    host.file("dovrelan-config.json").set("credentialHelper", "cache");
    resetTokenCacheForTests();
    resetJiraCacheForTests();
    setWorkEndpoints({ trelloApi: work.origin });
    useProfileStore.setState({ profiles: [defaultProfile()], activeProfileId: "default" });
    await rehydrateProfiles();
    work.route("POST", "/good/rest/api/3/search/jql", () => ({
      json: { issues: [rawIssue(1, "ABC-1", { updated: "2026-12-03T10:00:00.000+0000" }), rawIssue(2, "ABC-2")] },
    }));
    work.route("POST", "/bad/rest/api/3/search/jql", () => ({ status: 401, json: { message: "Unauthorized" } }));
    work.route("GET", "/1/members/me/boards", () => ({
      json: [{ name: "Sprint board", cards: [card("c00000000000000000000001", "Write the notes", "2026-12-02T10:00:00.000Z")] }],
    }));
    hosting.route("GET /issues", [
      { id: 1, number: 4, title: "Crash on start", state: "open", html_url: "https://github.test/acme/tool/issues/4", updated_at: "2026-12-04T10:00:00Z", labels: [{ name: "bug" }] },
    ]);
  });
  afterEach(() => {
    host.stop();
    setWorkEndpoints(null);
    hosting.clearRoutes();
    usePlatformStore.setState({ accounts: [] });
  });

  const github = () => testAccount({ id: "gh", token: "ghp_t", apiUrl: hosting.base });
  const gitlab = () => testAccount({ id: "gl", platform: "gitlab", username: "fox", token: "", hasToken: false, apiUrl: hosting.gitlabApi });

  it("gathers Jira, hosting and Trello rows newest first, naming each failing source", async () => {
    const loaded = await loadIssueRows([site("good", "Good"), site("bad", "Bad")], [github(), gitlab()], [site("good", "Good"), trello]);
    expect(loaded.sources).toEqual([
      { id: "jira:good", label: "Good", kind: "jira" },
      { id: "jira:bad", label: "Bad", kind: "jira" },
      { id: "git:gh", label: "github · octo", kind: "git", platform: "github" },
      { id: "git:gl", label: "gitlab · fox", kind: "git", platform: "gitlab" },
      { id: "trello:trello-1", label: "Boards", kind: "trello" },
    ]);
    expect(loaded.rows.map((r) => [r.key, r.sourceId, r.repo])).toEqual([
      ["git:gh:https://github.test/acme/tool/issues/4", "git:gh", "acme/tool"],
      ["jira:good:ABC-1", "jira:good", undefined],
      ["trello:trello-1:https://trello.test/c/c00000000000000000000001", "trello:trello-1", undefined],
      ["jira:good:ABC-2", "jira:good", undefined],
    ]);
    expect(loaded.errors.sort()).toEqual(["Bad: Unauthorized", `gitlab/fox: ${await accountTokenProblem(gitlab())}`].sort());
  });

  describe("the tab", () => {
    let view: MountedRoot;
    beforeEach(() => {
      view = mountRoot();
    });
    afterEach(() => view.unmount());
    const $$ = (selector: string) => [...view.container.querySelectorAll<HTMLElement>(selector)];
    const until = async (check: () => boolean) => {
      for (let i = 0; i < 400 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
      expect(check()).toBe(true);
    };

    it("shows six placeholder rows until the sources answer, then the rows by source", async () => {
      let answer!: () => void;
      const held = new Promise<void>((resolve) => (answer = resolve));
      work.route("POST", "/good/rest/api/3/search/jql", async () => {
        await held;
        return { json: { issues: [rawIssue(1, "ABC-1")] } };
      });
      host.file("dovrelan-config.json").set(TRACKERS_KEY, [{ ...site("good", "Good"), profileSource: "user" }]);
      usePlatformStore.setState({ accounts: [github()] });
      await view.render(<IssuesTab active />);
      await until(() => $$(".lp-placeholder").length > 0);
      const loading = view.container.querySelector('[data-testid="launchpad-issues-loading"]')!;
      expect(loading.getAttribute("aria-label")).toBe("Loading issues");
      expect($$(".lp-placeholder span:first-child").map((s) => s.style.width)).toEqual(["55%", "72%", "89%", "71%", "88%", "70%"]);

      answer();
      await until(() => $$('[data-testid="launchpad-issue"]').length === 2);
      expect($$('[data-testid="launchpad-issues-group"]').map((g) => [g.querySelector(".lp-group-label")!.textContent, g.querySelectorAll('[data-testid="launchpad-issue"]').length])).toEqual([
        ["Good", 1],
        ["github · octo", 1],
      ]);
      expect($$('[data-testid="launchpad-issue"]')[1].textContent).toMatch(/Crash on start#4acme\/toolbugOpen/);
    });

    it("says what to connect when the profile has no source at all", async () => {
      await view.render(<IssuesTab active />);
      await until(() => $$('[data-testid="launchpad-issues-no-sources"]').length === 1);
      expect($$('[data-testid="launchpad-issues-no-sources"]')[0].textContent).toBe(
        "Connect Jira, Trello or a Git provider in Settings → Integrations to see the issues assigned to you.",
      );
    });
  });
});
