import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../i18n";
import type { Commit } from "../shell/commands";
import { layoutOf } from "../history/graph/layout";
import { useRepoStore } from "../shell/stores/repo";
import { useSettingsStore } from "../shell/stores/settings";
import { useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { commit, continueMerge, listBranches, openRepoAtPath, stageAll, worktreeRemove } from "./actions";
import { resetCoordinatorForTests } from "./coordinator";
import { refreshLog } from "./repoView";
import { listRemotes } from "./remoteList";
import { answerProfilePrompt, defaultProfile, getProfilePrompt, useProfileStore } from "./profiles";
import { useRecentReposStore, useTabStore } from "./tabStore";
import { useUndoStore } from "./undo";
import { cancelWorkspaceSave } from "./workspaceSave";

const at = (sha: string, type = "head"): Commit => ({
  sha,
  short_sha: sha.slice(0, 7),
  message: sha,
  body: "",
  author: { name: "A", email: "a@x" },
  committer: { name: "A", email: "a@x" },
  parents: [],
  timestamp: 0,
  refs: [{ name: type === "head" ? "main" : "stash@{0}", type, remote: null }],
});

let host: FakeHost;
let head: string;

beforeEach(() => {
  setLocaleForTests("en");
  localStorage.clear();
  resetCoordinatorForTests();
  host = installFakeHost();
  head = "aaa";
  host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files: [] }));
  // The graph's page and the one-commit head read: a stash listed before the head commit.
  host.handle("git_log", () => ({ repo_id: "r1", commits: [at("st1", "stash"), at(head)] }));
  host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
  host.handle("git_conflicts", () => ({ repo_id: "r1", operation: null, conflicts: [] }));
  host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [] }));
  host.handle("git_remote_list", () => ({ repo_id: "r1", remotes: [] }));
  host.handle("git_set_identity", () => ({ repo_id: "r1", ok: true }));
  host.handle("repo_close", () => ({ repo_id: "r1", ok: true }));
  // Like the backend, the answer names the canonical folder.
  host.handle("repo_open", (a) => ({ repo_id: "r1", path: (a.req as { path: string }).path.replace(/\/+$/, ""), name: "one", branch: "main", is_bare: false }));
  useRepoStore.getState().clearRepo();
  useTabStore.setState({ tabs: [], activeTabId: null, uiSnapshots: {} });
  useRecentReposStore.setState({ recentRepos: [], favorites: [] });
  useUndoStore.setState({ undoStack: [], redoStack: [], inFlight: false });
  const other = { ...defaultProfile(), id: "profile-1", name: "Work", isDefault: false };
  useProfileStore.setState({ profiles: [defaultProfile(), other], activeProfileId: "default", profileWorkspaces: {} });
});
afterEach(() => {
  cancelWorkspaceSave();
  host.stop();
});

const count = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).length;

