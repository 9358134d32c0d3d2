// The rebase, stash and git-flow views against the commands they send and what they show.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import type { Commit, FileStatus } from "../shell/commands";
import { BranchSidebar } from "../branches/sidebar/BranchSidebar";
import { StashButtons } from "../shell/layout/StashButtons";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { defaultUiFields, useUiStore } from "../shell/stores/ui";
import { installFakeHost, NO_REPLY, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { GitFlowDialog } from "./gitflow/GitFlowDialog";
import { InteractiveRebaseView } from "./rebase/InteractiveRebaseView";
import { RebaseDialog } from "./rebase/RebaseDialog";
import { StashSaveDialog } from "./stash/StashSaveDialog";
import { StashSection } from "./stash/StashSection";
import "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
let conflicts: { operation: string | null; conflicts: string[] };

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req as Record<string, unknown>);
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const byLabel = <T extends Element>(label: string) => document.querySelector<T & Element>(`[aria-label="${label}"]`)!;
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await settle();
};
const type = async (el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) => {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
  await settle();
};
const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);
const refusal = (message: string, git_stderr = "") => JSON.stringify({ code: "git_failed", message, git_stderr });
const dialog = () => document.querySelector('[role="alertdialog"]');

async function show(view: ReactNode, repo: Partial<typeof DEFAULT_REPO_FIELDS> = {}) {
  await act(async () => root.render(view));
  await settle();
  void repo;
}

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  conflicts = { operation: null, conflicts: [] };
  for (const [cmd, reply] of Object.entries({
    git_status: { repo_id: "r1", branch: "main", files: [] },
    git_log: { repo_id: "r1", commits: [] },
    git_diff: { repo_id: "r1", files: [] },
    git_worktree_list: { repo_id: "r1", worktrees: [] },
    git_stash_list: { repo_id: "r1", stashes: [] },
  })) {
    host.handle(cmd, () => reply);
  }
  host.handle("git_conflicts", () => ({ repo_id: "r1", ...conflicts }));
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main" });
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

const stash = (index: number, message: string) => ({ index, message, sha: `${index}`.repeat(40), date: Date.now(), branch: "main" });

describe("StashSection", () => {
  it("labels entries by their subject and offers a filter from six entries on", async () => {
    let list = [0, 1, 2, 3, 4].map((i) => stash(i, `WIP on main: abc1234 change ${i}`));
    host.handle("git_stash_list", () => ({ repo_id: "r1", stashes: list }));
    await show(<StashSection reloadSignal={0} />);
    expect([...container.querySelectorAll(".stash-label")].map((e) => e.textContent)).toEqual([0, 1, 2, 3, 4].map((i) => `change ${i}`));
    expect(container.querySelector('input[type="search"]')).toBeNull();

    list = [...list, stash(5, "On main: sixth")];
    await show(<StashSection reloadSignal={1} />);
    await type(byLabel<HTMLInputElement>("Filter stashes"), "stash@{5}");
    expect([...container.querySelectorAll(".stash-label")].map((e) => e.textContent)).toEqual(["sixth"]);
  });

  it("keeps the drop question open after a failed drop, and drops with the guard once it succeeds", async () => {
    host.handle("git_stash_list", () => ({ repo_id: "r1", stashes: [stash(0, "On main: keep")] }));
    let refuse = true;
    host.handle("git_stash_drop", () => {
      if (refuse) throw refusal("The stash list changed, refresh and try again");
      return { repo_id: "r1", ok: true };
    });
    await show(<StashSection reloadSignal={0} />);
    await click(byLabel("Drop stash"));
    expect(dialog()!.textContent).toContain("Delete On main: keep? A backup is kept: you can bring it back from Backups.");
    await click(button("Drop"));
    expect(dialog()).not.toBeNull();
    expect(container.querySelector('[role="alert"]')!.textContent).toBe("The stash list changed, refresh and try again");
    refuse = false;
    const epoch = useUiStore.getState().stashListEpoch;
    await click(button("Drop"));
    expect(dialog()).toBeNull();
    expect(sent("git_stash_drop").at(-1)).toEqual({ repo_id: "r1", index: 0, sha: "0".repeat(40), confirm: true });
    expect(useUiStore.getState().stashListEpoch).toBe(epoch + 1);
  });

  it("an apply that leaves conflicts opens the merge editor and counts them; the entry stays", async () => {
    host.handle("git_stash_list", () => ({ repo_id: "r1", stashes: [stash(0, "On main: clash")] }));
    host.handle("git_stash_apply", () => {
      conflicts = { operation: "stash", conflicts: ["f.txt"] };
      return { repo_id: "r1", ok: true };
    });
    useUiStore.setState({ mergeEditorDismissed: true });
    await show(<StashSection reloadSignal={0} />);
    await click(byLabel("Apply stash"));
    expect(sent("git_stash_apply")).toEqual([{ repo_id: "r1", index: 0, sha: "0".repeat(40) }]);
    expect(container.querySelector('[role="status"]')!.textContent).toBe("1 conflict — resolve in the editor");
    expect(useUiStore.getState().mergeEditorDismissed).toBe(false);
    expect(container.querySelectorAll(".stash-row")).toHaveLength(1);
  });

  it("explains a failed pop, closes its question and reloads the list", async () => {
    host.handle("git_stash_list", () => ({ repo_id: "r1", stashes: [stash(0, "")] }));
    host.handle("git_stash_pop", () => {
      throw refusal("git stash failed", "error: Your local changes to the following files would be overwritten by merge:\n\tf.txt\n");
    });
    await show(<StashSection reloadSignal={0} />);
    expect(container.querySelector(".stash-label")!.textContent).toBe("stash@{0}");
    await click(byLabel("Pop stash"));
    expect(dialog()!.textContent).toContain("Apply and remove stash@{0}?");
    const loads = sent("git_stash_list").length;
    await click(button("Pop"));
    expect(dialog()).toBeNull();
    expect(container.querySelector('[role="alert"]')!.textContent).toContain("would be overwritten");
    expect(sent("git_stash_list").length).toBeGreaterThan(loads);
  });
});

