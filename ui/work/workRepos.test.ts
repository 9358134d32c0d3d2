// The work area's functions that read real repositories, through the real backend.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AI_CONFIG_KEY } from "../ai";
import { fakeAiSettings, openAiReply, startFakeAi, type FakeAi } from "../ai/testing/fakeAi";
import { PEM_HEADER_SAMPLE } from "../ai/testing/secrets";
import { setLocaleForTests } from "../i18n";
import { runCli } from "../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { createGitSandbox, type GitSandbox, type TestRepo } from "../shell/testing/gitSandbox";
import { useTabStore, type RepoTab } from "../workspace/tabStore";
import { issueEvidence, suggestIssueWorklog } from "./fillDay";
import { repoSummary, resetRepoSummariesForTests } from "./repoSummary";
import { answerReposWithBackend } from "./testing/workRepos";
import { loadGitActivity } from "./today";

// Every backend call is a process of its own.
vi.setConfig({ testTimeout: 60_000 });

let sandbox: GitSandbox;
let host: FakeHost;
let ai: FakeAi;
beforeAll(async () => {
  ai = await startFakeAi();
});
afterAll(() => ai.close());
beforeEach(() => {
  sandbox = createGitSandbox();
  host = installFakeHost();
  answerReposWithBackend(host, sandbox.env);
  host.handle("http_fetch", (args) => runCli("http_fetch", args));
  resetRepoSummariesForTests();
  localStorage.clear();
  setLocaleForTests("en");
  ai.reset();
});
afterEach(() => {
  useTabStore.setState({ tabs: [] });
  host.stop();
  sandbox.remove();
});

// The sandbox dates every commit and reflog entry at this time.
const FIXED = new Date(1_700_000_000_000);
const tabOf = (repo: TestRepo, name = "app"): RepoTab => ({ id: `tab-${name}`, repo_id: repo.path, path: repo.path, name, branch: "", dirty: false });
const openInTab = (...tabs: RepoTab[]) => useTabStore.setState({ tabs });
const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).length;
/** Later git runs are dated this many seconds after the sandbox's fixed time. */
const later = (seconds: number) => {
  const date = `${FIXED.getTime() / 1000 + seconds} +0000`;
  Object.assign(sandbox.env, { GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date });
};

describe("evidence of work on an issue", () => {
  it("leaves out credential files and files adding a secret", async () => {
    const repo = sandbox.repo({ "README.md": "base\n" });
    repo.git("checkout", "-q", "-b", "ABC-7");
    repo.write({ ".env": "TOKEN=abc\n", "src/a.ts": `${PEM_HEADER_SAMPLE}\n`, "src/b.ts": "x = 1\n" });
    repo.git("add", "-A");
    openInTab(tabOf(repo));

    const [evidence, ...rest] = await issueEvidence("abc-7");
    expect(rest).toEqual([]);
    expect([evidence.repo, evidence.branch, evidence.base]).toEqual(["app", "ABC-7", "main"]);
    expect(evidence.working).toBe("staged: src/b.ts (+1 -0)\n+ x = 1\n");
  });

  it("names the commits of the issue branch against its base, and nothing without a matching branch", async () => {
    const repo = sandbox.repo({ "a.txt": "a\n" });
    repo.git("checkout", "-q", "-b", "feature/abc-9-login");
    repo.write({ "a.txt": "b\n" });
    repo.git("commit", "-qam", "Add login form");
    repo.git("checkout", "-q", "main");
    // Tags named like both branches: git reads a plain name as the tag.
    repo.git("tag", "feature/abc-9-login", "main");
    repo.git("tag", "main", "feature/abc-9-login");
    openInTab(tabOf(repo));
    const [evidence] = await issueEvidence("ABC-9");
    expect([evidence.branch, evidence.base, evidence.working]).toEqual(["feature/abc-9-login", "main", ""]);
    expect(evidence.commits).toMatch(/^Commits:\n[0-9a-f]+ Add login form\n/);
    expect(await issueEvidence("ABC-10")).toEqual([]);
  });
});

describe("worklog suggestion for an issue", () => {
  let repo: TestRepo;
  beforeEach(() => {
    repo = sandbox.repo({ "a.txt": "a\n" });
    repo.git("checkout", "-q", "-b", "ABC-9");
    repo.write({ "a.txt": "b\n" });
    repo.git("commit", "-qam", "Add login form");
    openInTab(tabOf(repo));
  });

  it("takes the AI's description when AI is on, and the commit subjects when it answers nothing", async () => {
    host.file("dovrelan-config.json").set(AI_CONFIG_KEY, fakeAiSettings(ai));
    ai.queue(openAiReply(JSON.stringify({ description: "Built the login form." })));
    const suggestion = await suggestIssueWorklog("ABC-9", "Login", FIXED);
    expect(suggestion).toMatchObject({ description: "Built the login form.", branch: "ABC-9" });
    expect(ai.requests).toHaveLength(1);

    ai.queue(openAiReply(JSON.stringify({ description: "" })));
    expect((await suggestIssueWorklog("ABC-9", "Login", FIXED)).description).toBe("Add login form");
  });

  it("without AI describes the work by its commits, and refuses an issue with no trace", async () => {
    expect((await suggestIssueWorklog("abc-9", "", FIXED)).description).toBe("Add login form");
    expect(ai.requests).toEqual([]);
    await expect(suggestIssueWorklog("XYZ-1", "", FIXED)).rejects.toThrow(
      "No branch, commits or changes found for XYZ-1 in this profile's repositories.",
    );
  });
});

describe("repository summaries", () => {
  it("runs once a minute per folder, says 0 and 0 without upstream and retries a failure", async () => {
    const repo = sandbox.repo({ "a.txt": "a\n" });
    repo.write({ "b.txt": "new\n" });
    const first = await repoSummary(repo.path);
    await repoSummary(repo.path);
    expect(calls("git_status")).toBe(1);
    expect(first).toMatchObject({ branch: "main", changes: 1, ahead: 0, behind: 0, hasUpstream: false, stashes: [] });
    expect(first.commits.map((c) => c.message.trim())).toEqual(["base"]);
    await repoSummary(repo.path, undefined, true);
    expect(calls("git_status")).toBe(2);

    const missing = `${sandbox.dir}/not-a-repo`;
    const opened = calls("repo_open");
    await expect(repoSummary(missing)).rejects.toBeTruthy();
    await expect(repoSummary(missing)).rejects.toBeTruthy();
    expect(calls("repo_open") - opened).toBe(2);
  });
});

describe("the week's git activity", () => {
  it("lists a detached checkout among today's events but not among the recent branches", async () => {
    const repo = sandbox.repo({ "a.txt": "a\n" });
    later(60);
    repo.git("checkout", "-q", "-b", "ABC-3");
    later(120);
    repo.git("commit", "-q", "--allow-empty", "-m", "Work on it");
    later(180);
    const head = repo.git("rev-parse", "HEAD").trim();
    repo.git("checkout", "-q", "--detach", head);
    const { events, branches } = await loadGitActivity([tabOf(repo)], [], "default", new Date(FIXED.getTime() + 3_600_000));
    expect(events.map((e) => [e.kind, e.text, e.branch])).toEqual([
      ["checkout", head, head],
      ["commit", "Work on it", "ABC-3"],
      ["checkout", "ABC-3", "ABC-3"],
      ["commit", "base", ""],
    ]);
    expect(branches.map((b) => [b.branch, b.issueKey])).toEqual([["ABC-3", "ABC-3"]]);
  });
});
