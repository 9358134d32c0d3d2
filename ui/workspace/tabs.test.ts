import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests, t } from "../i18n";
import { useRepoStore } from "../shell/stores/repo";
import { installFakeHost, NO_REPLY, type FakeHost } from "../shell/testing/fakeHost";
import { resetCoordinatorForTests } from "./coordinator";
import { activateActiveTab, closeTab, refreshAll, refreshRepository, runSerialForRepo } from "./repoView";
import { useUiStore } from "../shell/stores/ui";
import { LEGACY_TABS_KEY, RECENT_KEY, applyLayoutSnapshot, captureLayoutSnapshot, parseRecentList, useRecentReposStore, useTabStore } from "./tabStore";
import { migrateLegacyTabs, restoreProfileWorkspace, saveProfileWorkspace, useProfileStore } from "./profiles";
import { cancelWorkspaceSave } from "./workspaceSave";

const tab = (repo_id: string, path: string, branch?: string) => ({ repo_id, path, name: path.split("/").pop()!, branch });

beforeEach(() => {
  setLocaleForTests("en");
  localStorage.clear();
  useTabStore.setState({ tabs: [], activeTabId: null, uiSnapshots: {}, commitDrafts: {} });
  useRecentReposStore.setState({ recentRepos: [], favorites: [] });
  useRepoStore.getState().clearRepo();
  resetCoordinatorForTests();
});
afterEach(() => cancelWorkspaceSave());

describe("tab store", () => {
  it("activates the existing tab for the same repository or folder instead of adding one", () => {
    const s = useTabStore.getState();
    const a = s.addTab(tab("r1", "/repos/a"));
    const b = s.addTab(tab("r2", "/repos/b"));
    expect(useTabStore.getState().activeTabId).toBe(b);
    expect(s.addTab(tab("r1", "/elsewhere", "dev"))).toBe(a);
    expect(s.addTab(tab("r9", "/repos/b"))).toBe(b);
    expect(s.addTab(tab("r8", "/repos/b/"))).toBe(b);
    expect(useTabStore.getState().tabs).toHaveLength(2);
    expect(useTabStore.getState().tabs[0].branch).toBe("dev");
    expect(() => s.addTab(tab(" ", "/repos/c"))).toThrow(t("panels.common.tabRepoIdRequired"));
  });

  it("closing the active tab activates the first remaining one; closing another keeps the active tab", () => {
    const s = useTabStore.getState();
    const a = s.addTab(tab("r1", "/a"));
    const b = s.addTab(tab("r2", "/b"));
    const c = s.addTab(tab("r3", "/c"));
    s.saveTabUISnapshot(c, { mainPanel: "diff" });
    s.removeTab(a);
    expect(useTabStore.getState().activeTabId).toBe(c);
    s.removeTab(c);
    expect(useTabStore.getState().activeTabId).toBe(b);
    expect(useTabStore.getState().uiSnapshots).toEqual({});
  });

  it("updateTab refuses a blank repo_id and leaves the id alone when none is given", () => {
    const s = useTabStore.getState();
    const a = s.addTab(tab("r1", "/a"));
    expect(() => s.updateTab(a, { repo_id: "" })).toThrow("repo_id cannot be cleared on a tab");
    s.updateTab(a, { branch: "x" });
    expect(useTabStore.getState().tabs[0]).toMatchObject({ repo_id: "r1", branch: "x" });
  });
});

