import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { selectLaunchpadTab } from "../../work/launchpad";
import { resetRepoSummariesForTests } from "../../work/repoSummary";
import { openRepoAtPath } from "../../workspace/actions";
import { useRecentReposStore, useTabStore } from "../../workspace/tabStore";
import { AppFrame } from "./AppFrame";
import { registerDialog, registerSlot, useFrameRegistry } from "./registry";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;

const file = (path: string, staged: boolean) => ({ path, old_path: null, status: "M", staged });
const settle = async () => {
  for (let i = 0; i < 5; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
/** The opening repository's first commit comes, and the home view is told to give way. */
const historyComes = () => {
  const who = { name: "Ada", email: "ada@example.com" };
  const sha = "a".repeat(40);
  useRepoStore.getState().setCommits([
    { sha, short_sha: sha.slice(0, 7), message: "Root", body: "", author: who, committer: who, parents: [], timestamp: 0, refs: [] },
  ]);
  useUiStore.getState().setShowDashboard(false);
};
/** The page draws a frame, and the task after it runs. */
const nextFrame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
const $ = (sel: string) => container.querySelector<HTMLElement>(sel);
const press = (key: string, mods: KeyboardEventInit = {}, target: EventTarget = window) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods })));

beforeEach(() => {
  host = installFakeHost();
  host.handle("plugin:app|version", () => "1.4.2");
  host.handle("git_branch_list", () => ({
    repo_id: "r1",
    current: "main",
    branches: [
      { name: "main", full_name: "refs/heads/main", current: true, remote: null, upstream: "origin/main", ahead: 2, behind: 0, last_commit_sha: "a" },
      { name: "topic", full_name: "refs/heads/topic", current: false, remote: null, upstream: null, ahead: 0, behind: 0, last_commit_sha: "b" },
    ],
  }));
  host.handle("fs_read_repo_file", () => {
    throw JSON.stringify({ code: "not_found", message: "no such file", git_stderr: null, repo_id: "r1" });
  });
  useRepoStore.getState().setOpenRepo({ repo_id: "r1", path: "/tmp/sample", name: "sample", branch: "main", is_bare: false });
  useRepoStore.getState().setFileStatuses([file("a", true), file("b", true), file("c", false)]);
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  host.stop();
  useRepoStore.getState().clearRepo();
  useUiStore.setState({ settingsOpen: false, commandPaletteOpen: false, activeModal: null, showDashboard: false });
});

it("shows the open repository's layout with a truthful status bar", async () => {
  act(() => root.render(<AppFrame />));
  await settle();
  expect($('[data-testid="statusbar-changes"]')?.textContent).toBe("2 staged · 1 unstaged");
  expect($('[data-testid="statusbar"]')?.textContent).toContain("↑2");
  expect($('[data-testid="statusbar"]')?.textContent).toContain("1.4.2");
  expect($('[data-testid="repo-tab"]')).toBeNull();
  expect($('[data-testid="toolbar"]')?.textContent).toContain("sample");
  // The pull-request drawer is registered, so the title bar offers it.
  expect($('[data-testid="toolbar"]')?.textContent).toContain("PR");
  // A conflicted file is listed staged and unstaged by git; it counts once, as unstaged.
  act(() => useRepoStore.getState().setFileStatuses([file("a", true), { ...file("c", true), status: "U" }, { ...file("c", false), status: "U" }]));
  expect($('[data-testid="statusbar-changes"]')?.textContent).toBe("1 staged · 1 unstaged");
  act(() => useRepoStore.getState().setFileStatuses([]));
  expect($('[data-testid="statusbar-changes"]')?.textContent).toBe("Clean working tree");
});

it("toggles the settings page with Ctrl+, and closes it with Escape; the editor page reads a missing .gitignore as empty", async () => {
  act(() => root.render(<AppFrame />));
  await settle();
  press(",", { ctrlKey: true });
  expect($('[data-testid="settings-fullpage"]')).not.toBeNull();
  expect($(".settings-page-title")?.textContent).toBe("General");
  act(() => $('[data-page="editor"]')!.click());
  await settle();
  expect(($('[data-testid="gitignore-text"]') as HTMLTextAreaElement).value).toBe("");
  expect($('[role="alert"]')).toBeNull();
  expect(($('[data-testid="gitignore-save"]') as HTMLButtonElement).disabled).toBe(true);
  press("Escape");
  expect($('[data-testid="settings-fullpage"]')).toBeNull();
  act(() => useUiStore.getState().openSettings());
  expect($(".settings-page-title")?.textContent).toBe("General");
});

