import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests, t } from "../../i18n";
import type { Commit } from "../commands";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { useRepoStore } from "./repo";
import { DEFAULT_SETTINGS, pullModeFor, rehydrateSettings, useSettingsStore } from "./settings";
import { DEFAULT_UI_SNAPSHOT, useUiStore } from "./ui";

const initialSettings = useSettingsStore.getState();
const initialUi = useUiStore.getState();

describe("SettingsStore", () => {
  let host: FakeHost;
  beforeEach(() => {
    localStorage.clear();
    useSettingsStore.setState(initialSettings, true);
  });
  afterEach(() => host.stop());

  const stored = () => JSON.parse(host.file("dovrelan-persist.json").get("dovrelan-settings") as string);

  it("persists exactly the 26 fields in order, with version 1", async () => {
    host = installFakeHost();
    await rehydrateSettings();
    useSettingsStore.getState().toggleWordWrap();
    // The write-back of what was read comes first, then the toggle's own write.
    await vi.waitFor(() => expect(stored().state.wordWrap).toBe(true));
    const record = stored();
    expect(Object.keys(record)).toEqual(["state", "version"]);
    expect(record.version).toBe(1);
    expect(Object.keys(record.state)).toEqual(Object.keys(DEFAULT_SETTINGS));
    expect(Object.keys(record.state)).toHaveLength(26);
    expect(record.state.wordWrap).toBe(true);
  });

  it("migrates a version-0 record and keeps defaults for fields it lacks", async () => {
    host = installFakeHost();
    host.file("dovrelan-persist.json").set(
      "dovrelan-settings",
      JSON.stringify({ state: { mergeDefault: "rebase", autoStageOnSave: false, fontSize: 16 }, version: 0 }),
    );
    await rehydrateSettings();
    const s = useSettingsStore.getState();
    expect(s.mergeDefault).toBe("git-config");
    expect(s.autoStageOnSave).toBe(true);
    expect(s.fontSize).toBe(16);
    expect(s.wordWrap).toBe(false);
    expect(document.documentElement.style.getPropertyValue("--font-size-base")).toBe("16px");
  });

  it("clamps what the setters store", () => {
    host = installFakeHost();
    const s = () => useSettingsStore.getState();
    const cases: [() => void, () => unknown, unknown][] = [
      [() => s().setFontSize(25), () => s().fontSize, 18],
      [() => s().setFontSize(10.9), () => s().fontSize, 11],
      [() => s().setFontSize("big"), () => s().fontSize, 14],
      [() => s().setMaxCommitsToLoad(0), () => s().maxCommitsToLoad, 1],
      [() => s().setMaxCommitsToLoad(99999), () => s().maxCommitsToLoad, 50000],
      [() => s().setMaxCommitsToLoad(Number.NaN), () => s().maxCommitsToLoad, 500],
      [() => s().setAutoFetchInterval(-5), () => s().autoFetchInterval, 0],
    ];
    for (const [act, read, expected] of cases) {
      act();
      expect(read()).toBe(expected);
    }
    s().setFontSize(11);
    expect(document.documentElement.style.getPropertyValue("--font-size-2xs")).toBe("10px");
    expect(document.documentElement.style.getPropertyValue("--font-size-2xl")).toBe("22px");
    expect(["git-config", "merge", "rebase", "fast-forward"].map((m) => pullModeFor(m as never))).toEqual([
      "config",
      "merge",
      "rebase",
      "ff-only",
    ]);
  });
});

