import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetTokenCacheForTests } from "../accounts/tokenStorage";
import { agentContext } from "../agents/bridge";
import { resetAgentServicesForTests } from "../agents/services";
import { advanceApproval, requestApproval, useAgentApprovalStore } from "../agents/stores";
import { callTool, type ApprovalRequest, type InterfaceAnswer } from "../agents/tools";
import { installCliHost, type CliHost } from "../shell/testing/cliHost";
import { createGitSandbox, type GitSandbox, type TestRepo } from "../shell/testing/gitSandbox";
import { defaultProfile, rehydrateProfiles, useProfileStore } from "../workspace/profiles";
import { useTabStore } from "../workspace/tabStore";
import { registerWorkAgentServices } from "./agentServices";
import { setWorkEndpoints } from "./endpoints";
import { saveTempoToken } from "./tempo";
import { rawIssue, startWorkFake, type WorkFake } from "./testing/fakeWorkServices";
import { TRACKERS_KEY } from "./trackers";

const REPO_COMMANDS = ["http_fetch", "git_status", "git_branch_list", "git_stash_list", "git_log", "git_config_get"];

let fake: WorkFake;
let sandbox: GitSandbox;
let repo: TestRepo;
let host: CliHost;

const jira = (record: Record<string, unknown>) => ({ provider: "jira", email: "me@acme.io", profileSource: "user", ...record });
const text = (answer: InterfaceAnswer) => ("result" in answer ? (answer.result as { content: { text: string }[] }).content[0].text : answer.error);
const json = (answer: InterfaceAnswer) => JSON.parse(text(answer));
const never = async (_: ApprovalRequest) => false;

beforeAll(async () => {
  fake = await startWorkFake({ tempoToken: "tempo-tok" });
  sandbox = createGitSandbox();
});
afterAll(async () => {
  await fake.stop();
  sandbox.remove();
});

beforeEach(async () => {
  fake.reset();
  repo = sandbox.repo({ "a.txt": "one\n" });
  repo.write({ "a.txt": "two\n" });
  host = installCliHost({ repo: repo.path, env: sandbox.env, commands: REPO_COMMANDS });
  const config = host.file("dovrelan-config.json");
  config.set("credentialHelper", "cache");
  resetTokenCacheForTests();
  useProfileStore.setState({ profiles: [defaultProfile(), { ...defaultProfile(), id: "work", name: "Work" }], activeProfileId: "default" });
  await rehydrateProfiles();
  config.set(TRACKERS_KEY, [
    jira({ id: "acme", name: "Acme", baseUrl: `${fake.origin}/acme`, token: "jira-tok", profileId: "default" }),
    jira({ id: "off", name: "Off", baseUrl: `${fake.origin}/off`, token: "t", profileId: "default", enabled: false }),
    jira({ id: "other", name: "Other", baseUrl: `${fake.origin}/other`, token: "t", profileId: "work" }),
    jira({ id: "half", name: "No e-mail", baseUrl: `${fake.origin}/half`, token: "t", email: "", profileId: "default" }),
  ]);
  await saveTempoToken("acme", "tempo-tok");
  setWorkEndpoints({ tempoApi: fake.origin });
  useTabStore.setState({ tabs: [{ id: "t1", repo_id: "r1", path: repo.path, name: "api", branch: "main", dirty: true }] });
  registerWorkAgentServices();
  fake.route("GET", "/acme/rest/api/3/myself", () => ({ json: { accountId: "me-1", displayName: "Me" } }));
});
afterEach(() => {
  host.stop();
  setWorkEndpoints(null);
  useTabStore.setState({ tabs: [] });
  useAgentApprovalStore.setState({ current: null, queue: [] });
  resetAgentServicesForTests();
});

