import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { Commit, CommitRef } from "../../shell/commands";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../../shell/stores/repo";
import { useSettingsStore } from "../../shell/stores/settings";
import { defaultUiFields, useUiStore } from "../../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { useToastStore } from "../../shell/toast";
import { useUndoStore } from "../../workspace/undo";
import { CommitGraph, resetGraphForTests } from "./CommitGraph";
import { useGraphFilterStore } from "./filters";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const VIEWPORT = 280; // ten rows
let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
let heightSpy: MockInstance<() => number>;

const commit = (i: number, refs: CommitRef[] = [], parents?: string[]): Commit => ({
  sha: `${i}`.padStart(40, "0"),
  short_sha: `${i}`.padStart(7, "0"),
  message: `change ${i}`,
  body: "",
  author: { name: "Ada Lovelace", email: "ada@example.com" },
  committer: { name: "Ada Lovelace", email: "ada@example.com" },
  parents: parents ?? [`${i + 1}`.padStart(40, "0")],
  timestamp: 1_700_000_000_000 - i * 60_000,
  refs,
});
const linear = (n: number, top: CommitRef[] = [{ name: "main", type: "head", remote: null }]) =>
  Array.from({ length: n }, (_, i) => commit(i, i === 0 ? top : []));

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const rows = () => [...container.querySelectorAll<HTMLElement>(".commit-graph-row")];
/** The top and height of each tile of the drawing shown, top to bottom. */
const tiles = () =>
  [...container.querySelectorAll<HTMLCanvasElement>(".commit-graph-drawing:not([hidden])")]
    .map((t) => [t.style.top, t.style.height])
    .sort(([a], [b]) => parseFloat(a) - parseFloat(b));
/** A pointer event over the node of the commit row `row` (no work-in-progress row, lanes not moved). */
const overNode = (type: string, row: number, lane = 0) =>
  new MouseEvent(type, { bubbles: true, clientX: useUiStore.getState().columnWidths.refs + 24 + 24 * lane, clientY: 6 + 28 * row + 14 });
const toastTexts = () => useToastStore.getState().toasts.map((x) => x.message);

async function show(commits: Commit[], extra: Partial<typeof DEFAULT_REPO_FIELDS> = {}, onRefresh = vi.fn()) {
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main", commits, ...extra });
  await act(async () => root.render(<CommitGraph onRefresh={onRefresh} />));
  await settle();
  return onRefresh;
}

beforeEach(() => {
  vi.useFakeTimers();
  host = installFakeHost();
  host.handle("git_branch_list", () => ({ repo_id: "r1", current: "main", branches: [] }));
  heightSpy = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(VIEWPORT);
  useUiStore.setState(defaultUiFields());
  resetGraphForTests();
  useGraphFilterStore.setState({ byRepo: {} });
  useSettingsStore.setState({ showRefLabels: true, focusCurrentBranch: true, graphStyle: "curved", maxCommitsToLoad: 5000 });
  for (const x of useToastStore.getState().toasts) useToastStore.getState().remove(x.id);
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  heightSpy.mockRestore();
  host.stop();
  vi.useRealTimers();
});

