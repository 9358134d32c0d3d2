import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests, t } from "../i18n";
import type { Commit, CommitRef } from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { installFakeHost, NO_REPLY, type FakeHost } from "../shell/testing/fakeHost";
import { useOperationLogStore, withOperation } from "./operationLog";
import { readCurrentHead, UNDO_LIMIT, useUndoStore, type UndoEntry } from "./undo";

const commit = (sha: string, refs: CommitRef[]): Commit => ({
  sha,
  short_sha: sha.slice(0, 7),
  message: sha,
  body: "",
  author: { name: "A", email: "a@x" },
  committer: { name: "A", email: "a@x" },
  parents: [],
  timestamp: 0,
  refs,
});
const head = (name = "main"): CommitRef => ({ name, type: "head", remote: null });
const stash: CommitRef = { name: "stash@{0}", type: "stash", remote: null };

// The repository as the fake backend sees it: the branch, the log page and what was asked of it.
type Repo = { branch: string; log: Commit[] };

function entry(over: Partial<UndoEntry> = {}): Omit<UndoEntry, "timestamp"> {
  return {
    type: "commit",
    description: "Commit: two",
    sha: "aaa1111",
    headAfter: "bbb2222",
    branch: "main",
    branchBefore: "main",
    repoId: "r1",
    repoPath: "/repos/one",
    ...over,
  };
}