describe("agent tools on the work clients", () => {
  it("see only the active profile's usable Jira sites, and search them with the site's own login", async () => {
    fake.route("POST", "/acme/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(1, "ABC-1", { assignee: { accountId: "me-1", displayName: "Me" } })] } }));
    const context = await agentContext();
    expect(context.sites.map((s) => s.id)).toEqual(["acme"]);

    const answer = await callTool("read", context, "dovrelan_jira_search", { jql: "project = ABC", limit: 500 }, never);
    expect(json(answer)).toEqual([
      { site: "Acme", key: "ABC-1", summary: "Summary of ABC-1", status: "In Progress", type: "Task", assignee: "Me", project: "ABC", updated: "2026-12-01T10:00:00.000Z" },
    ]);
    const [search] = fake.requestsTo("/acme/rest/api/3/search/jql");
    expect(search.json()).toMatchObject({ jql: "project = ABC", maxResults: 100 });
    expect(search.headers.authorization).toBe(`Basic ${Buffer.from("me@acme.io:jira-tok").toString("base64")}`);
  });

  it("move an issue only once the user approved the change", async () => {
    fake.route("POST", "/acme/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(12, "ABC-12")] } }));
    fake.route("GET", "/acme/rest/api/3/issue/ABC-12/transitions", () => ({ json: { transitions: [{ id: "31", name: "Done", to: { name: "Done", statusCategory: { key: "done" } } }] } }));
    fake.route("POST", "/acme/rest/api/3/issue/ABC-12/transitions", () => ({ status: 204 }));
    const context = await agentContext();

    const pending = callTool("write", context, "dovrelan_jira_transition", { key: "abc-12", transition: "done" }, requestApproval);
    for (let i = 0; i < 200 && !useAgentApprovalStore.getState().current; i++) await new Promise((r) => setTimeout(r, 10));
    const shown = useAgentApprovalStore.getState().current!;
    expect(shown.request.title).toBe("Move ABC-12 from In Progress via Done");
    expect(fake.requestsTo("/acme/rest/api/3/issue/ABC-12/transitions", "POST")).toEqual([]);

    shown.settle(true);
    advanceApproval();
    expect(json(await pending)).toEqual({ moved: "ABC-12", to: "Done" });
    expect(fake.requestsTo("/acme/rest/api/3/issue/ABC-12/transitions", "POST").map((r) => r.json())).toEqual([{ transition: { id: "31" } }]);
  });

  it("list the user's own Tempo worklogs of the asked days with the site's Tempo token", async () => {
    fake.route("GET", "/4/worklogs/user/{id}", () => ({
      json: { results: [{ tempoWorklogId: 5, issue: { id: 12 }, startDate: "2026-12-02", startTime: "09:30:00", timeSpentSeconds: 5_400, description: "Review" }] },
    }));
    const answer = await callTool("read", await agentContext(), "dovrelan_tempo_worklogs", { from: "2026-12-01", to: "2026-12-07" }, never);
    expect(json(answer)).toEqual([
      { site: "Acme", connected: true, worklogs: [{ id: 5, issueId: 12, date: "2026-12-02", start: "09:30:00", hours: 1.5, description: "Review" }] },
    ]);
    const [list] = fake.requestsTo("/4/worklogs/user/me-1");
    expect([list.query.get("from"), list.query.get("to"), list.headers.authorization]).toEqual(["2026-12-01", "2026-12-07", "Bearer tempo-tok"]);
  });

  it("gather the day: assigned issues, the Tempo week, an empty inbox and the tab with changes", async () => {
    fake.route("POST", "/acme/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(12, "ABC-12")] } }));
    fake.route("GET", "/4/worklogs/user/{id}", () => ({ json: { results: [] } }));
    fake.route("GET", "/4/user-schedule", () => ({ json: { results: [{ date: "2026-12-14", requiredSeconds: 27_000, type: "WORKING_DAY" }] } }));
    const day = json(await callTool("read", await agentContext(), "dovrelan_today", {}, never));
    expect(day.issues.map((i: { key: string }) => i.key)).toEqual(["ABC-12"]);
    expect(day.tempo).toEqual([{ site: "Acme", days: [{ date: "2026-12-14", requiredHours: 7.5, loggedHours: 0 }] }]);
    expect([day.reviewRequests, day.myPullRequests, day.errors]).toEqual([[], [], []]);
    expect(day.localWork).toEqual([{ repo: "api", path: repo.path, branch: "main", changes: 1, ahead: 0, behind: 0, oldStashes: 0 }]);
  }, 30_000);
});
