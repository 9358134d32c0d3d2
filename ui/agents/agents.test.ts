import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FileDiff } from "../shell/commands";
import { useSettingsStore } from "../shell/stores/settings";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { maskToken } from "./AgentsPage";
import { registerAgentServices, resetAgentServicesForTests, type JiraIssueRecord } from "./services";
import { advanceApproval, APPROVAL_TIMEOUT_MS, requestApproval, useAgentApprovalStore } from "./stores";
import {
  callTool,
  DECLINED,
  DIFF_LIMIT,
  formatDiff,
  listToolsResult,
  numberArg,
  repoLabel,
  resolveRepo,
  tempoRange,
  type AgentContext,
  type ApprovalRequest,
} from "./tools";

const context = (more: Partial<AgentContext> = {}): AgentContext => ({
  profileId: "default",
  profileName: "Default",
  sites: [],
  accounts: [],
  tabs: [
    { path: "/work/Api", name: "Api", repoId: "r-api", tabId: "t1" },
    { path: "/work/web", name: "web", repoId: "r-web", tabId: "t2" },
  ],
  recent: [],
  ...more,
});

const issue: JiraIssueRecord = {
  id: "10042",
  key: "ABC-12",
  summary: "Fix the login",
  status: { name: "To Do" },
  type: { name: "Bug" },
  project: { key: "ABC" },
  updated: 0,
  labels: [],
};
const site = { id: "s1", name: "Acme" };

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  for (const op of ["show", "unminimize", "set_focus"]) host.handle(`plugin:window|${op}`, () => null);
});
afterEach(() => {
  host.stop();
  resetAgentServicesForTests();
  useAgentApprovalStore.setState({ current: null, queue: [] });
  useSettingsStore.setState({ mcpMode: "off" });
  vi.useRealTimers();
});

const approveAll = async () => true;
const text = (answer: unknown) => (answer as { result: { content: { text: string }[] } }).result.content[0].text;
const isError = (answer: unknown) => (answer as { result: { isError?: boolean } }).result.isError === true;

describe("tools/list", () => {
  it("offers the ten read tools in read mode, all twenty in write mode, none when off", () => {
    const read = listToolsResult("read").tools;
    expect(read).toHaveLength(10);
    expect(read.every((t) => t.annotations.readOnlyHint)).toBe(true);
    expect(listToolsResult("off").tools).toEqual([]);

    const all = listToolsResult("write").tools;
    expect(all).toHaveLength(20);
    const writes = all.filter((t) => !t.annotations.readOnlyHint);
    expect(writes.map((t) => t.name)).toEqual([
      "dovrelan_stage", "dovrelan_commit", "dovrelan_create_branch", "dovrelan_checkout", "dovrelan_fetch",
      "dovrelan_pull", "dovrelan_push", "dovrelan_jira_comment", "dovrelan_jira_transition", "dovrelan_tempo_log",
    ]);
    expect(writes.every((t) => t.description.endsWith(". The user approves it in Dovrelan first."))).toBe(true);
    expect(all.every((t) => t.annotations.destructiveHint === false && t.annotations.openWorldHint === true)).toBe(true);
    expect(all.every((t) => t.inputSchema.additionalProperties === false)).toBe(true);
    expect(all.find((t) => t.name === "dovrelan_context")!.inputSchema).toEqual({ type: "object", properties: {}, additionalProperties: false });
  });

  it("answers a tool the mode does not offer as an unknown tool", async () => {
    expect(await callTool("read", context(), "dovrelan_commit", {}, approveAll)).toEqual({ error: "Unknown tool: dovrelan_commit" });
    expect(await callTool("off", context(), "dovrelan_status", {}, approveAll)).toEqual({ error: "Unknown tool: dovrelan_status" });
  });
});

