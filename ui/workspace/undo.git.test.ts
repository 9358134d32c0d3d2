// Undo and redo of the operations that bring files in, run through the repository actions against the
// real backend and real git: the work tree goes back and forth with the branch.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { useRepoStore } from "../shell/stores/repo";
import { installCliHost, type CliHost } from "../shell/testing/cliHost";
import { createGitSandbox, type GitSandbox, type TestRepo } from "../shell/testing/gitSandbox";
import { resetCoordinatorForTests } from "./coordinator";
import { abortMerge, cherryPick, continueMerge, merge, rebase, revert } from "./actions";
import { useUndoStore } from "./undo";

const COMMANDS = [
  "git_status", "git_log", "git_diff", "git_conflicts", "git_worktree_list",
  "git_merge", "git_rebase", "git_cherry_pick", "git_revert", "git_reset", "git_merge_abort", "git_merge_continue",
];

let sandbox: GitSandbox;
let repo: TestRepo;
let host: CliHost;

const status = () => repo.git("status", "--porcelain=v1", "--untracked-files=all");
const head = () => repo.git("rev-parse", "HEAD").trim();
const undo = () => useUndoStore.getState().undo();
const redo = () => useUndoStore.getState().redo();

/** Commits `files` on a new branch `name` made at `start`, then goes back to main; answers the commit. */
function commitOnBranch(name: string, start: string, files: Record<string, string>, message = name): string {
  repo.git("switch", "-q", "-c", name, start);
  repo.write(files);
  repo.git("add", "-A");
  repo.git("commit", "-q", "-m", message);
  const tip = head();
  repo.git("switch", "-q", "main");
  return tip;
}

beforeAll(() => {
  sandbox = createGitSandbox();
});
afterAll(() => sandbox.remove());

beforeEach(() => {
  setLocaleForTests("en");
  resetCoordinatorForTests();
  // main and a side branch "topic" that adds four files of its own.
  repo = sandbox.repo({ "base.txt": "base\n" });
  commitOnBranch("topic", "HEAD", { "t1.txt": "1\n", "t2.txt": "2\n", "t3.txt": "3\n", "t4.txt": "4\n" }, "topic work");
  repo.write({ "main.txt": "main\n" });
  repo.git("add", "-A");
  repo.git("commit", "-q", "-m", "main work");
  host = installCliHost({ repo: repo.path, env: sandbox.env, commands: COMMANDS });
  useRepoStore.getState().clearRepo();
  useRepoStore.setState({ repoId: "r1", repoPath: repo.path, branch: "main" });
  useUndoStore.setState({ undoStack: [], redoStack: [], inFlight: false });
});
afterEach(() => host.stop());

describe("undo of an operation that brought files in", { timeout: 60_000 }, () => {
  const topic = () => repo.git("rev-parse", "topic").trim();
  it.each([
    ["a rebase", () => rebase("topic")],
    ["a merge", () => merge("topic")],
    ["a cherry-pick", () => cherryPick(topic())],
    ["a revert", () => revert(repo.git("rev-parse", "HEAD").trim())],
  ])("puts the files back with the branch after %s, and redo brings them again", async (_name, run) => {
    const before = head();
    expect((await run()).success).toBe(true);
    const after = head();
    expect(after).not.toBe(before);

    expect(await undo()).toEqual({ success: true });
    expect(head()).toBe(before);
    expect(status()).toBe("");
    expect(await redo()).toEqual({ success: true });
    expect(head()).toBe(after);
    expect(status()).toBe("");
  });

  it("keeps a change of the user's, and stops untouched where it would overwrite one", async () => {
    const before = head();
    expect((await merge("topic")).success).toBe(true);
    repo.write({ "t1.txt": "mine\n" });
    const refused = await undo();
    expect(refused.success).toBe(false);
    expect(head()).not.toBe(before);
    expect(status()).toBe(" M t1.txt\n");

    repo.git("checkout", "--", "t1.txt");
    repo.write({ "base.txt": "edited\n" });
    expect(await undo()).toEqual({ success: true });
    expect(head()).toBe(before);
    expect(status()).toBe(" M base.txt\n");
  });
});

describe("a step of the program's that records no entry", { timeout: 60_000 }, () => {
  const topic = () => repo.git("rev-parse", "topic").trim();
  const passed = (step: string) => `Undo is off: "${step}" came after "Cherry-pick: ${topic().slice(0, 7)}" and cannot be undone`;

  it("leaves the entries before it unoffered, however often undo is asked, until the repository is back", async () => {
    expect((await cherryPick(topic())).success).toBe(true);
    const picked = head();
    // What a pull that merged does to the branch.
    commitOnBranch("incoming", "HEAD~1", { "in.txt": "in\n" });
    repo.git("merge", "-q", "--no-edit", "incoming");
    await useUndoStore.getState().notePassed("r1", { key: "git.step.pull" });
    const merged = head();

    for (let i = 0; i < 2; i++) expect(await undo()).toEqual({ success: false, error: passed("Pull") });
    expect(head()).toBe(merged);
    expect(useUndoStore.getState().undoStack).toHaveLength(1);

    // Back where the entry left it (a reset outside), the next step of the program's offers it again.
    repo.git("reset", "-q", "--hard", picked);
    await useUndoStore.getState().notePassed("r1", { key: "git.step.pull" });
    expect(await undo()).toEqual({ success: true });
  });

  it("names the step that moved the repository last: a cherry-pick completed after a pull", async () => {
    expect((await cherryPick(topic())).success).toBe(true);
    commitOnBranch("incoming", "HEAD~1", { "in.txt": "in\n" });
    repo.git("merge", "-q", "--no-edit", "incoming");
    await useUndoStore.getState().notePassed("r1", { key: "git.step.pull" });
    expect(await undo()).toEqual({ success: false, error: passed("Pull") });

    // Stopped on conflicts the branch has not moved: the pull is still the step in the way.
    const clash = commitOnBranch("clash", "main~3", { "main.txt": "other\n" });
    expect(await cherryPick(clash)).toMatchObject({ success: true, value: { stopped: { operation: "cherry_pick" } } });
    expect(await undo()).toEqual({ success: false, error: passed("Pull") });

    repo.write({ "main.txt": "both\n" });
    repo.git("add", "main.txt");
    expect((await continueMerge()).success).toBe(true);
    expect(await undo()).toEqual({ success: false, error: passed("Complete cherry-pick") });
    expect(useUndoStore.getState().undoStack).toHaveLength(1);
  });

  it("a cherry-pick that stops on conflicts, then aborted, leaves the entry before it offered", async () => {
    expect((await cherryPick(topic())).success).toBe(true);
    const picked = head();
    const clash = commitOnBranch("clash", "HEAD~2", { "main.txt": "other\n" });

    const stopped = await cherryPick(clash);
    expect(stopped).toMatchObject({ success: true, value: { stopped: { operation: "cherry_pick", count: 1 } } });
    expect(useRepoStore.getState().conflictPaths).toEqual(["main.txt"]);
    expect(useUndoStore.getState().undoStack).toHaveLength(1);
    expect((await abortMerge()).success).toBe(true);
    expect(head()).toBe(picked);
    expect(await undo()).toEqual({ success: true });
  });
});
