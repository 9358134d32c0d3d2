// The banners above the main area while an operation is open, and the editor's own abort and
// whole-file buttons, against the commands they send.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { MainLayout } from "../../shell/layout/MainLayout";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../../shell/stores/repo";
import { defaultUiFields, useUiStore } from "../../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { useToastStore } from "../../shell/toast";
import "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
let state: { operation: string | null; conflicts: string[] };

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req as Record<string, unknown>);
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await settle();
};
const toastTexts = () => useToastStore.getState().toasts.map((x) => x.message);

async function show(operation: string | null, conflicts: string[]) {
  state = { operation, conflicts };
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main", conflictOperation: operation, conflictPaths: conflicts });
  await act(async () => root.render(<MainLayout />));
  await settle();
}

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  state = { operation: null, conflicts: [] };
  const replies: Record<string, unknown> = {
    git_status: { repo_id: "r1", branch: "main", files: [] },
    git_log: { repo_id: "r1", commits: [] },
    git_diff: { repo_id: "r1", files: [] },
    git_worktree_list: { repo_id: "r1", worktrees: [] },
    git_branch_list: { repo_id: "r1", current: "main", branches: [] },
    fs_read_repo_file: { repo_id: "r1", content: "<<<<<<< HEAD\na\n=======\nb\n>>>>>>> other\n", sha: "s1" },
  };
  for (const [cmd, reply] of Object.entries(replies)) host.handle(cmd, () => reply);
  host.handle("git_conflicts", () => ({ repo_id: "r1", operation: state.operation, conflicts: state.conflicts }));
  useUiStore.setState(defaultUiFields());
  useToastStore.setState({ toasts: [] });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  host.stop();
});

describe("operation banner", () => {
  it.each([
    ["rebase", "Continue", false, "Rebase stopped again — resolve it, then continue"],
    ["rebase", "Continue", true, "Rebase finished"],
    ["cherry_pick", "Complete cherry-pick", true, "Cherry-pick completed"],
    ["revert", "Complete revert", false, "The revert stopped again — resolve it, then complete it"],
  ])("%s shows %s; completed %s answers %s", async (operation, action, completed, notice) => {
    host.handle("git_merge_continue", () => ({ repo_id: "r1", ok: true, completed, finished_rebase: null }));
    await show(operation, []);
    await click(button(action));
    expect(sent("git_merge_continue")).toEqual([{ repo_id: "r1" }]);
    expect(toastTexts()).toContain(notice);
  });

  it("asks before aborting and names the operation", async () => {
    host.handle("git_merge_abort", () => ({ repo_id: "r1", ok: true }));
    await show("cherry_pick", []);
    await click(button("Abort"));
    expect(document.querySelector('[role="alertdialog"]')!.textContent).toContain(
      "This cancels the cherry-pick and restores the branch as it was before. A backup of your working tree is kept.",
    );
    await click(button("Abort cherry-pick"));
    expect(sent("git_merge_abort")).toEqual([{ repo_id: "r1", confirm: true }]);
    expect(toastTexts()).toContain("Cherry-pick aborted");
  });

  it("a rebase stopped on a conflict asks only to continue once it is resolved; other stops keep their words", async () => {
    await show("rebase", []);
    useRepoStore.setState({ rebaseStepConflicted: true });
    await settle();
    const banner = () => document.querySelector('[data-testid="operation-banner"]')!.textContent;
    expect(banner()).toContain("All conflicts resolved — continue the rebase to apply this commit");
    expect(banner()).not.toContain("commit them if needed");
    useRepoStore.setState({ rebaseStepConflicted: false });
    await settle();
    expect(banner()).toContain("Rebase paused — make your changes, commit them if needed, then continue");
  });

  it("is not shown for a stash with nothing left, nor while paths remain", async () => {
    await show("stash", []);
    expect(document.querySelector('[data-testid="operation-banner"]')).toBeNull();
    await show("merge", ["f.txt"]);
    expect(document.querySelector('[data-testid="operation-banner"]')).toBeNull();
    expect(document.querySelector('[data-testid="merge-editor"]')).not.toBeNull();
  });
});

describe("merge editor in the frame", () => {
  it("comes back for a new conflict after it was dismissed", async () => {
    await show("merge", ["a.txt"]);
    await click(document.querySelector<HTMLButtonElement>('[aria-label="Close conflict editor"]')!);
    expect(document.querySelector('[data-testid="merge-editor"]')).toBeNull();
    expect(document.querySelector('[data-testid="merge-dismiss-banner"]')!.textContent).toContain("1 conflict — resolve to continue");
    await act(async () => useRepoStore.getState().setConflicts("merge", ["a.txt", "b.txt"]));
    await settle();
    expect(document.querySelector('[data-testid="merge-editor"]')).not.toBeNull();
  });

  it.each([
    ["Keep current file", "git_checkout_ours", "f.txt resolved with the current version"],
    ["Take incoming file", "git_checkout_theirs", "f.txt resolved with the incoming version"],
  ])("%s sends %s with staging", async (label, cmd, notice) => {
    host.handle(cmd, () => {
      state.conflicts = [];
      return { repo_id: "r1", ok: true };
    });
    await show("merge", ["dir\\f.txt"]);
    await click(button(label));
    expect(sent(cmd)).toEqual([{ repo_id: "r1", path: "dir\\f.txt", stage: true }]);
    expect(toastTexts()).toContain(notice);
    expect(useRepoStore.getState().conflictPaths).toEqual([]);
  });

  it("asks before aborting from the editor and sends confirm", async () => {
    host.handle("git_merge_abort", () => ({ repo_id: "r1", ok: true }));
    await show("merge", ["f.txt"]);
    await click(button("Abort Merge"));
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain("Abort Merge?");
    expect(dialog.textContent).toContain("This will cancel the in-progress merge and restore the pre-operation state. A backup of your working tree is kept.");
    await click([...dialog.querySelectorAll("button")].find((b) => b.textContent === "Abort Merge")!);
    expect(sent("git_merge_abort")).toEqual([{ repo_id: "r1", confirm: true }]);
  });
});
