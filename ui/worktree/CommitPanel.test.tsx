import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../i18n";
import type { FileStatus } from "../shell/commands";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { CommitPanel } from "./CommitPanel";
import { REPO_PREFS_KEY, useRepoPrefsStore } from "./repoPrefs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The panel asks for its AI helper once per render: counting the asks counts the panel's renders.
const panelRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("./aiCommit", async (importOriginal) => {
  const real = await importOriginal<typeof import("./aiCommit")>();
  return {
    ...real,
    useAiCommitMessage: (repoId: string | null) => {
      panelRenders.count++;
      return real.useAiCommitMessage(repoId);
    },
  };
});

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

/** Types `text` key by key into a field, as the browser reports each key to React. */
async function typeInto(selector: string, text: string) {
  const field = container.querySelector<HTMLInputElement | HTMLTextAreaElement>(selector)!;
  const proto = field instanceof HTMLInputElement ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
  for (const ch of text) {
    await act(async () => {
      Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, field.value + ch);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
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

  it("a key in the summary or the description re-renders only its field, not the panel", async () => {
    await show("");
    // What the panel loads as it shows (preferences, a left-over composer run) has come.
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    panelRenders.count = 0;
    // The first key makes the summary non-blank, which enables Commit: the panel shows that.
    await typeInto(".commit-summary", "F");
    const afterFirstKey = panelRenders.count;
    await typeInto(".commit-summary", "ix the parser");
    await typeInto(".commit-description", "It dropped the last line.");
    expect(useUiStore.getState().commitSummaryDraft).toBe("Fix the parser");
    expect(useUiStore.getState().commitDescriptionDraft).toBe("It dropped the last line.");
    expect(container.querySelector(".commit-summary-count")!.textContent).toBe("14/256");
    expect(panelRenders.count).toBe(afterFirstKey);
    expect(commitButton().disabled).toBe(false);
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

  it("starts Skip commit hooks from the repository's preference, again after each commit and per repository", async () => {
    host.handle("git_commit", () => ({ repo_id: "r1", sha: "abc" }));
    useRepoPrefsStore.setState({ byRepo: {} });
    useRepoPrefsStore.getState().setPref("/repo", "skipHooksByDefault", true);
    await show("One");
    await act(async () => container.querySelector<HTMLButtonElement>(".commit-options-toggle")!.click());
    const skipHooks = () => container.querySelector<HTMLInputElement>(".commit-options label[title] input[type=checkbox]")!;
    expect(skipHooks().checked).toBe(true);
    await act(async () => commitButton().click());

    await act(async () => skipHooks().click());
    expect(skipHooks().checked).toBe(false);
    await act(async () => useUiStore.getState().setCommitDraft({ commitSummaryDraft: "Two" }));
    await act(async () => commitButton().click());
    expect(commitRequests().map((r) => (r as { no_verify: boolean }).no_verify)).toEqual([true, false]);
    expect(skipHooks().checked).toBe(true);

    await act(async () => useRepoStore.setState({ repoPath: "/other" }));
    expect(skipHooks().checked).toBe(false);
    expect(JSON.parse(localStorage.getItem(REPO_PREFS_KEY)!)).toMatchObject({ state: { byRepo: { "/repo": { skipHooksByDefault: true } } } });
  });

  it("Commit + Push starts from the preference, pushes after the commit and reports a failed push beside the commit", async () => {
    host.handle("git_commit", () => ({ repo_id: "r1", sha: "abc" }));
    host.handle("git_remote_list", () => ({ repo_id: "r1", remotes: [] }));
    host.handle("git_push", () => {
      throw JSON.stringify({ code: "non_fast_forward", message: "git push failed", git_stderr: " ! [rejected] main -> main (non-fast-forward)", repo_id: "r1" });
    });
    useRepoPrefsStore.setState({ byRepo: {} });
    useRepoPrefsStore.getState().setPref("/repo", "pushAfterCommit", true);
    await show("One");
    expect(commitButton().textContent).toBe("Commit & Push");
    await act(async () => commitButton().click());
    const pushes = host.calls.filter((c) => c.cmd === "git_push").map((c) => c.args.req);
    expect(pushes).toEqual([{ repo_id: "r1", force: false, set_upstream: false }]);
    expect(toasts()).toContainEqual(["success", "Committed"]);
    expect(toasts().some(([type, text]) => type === "error" && text.includes("rejected"))).toBe(true);
  });
});

describe("CommitPanel template fill", () => {
  const drafts = () => [useUiStore.getState().commitSummaryDraft, useUiStore.getState().commitDescriptionDraft];
  const template = "# how to write it\r\nfeat: \n\n\nWhy:\n# trailing note\n";

  it.each([
    ["both drafts blank", "", "", true, ["feat:", "Why:"]],
    ["drafts of white space only", "  ", "\n", true, ["feat:", "Why:"]],
    ["a summary already written", "mine", "", true, ["mine", ""]],
    ["a description already written", "", "why not", true, ["", "why not"]],
    ["the preference switched off", "", "", false, ["", ""]],
  ])("%s", async (_, summary, description, apply, expected) => {
    host.handle("git_commit_template_get", () => ({ repo_id: "r1", content: template }));
    useRepoPrefsStore.setState({ byRepo: { "/repo": { applyCommitTemplate: apply } } });
    await show(summary, description);
    expect(drafts()).toEqual(expected);
    expect(host.calls.some((c) => c.cmd === "git_commit_template_get")).toBe(apply);
  });

  it("fills the emptied drafts again after a commit, and ignores an answer for a repository no longer open", async () => {
    host.handle("git_commit_template_get", () => ({ repo_id: "r1", content: template }));
    host.handle("git_commit", () => ({ repo_id: "r1", sha: "abc" }));
    useRepoPrefsStore.setState({ byRepo: {} });
    await show("Fix", "");
    await ctrlEnter();
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(drafts()).toEqual(["feat:", "Why:"]);

    host.handle("git_commit_template_get", () => {
      // The user switches repositories while the answer is on its way.
      useRepoStore.setState({ repoId: "r2" });
      return { repo_id: "r1", content: template };
    });
    useUiStore.getState().setCommitDraft({ commitSummaryDraft: "", commitDescriptionDraft: "" });
    await act(async () => useRepoPrefsStore.getState().setPref("/repo", "skipHooksByDefault", true));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(host.calls.filter((c) => c.cmd === "git_commit_template_get")).toHaveLength(3);
    expect(drafts()).toEqual(["", ""]);
  });

  it("offers composing only with staged changes and Amend off, and offers a left-over run for recovery", async () => {
    host.handle("git_composer_pending", () => [{ run_id: "run1", created: 1, done: false }]);
    await show("");
    const compose = () => container.querySelector<HTMLButtonElement>('[data-testid="commit-compose"]')!;
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(useUiStore.getState().activeModal).toBe("composer-recovery");
    expect([compose().disabled, compose().title]).toEqual([false, "Compose staged changes into several commits with AI"]);
    const amend = container.querySelector<HTMLInputElement>(".commit-amend input")!;
    await act(async () => amend.click());
    expect([compose().disabled, compose().title]).toEqual([true, "Turn off Amend to compose commits"]);
    await act(async () => amend.click());
    await act(async () => useRepoStore.getState().setFileStatuses([]));
    expect(compose().disabled).toBe(true);
  });
});