describe("recent repositories", () => {
  it("keeps 20, moves a re-added folder to the front and keeps its remote and origin", () => {
    const r = useRecentReposStore.getState();
    r.addRecentRepo("/repos/first", "first", "git@github.com:o/first.git", "main", "scan");
    for (let i = 0; i < 19; i++) r.addRecentRepo(`/repos/${i}`, `${i}`);
    expect(useRecentReposStore.getState().recentRepos).toHaveLength(20);
    r.addRecentRepo("/repos/first", "first");
    const list = useRecentReposStore.getState().recentRepos;
    expect(list[0]).toMatchObject({ path: "/repos/first", remoteUrl: "git@github.com:o/first.git", openedFrom: "scan" });
    r.addRecentRepo("/repos/new", "new");
    const after = useRecentReposStore.getState().recentRepos;
    expect(after).toHaveLength(20);
    expect(after.map((x) => x.path)).not.toContain("/repos/0");
    // Stored and read back the same way, without the missing flag.
    expect(parseRecentList(localStorage.getItem(RECENT_KEY))[1]).toMatchObject({ path: "/repos/first", isMissing: false });
  });

  it("holds one entry per folder: a trailing slash, and an entry moved onto a folder it already holds", () => {
    const r = useRecentReposStore.getState();
    r.addRecentRepo("/repos/kept", "kept", "git@github.com:o/kept.git");
    r.addRecentRepo("/repos/moved", "moved");
    r.addRecentRepo("/repos/kept/", "kept");
    expect(useRecentReposStore.getState().recentRepos.map((x) => x.path)).toEqual(["/repos/kept/", "/repos/moved"]);
    expect(useRecentReposStore.getState().recentRepos[0].remoteUrl).toBe("git@github.com:o/kept.git");

    r.updateRecentRepoPath("/repos/moved", "/repos/kept");
    expect(useRecentReposStore.getState().recentRepos.map((x) => x.path)).toEqual(["/repos/kept/"]);
    r.updateRecentRepoPath("/repos/kept/", "/repos/elsewhere");
    expect(useRecentReposStore.getState().recentRepos).toMatchObject([{ path: "/repos/elsewhere", name: "elsewhere" }]);
  });

  it("drops unreadable stored entries and takes the branch as default branch", () => {
    const raw = JSON.stringify([
      { path: "/a", name: "a", lastOpened: 5, branch: "dev", remoteUrl: 7 },
      { path: "/b", name: "b" },
      "junk",
    ]);
    expect(parseRecentList(raw)).toEqual([{ path: "/a", name: "a", lastOpened: 5, branch: "dev", defaultBranch: "dev", isMissing: false }]);
  });

  it("marks missing folders from the backend's answer and republishes only on a change", async () => {
    const host = installFakeHost();
    try {
      let answer = [true, false];
      host.handle("fs_repo_paths_exist", () => answer);
      const r = useRecentReposStore.getState();
      r.addRecentRepo("/gone", "gone");
      r.addRecentRepo("/here", "here");
      await r.validateRecentRepos();
      const first = useRecentReposStore.getState().recentRepos;
      expect(first.map((x) => x.isMissing)).toEqual([false, true]);
      await r.validateRecentRepos();
      expect(useRecentReposStore.getState().recentRepos).toBe(first);
      answer = [true];
      host.handle("fs_repo_paths_exist", () => {
        throw "boom";
      });
      await r.validateRecentRepos();
      expect(useRecentReposStore.getState().recentRepos).toBe(first);
    } finally {
      host.stop();
    }
  });
});

describe("older tab keys", () => {
  it("are imported only into a profile whose workspace has no tabs", async () => {
    const host = installFakeHost();
    try {
      host.file("dovrelan-persist.json").set(
        LEGACY_TABS_KEY,
        JSON.stringify({ tabs: [{ id: "t1", repo_id: "r1", path: "/a", name: "a" }, { repo_id: "", path: "/b", name: "b" }], activeTabId: "nope" }),
      );
      useProfileStore.setState({ profileWorkspaces: { default: { recentRepos: [], favorites: [] } } });
      await migrateLegacyTabs("default");
      const bundle = useProfileStore.getState().getProfileWorkspace("default").tabBundle!;
      expect(bundle.tabs).toEqual([{ id: "t1", repo_id: "r1", path: "/a", name: "a", branch: "", dirty: false }]);
      expect(bundle.activeTabId).toBe("t1");
      host.file("dovrelan-persist.json").set(LEGACY_TABS_KEY, JSON.stringify({ tabs: [{ repo_id: "r7", path: "/z", name: "z" }] }));
      await migrateLegacyTabs("default");
      expect(useProfileStore.getState().getProfileWorkspace("default").tabBundle!.tabs[0].repo_id).toBe("r1");
    } finally {
      host.stop();
    }
  });
});