describe("opening a repository", () => {
  it("opens into one tab and one recent entry however often it is opened", async () => {
    host.handle("git_config_get", () => ({ value: null }));
    await openRepoAtPath("/repos/one", { source: "browse" });
    await openRepoAtPath("/repos/one/");
    expect(useTabStore.getState().tabs).toHaveLength(1);
    expect(useRecentReposStore.getState().recentRepos.map((r) => [r.path, r.openedFrom])).toEqual([["/repos/one", "reopen"]]);
    expect(useProfileStore.getState().profiles[0].repoPaths).toEqual(["/repos/one"]);
    expect(useRepoStore.getState()).toMatchObject({ repoId: "r1", loading: false, error: null });
  });

  it("leaves the hub while git still walks the history, and takes its first screen ahead of the whole page", async () => {
    host.handle("git_config_get", () => ({ value: null }));
    const pageSize = useSettingsStore.getState().maxCommitsToLoad;
    useSettingsStore.setState({ maxCommitsToLoad: 50_000 });
    let sendFirst = () => {};
    let releaseWhole = () => {};
    // The walk's first commits come ahead of the reply, which then holds the rest.
    host.handle("git_log", (_a, call) => {
      sendFirst = () => call.part(JSON.stringify({ ...at("top"), parents: ["next"] }));
      return new Promise((resolve) => (releaseWhole = () => resolve({ repo_id: "r1", commits: [at("next", "branch")] })));
    });
    useUiStore.getState().setShowDashboard(true);
    const opening = openRepoAtPath("/repos/one", { source: "browse" });
    // The repository's layout is to show before git has sent a commit.
    await vi.waitFor(() => expect(useUiStore.getState().showDashboard).toBe(false));
    expect(useRepoStore.getState().commits).toEqual([]);
    sendFirst();
    await vi.waitFor(() => expect(useRepoStore.getState().commits.map((c) => c.sha)).toEqual(["top"]));
    // The first screen draws the line to the parent still to come, as the whole page will.
    expect(layoutOf(useRepoStore.getState().commits).rows[0].edges.map((e) => e.toSha)).toEqual(["next"]);
    // Home, clicked while the rest loads, stays when it has come.
    useUiStore.getState().setShowDashboard(true);
    releaseWhole();
    await opening;
    expect(useRepoStore.getState().commits.map((c) => c.sha)).toEqual(["top", "next"]);
    expect(useUiStore.getState().showDashboard).toBe(true);
    // The page was asked for once, as soon as the profile was settled: git walked while the
    // identity was written, and the refresh took that page with the first commits that had come
    // ahead of it.
    const order = host.calls.map((c) => c.cmd);
    expect(count("git_log")).toBe(1);
    expect(order.indexOf("git_log")).toBeLessThan(order.indexOf("git_set_identity"));
    // A later refresh asks again.
    const again = refreshLog("r1");
    releaseWhole();
    await again;
    expect(count("git_log")).toBe(2);
    useSettingsStore.setState({ maxCommitsToLoad: pageSize });
  });

  it("lists the remotes once for the opening and the views that ask while it loads, and afresh on the next open", async () => {
    host.handle("git_config_get", () => ({ value: null }));
    const seen: string[] = [];
    host.handle("git_remote_list", () => ({ repo_id: "r1", remotes: [{ name: "origin", fetch_url: `u${count("git_remote_list")}`, push_url: null }] }));
    // A view that mounts while the repository loads.
    host.handle("git_status", async () => {
      seen.push((await listRemotes("r1")).remotes[0].fetch_url!);
      return { repo_id: "r1", branch: "main", files: [] };
    });
    await openRepoAtPath("/repos/one", { source: "browse" });
    expect(count("git_remote_list")).toBe(1);
    expect(useRecentReposStore.getState().recentRepos[0].remoteUrl).toBe("u1");
    await openRepoAtPath("/repos/one");
    expect(count("git_remote_list")).toBe(2);
    expect(seen).toEqual(["u1", "u2"]);
  });

  it("cancelling the profile prompt closes a new session but not one a tab still uses", async () => {
    host.handle("git_config_get", () => ({ value: "profile-1" }));
    const wait = async () => {
      for (let i = 0; i < 50 && !getProfilePrompt(); i++) await new Promise((r) => setTimeout(r, 2));
      answerProfilePrompt(null);
    };
    const first = openRepoAtPath("/repos/one");
    await wait();
    expect(await first).toBeNull();
    expect(count("repo_close")).toBe(1);

    useTabStore.getState().addTab({ repo_id: "r1", path: "/repos/one", name: "one" });
    const second = openRepoAtPath("/repos/one");
    await wait();
    expect(await second).toBeNull();
    expect(count("repo_close")).toBe(1);
  });
});

