import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { runCli } from "../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useUiStore } from "../shell/stores/ui";
import { setWorkEndpoints } from "./endpoints";
import {
  LAUNCHPAD_TAB_KEY,
  loadWorklogRows,
  openLaunchpadTab,
  restoreLaunchpadTab,
  selectLaunchpadTab,
  storedLaunchpadTab,
  tempoStartTime,
  useLaunchpadTabStore,
} from "./launchpad";
import { rawIssue, startWorkFake, type WorkFake } from "./testing/fakeWorkServices";
import type { IssueTracker } from "./types";

describe("launchpad tab", () => {
  it.each([
    ["timesheet", "timesheet"],
    ["jira", "jira"],
    ["settings", "today"],
    [null, "today"],
  ])("stored %s opens %s", (stored, tab) => {
    if (stored === null) localStorage.removeItem(LAUNCHPAD_TAB_KEY);
    else localStorage.setItem(LAUNCHPAD_TAB_KEY, stored);
    expect(storedLaunchpadTab()).toBe(tab);
  });

  it("opening a tab remembers it and shows the launchpad", () => {
    useUiStore.getState().setShowDashboard(false);
    openLaunchpadTab("prs");
    expect([useLaunchpadTabStore.getState().tab, localStorage.getItem(LAUNCHPAD_TAB_KEY), useUiStore.getState().showDashboard]).toEqual([
      "prs",
      "prs",
      true,
    ]);
  });
});

describe("launchpad tab in the settings file", () => {
  let host: FakeHost;
  afterEach(() => host.stop());

  it("is written to the file and taken from it at start, unless a tab was chosen meanwhile", async () => {
    host = installFakeHost();
    selectLaunchpadTab("issues");
    await vi.waitFor(() => expect(host.file("dovrelan-persist.json").get(LAUNCHPAD_TAB_KEY)).toBe("issues"));
    // The web view's own copy lost, as when it had not reached its disk at the quit.
    localStorage.removeItem(LAUNCHPAD_TAB_KEY);
    useLaunchpadTabStore.setState({ tab: storedLaunchpadTab() });
    host.file("dovrelan-persist.json").set(LAUNCHPAD_TAB_KEY, "jira");
    await restoreLaunchpadTab();
    expect(useLaunchpadTabStore.getState().tab).toBe("jira");
    host.file("dovrelan-persist.json").set(LAUNCHPAD_TAB_KEY, "repos");
    const restoring = restoreLaunchpadTab();
    selectLaunchpadTab("prs");
    await restoring;
    expect(useLaunchpadTabStore.getState().tab).toBe("prs");
  });
});

describe("worklog rows", () => {
  it.each([
    ["08:15:00", "08:15:00"],
    ["08:15", "08:15:00"],
    ["08:15:00.000", "08:15:00"],
    ["8:15", "09:00:00"],
    [undefined, "09:00:00"],
  ])("a Tempo start time %s starts at %s", (time, expected) => expect(tempoStartTime(time)).toBe(expected));

  let fake: WorkFake;
  let host: FakeHost;
  let site: IssueTracker;
  beforeAll(async () => {
    fake = await startWorkFake({ tempoToken: "tok" });
  });
  afterAll(() => fake.stop());
  beforeEach(() => {
    fake.reset();
    host = installFakeHost();
    host.handle("http_fetch", (args) => runCli("http_fetch", args));
    setWorkEndpoints({ tempoApi: fake.origin });
    site = { id: "s1", provider: "jira", name: "S", baseUrl: fake.origin, email: "a@b", token: "t" };
  });
  afterEach(() => {
    host.stop();
    setWorkEndpoints(null);
  });

  it("from Tempo, with the issues looked up and missing ones shown by id", async () => {
    fake.route("GET", "/4/worklogs/user/{id}", () => ({
      json: {
        results: [
          { tempoWorklogId: 5, issue: { id: 10 }, startDate: "2026-12-08", startTime: "08:15:00", timeSpentSeconds: 900, description: "d", attributes: { values: [{ key: "_T_", value: "Dev" }, { key: "_E_" }] } },
          { tempoWorklogId: 6, issue: { id: 99 }, startDate: "2026-12-09", timeSpentSeconds: 60 },
        ],
      },
    }));
    fake.route("POST", "/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(10, "ABC-10")] } }));
    const rows = await loadWorklogRows(site, { accountId: "me", displayName: "" }, "tok", new Date(2026, 11, 7), new Date(2026, 11, 13));
    expect(rows).toEqual([
      {
        id: "5",
        issueId: 10,
        issueKey: "ABC-10",
        summary: "Summary of ABC-10",
        typeName: "Task",
        started: new Date(2026, 11, 8, 8, 15),
        seconds: 900,
        comment: "d",
        attributes: { _T_: "Dev", _E_: "" },
        source: "tempo",
      },
      { id: "6", issueId: 99, issueKey: "99", summary: "", typeName: "", started: new Date(2026, 11, 9, 9, 0), seconds: 60, comment: "", attributes: {}, source: "tempo" },
    ]);
    expect(fake.requestsTo("/rest/api/3/search/jql")[0].json().jql).toBe("id in (10,99)");
  });
});