describe("virtual table", () => {
  it("builds only the rows in view plus overscan and follows the scroll to the end", async () => {
    await show(linear(10_000));
    // Ten rows in view, eight below; nothing above the first row.
    expect(rows()).toHaveLength(19);
    // The drawing covers the window's rows and eight more below, in tiles of 32 rows.
    expect(tiles()).toEqual([["0px", `${6 + 28 * 32}px`]]);

    const body = container.querySelector<HTMLElement>(".commit-graph-body")!;
    body.scrollTop = 28 * 9_990;
    await act(async () => body.dispatchEvent(new Event("scroll")));
    const shown = rows().map((r) => Number(r.dataset.sha));
    expect(shown[0]).toBe(9_982);
    expect(shown.at(-1)).toBe(9_999);
    expect(useUiStore.getState().graphScrollTop).toBe(28 * 9_990);
    // The drawing covers the window's rows and eight more above, with tiles of 32 rows at fixed places.
    expect(tiles().map(([top]) => top)).toEqual([`${6 + 28 * 9_952}px`, `${6 + 28 * 9_984}px`]);
    expect(container.querySelectorAll(".graph-edge").length).toBeLessThan(40);

    // A step of a few rows keeps every row element: those of the rows that left show the rows that came.
    const step = async (top: number) => {
      body.scrollTop = 28 * top;
      await act(async () => body.dispatchEvent(new Event("scroll")));
    };
    await step(5_000);
    const kept = new Set(rows());
    await step(5_003);
    expect(rows().map((r) => Number(r.dataset.sha))).toEqual(Array.from({ length: 27 }, (_, i) => 4_995 + i));
    expect(rows().every((r) => kept.has(r))).toBe(true);
  }, 30_000);

  it("shows the work-in-progress row first and moves the commits down a row", async () => {
    useRepoStore.getState().setFileStatuses([
      { path: "a", old_path: null, status: "M", staged: false },
      { path: "b", old_path: null, status: "A", staged: true },
      // A conflicted file and a partly staged one have a record on each side but are one file each.
      { path: "c", old_path: null, status: "U", staged: true },
      { path: "c", old_path: null, status: "U", staged: false },
      { path: "d", old_path: null, status: "M", staged: true },
      { path: "d", old_path: null, status: "M", staged: false },
    ]);
    const { fileStatuses, stagedFiles, unstagedFiles } = useRepoStore.getState();
    await show(linear(3), { fileStatuses, stagedFiles, unstagedFiles });
    const [wip, first] = rows();
    expect(wip.className).toContain("wip-row");
    expect(wip.textContent).toContain("WIP on main");
    expect(wip.querySelector(".wip-count")!.textContent).toBe("4");
    expect(first.style.top).toBe(`${6 + 28}px`);
    // The drawing starts at the top, with the work-in-progress row's connector above the commits.
    expect(tiles()).toEqual([["0px", `${6 + 28 + 28 * 3}px`]]);

    await act(async () => wip.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const input = container.querySelector<HTMLInputElement>(".wip-title-input")!;
    expect(input.placeholder).toBe("WIP on main");
    expect(input.maxLength).toBe(256);
    expect(useUiStore.getState().selectedWorktree).toBe(true);
  });

  it("says so when there is nothing to show", async () => {
    await show([]);
    expect(container.textContent).toBe("No commits yet.");
    expect(rows()).toHaveLength(0);
    // Changes without any commit: the work-in-progress row alone.
    await act(async () =>
      useRepoStore.setState({ fileStatuses: [{ path: "a", old_path: null, status: "untracked", staged: false }] }),
    );
    expect(rows().map((r) => r.className)).toEqual(["commit-graph-row wip-row"]);
    expect(container.querySelector(".commit-graph-drawing")).toBeNull();
    await act(async () => useRepoStore.setState({ fileStatuses: [] }));
    // The first commits fill the measured viewport.
    await act(async () => useRepoStore.setState({ commits: linear(100) }));
    expect(rows()).toHaveLength(19);
  });

  it("stands as an empty table while a repository first loads, so its first commits fill a body already measured", async () => {
    await show([], { loading: true });
    expect(container.textContent).not.toContain("No commits yet.");
    expect(container.querySelector(".commit-graph-body")).not.toBeNull();
    const measured = heightSpy.mock.calls.length;
    await act(async () => useRepoStore.setState({ commits: linear(100) }));
    expect(rows()).toHaveLength(19);
    expect(heightSpy.mock.calls.length).toBe(measured);
    // Loaded without commits it says so, also while it refreshes afterwards.
    await act(async () => useRepoStore.setState({ commits: [], loading: false }));
    expect(container.textContent).toBe("No commits yet.");
    await act(async () => useRepoStore.setState({ loading: true }));
    expect(container.textContent).toBe("No commits yet.");
  });

  it("selects on a click after the double-click wait, and unselects on a second", async () => {
    await show(linear(3));
    const row = rows()[1];
    const fileReads = () => host.calls.filter((c) => c.cmd === "git_show_commit_files").map((c) => c.args.req);
    await act(async () => row.click());
    expect(useUiStore.getState().selectedCommitSha).toBeNull();
    // The details panel's files are already asked for while the click waits.
    expect(fileReads()).toEqual([{ repo_id: "r1", sha: row.dataset.sha }]);
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(useUiStore.getState().selectedCommitSha).toBe(row.dataset.sha);
    await act(async () => row.click());
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(useUiStore.getState().selectedCommitSha).toBeNull();
    expect(fileReads()).toHaveLength(1);
  });

  it("shows a head and its tracking branch as one badge, and marks rows off the current branch", async () => {
    const commits = [
      commit(0, [{ name: "side", type: "branch", remote: null }], [`${2}`.padStart(40, "0")]),
      commit(1, [
        { name: "main", type: "head", remote: null },
        { name: "origin/main", type: "remote_branch", remote: "origin" },
      ]),
      commit(2, [], []),
    ];
    await show(commits);
    const [side, head] = rows();
    expect([...head.querySelectorAll(".ref-badge")].map((b) => [b.textContent, b.className])).toEqual([
      ["main", "ref-badge branch is-current"],
    ]);
    expect(head.className).toBe("commit-graph-row is-head");
    expect(side.className).toBe("commit-graph-row off-branch");
  });
});

describe("double click", () => {
  const remoteOnly = [commit(0, [{ name: "origin/feature", type: "remote_branch", remote: "origin" }]), ...linear(2).slice(1)];
  let head = "a".repeat(40);
  const settleAll = async () => {
    for (let i = 0; i < 20; i++) await settle();
  };

  beforeEach(() => {
    head = "a".repeat(40);
    useUndoStore.getState().clear();
    // The repository actions refresh the view and read HEAD around the switch.
    host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files: [] }));
    host.handle("git_log", () => ({ repo_id: "r1", commits: [{ ...commit(0, [{ name: "main", type: "head", remote: null }]), sha: head }] }));
    host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
    host.handle("git_conflicts", () => ({ repo_id: "r1", operation: null, conflicts: [] }));
    host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [] }));
  });

  it("switches to the branch on the commit as an undoable checkout", async () => {
    host.handle("git_checkout", () => {
      head = "b".repeat(40);
      return { repo_id: "r1", ok: true };
    });
    await show([commit(0, [{ name: "other", type: "branch", remote: null }], [])]);
    await act(async () => rows()[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await settleAll();
    expect(host.calls.find((c) => c.cmd === "git_checkout")!.args).toEqual({
      req: { repo_id: "r1", ref: "other", detach: false, force: false },
    });
    expect(toastTexts()).toEqual(["Switched to other"]);
    expect(useUndoStore.getState().undoStack.map((e) => [e.type, e.description, e.sha, e.headAfter])).toEqual([
      ["checkout", { key: "git.undo.checkout", params: { ref: "other" } }, "a".repeat(40), "b".repeat(40)],
    ]);
  });

  it("checks a commit out detached from the row menu, as an undoable checkout", async () => {
    host.handle("git_checkout", () => {
      head = "c".repeat(40);
      return { repo_id: "r1", ok: true };
    });
    const sha = "abcdef1".padEnd(40, "9");
    await show([commit(0), { ...commit(1, [], []), sha }]);
    await act(async () => rows()[1].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 30, clientY: 40 })));
    await act(async () => document.querySelectorAll<HTMLButtonElement>(".graph-menu [role=menuitem]")[1].click());
    await settleAll();
    expect(host.calls.find((c) => c.cmd === "git_checkout")!.args).toEqual({
      req: { repo_id: "r1", ref: sha, detach: true, force: false },
    });
    expect(useUndoStore.getState().undoStack.map((e) => [e.type, e.branchBefore])).toEqual([["checkout", "main"]]);
  });

  it("creates and checks out a local branch for a remote-only tip", async () => {
    host.handle("git_branch_list", () => ({
      repo_id: "r1",
      current: "main",
      branches: [{ name: "origin/feature", full_name: "origin/feature", current: false, remote: "origin", upstream: null }],
    }));
    host.handle("git_branch_create", () => ({ repo_id: "r1", ok: true }));
    await show(remoteOnly);
    await act(async () => rows()[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await settleAll();
    expect(host.calls.find((c) => c.cmd === "git_branch_create")!.args).toEqual({
      req: { repo_id: "r1", name: "feature", start_point: "refs/remotes/origin/feature", checkout: true, force: false },
    });
    expect(toastTexts()).toEqual(["Checked out feature"]);
  });

  it.each<[string, CommitRef[], string]>([
    ["the current branch's tip", [{ name: "main", type: "head", remote: null }], "Already on main"],
    ["a commit without branches", [{ name: "v1", type: "tag", remote: null }], "No branch on this commit — right-click to check out (detached) or create a branch"],
  ])("only informs on %s", async (_name, refs, note) => {
    await show([commit(0, refs, [])]);
    await act(async () => rows()[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(toastTexts()).toEqual([note]);
    expect(host.calls.filter((c) => c.cmd === "git_checkout" || c.cmd === "git_branch_create")).toEqual([]);
  });

  it("reports a failed checkout", async () => {
    host.handle("git_checkout", () => {
      throw JSON.stringify({ code: "git_command_failed", message: "boom", git_stderr: null, repo_id: "r1" });
    });
    await show([commit(0, [{ name: "other", type: "branch", remote: null }], [])]);
    await act(async () => rows()[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await settleAll();
    expect(toastTexts()).toEqual(["boom"]);
    expect(useUndoStore.getState().undoStack).toEqual([]);
  });
});

describe("filters and menus", () => {
  it("shows hidden refs in the filter bar and clears them with a refresh", async () => {
    useGraphFilterStore.getState().toggleHidden("/repo", "refs/heads/feature");
    const refresh = await show(linear(2));
    expect(container.querySelector(".graph-filter-bar")!.textContent).toContain("1 hidden");
    await act(async () => container.querySelector<HTMLButtonElement>(".graph-filter-show-all")!.click());
    expect(useGraphFilterStore.getState().filterFor("/repo")).toEqual({ hidden: [], solo: [] });
    expect(container.querySelector(".graph-filter-bar")).toBeNull();
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("names solo refs in the filter bar", async () => {
    useGraphFilterStore.getState().toggleSolo("/repo", "refs/remotes/origin/dev");
    await show(linear(2));
    expect(container.querySelector(".graph-filter-bar")!.textContent).toContain("Showing only: origin/dev");
  });

  it("opens the row menu at the pointer and the dialogs with the commit id", async () => {
    const sha = "abcdef1".padEnd(40, "9");
    await show([commit(0), { ...commit(1, [], []), sha }]);
    await act(async () => rows()[1].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 30, clientY: 40 })));
    const menu = document.querySelector<HTMLElement>(".graph-menu")!;
    expect([menu.style.left, menu.style.top]).toEqual(["30px", "40px"]);
    const items = [...menu.querySelectorAll("[role=menuitem]")].map((b) => b.textContent);
    expect(items).toEqual([
      "Push",
      "Checkout abcdef1 (detached)",
      "Merge abcdef1 into main",
      "Squash merge abcdef1 into main",
      "Rebase main onto abcdef1",
      "Create branch here",
      "Cherry pick commit",
      "Reset main to this commit",
      "Revert commit",
      "Create tag here",
      "Copy commit SHA",
      "Copy commit message",
      "Copy link to commit",
    ]);
    await act(async () => document.querySelectorAll<HTMLButtonElement>(".graph-menu [role=menuitem]")[5].click());
    expect(useUiStore.getState().activeModal).toBe("create-branch");
    expect(useUiStore.getState().modalContext).toEqual({ sha });
    expect(document.querySelector(".graph-menu")).toBeNull();
  });

  it("hides and restores columns from the column menu", async () => {
    await show(linear(2));
    await act(async () => container.querySelector<HTMLButtonElement>(".commit-graph-column-button")!.click());
    const checks = [...document.querySelectorAll<HTMLInputElement>(".graph-column-menu input")];
    expect(checks.map((c) => c.checked)).toEqual([true, true, false, false, true]);
    await act(async () => checks[4].click());
    expect(container.querySelector(".graph-cell-sha")).toBeNull();
    await act(async () => [...document.querySelectorAll<HTMLButtonElement>(".graph-column-menu button")].at(-1)!.click());
    expect(useUiStore.getState().columnVisibility.sha).toBe(true);
    expect(document.querySelector(".graph-column-menu")).toBeNull();

    // The column button toggles the menu; a click elsewhere closes it.
    const button = container.querySelector<HTMLButtonElement>(".commit-graph-column-button")!;
    await act(async () => button.click());
    await act(async () => {
      button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      button.click();
    });
    expect(document.querySelector(".graph-column-menu")).toBeNull();
    await act(async () => button.click());
    await act(async () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(document.querySelector(".graph-column-menu")).toBeNull();
  });
});

describe("page size", () => {
  it("reloads the log only when the setting really changes", async () => {
    host.handle("git_log", () => ({ repo_id: "r1", commits: linear(2) }));
    await show(linear(3));
    const logs = () => host.calls.filter((c) => c.cmd === "git_log").map((c) => (c.args.req as { max_count: number }).max_count);
    expect(logs()).toEqual([]);
    await act(async () => useSettingsStore.setState({ maxCommitsToLoad: 60_000 }));
    await settle();
    await act(async () => useSettingsStore.setState({ maxCommitsToLoad: 50_000 }));
    await settle();
    expect(logs()).toEqual([50_000]);
    expect(rows()).toHaveLength(2);
  });
});

describe("copying", () => {
  it("copies the full id and the subject, and notes a refused clipboard", async () => {
    const written: string[] = [];
    let refuse = false;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (text: string) => (refuse ? Promise.reject(new Error("denied")) : (written.push(text), Promise.resolve())) },
    });
    await show(linear(1));
    const pick = async (index: number) => {
      await act(async () => rows()[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
      await act(async () => document.querySelectorAll<HTMLButtonElement>(".graph-menu [role=menuitem]")[index].click());
      await settle();
    };
    await pick(10);
    await pick(11);
    expect(written).toEqual(["0".repeat(40), "change 0"]);
    expect(toastTexts()).toEqual([]);
    refuse = true;
    await pick(10);
    expect(toastTexts()).toEqual(["Could not copy to the clipboard."]);
  });
});

describe("tooltips and column sizes", () => {
  it("shows the commit after 450 ms over its node and the hidden refs after 350 ms over +N", async () => {
    useSettingsStore.setState({ showRefLabels: false });
    const refs: CommitRef[] = ["a", "b", "c"].map((name) => ({ name, type: "branch", remote: null }));
    await show([commit(0, refs, [`${1}`.padStart(40, "0")]), commit(1, [], [])]);
    const tip = () => container.querySelector(".graph-tooltip");

    const node = rows()[0];
    await act(async () => node.dispatchEvent(overNode("mousemove", 0)));
    await act(() => vi.advanceTimersByTimeAsync(449));
    expect(tip()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    const lines = [...tip()!.children].map((line) => line.textContent);
    expect(lines.slice(0, 3)).toEqual(["Commit", "Ada Lovelace <ada@example.com>", "change 0"]);
    expect(lines[3]).toMatch(/^0000000 · /);
    // Off the node, though still over its row.
    await act(async () => node.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: 300, clientY: 20 })));
    expect(tip()).toBeNull();
    // Another lane of the row holds no node; the second row's node is found below the first.
    await act(async () => node.dispatchEvent(overNode("mousemove", 0, 1)));
    await act(() => vi.advanceTimersByTimeAsync(450));
    expect(tip()).toBeNull();
    await act(async () => node.dispatchEvent(overNode("mousemove", 1)));
    await act(() => vi.advanceTimersByTimeAsync(450));
    expect(tip()!.textContent).toContain("change 1");
    await act(async () => container.querySelector(".commit-graph-canvas")!.dispatchEvent(new MouseEvent("mouseout", { bubbles: true })));
    expect(tip()).toBeNull();

    const more = container.querySelector(".ref-badge.more")!;
    expect(more.textContent).toBe("+2");
    await act(async () => more.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    await act(() => vi.advanceTimersByTimeAsync(350));
    expect(tip()!.textContent).toBe("More refsbc");
  });

  it("hides a tip once a press, a key, a scroll, the pointer or focus leaving, another panel or a covering view changes what is under it", async () => {
    await show(linear(2));
    const node = rows()[0];
    const on = (target: EventTarget, event: Event) => () => target.dispatchEvent(event);
    const triggers: [string, () => unknown][] = [
      ["a press", on(document.body, new MouseEvent("mousedown", { bubbles: true }))],
      ["a key", on(document.body, new KeyboardEvent("keydown", { key: "j", bubbles: true }))],
      ["a wheel turn", on(document.body, new WheelEvent("wheel", { bubbles: true }))],
      ["a scroll", on(container.querySelector(".commit-graph-body")!, new Event("scroll"))],
      ["the window losing focus", on(window, new FocusEvent("blur"))],
      ["the pointer leaving the window", on(document.documentElement, new MouseEvent("mouseleave"))],
      ["another panel", () => useUiStore.getState().setMainPanel("search")],
      ["another commit selected", () => useUiStore.getState().selectCommit("1".padStart(40, "0"))],
      ["the palette", () => useUiStore.getState().toggleCommandPalette()],
    ];
    for (const [what, trigger] of triggers) {
      useUiStore.setState(defaultUiFields());
      await act(async () => node.dispatchEvent(overNode("mousemove", 0)));
      await act(() => vi.advanceTimersByTimeAsync(450));
      expect(container.querySelector(".graph-tooltip"), `shown before ${what}`).not.toBeNull();
      await act(async () => trigger());
      expect(container.querySelector(".graph-tooltip"), `after ${what}`).toBeNull();
    }
  });

  it("closes its row and column menus when another view comes to the front", async () => {
    await show(linear(2));
    const covers: [string, () => void][] = [
      ["the palette", () => useUiStore.getState().toggleCommandPalette()],
      ["a dialog", () => useUiStore.getState().setActiveModal("create-tag")],
      ["the settings", () => useUiStore.getState().openSettings()],
      ["the home view", () => useUiStore.getState().setShowDashboard(true)],
      ["another repository", () => useRepoStore.setState({ repoId: "r2" })],
    ];
    for (const [what, cover] of covers) {
      useUiStore.setState(defaultUiFields());
      useRepoStore.setState({ repoId: "r1" });
      await act(async () => rows()[1].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
      await act(async () => container.querySelector<HTMLButtonElement>(".commit-graph-column-button")!.click());
      expect([!!document.querySelector(".graph-menu"), !!document.querySelector(".graph-column-menu")], what).toEqual([true, true]);
      await act(async () => cover());
      expect([!!document.querySelector(".graph-menu"), !!document.querySelector(".graph-column-menu")], what).toEqual([false, false]);
    }
  });

  it("resizes a column within its limits", async () => {
    await show(linear(2));
    const handle = container.querySelector(".graph-header-sha .graph-resize-handle")!;
    await act(async () => handle.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, clientX: 100 })));
    await act(async () => window.dispatchEvent(new MouseEvent("pointermove", { clientX: 130 })));
    expect(useUiStore.getState().columnWidths.sha).toBe(100);
    await act(async () => window.dispatchEvent(new MouseEvent("pointermove", { clientX: 400 })));
    expect(useUiStore.getState().columnWidths.sha).toBe(120);
    await act(async () => window.dispatchEvent(new MouseEvent("pointerup", {})));
    await act(async () => window.dispatchEvent(new MouseEvent("pointermove", { clientX: 0 })));
    expect(useUiStore.getState().columnWidths.sha).toBe(120);
    expect(container.querySelector<HTMLElement>(".graph-cell-sha")!.style.width).toBe("120px");
  });
});