describe("refreshing a repository", () => {
  let host: FakeHost;
  const status = { repo_id: "r1", branch: "main", files: [{ path: "a.txt", old_path: null, status: "M", staged: false }] };
  beforeEach(() => {
    host = installFakeHost();
    host.handle("git_status", () => status);
    host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
    host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
    host.handle("git_conflicts", () => ({ repo_id: "r1", operation: null, conflicts: [] }));
    host.handle("git_worktree_list", () => {
      throw JSON.stringify({ code: "git_command_failed", message: "no worktrees", git_stderr: null, repo_id: "r1" });
    });
    useRepoStore.setState({ repoId: "r1", repoPath: "/repos/one" });
    const id = useTabStore.getState().addTab({ repo_id: "r1", path: "/repos/one", name: "one" });
    useTabStore.getState().setActiveTab(id);
  });
  afterEach(() => host.stop());

  it("closes the diff of a working file that left the changes, and keeps a file history's or blame's file", async () => {
    const ui = () => useUiStore.getState();
    ui().selectFile("a.txt");
    await refreshAll("r1");
    expect([ui().selectedFilePath, ui().mainPanel]).toEqual(["a.txt", "diff"]);
    ui().selectFile("c5.txt");
    await refreshAll("r1");
    expect([ui().selectedFilePath, ui().mainPanel]).toEqual([null, "graph"]);
    for (const panel of ["file-history", "blame"]) {
      ui().selectFile("committed.txt");
      ui().setMainPanel(panel);
      await refreshAll("r1");
      expect([ui().selectedFilePath, ui().mainPanel]).toEqual(["committed.txt", panel]);
    }
  });

  it("shows status and history when the working-tree diff fails, and keeps the reason apart", async () => {
    host.handle("git_diff", (a) => {
      if ((a.req as { staged: boolean }).staged) return { repo_id: "r1", files: [] };
      throw JSON.stringify({ code: "io", message: "output of git diff exceeds the cap", git_stderr: null, repo_id: "r1" });
    });
    useRepoStore.setState({ workingDiffs: [{ path: "old", status: "M", hunks: [], is_binary: false, additions: 0, deletions: 0 }] });
    await refreshRepository("r1");
    const repo = useRepoStore.getState();
    expect(repo.error).toBeNull();
    expect(repo.diffError).toBe("output of git diff exceeds the cap");
    expect(repo.workingDiffs).toEqual([]);
    expect(repo.unstagedFiles.map((f) => f.path)).toEqual(["a.txt"]);
    expect(repo.worktrees).toEqual([]);
    expect(useTabStore.getState().getActiveTab()).toMatchObject({ branch: "main", dirty: true });

    host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
    await refreshAll("r1");
    expect(useRepoStore.getState().diffError).toBeNull();
  });

  it("reads the diffs beside status where the last status had changes, and a clean work tree's not at all", async () => {
    const diffs = () => host.calls.filter((c) => c.cmd === "git_diff").length;
    let answer!: (value: unknown) => void;
    const gated = () => new Promise((resolve) => (answer = resolve));
    const stale = [{ path: "old", status: "M", hunks: [], is_binary: false, additions: 0, deletions: 0 }];

    // Nothing known yet (a repository just opened): status first; clean, so no diff is asked for.
    host.handle("git_status", gated);
    useRepoStore.setState({ workingDiffs: stale, stagedDiffs: stale, diffError: "old reason" });
    const first = refreshAll("r1");
    await vi.waitFor(() => expect(host.calls.some((c) => c.cmd === "git_status")).toBe(true));
    expect(diffs()).toBe(0);
    answer({ repo_id: "r1", branch: "main", files: [] });
    await first;
    expect(diffs()).toBe(0);
    expect(useRepoStore.getState()).toMatchObject({ workingDiffs: [], stagedDiffs: [], diffError: null });

    // Clean before, changed now: both diffs once status shows the change.
    host.handle("git_status", () => status);
    await refreshAll("r1");
    expect(diffs()).toBe(2);

    // Changes seen last: the diffs go beside status, before it answers.
    host.handle("git_status", gated);
    const third = refreshAll("r1");
    await vi.waitFor(() => expect(diffs()).toBe(4));
    answer(status);
    await third;
    expect(useRepoStore.getState().unstagedFiles.map((f) => f.path)).toEqual(["a.txt"]);
  });

  it("reopens the folder once when the backend lost the session, and the tab takes the new id", async () => {
    const lost = JSON.stringify({ code: "repo_not_found", message: "unknown repo_id: r1", git_stderr: null, repo_id: "r1" });
    host.handle("git_status", (a) => {
      if ((a.req as { repo_id: string }).repo_id === "r1") throw lost;
      return { ...status, repo_id: "r2" };
    });
    host.handle("repo_open", () => ({ repo_id: "r2", path: "/repos/one", name: "one", branch: "main", is_bare: false }));
    await refreshRepository("r1");
    expect(useTabStore.getState().getActiveTab()?.repo_id).toBe("r2");
    expect(useRepoStore.getState().repoId).toBe("r2");
    expect(host.calls.filter((c) => c.cmd === "repo_open")).toHaveLength(1);

    host.handle("git_status", () => {
      throw lost;
    });
    await expect(refreshRepository("r2", { retried: true })).rejects.toBeDefined();
    expect(useRepoStore.getState().error).toBe("unknown repo_id: r1");
  });

  it("runs two refreshes of one repository one after the other", async () => {
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const first = runSerialForRepo("r1", async () => {
      order.push("first:start");
      await gate;
      order.push("first:end");
      throw new Error("first failed");
    });
    const second = runSerialForRepo("r1", async () => {
      order.push("second");
      return 2;
    });
    const other = runSerialForRepo("r9", async () => order.push("other"));
    await other;
    release();
    await expect(first).rejects.toThrow("first failed");
    expect(await second).toBe(2);
    expect(order).toEqual(["first:start", "other", "first:end", "second"]);
  });

  it("keeps a commit message typed while the tab's repository opens over the tab's saved drafts", async () => {
    const id = useTabStore.getState().activeTabId!;
    useTabStore.getState().saveTabUISnapshot(id, { ...useUiStore.getState().saveUISnapshot(), commitSummaryDraft: "saved" });
    let answer!: (value: unknown) => void;
    host.handle("repo_activate", () => new Promise((r) => (answer = r)));
    const activated = activateActiveTab();
    await vi.waitFor(() => expect(answer).toBeDefined());
    useUiStore.getState().setCommitDraft({ commitSummaryDraft: "typed meanwhile" });
    answer({ repo_id: "r1", path: "/repos/one", name: "one", branch: "main" });
    expect(await activated).toBe(true);
    expect(useUiStore.getState().commitSummaryDraft).toBe("typed meanwhile");

    useUiStore.getState().setCommitDraft({ commitSummaryDraft: "" });
    host.handle("repo_activate", () => ({ repo_id: "r1", path: "/repos/one", name: "one", branch: "main" }));
    await activateActiveTab();
    expect(useUiStore.getState().commitSummaryDraft).toBe("saved");
  });

  it("keeps a closed tab's half-written message for the repository's next tab, across a save and restore", async () => {
    const shown = useTabStore.getState().activeTabId!;
    useUiStore.getState().setCommitDraft({ commitSummaryDraft: "Fix the parser", commitDescriptionDraft: "Long body" });
    const other = useTabStore.getState().addTab(tab("r2", "/repos/two"));
    useTabStore.getState().saveTabUISnapshot(other, { commitSummaryDraft: "  " });
    useTabStore.getState().setActiveTab(shown);
    await closeTab(other);
    await closeTab(shown);
    useUiStore.getState().setCommitDraft({ commitSummaryDraft: "", commitDescriptionDraft: "" });
    // Only the message with words in it is kept, by folder.
    expect(Object.keys(useTabStore.getState().commitDrafts)).toEqual(["/repos/one"]);

    saveProfileWorkspace("default");
    useTabStore.setState({ commitDrafts: {} });
    await restoreProfileWorkspace("default", { keepHub: true });
    const again = useTabStore.getState().addTab(tab("r7", "/repos/one/"));
    expect(useTabStore.getState().getTabUISnapshot(again)).toMatchObject({ commitSummaryDraft: "Fix the parser", commitDescriptionDraft: "Long body" });
    // A draft is handed to one tab only.
    expect(useTabStore.getState().commitDrafts).toEqual({});
  });

  it("a tab without a path reports it; closing the last tab clears the open repository", async () => {
    host.handle("repo_activate", () => NO_REPLY);
    const id = useTabStore.getState().activeTabId!;
    useTabStore.getState().updateTab(id, { path: "" });
    expect(await activateActiveTab()).toBe(false);
    expect(useRepoStore.getState().error).toBe(t("utils.tabs.noPath"));
    await closeTab(id);
    expect(useRepoStore.getState().repoId).toBeNull();
  });
});

describe("layout snapshot", () => {
  it("clamps the terminal, overlays saved section heights on the defaults and reads the older home flag", () => {
    useUiStore.setState({ terminalOpen: true, showDashboard: false });
    useUiStore.getState().setSidebarSectionHeight("tags", 999);
    applyLayoutSnapshot({ terminalHeight: 5000, sidebarSectionHeights: { local: 300 } as never, showHome: true });
    const ui = useUiStore.getState();
    expect(ui.terminalHeight).toBe(500);
    expect(ui.sidebarSectionHeights.local).toBe(300);
    expect(ui.sidebarSectionHeights.tags).toBe(180);
    expect(ui.stagingUnstagedRatio).toBe(0.5);
    expect(ui.terminalOpen).toBe(true);
    expect(ui.showDashboard).toBe(true);
    const snap = captureLayoutSnapshot();
    expect(snap).toMatchObject({ terminalHeight: 500, showDashboard: true });
    expect("showHome" in snap).toBe(false);
  });
});
