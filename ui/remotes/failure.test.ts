import { describe, expect, it } from "vitest";
import { setLocaleForTests, t } from "../i18n";
import { classifyRemoteFailure, gitDetailLine, remoteFailureText } from "./failure";

setLocaleForTests("en");

const err = (git_stderr: string | null, code = "git_command_failed", message = "git fetch failed") => ({ code, message, git_stderr });

describe("classifyRemoteFailure", () => {
  it.each([
    ["error: cannot lock ref 'refs/remotes/origin/Feature': 'refs/remotes/origin/feature' exists", "ref_conflict", "utils.remote.refConflict"],
    ["fatal: Need to specify how to reconcile divergent branches.", "divergent", "utils.remote.divergent"],
    ["error: Your local changes to the following files would be overwritten by merge:\n\tf.txt", "local_changes", "utils.remote.localChanges"],
    // Rules are tried in order: the local changes decide, not the rejection.
    [" ! [rejected] main -> main (fetch first)\nerror: please commit or stash them.", "local_changes", "utils.remote.localChanges"],
    ["There is no tracking information for the current branch.", "no_upstream", "utils.remote.noUpstream"],
    ["error: src refspec x cannot be resolved to branch", "other", "utils.remote.unresolvedBranch"],
    [" ! [rejected]        main -> main (non-fast-forward)\nerror: failed to push some refs", "rejected", "utils.remote.nonFastForward"],
    ["error: failed to push some refs to 'x'", "rejected", "utils.remote.pushFailed"],
    [" ! [remote rejected] main -> main (pre-receive hook declined)\nerror: failed to push some refs to 'x'", "rejected", "utils.remote.remoteRejected"],
    ["ssh: Could not resolve hostname nowhere: Name or service not known", "network", "utils.remote.hostUnreachable"],
    ["fatal: unable to access 'http://127.0.0.1:9/r.git/': Failed to connect to 127.0.0.1 port 9: Connection refused", "network", "utils.remote.connectionFailed"],
    ["fatal: '/nope' does not appear to be a git repository", "other", "utils.remote.notGitRepo"],
    ["Host key verification failed.", "auth_ssh", "utils.remote.hostKey"],
    ["git@host: Permission denied (publickey).", "auth_ssh", "utils.remote.authFailed"],
    ["fatal: could not read Username for 'https://h': terminal prompts disabled", "auth_https", "utils.remote.httpsNoPrompt"],
    ["remote: Repository not found.", "auth_https", "utils.remote.repoNotFound"],
    ["fatal: Authentication failed for 'https://h/r.git/'", "auth_https", "utils.remote.authFailed"],
  ])("%s → %s", (stderr, kind, key) => {
    const failure = classifyRemoteFailure(err(stderr));
    expect(failure.kind).toBe(kind);
    expect(failure.message).toBe(t(key));
  });

  it("falls back by code when there is no standard error, and by detail when there is", () => {
    const cases: [string, string, string][] = [
      ["auth_failed", "auth_https", t("utils.remote.authFailed")],
      ["non_fast_forward", "rejected", t("utils.remote.nonFastForward")],
      ["timeout", "network", t("utils.remote.timedOut")],
      ["io", "network", t("utils.remote.ioError")],
      ["git_command_failed", "other", t("utils.remote.failed")],
      ["invalid_argument", "other", "own message"],
    ];
    for (const [code, kind, message] of cases) expect(classifyRemoteFailure(err(null, code, "own message")), code).toMatchObject({ kind, message });
    expect(classifyRemoteFailure(err("fatal: something odd", "auth_failed"))).toMatchObject({
      kind: "other",
      message: t("utils.remote.failedDetail", { detail: "fatal: something odd" }),
    });
    expect(classifyRemoteFailure(err("fatal: slow", "timeout")).kind).toBe("network");
  });

  it("says the remote still has the replaced commit instead of git's advice to pull", () => {
    const stderr = " ! [rejected]        main -> main (non-fast-forward)\nerror: failed to push some refs to 'x'\nhint: Updates were rejected because the tip of your current branch is behind\n";
    const failure = classifyRemoteFailure(err(stderr, "remote_has_replaced", "the remote still has the commit this branch replaced; pulling would bring it back"));
    expect(failure).toMatchObject({ kind: "rejected", message: t("utils.remote.replacedOnRemote"), detail: "! [rejected]        main -> main (non-fast-forward)" });
    expect(remoteFailureText(failure)).not.toContain("Pull first");
  });

  it("lists at most eight refs it could not update, and names the remote and URL", () => {
    const lines = Array.from({ length: 12 }, (_, i) => `error: unable to update local ref: origin/B${i} -> origin/b${i}`).join("\n");
    const failure = classifyRemoteFailure(err(`${lines}\nerror: could not fetch upstream`));
    expect(failure.kind).toBe("ref_conflict");
    expect(failure.detail).toBeNull();
    expect(failure.message.split("\n")[1]).toBe(`Conflicting refs: ${Array.from({ length: 8 }, (_, i) => `origin/b${i}`).join(", ")}`);
    expect(failure.remote).toBe("upstream");
    expect(classifyRemoteFailure(err("fatal: unable to access 'https://h/r.git/': boom")).url).toBe("https://h/r.git/");
  });
});

describe("gitDetailLine and remoteFailureText", () => {
  it("picks the telling line and cuts a long one", () => {
    expect(gitDetailLine("hint: x\r\nfatal: bad\n")).toBe("fatal: bad");
    expect(gitDetailLine("first\nCONFLICT (content): f")).toBe("CONFLICT (content): f");
    expect(gitDetailLine("  \nplain\n")).toBe("plain");
    expect(gitDetailLine("")).toBeNull();
    // A progress counter that a carriage return ends is not part of the line after it.
    expect(gitDetailLine("Rebasing (1/1)\rerror: could not apply 24aff19... Ours top\n")).toBe("error: could not apply 24aff19... Ours top");
    expect(gitDetailLine("remote: Counting objects: 100% (3/3), done.\nfatal: couldn't find remote ref nope\n")).toBe("fatal: couldn't find remote ref nope");
    const long = gitDetailLine(`fatal: ${"x".repeat(214)}`)!;
    expect(long).toHaveLength(220);
    expect(long.endsWith("x...")).toBe(true);
  });

  it("adds git's line only when the sentence does not hold it", () => {
    expect(remoteFailureText({ message: "M", detail: null })).toBe("M");
    expect(remoteFailureText({ message: "Remote operation failed: fatal: x", detail: "fatal: x" })).toBe("Remote operation failed: fatal: x");
    expect(remoteFailureText({ message: "M", detail: "fatal: x" })).toBe("M\nGit: fatal: x");
  });
});
