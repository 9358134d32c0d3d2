import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import type { FileStatus } from "../shell/commands";
import { DialogHost } from "../shell/layout/MainLayout";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { RepoActions } from "../workspace/actions";
import "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const rec = (path: string, status: string, staged: boolean): FileStatus => ({ path, status, staged, old_path: null });

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  setLocaleForTests("en");
  host = installFakeHost();
  host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files: [] }));
  host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
  host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
  host.handle("git_conflicts", () => ({ repo_id: "r1", operation: null, conflicts: [] }));
  host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [] }));
  host.handle("git_stage", () => ({ repo_id: "r1", ok: true }));
  host.handle("fs_read_repo_file", (a) => {
    const path = (a.req as { path: string }).path;
    if (path === "gone.txt") throw JSON.stringify({ code: "not_found", message: "gone.txt: not found", repo_id: null });
    return { content: path === "marked.txt" ? "a\n<<<<<<< HEAD\nb\n=======\nc\n>>>>>>> topic\n" : "resolved\n", sha: "s" };
  });
  useUiStore.getState().setActiveModal(null);
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main" });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(<DialogHost />));
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  host.stop();
});

const stageCalls = () => host.calls.filter((c) => c.cmd === "git_stage").map((c) => (c.args.req as { paths: string[] }).paths);
const dialog = () => container.querySelector('[role="alertdialog"]');
const button = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text)!;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

/** Starts stage-all and waits until it has asked or finished. */
async function startStageAll() {
  let result: boolean | null | undefined;
  const running = RepoActions.stageAll().then((r) => (result = r));
  for (let i = 0; i < 20 && !dialog() && result === undefined; i++) await settle();
  return { running, result: () => result };
}

describe("RepoActions.stageAll", () => {
  // Conflicted paths appear both staged and unstaged in the status; each counts once.
  const conflicted = [
    rec("clean.txt", "U", true),
    rec("clean.txt", "U", false),
    rec("marked.txt", "U", true),
    rec("marked.txt", "U", false),
    rec("gone.txt", "U", false),
    rec("m.txt", "M", false),
  ];

  it("asks while conflicted files hold markers (an unreadable one counts); Cancel stages none, Stage stages every path", async () => {
    useRepoStore.getState().setFileStatuses(conflicted);

    const declined = await startStageAll();
    expect(dialog()!.textContent).toContain("2 conflicted files still hold conflict markers. Stage anyway?");
    await act(async () => button("Cancel").click());
    await declined.running;
    expect(declined.result()).toBeNull();
    expect(dialog()).toBeNull();
    expect(stageCalls()).toEqual([]);

    const accepted = await startStageAll();
    await act(async () => button("Stage").click());
    await accepted.running;
    expect(accepted.result()).toBe(true);
    expect(stageCalls()).toEqual([["clean.txt", "marked.txt", "gone.txt", "m.txt"]]);
  });

  it("stages without asking when every conflicted file is resolved, and says one file in the singular", async () => {
    useRepoStore.getState().setFileStatuses([rec("clean.txt", "U", false), rec("m.txt", "M", false)]);
    const run = await startStageAll();
    await run.running;
    expect(run.result()).toBe(true);
    expect(stageCalls()).toEqual([["clean.txt", "m.txt"]]);

    useRepoStore.getState().setFileStatuses([rec("marked.txt", "U", false)]);
    const asked = await startStageAll();
    expect(dialog()!.textContent).toContain("1 conflicted file still holds conflict markers. Stage anyway?");
    await act(async () => button("Stage").click());
    await asked.running;
    expect(stageCalls()).toHaveLength(2);
  });

  it("counts a question closed by another dialog as declined", async () => {
    useRepoStore.getState().setFileStatuses(conflicted);
    const run = await startStageAll();
    expect(dialog()).not.toBeNull();
    await act(async () => useUiStore.getState().setActiveModal("cloud-patch"));
    await run.running;
    expect(run.result()).toBeNull();
    expect(stageCalls()).toEqual([]);
  });
});
