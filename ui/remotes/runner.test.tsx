// The fetch/pull/push runner against the commands it sends and the toasts it leaves.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests, t } from "../i18n";
import { useRepoStore } from "../shell/stores/repo";
import { useSettingsStore } from "../shell/stores/settings";
import { useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { resetCoordinatorForTests } from "../workspace/coordinator";
import { PullBlockedDialog } from "./PullBlockedDialog";
import { runRemoteOperation, usePullBlockedStore, type PullBlockedChoice } from "./runner";
import { resetSshChecksForTests } from "./sshStatus";
import "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let conflicts: string[];
let conflictOperation: string;
const gitError = (stderr: string, code = "git_command_failed") =>
  JSON.stringify({ code, message: "git pull failed", git_stderr: stderr, repo_id: "r1" });
const LOCAL_CHANGES = "error: Your local changes to the following files would be overwritten by merge:\n\tf.txt\nPlease commit your changes or stash them before you merge.";

const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req as Record<string, unknown>);
const toasts = () => useToastStore.getState().toasts;
const lastToast = () => toasts()[toasts().length - 1];
const settle = () => new Promise((r) => setTimeout(r, 0));

/** Answers the pull-blocked question as soon as it is asked. */
async function answering<T>(choice: PullBlockedChoice | null, run: Promise<T>): Promise<T> {
  for (let i = 0; i < 100 && !usePullBlockedStore.getState().open; i++) await settle();
  expect(usePullBlockedStore.getState().open).toBe(true);
  usePullBlockedStore.getState().answer(choice);
  return run;
}

beforeEach(() => {
  setLocaleForTests("en");
  resetCoordinatorForTests();
  resetSshChecksForTests();
  host = installFakeHost();
  conflicts = [];
  conflictOperation = "stash";
  host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files: [] }));
  host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
  host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
  host.handle("git_conflicts", () => ({ repo_id: "r1", operation: conflicts.length ? conflictOperation : null, conflicts }));
  host.handle("git_worktree_list", () => ({ repo_id: "r1", worktrees: [] }));
  host.handle("git_remote_list", () => ({ repo_id: "r1", remotes: [{ name: "origin", fetch_url: "git@h.test:a/b.git", push_url: "git@h.test:a/b.git" }] }));
  host.handle("git_fetch", () => ({ repo_id: "r1", ok: true }));
  host.handle("git_push", () => ({ repo_id: "r1", ok: true }));
  host.handle("git_pull", () => ({ repo_id: "r1", ok: true }));
  host.handle("git_stash_save", () => ({ repo_id: "r1", ok: true }));
  host.handle("git_stash_pop", () => ({ repo_id: "r1", ok: true }));
  host.handle("ssh_test_connection", () => ({ success: false, message: "Permission denied", host: "h.test", applicable: true }));
  useRepoStore.setState({ repoId: "r1", repoPath: "/repos/one", branch: "main", conflictPaths: [] });
  useSettingsStore.setState({ pullWithLocalChanges: "ask", mergeDefault: "git-config", pruneOnFetch: false });
  useToastStore.setState({ toasts: [] });
  useUiStore.setState({ settingsOpen: false });
  usePullBlockedStore.setState({ open: false, resolve: null });
});
afterEach(() => host.stop());

describe("success", () => {
  it.each([
    [{ kind: "fetch" }, "Fetched remotes"],
    [{ kind: "push" }, "Pushed"],
    [{ kind: "pull" }, "Pulled"],
    [{ kind: "pull", mode: "config" }, "Pulled"],
    [{ kind: "pull", mode: "merge" }, "Pulled with merge"],
    [{ kind: "pull", mode: "rebase" }, "Pulled with rebase"],
    [{ kind: "pull", mode: "ff-only" }, "Pulled (fast-forward)"],
  ] as const)("%o says %s", async (op, text) => {
    expect(await runRemoteOperation({ repoId: "r1", ...op })).toBe(true);
    expect(lastToast()).toMatchObject({ type: "success", message: text });
  });

  it("a pull without a mode takes it from the settings", async () => {
    useSettingsStore.setState({ mergeDefault: "fast-forward" });
    await runRemoteOperation({ kind: "pull", repoId: "r1" });
    expect(sent("git_pull")[0]).toMatchObject({ mode: "ff-only" });
  });
});

