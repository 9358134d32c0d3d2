// The commit menu's history actions: which ask first, and what each sends.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../../i18n";
import type { Commit } from "../../shell/commands";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../../shell/stores/repo";
import { defaultUiFields, useUiStore } from "../../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { useToastStore } from "../../shell/toast";
import { CommitGraph, resetGraphForTests } from "./CommitGraph";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SHA = "abcdef1".padEnd(40, "0");
const target: Commit = {
  sha: SHA,
  short_sha: "abcdef1",
  message: "older",
  body: "",
  author: { name: "A", email: "a@example.com" },
  committer: { name: "A", email: "a@example.com" },
  parents: [],
  timestamp: 1_700_000_000_000,
  refs: [],
};
const head: Commit = { ...target, sha: "1".repeat(40), short_sha: "1111111", message: "newer", parents: [SHA], refs: [{ name: "main", type: "head", remote: null }] };

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
let heightSpy: { mockRestore: () => void };

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req as Record<string, unknown>);
const item = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>(".graph-menu [role=menuitem]")].find((b) => b.textContent === text) ?? null;
const popover = () => document.querySelector<HTMLElement>(".pop-confirm");
const popButton = (text: string) => [...(popover()?.querySelectorAll("button") ?? [])].find((b) => b.textContent === text)!;

async function openMenu(branch = "main") {
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch, commits: [head, target] });
  await act(async () => root.render(<CommitGraph />));
  await settle();
  const row = container.querySelectorAll<HTMLElement>(".commit-graph-row")[1];
  await act(async () => row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 30, clientY: 40 })));
}
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await settle();
};

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  for (const [cmd, reply] of Object.entries({
    git_branch_list: { repo_id: "r1", current: "main", branches: [] },
    git_status: { repo_id: "r1", branch: "main", files: [] },
    git_log: { repo_id: "r1", commits: [head, target] },
    git_diff: { repo_id: "r1", files: [] },
    git_conflicts: { repo_id: "r1", operation: null, conflicts: [] },
    git_worktree_list: { repo_id: "r1", worktrees: [] },
    git_reset: { repo_id: "r1", ok: true },
    git_cherry_pick: { repo_id: "r1", ok: true },
    git_revert: { repo_id: "r1", ok: true },
    git_rebase: { repo_id: "r1", ok: true, completed: true },
    git_merge: { repo_id: "r1", ok: true, completed: true, conflicts: [], squashed: false, squash_message: null },
  })) {
    host.handle(cmd, () => reply);
  }
  heightSpy = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(280);
  useUiStore.setState(defaultUiFields());
  resetGraphForTests();
  useToastStore.setState({ toasts: [] });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  heightSpy.mockRestore();
  host.stop();
});

describe("history actions of the commit menu", () => {
  it("resets soft and mixed at once; a hard reset asks in the danger tone and sends confirm", async () => {
    for (const [label, mode] of [
      ["Soft — keep all changes staged", "soft"],
      ["Mixed — keep changes unstaged", "mixed"],
    ]) {
      await openMenu();
      await click(item("Reset main to this commit")!);
      await click(item(label)!);
      expect(popover()).toBeNull();
      expect(sent("git_reset").at(-1)).toEqual({ repo_id: "r1", mode, target: SHA, confirm: true });
    }

    await openMenu();
    await click(item("Reset main to this commit")!);
    await click(item("Hard — discard all changes")!);
    expect(sent("git_reset")).toHaveLength(2);
    expect(popover()!.textContent).toContain("Hard reset main to abcdef1? All uncommitted changes are discarded; a backup is kept, and you can bring them back from Backups.");
    expect(popButton("Hard reset").className).toBe("danger");
    expect(document.activeElement?.textContent).toBe("Cancel");
    await click(popButton("Hard reset"));
    expect(sent("git_reset").at(-1)).toEqual({ repo_id: "r1", mode: "hard", target: SHA, confirm: true });
    expect(popover()).toBeNull();
  });

  it.each([
    ["Merge abcdef1 into main", "Merge abcdef1 into main?", "Merge", "git_merge", { repo_id: "r1", branch: SHA, no_ff: false, squash: false }],
    ["Cherry pick commit", "Cherry-pick abcdef1 onto main?", "Cherry-pick", "git_cherry_pick", { repo_id: "r1", sha: SHA, confirm: true }],
    ["Revert commit", "Revert abcdef1 on main?", "Revert", "git_revert", { repo_id: "r1", sha: SHA, confirm: true }],
    ["Rebase main onto abcdef1", "Rebase main onto abcdef1?", "Rebase", "git_rebase", { repo_id: "r1", onto: SHA, interactive: false }],
  ])("%s asks first; only confirming sends the command", async (entry, question, confirm, cmd, request) => {
    await openMenu();
    await click(item(entry)!);
    expect(popover()!.textContent).toContain(question);
    await click(popButton("Cancel"));
    expect(popover()).toBeNull();
    expect(sent(cmd)).toEqual([]);

    await openMenu();
    await click(item(entry)!);
    await click(popButton(confirm));
    expect(sent(cmd)).toEqual([request]);
  });

  it("names HEAD when detached", async () => {
    await openMenu("(1111111)");
    expect(item("Merge abcdef1 into HEAD")).not.toBeNull();
    expect(item("Reset HEAD to this commit")).not.toBeNull();
  });

  it("squash merge fills the commit draft and says the changes are staged", async () => {
    host.handle("git_merge", () => ({ repo_id: "r1", ok: true, completed: false, conflicts: [], squashed: true, squash_message: "# comment\nSquashed commit of the following:\n" }));
    await openMenu();
    await click(item("Squash merge abcdef1 into main")!);
    await click(popButton("Squash merge"));
    await settle();
    expect(sent("git_merge")).toEqual([{ repo_id: "r1", branch: SHA, no_ff: false, squash: true }]);
    expect(useUiStore.getState().commitSummaryDraft).toBe(`Squash merge ${SHA}`);
    expect(useUiStore.getState().commitDescriptionDraft).toBe("Squashed commit of the following:");
    expect(useToastStore.getState().toasts.map((x) => x.message)).toContain("Changes staged as one set. Review the message and commit.");
  });
});