describe("arguments", () => {
  it.each([
    [0, 1],
    [500, 200],
    [17.9, 17],
    ["10", 30],
    [Number.NaN, 30],
    [undefined, 30],
  ])("limit %s gives %s", (limit, used) => {
    expect(numberArg({ limit }, "limit", 30, 200)).toBe(used);
  });

  it.each([
    ["/work/web", "r-web"],
    ["Api", "r-api"],
    ["API", "r-api"],
    ["WEB", "r-web"],
  ])("repository %s resolves by path, then exact name, then name in any case", async (repo, id) => {
    expect((await resolveRepo(context(), { repo })).repoId).toBe(id);
  });

  it("prefers an exact name over another repository's name in another case", async () => {
    const ctx = context({ tabs: [{ path: "/a/API", name: "API", repoId: "upper", tabId: "1" }, { path: "/b/api", name: "api", repoId: "lower", tabId: "2" }] });
    expect((await resolveRepo(ctx, { repo: "api" })).repoId).toBe("lower");
  });

  it.each([
    ["/home/me/app", ["/home/me/app", "/home/me/web"], "app"],
    ["/src/client/app", ["/src/client/app", "/ops/prod-infra/app"], "client/app"],
    ["/a/x/app", ["/a/x/app", "/b/x/app", "/b/y/app"], "/a/x/app"],
    ["/a/x/app", ["/a/x/app", "/a/x/app/"], "/a/x/app"],
    ["C:\\work\\app", ["C:\\work\\app", "D:\\work2\\app"], "work/app"],
  ])("%s among %j is shown as %s", (path, paths, label) => expect(repoLabel(path, paths)).toBe(label));

  it("shows a repository by the end of its path that tells it from another of the same name", async () => {
    const ctx = context({ tabs: [{ path: "/src/client/app", name: "app", repoId: "c", tabId: "1" }, { path: "/ops/prod-infra/app", name: "app", repoId: "p", tabId: "2" }] });
    expect(await resolveRepo(ctx, { repo: "/ops/prod-infra/app" })).toMatchObject({ name: "app", label: "prod-infra/app", repoId: "p" });
  });

  it("names a repository outside the profile", async () => {
    const answer = await callTool("read", context(), "dovrelan_status", { repo: "other" }, approveAll);
    expect(isError(answer)).toBe(true);
    expect(text(answer)).toBe('"other" is not one of this profile\'s repositories; see dovrelan_context');
  });

  it.each([
    ["2024-01-01", "2024-03-03", null],
    ["2024-01-01", "2024-03-04", "Use a range of at most 62 days"],
    ["2024-03-04", "2024-03-03", "Use a range of at most 62 days"],
    ["2024-1-01", "2024-03-03", "Dates are YYYY-MM-DD"],
  ])("Tempo range %s to %s", (from, to, failure) => {
    if (failure) expect(() => tempoRange({ from, to })).toThrow(failure);
    else expect(tempoRange({ from, to })).toEqual({ from, to });
  });
});