it("opens the palette, filters it and runs the chosen command", async () => {
  registerDialog("create-tag", () => <div data-testid="tag-dialog" />);
  act(() => root.render(<AppFrame />));
  await settle();
  press("P", { ctrlKey: true, shiftKey: true });
  await settle();
  const input = $('[data-testid="cmd-input"]') as HTMLInputElement;
  expect(document.activeElement).toBe(input);
  expect($('[data-command="checkout.topic"]')).not.toBeNull();
  expect($('[data-command="checkout.main"]')).toBeNull();
  const type = (text: string) =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  type("qqqq");
  expect($(".cmd-empty")?.textContent).toBe("No commands found");
  type("create tag");
  press("Enter", {}, input);
  expect($('[data-testid="cmd-overlay"]')).toBeNull();
  expect($('[data-testid="tag-dialog"]')).not.toBeNull();
});

it("keeps the sidebar and side panels as they are while the graph scrolls and while the repository loads", async () => {
  const renders = { sidebar: 0, staging: 0, commitPanel: 0 };
  const before = useFrameRegistry.getState().slots;
  for (const slot of ["sidebar", "staging", "commitPanel"] as const) {
    registerSlot(slot, () => {
      renders[slot]++;
      return null;
    });
  }
  try {
    act(() => root.render(<AppFrame />));
    await settle();
    const drawn = { ...renders };
    expect(drawn.sidebar).toBeGreaterThan(0);
    for (let top = 28; top <= 280; top += 28) act(() => useUiStore.getState().setGraphScroll(top, 0));
    expect(renders).toEqual(drawn);
    // Loading shows a progress bar over the layout and nothing more.
    act(() => useRepoStore.getState().setLoading(true));
    expect($('[role="progressbar"]')).not.toBeNull();
    act(() => useRepoStore.getState().setLoading(false));
    expect(renders).toEqual(drawn);
  } finally {
    useFrameRegistry.setState({ slots: before });
    useUiStore.getState().setGraphScroll(0, 0);
  }
});

it("builds an opening repository's layout behind the home view, draws its history's first rows there, and shows that same layout in the frame after", async () => {
  let mounts = 0;
  const before = useFrameRegistry.getState().slots;
  registerSlot("sidebar", function CountedSidebar() {
    useEffect(() => void mounts++, []);
    return <div data-testid="counted-sidebar" />;
  });
  const layout = () => $('[data-testid="app-layout"]');
  try {
    useUiStore.setState({ showDashboard: true });
    useRepoStore.setState({ loading: false });
    act(() => root.render(<AppFrame />));
    await settle();
    // Home view over a loaded repository: nothing of the repository is built.
    expect(layout()).toBeNull();

    act(() => useRepoStore.setState({ loading: true, commits: [] }));
    for (let i = 0; i < 6; i++) await nextFrame();
    expect($('[data-testid="launchpad"]')).not.toBeNull();
    expect(layout()?.className).toBe("app-layout app-layout-behind");
    expect(layout()?.hasAttribute("inert")).toBe(true);
    expect($('[data-testid="statusbar"]:not(.statusbar-behind)')).toBeNull();
    // Loading, but nothing of it is seen: no progress bar runs its animation there.
    expect($('[role="progressbar"]')).toBeNull();
    expect(mounts).toBe(1);

    // The history's first rows are drawn behind the home view, and the whole window shows in the frame after.
    act(historyComes);
    expect($('[data-testid="launchpad"]')).not.toBeNull();
    expect(layout()?.className).toBe("app-layout app-layout-behind");
    expect(layout()?.querySelector(".commit-graph-row:not(.wip-row)")).not.toBeNull();
    // Shown in the task after that frame, ahead of a task already waiting behind it (a slice of a
    // long answer, say), not whenever the page next gets to render.
    const shownFirst = await act(
      () => new Promise<string | undefined>((r) => requestAnimationFrame(() => setTimeout(() => r(layout()?.className), 0))),
    );
    expect(shownFirst).toBe("app-layout");
    expect($('[data-testid="launchpad"]')).toBeNull();
    expect(layout()?.hasAttribute("inert")).toBe(false);
    expect($('[data-testid="counted-sidebar"]')).not.toBeNull();
    expect(mounts).toBe(1);
  } finally {
    useFrameRegistry.setState({ slots: before });
    useRepoStore.setState({ loading: false, commits: [] });
  }
});

