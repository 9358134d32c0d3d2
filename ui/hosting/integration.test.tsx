import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startHostingFake, type HostingFake } from "../e2e/lib/hostingFake.mjs";
import { useRepoStore } from "../shell/stores/repo";
import { runCli } from "../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { createGitSandbox, type GitSandbox } from "../shell/testing/gitSandbox";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { useToastStore } from "../shell/toast";
import { usePlatformStore } from "./accounts";
import { passesCleanupFilter, DEFAULT_CLEANUP_FILTER } from "../branches/sidebar/model";
import {
  ciIndex,
  ciStatusOf,
  ciSuccessRate,
  leadTimeHours,
  listRepoPullRequests,
  listRepoRuns,
  openPullRequestsByBranch,
  resetRepoIntegrationForTests,
  syncRepoIntegration,
  type PullRequestRow,
  type RunRow,
} from "./integration";
import { IntegrationsPanel } from "./IntegrationsPanel";
import { PullRequestView } from "./PullRequestView";
import type { RemoteInfo } from "./remote";
import { testAccount } from "./testing/account";
import { parseUnifiedDiff } from "./unifiedDiff";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let fake: HostingFake;
let sandbox: GitSandbox;
let host: FakeHost;
beforeAll(async () => {
  fake = await startHostingFake();
  sandbox = createGitSandbox();
});
afterAll(async () => {
  await fake.close();
  sandbox.remove();
});
beforeEach(() => {
  host = installFakeHost({ inside: true });
  resetRepoIntegrationForTests();
});
afterEach(() => {
  host.stop();
  fake.clearRoutes();
  fake.requests.length = 0;
  usePlatformStore.setState({ accounts: [] });
  usePlatformStore.getState().clearRepoIntegration();
  useRepoStore.setState({ repoId: null });
  useToastStore.setState({ toasts: [] });
});

const github = { platform: "github" as const, owner: "acme", repo: "tool", apiBase: "" };

describe("parseUnifiedDiff", () => {
  it.each([
    ["a plain change", "diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -3,2 +3,2 @@ ctx\n keep\n-old\n+new", "x.txt", "x.txt"],
    ["a '+++ ' line naming another path", "diff --git a/a b/b c\n--- a/a\n+++ b/b c\n@@ -1 +1 @@\n-1\n+2", "b c", "a"],
    ["a deletion's '/dev/null'", "diff --git a/gone.txt b/gone.txt\n--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-1", "gone.txt", "gone.txt"],
  ])("%s", (_name, text, path, oldPath) => {
    const files = parseUnifiedDiff(text.replace(/\n/g, "\r\n"));
    expect([...files.keys()]).toEqual([path]);
    expect(files.get(path)).toMatchObject({ path, oldPath, binary: false });
  });

  it("numbers each side from the hunk header and counts changes; binary files have no hunks", () => {
    const files = parseUnifiedDiff(
      "preamble\ndiff --git a/x b/x\n@@ -3,2 +3,3 @@ f()\n keep\n-old\n+new\n+more\n\\ No newline at end of file\ndiff --git a/img.png b/img.png\nBinary files a/img.png and b/img.png differ",
    );
    expect(files.get("x")!.hunks[0]).toEqual({
      header: "@@ -3,2 +3,3 @@ f()",
      lines: [
        { type: "context", oldLine: 3, newLine: 3, text: "keep" },
        { type: "del", oldLine: 4, text: "old" },
        { type: "add", newLine: 4, text: "new" },
        { type: "add", newLine: 5, text: "more" },
      ],
    });
    expect(files.get("x")).toMatchObject({ additions: 2, deletions: 1 });
    expect(files.get("img.png")).toMatchObject({ binary: true, hunks: [] });
  });
});