describe("the STASHES section of the sidebar", () => {
  const count = (id: string) => container.querySelector(`[data-testid="sidebar-section-${id}"] .sidebar-section-count`)?.textContent ?? null;

  it("counts the stashes beside the branches, reloads from its ↻ button, and a failed count hides every count", async () => {
    const local = (name: string) => ({ name, full_name: name, current: name === "main", remote: null, upstream: null, last_commit_sha: "1".repeat(40) });
    host.handle("git_branch_list", () => ({ repo_id: "r1", current: "main", branches: [local("main"), local("topic")] }));
    let stashes = [stash(0, "On main: one"), stash(1, "On main: two")];
    host.handle("git_stash_list", () => ({ repo_id: "r1", stashes }));
    useUiStore.setState({ stashListEpoch: 100 });
    await show(<BranchSidebar />);
    expect([count("local"), count("stashes")]).toEqual(["2", "2"]);

    const header = container.querySelector<HTMLElement>('[data-testid="sidebar-section-stashes"] .sidebar-section-header')!;
    await click(header);
    const loads = sent("git_stash_list").length;
    await click(byLabel("Reload stashes"));
    expect(sent("git_stash_list").length).toBe(loads + 1);

    host.handle("git_stash_list", () => {
      throw refusal("not a git repository");
    });
    await act(async () => useUiStore.getState().bumpStashList());
    await settle();
    expect([count("local"), count("stashes")]).toEqual([null, null]);
    stashes = [];
  });
});