it("builds an opening repository's layout a part a frame, and shows it once whole, in a frame of its own, though its history came sooner", async () => {
  const before = useFrameRegistry.getState().slots;
  for (const slot of ["sidebar", "staging", "commitPanel"] as const) registerSlot(slot, () => <div data-testid={`part-${slot}`} />);
  const shown = (sel: string) => !!$(sel);
  const parts = {
    center: '[data-testid="center-panel"]',
    sidebar: '[data-testid="part-sidebar"]',
    staging: '[data-testid="part-staging"]',
    commitPanel: '[data-testid="part-commitPanel"]',
    toolbar: '[data-testid="toolbar"]',
    statusbar: '[data-testid="statusbar"]',
    revealed: '[data-testid="app-layout"]:not(.app-layout-behind)',
  };
  const firstFrame: Record<string, number> = {};
  try {
    useUiStore.setState({ showDashboard: true });
    useRepoStore.setState({ loading: false });
    act(() => root.render(<AppFrame />));
    await settle();
    act(() => useRepoStore.setState({ loading: true, commits: [] }));
    // Nothing of it in the frame that starts the opening.
    expect(shown(parts.center)).toBe(false);
    for (let frame = 1; frame <= 8; frame++) {
      await nextFrame();
      if (frame === 1) {
        // The history comes and the home view is told to give way at once: it stays until the layout is whole.
        act(historyComes);
      }
      for (const [part, sel] of Object.entries(parts)) if (firstFrame[part] === undefined && shown(sel)) firstFrame[part] = frame;
      if (!shown(parts.revealed)) expect(shown('[data-testid="launchpad"]')).toBe(true);
    }
    expect(firstFrame).toEqual({ center: 1, sidebar: 2, staging: 3, commitPanel: 4, toolbar: 5, statusbar: 5, revealed: 6 });
    expect($('[data-testid="launchpad"]')).toBeNull();
    expect($('[data-testid="toolbar"]')?.className).toBe("toolbar");
    expect($('[data-testid="statusbar"]')?.className).toBe("statusbar");
  } finally {
    useFrameRegistry.setState({ slots: before });
    useRepoStore.setState({ loading: false, commits: [] });
  }
});

it("starts no summary of the repository it is giving way to, nor redraws its list for it, even when its load ends before the page draws a frame", async () => {
  const who = { name: "Ada", email: "ada@example.com" };
  const root1 = { sha: "b".repeat(40), short_sha: "bbbbbbb", message: "Root", body: "", author: who, committer: who, parents: [], timestamp: 0, refs: [] };
  host.handle("repo_open", () => ({ repo_id: "r2", path: "/repos/two", name: "two", branch: "main", is_bare: false }));
  host.handle("git_status", () => ({ repo_id: "r2", branch: "main", files: [] }));
  host.handle("git_log", () => ({ repo_id: "r2", commits: [root1] }));
  host.handle("git_conflicts", () => ({ repo_id: "r2", operation: null, conflicts: [] }));
  host.handle("git_worktree_list", () => ({ repo_id: "r2", worktrees: [] }));
  host.handle("git_remote_list", () => ({ repo_id: "r2", remotes: [] }));
  host.handle("git_stash_list", () => ({ repo_id: "r2", stashes: [] }));
  host.handle("git_config_get", () => ({ value: null }));
  host.handle("git_set_identity", () => ({ repo_id: "r2", ok: true }));
  host.handle("fs_repo_paths_exist", (a) => (a.paths as string[]).map(() => true));
  // A busy machine: the page draws no frame while the repository opens and loads.
  const frames: FrameRequestCallback[] = [];
  const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((draw) => frames.push(draw));
  const asked = (cmd: string) => host.calls.filter((c) => c.cmd === cmd && (c.args.req as { repo_id?: string } | undefined)?.repo_id === "r2").length;
  try {
    useRepoStore.getState().clearRepo();
    useUiStore.setState({ showDashboard: true });
    selectLaunchpadTab("repos");
    act(() => root.render(<AppFrame />));
    await settle();
    // Nor does the home view redraw its list for the repository it gives way to.
    const redrawn: MutationRecord[] = [];
    new MutationObserver((m) => redrawn.push(...m)).observe($('[data-testid="hub-list"]')!, { subtree: true, childList: true, characterData: true });
    await act(() => openRepoAtPath("/repos/two"));
    await settle();
    expect(useRepoStore.getState()).toMatchObject({ repoId: "r2", loading: false });
    // The home view, told to give way, is still shown: the layout is built once frames come.
    expect($('[data-testid="launchpad"]')).not.toBeNull();
    expect(redrawn).toEqual([]);
    raf.mockRestore();
    for (const draw of frames.splice(0)) act(() => draw(performance.now()));
    for (let i = 0; i < 8; i++) await nextFrame();
    expect($('[data-testid="launchpad"]')).toBeNull();
    expect($('[data-testid="app-layout"]')?.className).toBe("app-layout");
    // The open's own refresh read the status, and its views share one listing of the branches.
    expect(asked("git_status")).toBe(1);
    expect(asked("git_branch_list")).toBe(1);
  } finally {
    raf.mockRestore();
    resetRepoSummariesForTests();
    useTabStore.setState({ tabs: [], activeTabId: null, uiSnapshots: {} });
    useRecentReposStore.setState({ recentRepos: [], favorites: [] });
  }
});