describe("panel lists and figures", () => {
  it("GitHub pull requests: merged when merged_at is set; lead time over the merged ones", async () => {
    const at = (s: number) => new Date(Date.UTC(2024, 0, 1) + s * 1000).toISOString();
    fake.route("GET /repos/acme/tool/pulls", [
      { id: 1, number: 12, state: "open", title: "A", user: { login: "ann" }, head: { ref: "f" }, base: { ref: "main" }, created_at: at(0), updated_at: at(10) },
      { id: 2, number: 11, state: "closed", merged_at: at(5436), created_at: at(0), updated_at: at(5436), labels: [{ name: "ui" }], comments: 2 },
      { id: 3, number: 10, state: "closed", created_at: at(0), updated_at: at(99999) },
    ]);
    const rows = await listRepoPullRequests({ platform: "github", token: "t" }, { ...github, apiBase: fake.base });
    expect(rows.map((r) => [r.number, r.state])).toEqual([
      [12, "open"],
      [11, "merged"],
      [10, "closed"],
    ]);
    expect(rows[1]).toMatchObject({ labels: ["ui"], commentCount: 2, sourceBranch: "", draft: false });
    expect(leadTimeHours(rows)).toBe(1.51);
    expect(leadTimeHours([{ ...rows[1], updatedAt: rows[1].createdAt + 90 * 60_000 }])).toBe(1.5);
    expect(leadTimeHours(rows.filter((r) => r.state !== "merged"))).toBeNull();
    expect(fake.requests[0]).toMatchObject({ query: "?state=all&per_page=30&sort=updated", token: "t", accept: "application/json" });
  });

  it("GitLab pipelines: a failed one is a failure, a canceled one counts in neither figure; a failing list is empty", async () => {
    fake.route("GET /api/v4/projects/group%2Fsub%2Fapp/pipelines", [
      { id: 1, status: "success", sha: "abcdef123", ref: "main", duration: 61 },
      { id: 2, status: "failed", sha: "1234567890" },
      { id: 3, status: "canceled" },
      { id: 4, status: "created" },
    ]);
    const info: RemoteInfo = { platform: "gitlab", owner: "group/sub", repo: "app", apiBase: fake.gitlabApi };
    const runs = await listRepoRuns({ platform: "gitlab", token: "t" }, info);
    expect(runs.map((r) => r.status)).toEqual(["success", "failure", "cancelled", "pending"]);
    expect(runs[0]).toMatchObject({ sha: "abcdef1", message: "Pipeline #1", duration: 61_000, branch: "main" });
    expect(ciSuccessRate(runs)).toBe(50);
    expect(ciSuccessRate(runs.filter((r) => r.status === "cancelled"))).toBeNull();
    fake.route("GET /api/v4/projects/group%2Fsub%2Fapp/pipelines", () => ({ status: 500, body: { message: "down" } }));
    expect(await listRepoRuns({ platform: "gitlab", token: "t" }, info)).toEqual([]);
  });
});

describe("what other views read from the lists", () => {
  const run = (branch: string, sha: string, status: RunRow["status"]): RunRow => ({ id: sha, status, branch, sha, message: "", createdAt: 0, url: "" });
  const index = ciIndex([run("main", "aaaaaaa", "failure"), run("main", "bbbbbbb", "success"), run("", "ccccccc", "running")]);

  it.each<[string, string[], string, string | undefined]>([
    ["the newest run of a badge's branch", ["main"], "fffffff000", "failure"],
    ["a remote badge by its shown name", ["origin/main", "main"], "fffffff", "failure"],
    ["the commit's id when no name has runs", ["topic"], "ccccccc123456", "running"],
    ["nothing for an unknown branch and commit", ["topic"], "ddddddd", undefined],
  ])("CI state: %s", (_name, names, sha, status) => {
    expect(ciStatusOf(index, names, sha)).toBe(status);
  });

  it("the clean-up filter knows branches by their open pull request", () => {
    const pr = (number: number, sourceBranch: string, state: PullRequestRow["state"]) => ({ number, sourceBranch, state }) as PullRequestRow;
    const open = openPullRequestsByBranch([pr(7, "feature", "open"), pr(6, "old", "merged"), pr(5, "feature", "open")]);
    expect([...open]).toEqual([["feature", 7]]);
    const candidate = (name: string) => ({ name, last_commit_unix: 0, merged: true, upstream: null });
    const passes = (name: string, pr: "open" | "none") => passesCleanupFilter(candidate(name), { ...DEFAULT_CLEANUP_FILTER, pr }, 0, open);
    expect([passes("feature", "open"), passes("old", "open"), passes("feature", "none"), passes("old", "none")]).toEqual([true, false, false, true]);
  });
});

/** Real repositories whose "origin" names the service; the remote listing runs in the real backend. */
function repositories(origins: Record<string, string | null>): void {
  const paths: Record<string, string> = {};
  for (const [id, origin] of Object.entries(origins)) {
    const repo = sandbox.repo({ "a.txt": id });
    if (origin) repo.git("remote", "add", "origin", origin);
    paths[id] = repo.path;
  }
  host.handle("git_remote_list", (args) => {
    const id = (args.req as { repo_id: string }).repo_id;
    return runCli("git_remote_list", { req: { repo_id: "@repo" } }, { repo: paths[id], env: sandbox.env });
  });
}

