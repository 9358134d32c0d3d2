// The worktree, submodule, large-file and sparse-checkout views against the commands they send.
import { act, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { defaultUiFields, useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { useToastStore } from "../shell/toast";
import { LargeFilePanel } from "./LargeFilePanel";
import { SparseCheckoutDialog } from "./SparseCheckoutDialog";
import { SubmodulePanel } from "./SubmodulePanel";
import { WorktreePanel } from "./WorktreePanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let mounted: MountedRoot;
let container: HTMLDivElement;

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req as Record<string, unknown>);
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const click = async (el: Element) => {
  await act(async () => (el as HTMLElement).click());
  await settle();
};
const type = async (el: HTMLInputElement | HTMLTextAreaElement, value: string) => {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await settle();
};
const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);
const testId = <T extends Element = HTMLElement>(id: string) => container.querySelector<T & Element>(`[data-testid="${id}"]`)!;
const dialogTitle = () => document.querySelector('[role="alertdialog"] h2')?.textContent ?? null;

async function show(view: ReactNode) {
  await mounted.render(view);
  await settle();
}

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  for (const [cmd, reply] of Object.entries({
    git_status: { repo_id: "r1", branch: "main", files: [] },
    git_log: { repo_id: "r1", commits: [] },
    git_diff: { repo_id: "r1", files: [] },
    git_conflicts: { repo_id: "r1", operation: null, conflicts: [] },
  })) {
    host.handle(cmd, () => reply);
  }
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main" });
  useUiStore.setState(defaultUiFields());
  useToastStore.setState({ toasts: [] });
  mounted = mountRoot();
  container = mounted.container;
});
afterEach(() => {
  mounted.unmount();
  host.stop();
});

const worktree = (path: string, over: Record<string, unknown> = {}) => ({
  path,
  head: "0123456789abcdef",
  branch: "",
  bare: false,
  main: false,
  locked: false,
  lock_reason: null,
  ...over,
});

describe("WorktreePanel", () => {
  it("asks once, naming the files that go, and removes on that answer; a worktree changed since is asked about again", async () => {
    host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [worktree("/repo", { branch: "main", main: true }), worktree("/wt", { branch: "feat" })] }));
    const previews = [
      { changes: [{ status: "M", path: "f.txt" }, { status: "?", path: "notes.txt" }], token: "t1" },
      { changes: [{ status: "M", path: "f.txt" }, { status: "?", path: "notes.txt" }, { status: "?", path: "later.txt" }], token: "t2" },
    ];
    let round = 0;
    host.handle("git_removal_preview", () => ({ repo_id: "r1", ignored_lost: [{ path: ".venv/", files: 30, bytes: 30, reason: "generated" }], ...previews[round++] }));
    host.handle("git_worktree_remove", (args) => {
      if ((args.req as { expected?: string }).expected === "t1")
        throw JSON.stringify({ code: "worktree_changed", message: "the worktree changed since you were asked; nothing was removed", repo_id: "r1" });
      return { repo_id: "r1", ok: true, ignored_skipped: 30, ignored_kept: 0, ignored_lost: [{ path: ".venv/", files: 30, bytes: 30, reason: "generated" }] };
    });
    await show(<WorktreePanel />);
    await click(container.querySelectorAll('[data-testid="worktree-row"]')[1].querySelector('[data-testid="worktree-remove"]')!);
    const question = () => document.querySelector('[role="alertdialog"]')!.textContent!;
    expect(dialogTitle()).toBe("Remove worktree?");
    expect(question()).toContain("2 uncommitted or untracked files go with the worktree; its backup keeps them:");
    expect([...document.querySelectorAll('[data-testid="removal-change"]')].map((e) => e.textContent)).toEqual(["M f.txt", "? notes.txt"]);
    expect(question()).toContain(".venv/: 30 files, 30 B, downloaded or generated files");

    await click(button("Remove"));
    expect(dialogTitle()).toBe("Remove worktree?");
    expect(question()).toContain("The worktree changed since you were asked");
    expect([...document.querySelectorAll('[data-testid="removal-change"]')].map((e) => e.textContent)).toContain("? later.txt");
    await click(button("Remove"));
    expect(sent("git_worktree_remove").map((r) => [r.force, r.expected])).toEqual([
      [true, "t1"],
      [true, "t2"],
    ]);
    expect(dialogTitle()).toBeNull();
    expect(toasts()).toEqual([
      ["success", "Worktree removed"],
      ["warning", "30 ignored files were deleted without a backup:\n• .venv/: 30 files, 30 B, downloaded or generated files (such as node_modules or build output), which the backup does not keep"],
    ]);
  });

  it("without a preview, asks again as the forced removal with git's refusal, and forces only then", async () => {
    host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [worktree("/repo", { branch: "main", main: true }), worktree("/wt", { branch: "feat" })] }));
    const refusal = "fatal: '/wt' contains modified or untracked files, use --force to delete it";
    host.handle("git_worktree_remove", (args) => {
      if ((args.req as { force: boolean }).force) return { repo_id: "r1", ok: true, ignored_skipped: 2 };
      throw JSON.stringify({ code: "worktree_dirty", message: "git worktree failed", git_stderr: `${refusal}\n`, repo_id: "r1" });
    });
    await show(<WorktreePanel />);
    const rows = container.querySelectorAll('[data-testid="worktree-row"]');
    expect(rows[0].querySelector('[data-testid="worktree-remove"]')).toBeNull();
    expect(rows[1].textContent).toContain("feat");

    await click(rows[1].querySelector('[data-testid="worktree-remove"]')!);
    expect(dialogTitle()).toBe("Remove worktree?");
    await click(button("Remove"));
    expect(dialogTitle()).toBe("Force remove worktree?");
    expect(document.querySelector('[role="alertdialog"]')!.textContent).toContain(refusal);
    expect(useRepoStore.getState().error).toBeNull();
    await click(button("Force remove"));
    expect(sent("git_worktree_remove").map((r) => r.force)).toEqual([false, true]);
    expect(dialogTitle()).toBeNull();
    expect(toasts()).toEqual([
      ["success", "Worktree removed"],
      ["warning", "2 ignored files were deleted without a backup."],
    ]);
  });

  it("needs a path and sends a blank branch as none", async () => {
    host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [worktree("/repo", { branch: "main" })] }));
    host.handle("git_worktree_add", () => ({ repo_id: "r1", ok: true }));
    await show(<WorktreePanel />);
    await click(testId("worktree-add-toggle"));
    await type(testId<HTMLInputElement>("worktree-path"), "   ");
    await click(testId("worktree-create"));
    expect(toasts()).toEqual([["error", "Path is required"]]);
    expect(sent("git_worktree_add")).toEqual([]);

    await type(testId<HTMLInputElement>("worktree-path"), " ../wt ");
    await type(testId<HTMLInputElement>("worktree-branch"), "  ");
    await click(testId("worktree-create"));
    expect(sent("git_worktree_add")).toEqual([{ repo_id: "r1", path: "../wt" }]);
    expect(testId("worktree-add-form")).toBeNull();
  });
});