describe("a pull blocked by local changes", () => {
  // The first pull is refused, the one after the stash goes through.
  const blockOnce = () => {
    let first = true;
    host.handle("git_pull", () => {
      if (first) {
        first = false;
        throw gitError(LOCAL_CHANGES);
      }
      return { repo_id: "r1", ok: true };
    });
  };

  it("reapply: stashes with untracked files, pulls, pops and says the changes are back", async () => {
    blockOnce();
    expect(await answering("reapply", runRemoteOperation({ kind: "pull", repoId: "r1", mode: "rebase" }))).toBe(true);
    expect(sent("git_stash_save")[0]).toMatchObject({ include_untracked: true, message: "Dovrelan: changes set aside for a pull" });
    expect(sent("git_pull").map((r) => r.mode)).toEqual(["rebase", "rebase"]);
    expect(sent("git_stash_pop")[0]).toMatchObject({ index: 0 });
    expect(lastToast()).toMatchObject({ type: "success", message: t("modals.pullBlocked.reapplied") });
  });

  it("reapply over a clash: a pop that answers success but leaves conflicts is reported as a conflict", async () => {
    blockOnce();
    host.handle("git_stash_pop", () => {
      conflicts = ["f.txt"];
      return { repo_id: "r1", ok: true };
    });
    expect(await answering("reapply", runRemoteOperation({ kind: "pull", repoId: "r1" }))).toBe(true);
    expect(lastToast()).toMatchObject({ type: "warning", message: t("modals.pullBlocked.conflict") });
  });

  it("reapply with a refused pop warns of the conflict", async () => {
    blockOnce();
    host.handle("git_stash_pop", () => {
      throw gitError("CONFLICT (content): Merge conflict in f.txt");
    });
    await answering("reapply", runRemoteOperation({ kind: "pull", repoId: "r1" }));
    expect(lastToast()).toMatchObject({ type: "warning", message: t("modals.pullBlocked.conflict") });
  });

  it("keep-stashed pops nothing; commit and closing run nothing", async () => {
    blockOnce();
    expect(await answering("keep-stashed", runRemoteOperation({ kind: "pull", repoId: "r1" }))).toBe(true);
    expect(sent("git_stash_pop")).toHaveLength(0);
    expect(lastToast().message).toBe("Pulled. Your changes are in Stashes.");

    for (const choice of ["commit", null] as const) {
      blockOnce();
      const before = sent("git_stash_save").length;
      expect(await answering(choice, runRemoteOperation({ kind: "pull", repoId: "r1" }))).toBe(false);
      expect(sent("git_stash_save")).toHaveLength(before);
    }
    expect(toasts().some((x) => x.type === "info" && x.message === "Commit your changes, then pull again.")).toBe(true);
  });

  it("with the setting on it reapplies without asking; a retry only reports", async () => {
    blockOnce();
    useSettingsStore.setState({ pullWithLocalChanges: "stash" });
    expect(await runRemoteOperation({ kind: "pull", repoId: "r1" })).toBe(true);
    expect(sent("git_stash_pop")).toHaveLength(1);

    useSettingsStore.setState({ pullWithLocalChanges: "ask" });
    blockOnce();
    expect(await runRemoteOperation({ kind: "pull", repoId: "r1" }, { isRetry: true })).toBe(false);
    expect(usePullBlockedStore.getState().open).toBe(false);
    expect(lastToast()).toMatchObject({ type: "error", action: undefined });
    expect(lastToast().message.startsWith(t("utils.remote.localChanges"))).toBe(true);
  });

  it("a pull that fails after the stash puts the changes back before reporting", async () => {
    host.handle("git_pull", () => {
      throw gitError(LOCAL_CHANGES);
    });
    expect(await answering("reapply", runRemoteOperation({ kind: "pull", repoId: "r1" }))).toBe(false);
    expect(sent("git_stash_pop")).toHaveLength(1);
    expect(lastToast().type).toBe("error");
  });
});

describe("a pull that stops on conflicts", () => {
  // What git prints to standard error for such a pull; the conflict lines go to standard output.
  const FETCHED = "From /repos/origin\n * branch            main       -> FETCH_HEAD\n";
  it.each([
    ["merge", ["a.txt", "b.txt"], "The pull stopped on 2 conflicted files. Resolve them in the conflict editor, then complete the merge."],
    ["rebase", ["a.txt"], "The pull stopped on 1 conflicted file while replaying your commits. Resolve it in the conflict editor, then continue the rebase."],
  ])("in a %s is told as a stop with the count and the way on, and shows the editor", async (operation, paths, text) => {
    useUiStore.setState({ mergeEditorDismissed: true });
    host.handle("git_pull", () => {
      conflictOperation = operation;
      conflicts = paths;
      throw gitError(operation === "rebase" ? "Rebasing (1/1)\rerror: could not apply 24aff19... Ours top\n" : FETCHED);
    });
    expect(await runRemoteOperation({ kind: "pull", repoId: "r1" })).toBe(false);
    expect(toasts()).toEqual([expect.objectContaining({ type: "warning", message: text })]);
    expect(useRepoStore.getState().conflictPaths).toEqual(paths);
    expect(useUiStore.getState().mergeEditorDismissed).toBe(false);
  });

  it("refused for conflicts already open, it stays a failure", async () => {
    conflictOperation = "merge";
    conflicts = ["a.txt"];
    host.handle("git_pull", () => {
      throw gitError("error: Pulling is not possible because you have unmerged files.\nhint: Fix them up in the work tree\n");
    });
    await runRemoteOperation({ kind: "pull", repoId: "r1" });
    expect(lastToast()).toMatchObject({ type: "error", message: "Remote operation failed: error: Pulling is not possible because you have unmerged files." });
  });
});