describe("stashing staged changes", () => {
  const staged = (n: number): FileStatus[] => Array.from({ length: n }, (_, i) => ({ path: `f${i}.txt`, old_path: null, status: "M", staged: true }));

  it("the toolbar refuses without staged files, opens the dialog without a summary and stashes at once with one", async () => {
    host.handle("git_stash_save", () => ({ repo_id: "r1", ok: true }));
    await show(<StashButtons />);
    await click(button("Stash"));
    expect(toasts()).toEqual([["error", "No staged changes to stash"]]);
    expect(sent("git_stash_save")).toEqual([]);

    useRepoStore.getState().setFileStatuses(staged(1));
    useUiStore.setState({ commitSummaryDraft: "   " });
    await click(button("Stash"));
    expect(useUiStore.getState().activeModal).toBe("stash-save");

    useUiStore.setState({ activeModal: null, commitSummaryDraft: " Quick save " });
    await click(button("Stash"));
    expect(sent("git_stash_save")).toEqual([{ repo_id: "r1", message: "Quick save", include_untracked: false, staged_only: true, paths: [] }]);
    expect(toasts().at(-1)).toEqual(["success", "Stashed staged changes"]);
    expect(useUiStore.getState().commitSummaryDraft).toBe(" Quick save ");
  });

  it("each toolbar button has its own busy flag", async () => {
    host.handle("git_stash_pop", () => NO_REPLY);
    await show(<StashButtons />);
    await click(button("Pop"));
    expect(button("Pop").disabled).toBe(true);
    expect(button("Stash").disabled).toBe(false);
    useRepoStore.setState({ fetching: true });
    await settle();
    expect(button("Stash").disabled).toBe(true);
  });

  it("the dialog keeps the typed message after a failure and closes after a success", async () => {
    let refuse = true;
    host.handle("git_stash_save", () => {
      if (refuse) throw refusal("No staged changes to stash");
      return { repo_id: "r1", ok: true };
    });
    useRepoStore.getState().setFileStatuses(staged(2));
    let closed = 0;
    await show(<StashSaveDialog context={null} onClose={() => closed++} />);
    expect(container.textContent).toContain("Only your 2 staged files will be stashed. Unstaged and untracked changes are left in place.");
    const field = container.querySelector<HTMLInputElement>(".branch-field input")!;
    await type(field, "my work");
    await click(button("Stash"));
    expect(toasts()).toContainEqual(["error", "No staged changes to stash"]);
    expect(field.value).toBe("my work");
    expect(closed).toBe(0);
    refuse = false;
    await click(button("Stash"));
    expect(sent("git_stash_save").at(-1)).toMatchObject({ message: "my work", staged_only: true });
    expect(closed).toBe(1);
  });

  it("the dialog with nothing staged only says so", async () => {
    await show(<StashSaveDialog context={null} onClose={() => undefined} />);
    expect(container.querySelector(".frame-dialog-body")!.textContent).toBe("No staged changes to stash. Stage files first.");
    expect(button("Stash").disabled).toBe(true);
  });
});

describe("rebase views", () => {
  const commit = (sha: string, parents: string[], head = false): Commit => ({
    sha: sha.repeat(40).slice(0, 40),
    short_sha: sha.slice(0, 7),
    message: `subject ${sha}`,
    body: "",
    author: { name: "A", email: "a@example.com" },
    committer: { name: "A", email: "a@example.com" },
    parents: parents.map((p) => p.repeat(40).slice(0, 40)),
    timestamp: 0,
    refs: head ? [{ name: "main", type: "head", remote: null }] : [],
  });

  it("refuses a meld at the bottom before sending, and stays with the edits after a failure that left no rebase", async () => {
    host.handle("git_log", () => ({ repo_id: "r1", commits: [commit("c", ["b"], true), commit("b", ["a"]), commit("a", [])] }));
    host.handle("git_rebase_interactive", () => {
      throw refusal("the rebase plan must list each commit between aaaa and HEAD exactly once");
    });
    useUiStore.setState({ mainPanel: "interactive-rebase" });
    await show(<InteractiveRebaseView onClose={() => undefined} />);
    expect(container.querySelector('[data-testid="rebase-subtitle"]')!.textContent).toBe("2 commits, newest first · squash and fixup meld into the commit below");
    const bottom = byLabel<HTMLSelectElement>(`Action for ${"b".repeat(7)}`);
    await type(bottom, "squash");
    await click(button("Start Rebase"));
    expect(toasts()).toEqual([["error", "The oldest kept commit can't be squash or fixup — there is nothing below it to meld into."]]);
    expect(sent("git_rebase_interactive")).toEqual([]);

    await type(bottom, "reword");
    await type(container.querySelector("textarea")!, "Better title");
    await click(button("Start Rebase"));
    expect(sent("git_rebase_interactive")).toEqual([
      { repo_id: "r1", onto: "a".repeat(40), todo_list: [{ action: "reword", sha: "b".repeat(40), new_message: "Better title" }, { action: "pick", sha: "c".repeat(40) }] },
    ]);
    expect(toasts().at(-1)).toEqual(["error", "the rebase plan must list each commit between aaaa and HEAD exactly once"]);
    expect(useUiStore.getState().mainPanel).toBe("interactive-rebase");
    expect(container.querySelector("textarea")!.value).toBe("Better title");
    expect(button("Start Rebase").disabled).toBe(false);
  });

  it("cancel during an open rebase asks, and the abort goes back to the graph", async () => {
    host.handle("git_rebase_abort", () => ({ repo_id: "r1", ok: true }));
    conflicts = { operation: "rebase", conflicts: [] };
    useUiStore.setState({ mainPanel: "interactive-rebase" });
    await show(<InteractiveRebaseView onClose={() => undefined} />);
    await click(button("Cancel"));
    expect(dialog()!.getAttribute("aria-label")).toBe("Abort rebase?");
    expect(document.activeElement?.textContent).toBe("Cancel");
    await click(button("Abort rebase"));
    expect(sent("git_rebase_abort")).toEqual([{ repo_id: "r1", confirm: true }]);
    expect(toasts()).toContainEqual(["info", "Rebase aborted"]);
    expect(useUiStore.getState().mainPanel).toBe("graph");
  });

  it.each([
    ["no branch", null, "feature/x"],
    ["the clicked branch", { branchName: "topic" }, "topic"],
    ["a clicked branch with a slash", { branchName: "feature/x" }, "feature/x"],
    ["a branch that is no target", { branchName: "main" }, "feature/x"],
  ])("the dialog offers every local branch but the current one and starts on %s", async (_case, context, chosen) => {
    const b = (name: string, current = false, remote: string | null = null, full_name = name) => ({ name, full_name, current, remote, upstream: null, last_commit_sha: "1".repeat(40) });
    host.handle("git_branch_list", () => ({
      repo_id: "r1",
      current: "main",
      branches: [b("main", true), b("feature/x"), b("topic", false, "origin", "origin/topic"), b("topic")],
    }));
    host.handle("git_rebase", () => ({ repo_id: "r1", ok: true, completed: true }));
    await show(<RebaseDialog context={context} onClose={() => undefined} />);
    const select = byLabel<HTMLSelectElement>("Target Branch");
    expect([...select.options].map((o) => o.value)).toEqual(["feature/x", "topic"]);
    expect(select.value).toBe(chosen);
    await click(button("Rebase"));
    expect(sent("git_rebase")).toEqual([{ repo_id: "r1", onto: `refs/heads/${chosen}`, interactive: false }]);
    expect(toasts()).toContainEqual(["success", `Rebased 'main' onto '${chosen}'`]);
  });
});