describe("keeping the open repository's lists", () => {
  it("drops the pull requests of a repository the user has left while they were loading", async () => {
    repositories({ A: "https://github.test/acme/a.git", B: "git@github.test:acme/b.git" });
    usePlatformStore.setState({ accounts: [testAccount({ apiUrl: fake.base, token: "tok" })] });
    let releaseA: () => void = () => undefined;
    const heldA = new Promise<void>((r) => (releaseA = r));
    fake.route("GET /repos/acme/a/pulls", async () => {
      await heldA;
      return { body: [{ id: 1, number: 1, state: "open", title: "from A" }] };
    });
    fake.route("GET /repos/acme/b/pulls", [{ id: 2, number: 2, state: "open", title: "from B" }]);

    useRepoStore.setState({ repoId: "A" });
    const first = syncRepoIntegration();
    await expect.poll(() => fake.requests.some((r) => r.path === "/repos/acme/a/pulls"), { timeout: 20_000 }).toBe(true);
    useRepoStore.setState({ repoId: "B" });
    await syncRepoIntegration();
    releaseA();
    await first;
    const state = usePlatformStore.getState();
    expect(state.remoteInfo).toMatchObject({ owner: "acme", repo: "b", apiBase: fake.base });
    expect((state.pullRequests as PullRequestRow[]).map((p) => p.title)).toEqual(["from B"]);
    expect([state.loadingPRs, state.loadingIssues, state.loadingPipelines]).toEqual([false, false, false]);
  }, 30_000);

  it("a repository without 'origin' shows that no platform was found", async () => {
    repositories({ C: null });
    useRepoStore.setState({ repoId: "C" });
    const root: MountedRoot = mountRoot();
    try {
      await root.render(<IntegrationsPanel />);
      await expect.poll(() => root.container.textContent, { timeout: 20_000 }).toContain("No Platform Detected");
    } finally {
      root.unmount();
    }
  }, 30_000);
});

describe("pull-request view", () => {
  it("keeps a comment whose sending failed and empties it once sent", async () => {
    usePlatformStore.setState({ accounts: [testAccount({ apiUrl: fake.base, token: "tok" })] });
    fake.route("GET /repos/acme/tool/pulls/12", { number: 12, state: "open", title: "Tidy", user: { login: "ann" }, head: { ref: "f", sha: "abc" }, base: { ref: "main" } });
    for (const list of ["pulls/12/reviews", "pulls/12/comments", "issues/12/comments", "pulls/12/files", "pulls/12/commits"]) fake.route(`GET /repos/acme/tool/${list}`, []);
    fake.route("GET /user", { login: "octo" });
    let fail = true;
    fake.route("POST /repos/acme/tool/issues/12/comments", () => (fail ? { status: 500, body: { message: "boom" } } : { status: 201, body: {} }));
    const root = mountRoot();
    try {
      await root.render(<PullRequestView prRef={{ ...github, apiBase: fake.base, number: 12 }} onClose={() => undefined} />);
      await expect.poll(() => root.container.querySelector('[data-testid="pr-comment-box"] textarea'), { timeout: 10_000 }).not.toBeNull();
      const box = root.container.querySelector<HTMLTextAreaElement>('[data-testid="pr-comment-box"] textarea')!;
      const send = () => act(async () => root.container.querySelector<HTMLButtonElement>('[data-testid="pr-comment-box"] .btn.primary')!.click());
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(box, "  looks good  ");
        box.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await send();
      await expect.poll(() => useToastStore.getState().toasts.map((x) => [x.type, x.message])).toContainEqual(["error", "boom"]);
      expect(root.container.querySelector<HTMLTextAreaElement>('[data-testid="pr-comment-box"] textarea')!.value).toBe("  looks good  ");
      fail = false;
      await send();
      await expect.poll(() => useToastStore.getState().toasts.map((x) => x.message)).toContain("Comment added.");
      // Emptied once the action, reload included, has finished.
      await expect.poll(() => root.container.querySelector<HTMLTextAreaElement>('[data-testid="pr-comment-box"] textarea')!.value, { timeout: 10_000 }).toBe("");
      const posts = fake.requests.filter((r) => r.method === "POST").map((r) => JSON.parse(r.body!));
      expect(posts).toEqual([{ body: "looks good" }, { body: "looks good" }]);
    } finally {
      root.unmount();
    }
  }, 30_000);
});