describe("the dialog", () => {
  let root: Root;
  let container: HTMLDivElement;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
    act(() => root.render(<PullBlockedDialog />));
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });

  // Wrapped, so that awaiting the opening does not wait for the answer.
  const ask = async () => {
    let answer: Promise<PullBlockedChoice | null> = Promise.resolve(null);
    await act(async () => {
      answer = usePullBlockedStore.getState().ask();
    });
    return { answer };
  };
  const press = async (selector: string) => act(async () => (container.querySelector(selector) as HTMLElement).click());

  it("the box makes the choice permanent only with reapply, and is clear again next time", async () => {
    let { answer } = await ask();
    await press('input[type="checkbox"]');
    await press('[data-choice="keep-stashed"]');
    expect(await answer).toBe("keep-stashed");
    expect(useSettingsStore.getState().pullWithLocalChanges).toBe("ask");

    ({ answer } = await ask());
    expect((container.querySelector('input[type="checkbox"]') as HTMLInputElement).checked).toBe(false);
    await press('input[type="checkbox"]');
    await press('[data-choice="reapply"]');
    expect(await answer).toBe("reapply");
    expect(useSettingsStore.getState().pullWithLocalChanges).toBe("stash");
    expect(container.querySelector('[data-testid="pull-blocked-dialog"]')).toBeNull();
  });
});

describe("failures with a next step", () => {
  it("a network failure offers Retry once; the retry's own failure offers nothing", async () => {
    host.handle("git_fetch", () => {
      throw gitError("fatal: unable to access 'http://127.0.0.1:9/r/': Failed to connect to 127.0.0.1 port 9: Connection refused");
    });
    expect(await runRemoteOperation({ kind: "fetch", repoId: "r1" })).toBe(false);
    const first = lastToast();
    expect(first.message.startsWith("Connection to the remote failed. Check your network and try again.")).toBe(true);
    expect(first.action?.label).toBe("Retry");
    useToastStore.setState({ toasts: [] });
    first.action!.onClick();
    for (let i = 0; i < 50 && toasts().length === 0; i++) await settle();
    expect(sent("git_fetch")).toHaveLength(2);
    expect(lastToast().action).toBeUndefined();
  });

  it("HTTPS without a prompt leads to the SSH settings and, once they close, offers the retry", async () => {
    host.handle("git_push", () => {
      throw gitError("fatal: could not read Username for 'https://h.test': terminal prompts disabled", "auth_failed");
    });
    await runRemoteOperation({ kind: "push", repoId: "r1" });
    const action = lastToast().action!;
    expect(action.label).toBe("Open SSH & Auth");
    action.onClick();
    for (let i = 0; i < 50 && !useUiStore.getState().settingsOpen; i++) await settle();
    expect(useUiStore.getState()).toMatchObject({ settingsOpen: true, settingsTab: "auth" });
    expect(sent("ssh_test_connection")).toHaveLength(0);
    useUiStore.getState().closeSettings();
    useUiStore.getState().openSettings("general");
    useUiStore.getState().closeSettings();
    const notes = toasts().filter((x) => x.message === "Credentials changed? Retry the push.");
    expect(notes).toHaveLength(1);
    expect(notes[0].action?.label).toBe("Retry push");
  });

  it("an SSH refusal checks the failed remote's URL with a full check before opening the settings", async () => {
    host.handle("git_fetch", () => {
      throw gitError("git@h.test: Permission denied (publickey).\nfatal: Could not read from remote repository.");
    });
    await runRemoteOperation({ kind: "fetch", repoId: "r1" });
    expect(lastToast().action?.label).toBe("Fix SSH");
    lastToast().action!.onClick();
    for (let i = 0; i < 50 && !useUiStore.getState().settingsOpen; i++) await settle();
    expect(sent("ssh_test_connection")[0]).toEqual({ host: "h.test", key_path: null, remote_url: "git@h.test:a/b.git" });
  });
});
