import { afterEach, describe, expect, it } from "vitest";
import { setLocaleForTests, t, translateBackendMessage } from "../i18n";
import {
  firstGitErrorLine,
  gitLog,
  gitPull,
  gitRemoteBranchDelete,
  gitSubmoduleAdd,
  invokeCommand,
  normalizeCommandError,
  squashCommitDraft,
  translateCommandError,
} from "./commands";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

const rejection = (message: string, git_stderr: string | null = null, code = "git_command_failed") =>
  JSON.stringify({ code, message, git_stderr, repo_id: "r1" });

describe("normalizeCommandError", () => {
  afterEach(() => setLocaleForTests("en"));

  it("words failed git runs with the telling line of stderr", () => {
    const long = "fatal: " + "x".repeat(293);
    const cases: [unknown, string][] = [
      [rejection("git fetch failed", "hint: x\nfatal: couldn't find remote ref main\n"), "git fetch failed: fatal: couldn't find remote ref main"],
      [rejection("git fetch failed", ""), "git fetch failed"],
      [rejection("git fetch failed", null), "git fetch failed"],
      [rejection("git pull failed", "warning: a\nsomething else"), "git pull failed: warning: a"],
      [rejection("git cherry-pick failed", "\r\nHINT: y\r\nerror: could not apply\r\n"), "git cherry-pick failed: error: could not apply"],
      [rejection("git push failed", long + "y"), `git push failed: ${long}\u2026`],
      [rejection("git push failed", long), `git push failed: ${long}`],
      [rejection("git  failed", "fatal: z"), "git  failed"],
    ];
    for (const [input, message] of cases) expect(normalizeCommandError(input).message).toBe(message);
    expect(normalizeCommandError(rejection("git fetch failed", "fatal: a"))).toEqual({
      code: "git_command_failed",
      message: "git fetch failed: fatal: a",
      git_stderr: "fatal: a",
      repo_id: "r1",
    });
  });

  it("turns anything else into code unknown, never throwing", () => {
    expect(normalizeCommandError("Invalid URL: x")).toEqual({ code: "unknown", message: "Invalid URL: x" });
    expect(normalizeCommandError(new Error("boom"))).toEqual({ code: "unknown", message: "boom" });
    expect(normalizeCommandError('{"code":"io","message":5}')).toEqual({ code: "unknown", message: '{"code":"io","message":5}' });
    expect(normalizeCommandError(null)).toEqual({ code: "unknown", message: "null" });
  });

  it("uses the current language for the git wording", () => {
    setLocaleForTests("tr");
    expect(normalizeCommandError(rejection("git fetch failed", "fatal: x")).message).toBe(
      t("backend.gitFailed2", { a: "fetch", b: "fatal: x" }),
    );
  });
});

describe("translateCommandError", () => {
  afterEach(() => setLocaleForTests("en"));

  it("translates the message and keeps the record, except git X failed", () => {
    setLocaleForTests("tr");
    const timeout = translateCommandError(rejection("git timed out after 120s", null, "timeout")) as string;
    expect(Object.keys(JSON.parse(timeout))).toEqual(["code", "message", "git_stderr", "repo_id"]);
    expect(JSON.parse(timeout)).toMatchObject({ code: "timeout", message: t("backend.gitTimedOutAfterS", { a: "120" }) });
    const gitFailed = rejection("git push failed", "fatal: no");
    expect(translateCommandError(gitFailed)).toBe(gitFailed);
    expect(translateCommandError("Invalid URL: x")).toBe(t("backend.invalidUrl", { a: "x" }));
    const odd = { not: "text" };
    expect(translateCommandError(odd)).toBe(odd);
  });

  it("cuts nothing from short lines and finds none in blank stderr", () => {
    expect(firstGitErrorLine("  \n hint: only\n")).toBeNull();
    expect(firstGitErrorLine("first\nFatal: second")).toBe("Fatal: second");
    expect(firstGitErrorLine("Rebasing (1/1)\rerror: could not apply 24aff19... Ours top\n")).toBe("error: could not apply 24aff19... Ours top");
    // The files a refused switch names below its error line belong to it.
    expect(
      firstGitErrorLine(
        "error: Your local changes to the following files would be overwritten by checkout:\n\ta.txt\n\tdir/b c.txt\nPlease commit your changes or stash them before you switch branches.\nAborting\n",
      ),
    ).toBe("error: Your local changes to the following files would be overwritten by checkout: a.txt, dir/b c.txt");
  });
});