describe("Jira and Tempo tools", () => {
  const searched: string[] = [];
  beforeEach(() => {
    searched.length = 0;
    registerAgentServices({
      searchIssues: async (_site, jql) => {
        searched.push(jql);
        return jql.includes("ABC-12") ? [issue] : [];
      },
      issueTransitions: async () => [{ id: "31", name: "In Progress", to: { name: "In Progress" } }],
      loadTempoToken: async () => "tempo-token",
      jiraMyself: async () => ({ accountId: "me" }),
      createTempoWorklog: async () => ({ tempoWorklogId: 7, issueId: 10042, startDate: "2024-05-02", timeSpentSeconds: 5400 }),
    });
  });

  it("upper-cases an issue key before testing and searching it", async () => {
    const answer = await callTool("read", context({ sites: [site] }), "dovrelan_jira_issue", { key: "abc-12" }, approveAll);
    expect(JSON.parse(text(answer))).toMatchObject({ key: "ABC-12", site: "Acme", transitions: ["In Progress"] });
    expect(searched).toEqual(['key = "ABC-12"']);
  });

  it("shows 90 minutes as 1h 30m and refuses 0.4 minutes before looking the issue up", async () => {
    const asked: ApprovalRequest[] = [];
    const args = { key: "ABC-12", date: "2024-05-02", start: "09:00", minutes: 90, description: "Login fix" };
    const answer = await callTool("write", context({ sites: [site] }), "dovrelan_tempo_log", args, async (r) => (asked.push(r), true));
    expect(asked[0].title).toBe("Log 1h 30m on ABC-12, 2024-05-02 09:00");
    expect(JSON.parse(text(answer))).toEqual({ logged: "ABC-12", worklogId: 7 });

    searched.length = 0;
    const refused = await callTool("write", context({ sites: [site] }), "dovrelan_tempo_log", { ...args, minutes: 0.4 }, approveAll);
    expect(text(refused)).toBe("minutes is between 1 and 1440");
    expect(searched).toEqual([]);
  });

  it("moves an issue only from the status its dialog showed, and says why to the agent and the user", async () => {
    let status = "To Do";
    const moved: string[] = [];
    registerAgentServices({
      searchIssues: async () => [{ ...issue, status: { name: status } }],
      transitionIssue: async (_site, key, id) => void moved.push(`${key} ${id}`),
    });
    useToastStore.setState({ toasts: [] });
    const args = { key: "ABC-12", transition: "In Progress" };
    const someoneMovesIt = async () => ((status = "Done"), true);
    const answer = await callTool("write", context({ sites: [site] }), "dovrelan_jira_transition", args, someoneMovesIt);
    expect(isError(answer)).toBe(true);
    expect(text(answer)).toBe(
      "ABC-12 is in Done now, not in To Do as the user was shown; nothing was changed; call the tool again to ask the user about the current state",
    );
    expect(moved).toEqual([]);
    expect(useToastStore.getState().toasts.map((x) => x.message)).toEqual([
      "Not moved: ABC-12 is in Done now, not in To Do as when you were asked. The agent was told to ask again.",
    ]);

    status = "To Do";
    expect(JSON.parse(text(await callTool("write", context({ sites: [site] }), "dovrelan_jira_transition", args, approveAll)))).toEqual({
      moved: "ABC-12",
      to: "In Progress",
    });
    expect(moved).toEqual(["ABC-12 31"]);
  });

  it("comments on the site its dialog named, though another site answers the search this time", async () => {
    const other = { id: "s2", name: "Beta" };
    let firstSiteUp = false;
    const commented: string[] = [];
    registerAgentServices({
      searchIssues: async (s) => {
        if (s.id === site.id && !firstSiteUp) throw new Error("site down");
        return [{ ...issue, id: s.id === site.id ? "1" : "2" }];
      },
      addComment: async (s, key) => void commented.push(`${s.name} ${key}`),
    });
    const asked: ApprovalRequest[] = [];
    const answer = await callTool("write", context({ sites: [site, other] }), "dovrelan_jira_comment", { key: "ABC-12", text: "Done" }, async (r) => {
      asked.push(r);
      firstSiteUp = true;
      return true;
    });
    expect(asked[0].title).toBe("Comment on ABC-12 (Beta)");
    expect(JSON.parse(text(answer))).toEqual({ commented: "ABC-12" });
    expect(commented).toEqual(["Beta ABC-12"]);
  });

  it("says so when this build lacks a tool's service", async () => {
    resetAgentServicesForTests();
    const answer = await callTool("read", context({ sites: [site] }), "dovrelan_pull_requests", {}, approveAll);
    expect(isError(answer)).toBe(true);
    expect(text(answer)).toBe("loadPullRequestInbox is not available in this build");
  });
});