describe("undo store", () => {
  let host: FakeHost;
  let repo: Repo;
  beforeEach(() => {
    setLocaleForTests("en");
    host = installFakeHost();
    repo = { branch: "main", log: [commit("bbb2222", [head()])] };
    host.handle("git_status", () => ({ repo_id: "r1", branch: repo.branch, files: [] }));
    host.handle("git_log", () => ({ repo_id: "r1", commits: repo.log }));
    host.handle("git_reset", () => ({ repo_id: "r1", ok: true }));
    host.handle("git_checkout", () => ({ repo_id: "r1", ok: true }));
    useRepoStore.getState().clearRepo();
    useRepoStore.setState({ repoId: "r1", repoPath: "/repos/one" });
    useUndoStore.setState({ undoStack: [], redoStack: [], inFlight: false });
  });
  afterEach(() => host.stop());

  const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => (c.args as { req: unknown }).req);

  it("undoes a commit with a mixed reset to the commit before it, and redoes it", async () => {
    useUndoStore.getState().push(entry());
    expect(await useUndoStore.getState().undo()).toEqual({ success: true });
    expect(sent("git_reset")).toEqual([{ repo_id: "r1", mode: "mixed", target: "aaa1111", confirm: true }]);
    expect(useUndoStore.getState().redoStack).toHaveLength(1);
    repo.log = [commit("aaa1111", [head()])];
    expect(await useUndoStore.getState().redo()).toEqual({ success: true });
    expect(sent("git_reset")[1]).toMatchObject({ target: "bbb2222" });
    expect(useUndoStore.getState().undoStack).toHaveLength(1);
  });

  it("names a step in the language shown now, and an entry stored translated by an older version as it was stored", async () => {
    useUndoStore.getState().push(entry({ description: "Commit: one" }));
    useUndoStore.getState().push(entry({ type: "merge", description: { key: "git.undo.merge", params: { branch: "topic" } } }));
    repo.log = [commit("ccc3333", [head()])];
    setLocaleForTests("tr");
    const told = t("utils.undo.repoChangedUndo", { description: t("git.undo.merge", { branch: "topic" }) });
    expect(told).toContain("Birleştirme: topic");
    expect(await useUndoStore.getState().undo()).toEqual({ success: false, error: told });
    expect(await useUndoStore.getState().undo()).toEqual({
      success: false,
      error: t("utils.undo.repoChangedUndo", { description: "Commit: one" }),
    });
  });

  it("after an outside commit the undo fails with the changed-repository message and drops the entry", async () => {
    useUndoStore.getState().push(entry({ sha: "old0000", headAfter: "aaa1111", description: "Commit: one" }));
    useUndoStore.getState().push(entry());
    repo.log = [commit("ccc3333", [head()])];
    const result = await useUndoStore.getState().undo();
    expect(result).toEqual({ success: false, error: t("utils.undo.repoChangedUndo", { description: "Commit: two" }) });
    expect(useUndoStore.getState().undoStack.map((e) => e.headAfter)).toEqual(["aaa1111"]);
    expect(sent("git_reset")).toEqual([]);
  });

  it("an entry of another folder fails with the other-repository message and stays", async () => {
    useUndoStore.getState().push(entry({ repoId: "r9", repoPath: "/repos/two" }));
    const result = await useUndoStore.getState().undo();
    expect(result).toEqual({ success: false, error: t("utils.undo.otherRepoUndo") });
    expect(useUndoStore.getState().undoStack).toHaveLength(1);
  });

  it("matches an entry by folder after a restart gave the repository a new id", async () => {
    useUndoStore.getState().push(entry({ repoId: "old-session", repoPath: "/repos/one/" }));
    expect(await useUndoStore.getState().undo()).toEqual({ success: true });
  });

  it("an entry without a folder still compares by id", async () => {
    useUndoStore.getState().push(entry({ repoId: "old-session", repoPath: undefined }));
    expect((await useUndoStore.getState().undo()).error).toBe(t("utils.undo.otherRepoUndo"));
    expect(useUndoStore.getState().undoStack).toHaveLength(1);
  });

  it("reads the head from the commit carrying the head ref, not a stash listed first", async () => {
    repo.log = [commit("5a5h000", [stash]), commit("bbb2222", [head()])];
    expect(await readCurrentHead("r1")).toBe("bbb2222");
    useUndoStore.getState().push(entry());
    expect(await useUndoStore.getState().undo()).toEqual({ success: true });
    repo.log = [commit("5a5h000", [stash])];
    expect(await readCurrentHead("r1")).toBe("");
  });

  it("undoing a checkout made from a detached HEAD checks the commit out detached", async () => {
    repo.branch = "feature";
    useUndoStore.getState().push(
      entry({ type: "checkout", sha: "aaa1111", headAfter: "bbb2222", branch: "feature", branchBefore: "(aaa1111)" }),
    );
    expect(await useUndoStore.getState().undo()).toEqual({ success: true });
    expect(sent("git_checkout")).toEqual([{ repo_id: "r1", ref: "aaa1111", detach: true, force: false }]);
  });

  it("refuses a second undo while one runs, and entries older than the repository fields", async () => {
    host.handle("git_reset", () => NO_REPLY);
    useUndoStore.getState().push(entry());
    const first = useUndoStore.getState().undo();
    await new Promise((r) => setTimeout(r, 10));
    expect(await useUndoStore.getState().undo()).toEqual({ success: false, error: t("utils.undo.undoInProgress") });
    useUndoStore.setState({ inFlight: false, undoStack: [{ ...entry({ headAfter: undefined }), timestamp: 1 }] });
    expect(await useUndoStore.getState().undo()).toEqual({ success: false, error: t("utils.undo.olderUndo") });
    expect(useUndoStore.getState().undoStack).toEqual([]);
    void first;
  });

  it("keeps the last 100 entries, a push empties the redo stack, loading can drop entries without a folder", () => {
    const store = useUndoStore.getState();
    for (let i = 0; i <= UNDO_LIMIT; i++) store.push(entry({ sha: `s${i}` }));
    expect(useUndoStore.getState().undoStack).toHaveLength(UNDO_LIMIT);
    expect(useUndoStore.getState().undoStack[0].sha).toBe("s1");
    useUndoStore.setState({ redoStack: [{ ...entry(), timestamp: 1 }] });
    store.push(entry());
    expect(useUndoStore.getState().redoStack).toEqual([]);

    const older = { ...entry({ repoPath: undefined }), timestamp: 1 };
    const newer = { ...entry(), timestamp: 2 };
    store.loadStacks([older, newer], [older], { dropWithoutPath: false });
    expect(useUndoStore.getState().undoStack).toHaveLength(2);
    store.loadStacks([older, newer], [older], { dropWithoutPath: true });
    expect(useUndoStore.getState().undoStack).toEqual([newer]);
    expect(useUndoStore.getState().redoStack).toEqual([]);
  });
});

describe("operation log", () => {
  beforeEach(() => useOperationLogStore.setState({ depth: 0, operationStack: [], current: null, log: [] }));

  it("logs the done message only when the last open operation ends, and keeps 50 entries", async () => {
    setLocaleForTests("en");
    const log = useOperationLogStore.getState();
    await withOperation("Outer", async () => {
      await withOperation("Inner", async () => {
        expect(useOperationLogStore.getState().current).toBe("Inner");
      });
      expect(useOperationLogStore.getState().current).toBe("Outer");
    });
    expect(useOperationLogStore.getState().log.map((e) => e.message)).toEqual([
      "Outer",
      "Inner",
      t("utils.operation.done", { label: "Outer" }),
    ]);
    await expect(withOperation("Fails", () => Promise.reject(new Error("x")))).rejects.toThrow("x");
    expect(useOperationLogStore.getState().depth).toBe(0);
    for (let i = 0; i < 60; i++) log.begin(`op${i}`);
    expect(useOperationLogStore.getState().log).toHaveLength(50);
  });
});