describe("SubmodulePanel", () => {
  it("inits all without a path, offers Init only on uninitialised rows, and adds with a null branch", async () => {
    host.handle("git_submodule_list", () => ({
      repo_id: "r1",
      submodules: [
        { path: "libs/a", sha: "abc", url: "", status: "uninitialized" },
        { path: "libs/b", sha: "0123456789", url: "", status: "clean" },
      ],
    }));
    host.handle("git_submodule_init", () => ({ repo_id: "r1", ok: true }));
    host.handle("git_submodule_add", () => ({ repo_id: "r1", ok: true }));
    await show(<SubmodulePanel />);
    const rows = [...container.querySelectorAll('[data-testid="submodule-row"]')];
    expect(rows.map((r) => !!r.querySelector('[data-testid="submodule-init"]'))).toEqual([true, false]);
    expect(rows.map((r) => r.querySelector(".inspect-sha")!.textContent)).toEqual(["abc", "0123456"]);

    await click(button("Init All"));
    expect(sent("git_submodule_init")).toEqual([{ repo_id: "r1" }]);
    expect(toasts()).toContainEqual(["success", "All submodules initialized"]);

    await click(testId("submodule-add-toggle"));
    await type(testId<HTMLInputElement>("submodule-url"), "   ");
    await type(testId<HTMLInputElement>("submodule-path"), "libs/c");
    expect(testId<HTMLButtonElement>("submodule-add-confirm").disabled).toBe(true);
    await type(testId<HTMLInputElement>("submodule-url"), " /src/c ");
    await click(testId("submodule-add-confirm"));
    expect(sent("git_submodule_add")).toEqual([{ repo_id: "r1", url: "/src/c", path: "libs/c", branch: null }]);
    expect(toasts()).toContainEqual(["success", "Submodule libs/c added and staged."]);
  });
});

describe("LargeFilePanel", () => {
  it("shows the set-up view, and a failure as the command client hands it over", async () => {
    host.handle("git_lfs_env", () => ({ installed: false, version: "git-lfs/3.3.0", endpoint: null, tracked_patterns: [] }));
    host.handle("git_lfs_ls_files", () => []);
    const record = JSON.stringify({ code: "repo_not_found", message: "unknown repo_id: r1", git_stderr: null, repo_id: "r1" });
    host.handle("git_lfs_install", () => {
      throw record;
    });
    await show(<LargeFilePanel />);
    expect(testId("lfs-panel").dataset.view).toBe("setUp");
    await click(testId("lfs-initialize"));
    expect(host.calls.find((c) => c.cmd === "git_lfs_install")!.args).toEqual({ repoId: "r1" });
    expect(toasts()).toEqual([["error", record]]);
  });
});

describe("SparseCheckoutDialog", () => {
  it("fills the field from the status and sends the folder lines as typed, blank ones left out", async () => {
    host.handle("git_sparse_checkout_status", () => ({ repo_id: "r1", enabled: true, cone: true, paths: ["src", "docs"] }));
    host.handle("git_sparse_checkout_set", () => ({ repo_id: "r1", ok: true }));
    let closed = false;
    await show(<SparseCheckoutDialog context={null} onClose={() => (closed = true)} />);
    const field = document.querySelector<HTMLTextAreaElement>('[data-testid="sparse-paths"]')!;
    expect(field.value).toBe("src\ndocs");
    expect(button("Update folders")).toBeTruthy();
    expect(button("Disable")).toBeTruthy();
    await type(field, " src \n\n/abs\n");
    await click(button("Update folders"));
    expect(sent("git_sparse_checkout_set")).toEqual([{ repo_id: "r1", paths: ["src", "/abs"] }]);
    expect(closed).toBe(true);
  });
});