describe("UiStore", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    useUiStore.setState(initialUi, true);
    useSettingsStore.setState(initialSettings, true);
    vi.stubGlobal("innerWidth", 1400);
  });
  afterEach(() => {
    host.stop();
    vi.unstubAllGlobals();
  });

  it("bounds the side panels by the window", () => {
    const ui = () => useUiStore.getState();
    ui().setSidebarWidth(5000);
    expect(ui().sidebarWidth).toBe(1078);
    ui().setSidebarWidth(100);
    expect(ui().sidebarWidth).toBe(160);
    ui().setSidebarCollapsed(true);
    ui().setRightPanelWidth(5000);
    expect(ui().rightPanelWidth).toBe(1399);
    ui().setStagingUnstagedRatio(Number.NaN);
    expect(ui().stagingUnstagedRatio).toBe(0.5);
    ui().setStagingUnstagedRatio(0.99);
    expect(ui().stagingUnstagedRatio).toBe(0.85);
    ui().setTerminalHeight(0);
    ui().openTerminal();
    expect(ui().terminalHeight).toBe(100);
  });

  it("couples selections and restores snapshots", () => {
    const ui = () => useUiStore.getState();
    ui().selectCommit("abc");
    ui().selectCommitFile("abc", "a.txt");
    expect(ui()).toMatchObject({ mainPanel: "diff", commitDiffSha: "abc", selectedCommitSha: "abc" });
    ui().setMainPanel("search");
    expect(ui()).toMatchObject({ selectedCommitSha: null, commitDiffSha: null, commitDiffPath: null });
    ui().setWorkspacePreparing(false, "ignored");
    expect(ui().workspacePreparingMessage).toBeNull();
    ui().restoreUISnapshot({ ...DEFAULT_UI_SNAPSHOT, mainPanel: "pull-request", openPr: undefined });
    expect(ui().mainPanel).toBe("graph");
    expect(ui().openPr).toBeNull();
    ui().syncMergeEditorDismiss("k1");
    ui().dismissMergeEditor();
    ui().syncMergeEditorDismiss("k1");
    expect(ui().mergeEditorDismissed).toBe(true);
    ui().syncMergeEditorDismiss("k2");
    expect(ui().mergeEditorDismissed).toBe(false);
  });

  it("pairs the code theme with the interface theme", () => {
    const ui = () => useUiStore.getState();
    const code = () => useSettingsStore.getState().codeTheme;
    ui().setTheme("light");
    expect(code()).toBe("github-light");
    expect(localStorage.getItem("dovrelan-ui-theme")).toBe("light");
    ui().setTheme("nord");
    expect(code()).toBe("github-dark");
    useSettingsStore.getState().setCodeTheme("dracula");
    ui().toggleLightDarkTheme();
    expect(ui().theme).toBe("dark");
    ui().toggleLightDarkTheme();
    expect([ui().theme, code()]).toEqual(["light", "dracula"]);
  });
});

describe("RepoStore", () => {
  const commit = (sha: string, message: string, refs: Commit["refs"] = []): Commit => ({
    sha,
    short_sha: sha.slice(0, 7),
    message,
    body: "",
    author: { name: "A", email: "a@x" },
    committer: { name: "A", email: "a@x" },
    parents: [],
    timestamp: 0,
    refs,
  });
  afterEach(() => {
    useRepoStore.getState().clearRepo();
    setLocaleForTests("en");
  });

  it("keeps the commit list when shas and refs are unchanged", () => {
    const main = [{ name: "main", type: "branch", remote: null }];
    const first = [commit("a1", "one", main), commit("b2", "two")];
    useRepoStore.getState().setCommits(first);
    useRepoStore.getState().setCommits([commit("a1", "changed", main), commit("b2", "two")]);
    expect(useRepoStore.getState().commits).toBe(first);
    useRepoStore.getState().setCommits([commit("a1", "one", [{ name: "main", type: "tag", remote: null }]), commit("b2", "two")]);
    expect(useRepoStore.getState().commits).not.toBe(first);
  });

  it("keeps the status lists and the worktrees when a refresh finds them unchanged, and takes any change", () => {
    const file = (path: string, status = "M", staged = false, old_path: string | null = null) => ({ path, old_path, status, staged });
    const files = [file("a", "M", true), file("b")];
    const repo = () => useRepoStore.getState();
    repo().setFileStatuses(files);
    const lists = [repo().fileStatuses, repo().stagedFiles, repo().unstagedFiles];
    repo().setFileStatuses([file("a", "M", true), file("b")]);
    const after = [repo().fileStatuses, repo().stagedFiles, repo().unstagedFiles];
    lists.forEach((list, i) => expect(after[i]).toBe(list));
    for (const changed of [[file("a", "M", false), file("b")], [file("a", "M", true), file("b", "D")], [file("a", "R", true, "z"), file("b")], [file("a", "M", true)]]) {
      repo().setFileStatuses(files);
      repo().setFileStatuses(changed);
      expect(repo().fileStatuses).toBe(changed);
      expect(repo().unstagedFiles).toEqual(changed.filter((f) => !f.staged));
    }
    const tree = (path: string, locked = false) => ({ path, head: "h", branch: "main", bare: false, main: path === "/r", locked, lock_reason: null });
    const trees = [tree("/r"), tree("/w")];
    repo().setWorktrees(trees);
    repo().setWorktrees([tree("/r"), tree("/w")]);
    expect(repo().worktrees).toBe(trees);
    repo().setWorktrees([tree("/r"), tree("/w", true)]);
    expect(repo().worktrees).not.toBe(trees);
  });

  it("splits statuses and refuses to run without a repository", () => {
    useRepoStore.getState().setFileStatuses([
      { path: "a", old_path: null, status: "M", staged: true },
      { path: "b", old_path: null, status: "?", staged: false },
    ]);
    expect(useRepoStore.getState().stagedFiles.map((f) => f.path)).toEqual(["a"]);
    expect(useRepoStore.getState().unstagedFiles.map((f) => f.path)).toEqual(["b"]);
    setLocaleForTests("tr");
    expect(() => useRepoStore.getState().requireRepoId()).toThrow(t("panels.common.noRepoId"));
  });
});