describe("actions", () => {
  beforeEach(() => useRepoStore.setState({ repoId: "r1", repoPath: "/repos/one", branch: "main" }));

  it("records an undo entry from the head commit, not the stash listed first, even when HEAD did not move", async () => {
    host.handle("git_commit", () => {
      head = "bbb";
      return { repo_id: "r1", commit: at("bbb") };
    });
    expect((await commit("Add things")).success).toBe(true);
    expect(useUndoStore.getState().undoStack[0]).toMatchObject({
      type: "commit",
      sha: "aaa",
      headAfter: "bbb",
      repoId: "r1",
      repoPath: "/repos/one",
      description: { key: "git.undo.commit", params: { message: "Add things" } },
    });
    host.handle("git_commit", () => ({ repo_id: "r1", commit: at("bbb") }));
    await commit("Again");
    expect(useUndoStore.getState().undoStack[1]).toMatchObject({ sha: "bbb", headAfter: "bbb" });
  });

  it("gives every view of a refresh one branch list, and keeps it across a refresh that changed nothing", async () => {
    const record = (name: string, sha: string) => ({ name, full_name: name, current: name === "main", remote: null, upstream: null, last_commit_sha: sha });
    let listed = [record("main", "a"), record("topic", "b")];
    host.handle("git_branch_list", () => ({ repo_id: "r1", current: "main", branches: listed }));
    const load = async () => {
      const r = await listBranches("r1");
      if (!r.ok) throw new Error(r.message);
      return r.branches;
    };
    const first = await load();
    expect(await load()).toBe(first);
    const refreshes: [string, () => void, boolean][] = [
      ["nothing changed", () => undefined, true],
      ["a branch moved", () => (listed = [record("main", "a"), record("topic", "c")]), false],
      ["a branch was added", () => (listed = [...listed, record("new", "d")]), false],
    ];
    let before = first;
    for (const [what, change, kept] of refreshes) {
      change();
      useRepoStore.setState({ branchListEpoch: useRepoStore.getState().branchListEpoch + 1 });
      const after = await load();
      expect(after === before, what).toBe(kept);
      expect(after.map((b) => [b.name, b.sha]), what).toEqual(listed.map((b) => [b.name, b.last_commit_sha]));
      before = after;
    }
    expect(count("git_branch_list")).toBe(4);
  });

  it("a failed command reports its message and sets the store's error instead of throwing", async () => {
    host.handle("git_commit", () => {
      throw JSON.stringify({ code: "invalid_argument", message: "nothing to commit", git_stderr: null, repo_id: "r1" });
    });
    expect(await commit("x")).toEqual({ success: false, error: "nothing to commit" });
    expect(useRepoStore.getState().error).toBe("nothing to commit");
    expect(useUndoStore.getState().undoStack).toEqual([]);
  });

  it("continueMerge records a rebase entry only when a rebase finished", async () => {
    host.handle("git_merge_continue", () => ({ repo_id: "r1", ok: true, completed: true, finished_rebase: null }));
    await continueMerge();
    expect(useUndoStore.getState().undoStack).toEqual([]);
    host.handle("git_merge_continue", () => ({ repo_id: "r1", ok: true, completed: true, finished_rebase: { orig_head: "old", branch: "main" } }));
    await continueMerge();
    expect(useUndoStore.getState().undoStack[0]).toMatchObject({ type: "rebase", sha: "old", headAfter: "aaa", branchBefore: "main" });
  });

  it.each([
    // A step stopped on conflicts, resolved to the base: nothing of the commit is left.
    ["conflicts resolved to the base", [["a.txt"], []], [], true],
    ["conflicts resolved with a change kept", [["a.txt"], []], [{ path: "a.txt", old_path: null, status: "modified", staged: true }], false],
    // A step stopped for an edit has nothing staged either, and drops nothing.
    ["an edit stop", [[]], [], false],
  ])("continuing a rebase after %s tells a dropped commit only then", async (_, conflictSteps, files, dropped) => {
    host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files }));
    for (const paths of conflictSteps as string[][]) useRepoStore.getState().setConflicts("rebase", paths);
    host.handle("git_merge_continue", () => ({ repo_id: "r1", ok: true, completed: true, finished_rebase: { orig_head: "old", branch: "main" } }));
    expect((await continueMerge()).droppedCommit).toBe(dropped);
    expect(useRepoStore.getState().rebaseStepConflicted).toBe(false);
  });

  it("stage-all with nothing unstaged does not call the backend", async () => {
    expect(await stageAll()).toBe(true);
    expect(count("git_stage")).toBe(0);
  });

  it("a worktree refused as dirty offers a forced removal without setting the error", async () => {
    host.handle("git_worktree_remove", () => {
      throw JSON.stringify({
        code: "worktree_dirty",
        message: "git worktree failed",
        git_stderr: "fatal: '/w' contains modified or untracked files, use --force to delete it\n",
        repo_id: "r1",
      });
    });
    const result = await worktreeRemove("/w");
    expect(result).toMatchObject({ success: false, dirty: true });
    expect(useRepoStore.getState().error).toBeNull();
    const forced = await worktreeRemove("/w", { force: true });
    expect(forced.dirty).toBeUndefined();
    expect(useRepoStore.getState().error).toContain("contains modified or untracked files");
  });
});
