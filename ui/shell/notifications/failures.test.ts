import { beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { normalizeCommandError } from "../commands";
import { toast, useToastStore } from "../toast";
import { outputAsShown, resetFailuresForTests, useFailureStore } from "./failures";

const failed = (subcommand: string, stderr: string) =>
  normalizeCommandError(JSON.stringify({ code: "git_command_failed", message: `git ${subcommand} failed`, git_stderr: stderr, repo_id: "r1" }));

describe("failures kept for the notification centre", () => {
  beforeEach(() => {
    setLocaleForTests("en");
    resetFailuresForTests();
    useToastStore.setState({ toasts: [] });
  });

  it("keeps a commit hook's failure with git's whole output; the toast names the hook's last line", () => {
    const stderr = "Running linters...\nLinting 1/3\nLinting 2/3\nLinting 3/3\nsrc/app.ts:3: missing semicolon\n";
    const { message } = failed("commit", stderr);
    expect(message).toBe("git commit failed: src/app.ts:3: missing semicolon");
    toast.error(message);
    const [kept] = useFailureStore.getState().failures;
    expect(kept).toMatchObject({ message, output: stderr, read: false });
    expect(useToastStore.getState().toasts[0].failureId).toBe(kept.id);
  });

  it("finds the output of a failure the toast words its own way, by the line it quotes", () => {
    const stderr = "remote: error: policy: reference a ticket\nTo x\n ! [remote rejected] main -> main (pre-receive hook declined)\nerror: failed to push some refs to 'x'\n";
    failed("push", stderr);
    toast.error("The remote refused the push.\nGit: remote: error: policy: reference a ticket");
    expect(useFailureStore.getState().failures[0].output).toBe(stderr);
  });

  it("keeps a failure without git output too, with no output to show", () => {
    toast.error("Stage all failed");
    expect(useFailureStore.getState().failures.map((f) => [f.message, f.output])).toEqual([["Stage all failed", ""]]);
    expect(useToastStore.getState().toasts[0].failureId).toBeUndefined();
  });

  it("shows the output as a terminal left it", () => {
    expect(outputAsShown("Scanning 1/3\rScanning 3/3\nerror: \x1b[31mbad\x1b[0m\r\n")).toBe("Scanning 3/3\nerror: bad");
  });
});
