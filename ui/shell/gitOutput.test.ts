import { describe, expect, it } from "vitest";
import { gitOutputLines } from "./gitOutput";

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
