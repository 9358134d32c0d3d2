import { describe, expect, it } from "vitest";
import { gitOutputLines, tellingGitLine } from "./gitOutput";

describe("gitOutputLines", () => {
  it.each([
    // What git 2.39 prints for a rebase that stops: the counter is drawn over by the error.
    [
      "Rebasing (1/2)\rerror: could not apply dfe20af... topic change\nhint: Resolve all conflicts manually\n",
      ["error: could not apply dfe20af... topic change", "hint: Resolve all conflicts manually"],
    ],
    // The counter cleared with a terminal escape before the closing line.
    ["Rebasing (2/2)\r\r\x1b[KSuccessfully rebased and updated refs/heads/topic.\n", ["Successfully rebased and updated refs/heads/topic."]],
    // A clone's counters, the last of each ended by a line feed.
    [
      "Cloning into 'x'...\nremote: Enumerating objects: 3, done.\nremote: Counting objects:  50% (1/2)\rremote: Counting objects: 100% (2/2), done.\nReceiving objects: 100% (3/3), done.\nTotal 3 (delta 0), reused 0 (delta 0), pack-reused 0\nfatal: bad\n",
      ["Cloning into 'x'...", "fatal: bad"],
    ],
    // Windows line ends are line ends, not progress; indentation and blank lines stay.
    ["error: overwritten:\r\n\ta.txt\r\n\r\nAborting\r\n", ["error: overwritten:", "\ta.txt", "", "Aborting"]],
    ["no newline at the end", ["no newline at the end"]],
    ["", []],
  ])("%j", (text, lines) => {
    expect(gitOutputLines(text)).toEqual(lines);
  });
});

describe("tellingGitLine", () => {
  const hook = "Running linters...\nLinting 1/3\nLinting 2/3\nLinting 3/3\nsrc/app.ts:3: missing semicolon\n";
  const serverHook =
    "remote: Scanning 1/3\rremote: Scanning 3/3\nremote: error: policy: commit message must reference a ticket (ABC-123)\n" +
    "To /srv/r.git\n ! [remote rejected] main -> main (pre-receive hook declined)\nerror: failed to push some refs to '/srv/r.git'\n";
  it.each([
    ["a commit hook's reason, printed last", hook, "last", "src/app.ts:3: missing semicolon"],
    ["without the hook rule, the first line that is not a count", hook, "first", "Running linters..."],
    ["a server hook's error line, not its progress nor git's summary", serverHook, "first", "remote: error: policy: commit message must reference a ticket (ABC-123)"],
    [
      "a server hook's last line when it has no error: prefix",
      "remote: Checking 2 commits\nremote: policy: needs a ticket\nTo x\n ! [remote rejected] main -> main (pre-receive hook declined)\nerror: failed to push some refs to 'x'\n",
      "first",
      "remote: policy: needs a ticket",
    ],
    ["a pre-push hook's reason before git's summary", "checking branch\nno pushes to main on Fridays\nerror: failed to push some refs to 'x'\n", "last", "no pushes to main on Fridays"],
    ["git's own refusal before the hints", " ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to 'x'\nhint: Updates were rejected\n", "first", "! [rejected]        main -> main (fetch first)"],
    ["a plain message alone", "No local changes to save\n", "last", "No local changes to save"],
    // A commit subject that ends in a count is no progress: git's line names the commit it stopped on.
    [
      "a failure line whose commit subject ends in a count",
      "error: could not apply 1a2b3c4... Split the parser (1/2)\nhint: After resolving the conflicts, mark them with\n",
      "first",
      "error: could not apply 1a2b3c4... Split the parser (1/2)",
    ],
    ["a conflict line that ends in a count", "Auto-merging notes (2/3)\nCONFLICT (content): Merge conflict in notes (2/3)\n", "first", "CONFLICT (content): Merge conflict in notes (2/3)"],
    ["a remote's fatal line that ends in a count", "remote: Scanning 3/3\nremote: fatal: quota reached (9/9)\n", "first", "remote: fatal: quota reached (9/9)"],
  ])("%s", (_what, text, untold, line) => {
    expect(tellingGitLine(text, { untold: untold as "first" | "last" })?.text).toBe(line);
  });

  it("finds nothing in hints, counts and blank lines", () => {
    expect(tellingGitLine("hint: only\n  \nremote: Scanning 3/3\n")).toBeNull();
    expect(tellingGitLine("")).toBeNull();
  });
});
