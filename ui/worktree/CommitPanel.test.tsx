import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import type { FileStatus } from "../shell/commands";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { CommitPanel } from "./CommitPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const staged: FileStatus = { path: "a.txt", status: "M", staged: true, old_path: null };
let host: FakeHost;
let container: HTMLDivElement;
let root: Root;

const commitButton = () => container.querySelector<HTMLButtonElement>(".commit-button")!;
const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);
const commitRequests = () => host.calls.filter((c) => c.cmd === "git_commit").map((c) => c.args.req);

async function show(summary: string, description = "") {
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main" });
  useRepoStore.getState().setFileStatuses([staged]);
  useUiStore.getState().setCommitDraft({ commitSummaryDraft: summary, commitDescriptionDraft: description });
  await act(async () => root.render(<CommitPanel />));
}

async function ctrlEnter() {
  const field = container.querySelector(".commit-description")!;
  await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true })));
}

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files: [staged] }));
  host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
  host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
  host.handle("git_conflicts", () => ({ repo_id: "r1", operation: null, conflicts: [] }));
  host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [] }));
  useToastStore.setState({ toasts: [] });
  container = document.createElement("div");
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  host.stop();
});

describe("CommitPanel", () => {
  it("commits on Ctrl+Enter with the composed message, clears the drafts and says so", async () => {
    host.handle("git_commit", () => ({ repo_id: "r1", sha: "abc" }));
    await show("  Fix parser  ", "  Because.  ");
    await ctrlEnter();
    expect(commitRequests()).toEqual([
      expect.objectContaining({ repo_id: "r1", message: "Fix parser\n\nBecause.", amend: false, no_verify: false, co_authors: [] }),
    ]);
    expect(useUiStore.getState().commitSummaryDraft).toBe("");
    expect(useUiStore.getState().commitDescriptionDraft).toBe("");
    expect(toasts()).toContainEqual(["success", "Committed"]);
  });

  it("keeps the drafts and shows the failure when the commit fails", async () => {
    host.handle("git_commit", () => {
      throw JSON.stringify({ code: "git_failed", message: "hook refused", repo_id: "r1" });
    });
    await show("Fix");
    await act(async () => commitButton().click());
    expect(useUiStore.getState().commitSummaryDraft).toBe("Fix");
    expect(toasts()).toContainEqual(["error", "hook refused"]);
  });

  it("keeps the button disabled for a blank summary", async () => {
    await show("   ");
    expect(commitButton().disabled).toBe(true);
    await ctrlEnter();
    expect(commitRequests()).toEqual([]);
  });
});