describe("scrolling", () => {
  it("restores the stored offsets, the vertical one on a row boundary", async () => {
    useUiStore.setState({ graphScrollTop: 290, graphScrollLeft: 15 });
    await show(linear(100));
    const body = container.querySelector<HTMLElement>(".commit-graph-body")!;
    expect([body.scrollTop, body.scrollLeft]).toEqual([280, 15]);
    expect(rows()[0].dataset.sha).toBe("2".padStart(40, "0"));
  });

  it("shows another tab's rows after the first was scrolled far down, and each tab's offset comes back", async () => {
    await show(linear(1_000));
    const body = container.querySelector<HTMLElement>(".commit-graph-body")!;
    body.scrollTop = 28 * 990;
    await act(async () => body.dispatchEvent(new Event("scroll")));
    const far = useUiStore.getState().saveUISnapshot();

    // The switch as the tab bar makes it: the new tab's view state, then its repository, then its history.
    await act(async () => useUiStore.getState().restoreUISnapshot({}));
    await act(async () => useRepoStore.setState({ repoId: "r2", repoPath: "/short" }));
    await act(async () => useRepoStore.setState({ commits: linear(17) }));
    expect(rows().map((r) => Number(r.dataset.sha))).toEqual(Array.from({ length: 17 }, (_, i) => i));
    expect(body.scrollTop).toBe(0);

    // Back to the long history: it is read again after the switch, and the offset waits for it.
    await act(async () => useUiStore.getState().restoreUISnapshot(far));
    await act(async () => useRepoStore.setState({ repoId: "r1", repoPath: "/repo", loading: true }));
    await act(async () => useRepoStore.setState({ commits: linear(1_000), loading: false }));
    expect(body.scrollTop).toBe(28 * 990);
    expect(Number(rows()[0].dataset.sha)).toBe(982);
  });

  it("builds the rows of a history that shrank under the offset from its end", async () => {
    await show(linear(1_000));
    const body = container.querySelector<HTMLElement>(".commit-graph-body")!;
    body.scrollTop = 28 * 990;
    await act(async () => body.dispatchEvent(new Event("scroll")));
    // A browser moves the offset to the new end without a scroll event.
    await act(async () => useRepoStore.setState({ commits: linear(40) }));
    const shown = rows().map((r) => Number(r.dataset.sha));
    expect(shown.at(-1)).toBe(39);
    expect(shown.length).toBeGreaterThanOrEqual(10);
  });

  it("moves the lanes sideways on a shifted wheel over the graph column only", async () => {
    // Twelve lines side by side down to one base: twelve lanes, wider than the 140-pixel column.
    const base = "f".repeat(40);
    const mid = (i: number) => `${i}`.padStart(40, "b");
    const tips = Array.from({ length: 12 }, (_, i) => ({ ...commit(i, [], [mid(i)]), sha: `${i}`.padStart(40, "a") }));
    const mids = Array.from({ length: 12 }, (_, i) => ({ ...commit(i, [], [base]), sha: mid(i) }));
    await show([...tips, ...mids, { ...commit(99, [], []), sha: base }]);
    const area = () => container.querySelector<HTMLElement>(".commit-graph-lane-area")!;
    expect(area().style.width).toBe(`${12 * 24 + 24}px`);
    expect(area().style.transform).toBe("translateX(0px)");
    const body = container.querySelector<HTMLElement>(".commit-graph-body")!;
    const wheel = (clientX: number, init: WheelEventInit) =>
      act(async () => body.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, clientX, ...init })));
    await wheel(200, { deltaY: 50, shiftKey: true });
    expect(area().style.transform).toBe("translateX(-50px)");
    await wheel(200, { deltaX: 500, deltaY: 1 });
    expect(area().style.transform).toBe(`translateX(-${12 * 24 + 24 - 140}px)`);
    // Over the message column the wheel is left alone.
    await wheel(400, { deltaX: -500 });
    expect(area().style.transform).toBe(`translateX(-${12 * 24 + 24 - 140}px)`);
    // A plain vertical turn scrolls the table, not the lanes.
    await wheel(200, { deltaY: -500 });
    expect(area().style.transform).toBe(`translateX(-${12 * 24 + 24 - 140}px)`);
  });
});