describe("formatDiff", () => {
  const file = (path: string, size: number): FileDiff => ({
    path,
    status: "modified",
    additions: 1,
    deletions: 0,
    is_binary: false,
    hunks: [{ header: "@@ -0,0 +1 @@", old_start: 0, old_lines: 0, new_start: 1, new_lines: 1, lines: [{ type: "add", content: "x".repeat(size) }] }],
  });

  it("writes each file's header, hunks and marked lines", () => {
    const bin: FileDiff = { path: "a.png", status: "added", additions: 0, deletions: 0, is_binary: true, hunks: [] };
    expect(formatDiff([bin, file("b.txt", 2)])).toEqual({
      diff: "--- a.png (added, +0 -0)\n(binary)\n--- b.txt (modified, +1 -0)\n@@ -0,0 +1 @@\n+xx\n",
      truncated: false,
    });
  });

  it("cuts a long diff at exactly 60,000 characters and leaves later files out", () => {
    const out = formatDiff([file("big.txt", 70_000), file("later.txt", 5)]);
    expect(out.truncated).toBe(true);
    expect(out.diff).toHaveLength(DIFF_LIMIT);
    expect(out.diff).not.toContain("later.txt");
  });
});

describe("approvals", () => {
  const request = (title: string): ApprovalRequest => ({ tool: "dovrelan_fetch", title, lines: [] });

  it("shows one request at a time, first come first served", async () => {
    const first = requestApproval(request("one"));
    const second = requestApproval(request("two"));
    expect(useAgentApprovalStore.getState().current?.request.title).toBe("one");
    useAgentApprovalStore.getState().current!.settle(true);
    advanceApproval();
    expect(useAgentApprovalStore.getState().current?.request.title).toBe("two");
    useAgentApprovalStore.getState().current!.settle(false);
    advanceApproval();
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    expect(useAgentApprovalStore.getState()).toMatchObject({ current: null, queue: [] });
  });

  it("declines a change nobody answered within 240 s, shown or queued, and never runs it", async () => {
    vi.useFakeTimers();
    host.handle("git_fetch", () => ({ repo_id: "r-api", ok: true }));
    const shown = callTool("write", context(), "dovrelan_fetch", { repo: "Api" }, requestApproval);
    const queued = callTool("write", context(), "dovrelan_fetch", { repo: "web" }, requestApproval);
    await vi.advanceTimersByTimeAsync(APPROVAL_TIMEOUT_MS - 1);
    expect(useAgentApprovalStore.getState().current?.request.title).toBe("Fetch Api");
    await vi.advanceTimersByTimeAsync(1);
    expect(text(await shown)).toBe(DECLINED);
    expect(text(await queued)).toBe(DECLINED);
    expect(useAgentApprovalStore.getState()).toMatchObject({ current: null, queue: [] });
    expect(host.calls.some((c) => c.cmd === "git_fetch")).toBe(false);
  });

  it("declines every waiting change when the mode leaves write, and re-checks the mode after approval", async () => {
    useSettingsStore.setState({ mcpMode: "write" });
    const waiting = callTool("write", context(), "dovrelan_fetch", { repo: "Api" }, requestApproval);
    await vi.waitFor(() => expect(useAgentApprovalStore.getState().current).not.toBeNull());
    useSettingsStore.setState({ mcpMode: "read" });
    expect(text(await waiting)).toBe(DECLINED);
    expect(useAgentApprovalStore.getState().current).toBeNull();

    const late = await callTool("write", context(), "dovrelan_fetch", { repo: "Api" }, approveAll, () => "read");
    expect(late).toEqual({ error: "Unknown tool: dovrelan_fetch" });
    expect(host.calls.some((c) => c.cmd === "git_fetch")).toBe(false);
  });
});

describe("connection snippets", () => {
  it("cuts only the token's occurrences to six characters", () => {
    const token = "abcdef0123456789";
    const text = `abcdef in front; Bearer ${token} and ${token}`;
    expect(maskToken(text, token)).toBe("abcdef in front; Bearer abcdef… and abcdef…");
  });
});