describe("invokeCommand and the wrappers", () => {
  let host: FakeHost;
  afterEach(() => {
    host.stop();
    setLocaleForTests("en");
  });

  it("rejects with the translated text of a command error", async () => {
    host = installFakeHost();
    host.handle("git_status", () => {
      throw rejection("unknown repo_id: nope", null, "repo_not_found");
    });
    setLocaleForTests("tr");
    const error = await invokeCommand("git_status", { req: { repo_id: "nope" } }).catch((e) => e);
    expect(normalizeCommandError(error)).toMatchObject({
      code: "repo_not_found",
      message: t("backend.unknownRepoId", { a: "nope" }),
    });
  });

  it("tries a step that is safe to repeat once more when another git was at work, and nothing else", async () => {
    host = installFakeHost();
    const busy = rejection("A git that is still running in this repository holds /r/.git/index.lock: wait for it to finish, then try again.", null, "lock_held");
    const stale = rejection("A lock file left by a git that is no longer running blocks this step: delete /r/.git/index.lock, then try again.", null, "lock_stale");
    const cases: { cmd: string; answers: string[]; calls: number; ok: boolean }[] = [
      { cmd: "git_stage", answers: [busy], calls: 2, ok: true },
      { cmd: "git_unstage", answers: [busy, busy], calls: 2, ok: false },
      { cmd: "git_stage", answers: [stale], calls: 1, ok: false },
      { cmd: "git_commit", answers: [busy], calls: 1, ok: false },
    ];
    for (const c of cases) {
      host.calls.length = 0;
      let n = 0;
      host.handle(c.cmd, () => {
        if (n < c.answers.length) throw c.answers[n++];
        return { repo_id: "r", ok: true };
      });
      setLocaleForTests("tr");
      const outcome = await invokeCommand(c.cmd, { req: { repo_id: "r" } }).then(
        () => "ok",
        (e) => normalizeCommandError(e).message,
      );
      expect(host.calls.length, c.cmd).toBe(c.calls);
      const told = c.ok ? "ok" : translateBackendMessage(JSON.parse(c.answers[c.calls - 1]).message as string);
      expect(outcome, c.cmd).toBe(told);
    }
  });

  it("sends one req record with the wrapper defaults and without absent fields", async () => {
    host = installFakeHost();
    for (const cmd of ["git_log", "git_pull", "git_remote_branch_delete", "git_submodule_add"]) host.handle(cmd, () => ({}));
    await gitLog("r", { maxCount: 10, allRefs: null });
    await gitPull("r", { mode: null });
    await gitRemoteBranchDelete("r", "origin", "topic");
    await gitSubmoduleAdd("r", "https://h/x.git", "lib/x", { branch: "" });
    expect(host.calls.map((c) => c.args)).toEqual([
      { req: { repo_id: "r", max_count: 10, all_refs: true, hidden_refs: [], solo_refs: [] } },
      { req: { repo_id: "r", mode: "config" } },
      { req: { repo_id: "r", remote: "origin", branch: "topic", confirm: true } },
      { req: { repo_id: "r", url: "https://h/x.git", path: "lib/x", branch: null } },
    ]);
  });

  it("builds a log page from the pieces sent ahead and the reply, or from the reply alone once they are taken back", async () => {
    host = installFakeHost();
    const c = (sha: string) => ({ sha, message: `m ${sha}`, refs: [] });
    const text = (...shas: string[]) => shas.map((sha) => JSON.stringify(c(sha))).join(",");
    const cases: { pieces: string[]; reply: string[]; page: string[]; first: string[] | null }[] = [
      { pieces: [text("a", "b"), text("c")], reply: ["d"], page: ["a", "b", "c", "d"], first: ["a", "b"] },
      { pieces: [text("a"), ""], reply: ["s", "a", "b"], page: ["s", "a", "b"], first: ["a"] },
      { pieces: [], reply: ["a"], page: ["a"], first: null },
    ];
    for (const { pieces, reply, page, first } of cases) {
      host.handle("git_log", (_args, call) => {
        for (const piece of pieces) call.part(piece);
        return { repo_id: "r", commits: reply.map(c) };
      });
      const seen: string[][] = [];
      const answer = await gitLog("r", { maxCount: 50_000, onFirstCommits: (commits) => seen.push(commits.map((x) => x.sha)) });
      expect(answer.commits.map((x) => x.sha)).toEqual(page);
      expect(seen).toEqual(first ? [first] : []);
    }
    // A caller that takes no pieces gets none: the host answers it whole.
    host.handle("git_log", (_args, call) => {
      call.part(text("a"));
      return { repo_id: "r", commits: [c("a"), c("b")] };
    });
    expect((await gitLog("r")).commits.map((x) => x.sha)).toEqual(["a", "b"]);
  });

  it("gives the commits of a page that name the same person one record, across its pieces and reply", async () => {
    host = installFakeHost();
    const ada = { name: "Ada", email: "ada@example.com" };
    const c = (sha: string, author = ada, committer = ada) => ({ sha, message: sha, author, committer, refs: [] });
    const page = [c("a"), c("b", ada, { name: "Bob", email: "bob@example.com" }), c("c", { name: "Ada", email: "ada@other.org" }), c("d")];
    for (const pieces of [[page.slice(0, 1), page.slice(1, 3)], []]) {
      host.handle("git_log", (_args, call) => {
        for (const piece of pieces) call.part(piece.map((x) => JSON.stringify(x)).join(","));
        return { repo_id: "r", commits: page.slice(pieces.flat().length) };
      });
      const { commits } = await gitLog("r", { onFirstCommits: () => undefined });
      expect(commits).toEqual(page);
      const people = new Set(commits.flatMap((x) => [x.author, x.committer]));
      expect(people.size).toBe(3);
      expect(commits[3].author).toBe(commits[0].committer);
    }
  });
});

describe("squashCommitDraft", () => {
  it("drops comment lines and names the branch", () => {
    expect(squashCommitDraft("feature", "# Squashed\nfirst\n#  note\nsecond\n\n")).toEqual({
      summary: "Squash merge feature",
      description: "first\nsecond",
    });
  });
});