describe("GitFlowDialog", () => {
  const settings = { master: "master", develop: "develop", feature: "feature/", release: "release/", hotfix: "hotfix/", version_tag: "" };
  let initialized = false;
  beforeEach(() => {
    initialized = false;
    host.handle("git_flow_status", () => ({ repo_id: "r1", initialized, config: settings }));
    host.handle("git_branch_list", () => ({ repo_id: "r1", current: "develop", branches: ["master", "develop", "release/1.0"].map((name) => ({ name, full_name: name, current: false, remote: null, upstream: null, last_commit_sha: "1".repeat(40) })) }));
  });

  it("opens on the settings face when not initialized and on the working face once it is", async () => {
    host.handle("git_flow_init", () => {
      initialized = true;
      return { repo_id: "r1", ok: true };
    });
    await show(<GitFlowDialog context={null} onClose={() => undefined} />);
    expect(container.querySelector("h3")!.textContent).toBe("Initialize Git Flow");
    expect(container.querySelector<HTMLInputElement>(".branch-field input")!.value).toBe("master");
    expect(button("Cancel")).toBeUndefined();
    await click(button("Initialize Git Flow"));
    expect(sent("git_flow_init")).toEqual([{ repo_id: "r1", config: settings }]);
    expect(toasts()).toContainEqual(["success", "Git Flow initialized."]);
    expect([...container.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["Start", "In progress"]);
    expect(container.querySelector(".flow-open")!.textContent).toBe("release/1.0Finish release");
  });

  it("keeps the start name blank-proof and the finish panel open after a failed finish", async () => {
    initialized = true;
    host.handle("git_flow_finish", () => {
      throw refusal("merging release/1.0 into master stopped on conflicts; resolve them, commit, then finish again");
    });
    await show(<GitFlowDialog context={null} onClose={() => undefined} />);
    await type(byLabel<HTMLInputElement>("Name"), "   ");
    expect(button("Start").disabled).toBe(true);
    expect(container.textContent).toContain("Creates feature/… from develop and checks it out.");
    await type(byLabel<HTMLSelectElement>("Type"), "hotfix");
    expect(container.textContent).toContain("Creates hotfix/… from master and checks it out.");

    await click(button("Finish release"));
    await click(container.querySelector<HTMLButtonElement>(".flow-finish .btn.primary")!);
    expect(sent("git_flow_finish")).toEqual([{ repo_id: "r1", kind: "release", name: "1.0", delete_branch: true, rebase: false, tag_message: null }]);
    expect(toasts()).toContainEqual(["error", "merging release/1.0 into master stopped on conflicts; resolve them, commit, then finish again"]);
    expect(container.querySelector('[data-testid="flow-finish"]')).not.toBeNull();
  });
});
