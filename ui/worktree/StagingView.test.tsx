import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import type { FileStatus } from "../shell/commands";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { defaultUiFields, useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { StagingView } from "./StagingView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const rec = (path: string, status: string, staged: boolean): FileStatus => ({ path, status, staged, old_path: null });

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
let files: FileStatus[];

async function show(list: FileStatus[], extra: Partial<typeof DEFAULT_REPO_FIELDS> = {}) {
  files = list;
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main", ...extra });
  useRepoStore.getState().setFileStatuses(list);
  await act(async () => root.render(<StagingView />));
}

const sectionPaths = (name: string) =>
  [...container.querySelectorAll(`section[aria-label="${name}"] .staging-path`)].map((e) => e.textContent);
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text)!;
const click = (el: Element) => act(async () => el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const stageCalls = () => host.calls.filter((c) => c.cmd === "git_stage").map((c) => (c.args.req as { paths: string[] }).paths);

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files }));
  host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
  host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
  host.handle("git_conflicts", () => ({ repo_id: "r1", operation: null, conflicts: [] }));
  host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [] }));
  host.handle("git_stage", () => ({ repo_id: "r1", ok: true }));
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  host.stop();
});

describe("StagingView", () => {
  it("lists a partly staged file in both sections, a conflicted one once, and the diff error", async () => {
    await show(
      [rec("a.txt", "M", true), rec("a.txt", "M", false), rec("c.txt", "U", true), rec("c.txt", "U", false), rec("n.txt", "?", false)],
      { diffError: "diff output too large" },
    );
    expect(sectionPaths("Unstaged")).toEqual(["a.txt", "c.txt", "n.txt"]);
    expect(sectionPaths("Staged")).toEqual(["a.txt"]);
    expect(container.querySelector(".staging-header")!.textContent).toContain("3 files changed on main");
    expect(container.querySelector('[aria-label="Conflict"]')).not.toBeNull();
    expect(container.querySelector(".staging-diff-error")!.textContent).toBe("diff output too large");
  });

  it("asks before staging all when conflicted files still hold markers; Cancel stages none, Stage stages all", async () => {
    host.handle("fs_read_repo_file", (a) => {
      const path = (a.req as { path: string }).path;
      if (path === "gone.txt") throw JSON.stringify({ code: "not_found", message: "gone.txt: not found", repo_id: null });
      return { content: path === "marked.txt" ? "x\n=======\r\ny\n" : "resolved\n", sha: "s" };
    });
    await show([rec("clean.txt", "U", false), rec("marked.txt", "U", false), rec("gone.txt", "U", false), rec("m.txt", "M", false)]);

    await click(button("Stage all"));
    expect(container.querySelector(".pop-confirm")!.textContent).toContain(
      "2 conflicted files still hold conflict markers. Stage anyway?",
    );
    await click(button("Cancel"));
    expect(container.querySelector(".pop-confirm")).toBeNull();
    expect(stageCalls()).toEqual([]);

    await click(button("Stage all"));
    await click(button("Stage"));
    expect(stageCalls()).toEqual([["clean.txt", "marked.txt", "gone.txt", "m.txt"]]);
  });

  it("stages at once when no conflicted file holds markers, and shows a failed stage in the banner", async () => {
    await show([rec("m.txt", "M", false)]);
    await click(button("Stage all"));
    expect(container.querySelector(".pop-confirm")).toBeNull();
    expect(stageCalls()).toEqual([["m.txt"]]);

    host.handle("git_stage", () => {
      throw JSON.stringify({ code: "git_failed", message: "git failed", git_stderr: "fatal: Unable to create index.lock\n", repo_id: "r1" });
    });
    await click(container.querySelector('button[title="Stage"]')!);
    expect(container.querySelector(".staging-banner")!.textContent).toContain("Unable to create index.lock");
  });

  it("discards from the context menu after asking, with the selection's count", async () => {
    host.handle("git_discard", () => ({ repo_id: "r1", ok: true }));
    await show([rec("a.txt", "M", false), rec("b.txt", "M", false)]);
    const rows = [...container.querySelectorAll(".staging-unstaged .staging-row")];
    const rightClick = (el: Element) =>
      act(async () => el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));

    await rightClick(rows[0]);
    await click(button("Discard changes"));
    expect(container.querySelector(".pop-confirm")!.textContent).toContain('Discard changes in "a.txt"? A backup is kept: you can bring them back from Backups.');
    await click(button("Discard"));
    expect(host.calls.filter((c) => c.cmd === "git_discard").map((c) => c.args.req)).toEqual([
      { repo_id: "r1", paths: ["a.txt"], confirm: true },
    ]);

    await act(async () => rows[1].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    await rightClick(rows[1]);
    expect(button("Stage (2)")).toBeDefined();
    expect(button("Copy paths (2)")).toBeDefined();
  });

  it.each([
    ["one tracked file", [rec("a.txt", "M", false)], [0], "Stash file", { message: "Stash: a.txt", paths: ["a.txt"], include_untracked: false }, "File stashed"],
    [
      "an untracked file among several",
      [rec("a.txt", "M", false), rec("n.txt", "?", false)],
      [0, 1],
      "Stash files (2)",
      { message: "Stash: 2 files", paths: ["a.txt", "n.txt"], include_untracked: true },
      "Files stashed",
    ],
  ])("stashes %s from the context menu and reloads the stash list", async (_, list, picked, label, request, notice) => {
    host.handle("git_stash_save", () => ({ repo_id: "r1", ok: true }));
    await show(list);
    const rows = [...container.querySelectorAll(".staging-unstaged .staging-row")];
    for (const [n, i] of picked.entries()) await act(async () => rows[i].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: n > 0 })));
    await act(async () => rows[picked.at(-1)!].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    const epoch = useUiStore.getState().stashListEpoch;
    await click(button(label));
    expect(host.calls.filter((c) => c.cmd === "git_stash_save").map((c) => c.args.req)).toEqual([{ repo_id: "r1", staged_only: false, ...request }]);
    expect(useToastStore.getState().toasts.map((x) => x.message)).toContain(notice);
    expect(useUiStore.getState().stashListEpoch).toBeGreaterThan(epoch);
  });

  it("creates a missing .gitignore with the chosen pattern and stages it", async () => {
    let written: unknown = null;
    host.handle("fs_read_repo_file", () => {
      throw JSON.stringify({ code: "not_found", message: ".gitignore: not found", repo_id: null });
    });
    host.handle("fs_write_repo_file", (a) => {
      written = a.req;
      return { content: "", sha: "new" };
    });
    await show([rec("build/out.log", "?", false)]);
    await act(async () =>
      container.querySelector(".staging-row")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })),
    );
    await click(button("build/"));
    expect(written).toEqual({ repo_id: "r1", path: ".gitignore", content: "build/\n", expected_sha: null });
    expect(stageCalls()).toEqual([[".gitignore"]]);
  });

  it.each([
    ["Open file", [], [["open_path", "/repo/src/a b.txt"]], []],
    ["Open file", ["open_path"], [["open_path", "/repo/src/a b.txt"]], ["Could not open file"]],
    ["Show in folder", [], [["reveal_item_in_dir", "/repo/src/a b.txt"]], []],
    // Without a file manager that can select the file, the file is opened instead.
    ["Show in folder", ["reveal_item_in_dir"], [["reveal_item_in_dir", "/repo/src/a b.txt"], ["open_path", "/repo/src/a b.txt"]], []],
    [
      "Show in folder",
      ["reveal_item_in_dir", "open_path"],
      [["reveal_item_in_dir", "/repo/src/a b.txt"], ["open_path", "/repo/src/a b.txt"]],
      ["Could not reveal in folder"],
    ],
  ])("%s asks the desktop with the file's full path (failing: %j)", async (entry, failing, sent, errors) => {
    for (const name of ["open_path", "reveal_item_in_dir"])
      host.handle(`plugin:opener|${name}`, () => {
        if (failing.includes(name)) throw "no handler for this file";
        return null;
      });
    useToastStore.setState({ toasts: [] });
    await show([rec("src/a b.txt", "M", false)]);
    await act(async () => container.querySelector(".staging-row")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    await click(button(entry));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const opener = host.calls.filter((c) => c.cmd.startsWith("plugin:opener|"));
    expect(opener.map((c) => [c.cmd.slice("plugin:opener|".length), c.args.path])).toEqual(sent);
    expect(useToastStore.getState().toasts.filter((x) => x.type === "error").map((x) => x.message)).toEqual(errors);
  });

  it("closes its context menu when the palette or another repository comes to the front", async () => {
    const covers: [string, () => void][] = [
      ["the palette", () => useUiStore.getState().toggleCommandPalette()],
      ["another repository", () => useRepoStore.setState({ repoId: "r2" })],
    ];
    for (const [what, cover] of covers) {
      useUiStore.setState(defaultUiFields());
      await show([rec("a.txt", "M", false)]);
      await act(async () => container.querySelector(".staging-row")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
      expect(document.querySelector(".context-menu"), what).not.toBeNull();
      await act(async () => cover());
      expect(document.querySelector(".context-menu"), what).toBeNull();
    }
  });

  it("offers Open file and Show in folder for one file only, disabled without a repository folder", async () => {
    await show([rec("a.txt", "M", false), rec("b.txt", "M", false)], { repoPath: null });
    const rows = [...container.querySelectorAll(".staging-unstaged .staging-row")];
    await act(async () => rows[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    expect(button("Open file").disabled).toBe(true);
    expect(button("Show in folder").disabled).toBe(true);
    await act(async () => rows[1].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    await act(async () => rows[1].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    expect(button("Open file")).toBeUndefined();
    expect(button("Show in folder")).toBeUndefined();
  });

  it("the arrows choose the file they land on, Shift extends from the anchor, and a refresh that adds a file above keeps the focus on its file", async () => {
    await show(["b.txt", "c.txt", "d.txt", "e.txt"].map((p) => rec(p, "M", false)));
    const rows = () => [...container.querySelectorAll<HTMLElement>(".staging-unstaged .staging-row")];
    const row = (path: string) => rows().find((r) => r.querySelector(".staging-path")!.textContent === path)!;
    const chosen = () => rows().filter((r) => r.classList.contains("selected")).map((r) => r.querySelector(".staging-path")!.textContent);
    const key = (k: string, shiftKey = false) =>
      act(async () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true })));
    const focused = () => document.activeElement!.querySelector(".staging-path")?.textContent;

    await click(row("b.txt"));
    await act(async () => row("b.txt").focus());
    await key("ArrowDown");
    expect([focused(), chosen(), useUiStore.getState().selectedFilePath]).toEqual(["c.txt", ["c.txt"], "c.txt"]);

    await act(async () => useRepoStore.getState().setFileStatuses([rec("a.txt", "?", false), ...files]));
    expect(focused()).toBe("c.txt");
    await key("ArrowDown");
    expect([focused(), chosen(), useUiStore.getState().selectedFilePath]).toEqual(["d.txt", ["d.txt"], "d.txt"]);

    await key("ArrowUp", true);
    await key("ArrowUp", true);
    expect([focused(), chosen(), useUiStore.getState().selectedFilePath]).toEqual(["b.txt", ["b.txt", "c.txt", "d.txt"], "b.txt"]);
    await key("End", true);
    expect(chosen()).toEqual(["d.txt", "e.txt"]);
    await key("Home", true);
    expect(chosen()).toEqual(["a.txt", "b.txt", "c.txt", "d.txt"]);
    await key(" ");
    expect(chosen()).toEqual(["a.txt"]);

    // A refresh moves the focused file down a row, the next takes it away: the keys go on from where it was.
    const others = files.filter((f) => f.path !== "a.txt");
    await act(async () => useRepoStore.getState().setFileStatuses([rec("0.txt", "?", false), rec("a.txt", "?", false), ...others]));
    await act(async () => useRepoStore.getState().setFileStatuses([rec("0.txt", "?", false), ...others]));
    await act(async () => container.querySelector<HTMLElement>('.staging-unstaged [tabindex="0"]')!.focus());
    await key("ArrowDown");
    expect(chosen()).toEqual(["c.txt"]);
  });

  it("moves the same way through the tree view, past folder rows, which open and close with Enter", async () => {
    await show([rec("a.txt", "M", false), rec("src/x.ts", "M", false), rec("src/y.ts", "M", false)]);
    await click(button("Tree"));
    const key = (k: string) => act(async () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    const focusedText = () => (document.activeElement as HTMLElement).textContent;
    const first = container.querySelector<HTMLElement>(".staging-unstaged [data-index]")!;
    await act(async () => first.focus());
    expect(focusedText()).toContain("src");
    await key("ArrowDown");
    expect(useUiStore.getState().selectedFilePath).toBe("src/x.ts");
    await key("ArrowUp");
    await key("Enter");
    expect(container.querySelectorAll(".staging-unstaged .staging-row").length).toBe(1);
    await key("ArrowDown");
    expect(useUiStore.getState().selectedFilePath).toBe("a.txt");
  });

  it("draws a window of a long list; the keys reach its last row, and Shift stages the rows between, drawn or not", async () => {
    const list = Array.from({ length: 3000 }, (_, i) => rec(`f${String(i).padStart(4, "0")}.txt`, "M", false));
    await show(list);
    const drawn = () => [...container.querySelectorAll<HTMLElement>(".staging-unstaged .staging-row")];
    const name = (r: Element) => r.querySelector(".staging-path")!.textContent;
    const row = (path: string) => drawn().find((r) => name(r) === path)!;
    // A key that moves the focus row scrolls the list; the page tells of the scroll as a browser does.
    const key = async (k: string, shiftKey = false) => {
      await act(async () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true })));
      await act(async () => container.querySelector(".staging-unstaged .staging-list")!.dispatchEvent(new Event("scroll")));
    };
    expect(drawn().length).toBeLessThan(100);

    await click(row("f0001.txt"));
    await act(async () => row("f0001.txt").focus());
    await key("End");
    expect(name(document.activeElement!)).toBe("f2999.txt");
    await key("ArrowUp");
    await key("Enter");
    expect(useUiStore.getState().selectedFilePath).toBe("f2998.txt");
    expect(drawn().filter((r) => r.classList.contains("selected")).map(name)).toEqual(["f2998.txt"]);

    await key("Home");
    await click(row("f0001.txt"));
    await key("End", true);
    expect(drawn().every((r) => r.classList.contains("selected"))).toBe(true);
    // The anchor stays on the clicked row, so Shift with a click on the last row takes the same range.
    await act(async () => row("f2999.txt").dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true })));
    await act(async () => row("f2999.txt").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    await click(button("Stage (2999)"));
    expect(stageCalls()).toEqual([list.slice(1).map((f) => f.path)]);
  });
});
