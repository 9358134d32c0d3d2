import { afterEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { defaultStashMessage, filterStashes, resolveStashMessage, stashAsCommit, stashBranch, stashDisplayName, stashLabel, stripLeadingHash, type StashEntry } from "./model";

const entry = (index: number, message: string, branch: string | null = null): StashEntry => ({ index, message, sha: ` ${"a".repeat(40)} `, date: 5000, branch });

describe("stash names and labels", () => {
  it.each([
    ["git's own subject", entry(0, "WIP on main: 1a2b3c4 add f", "main"), "stash@{0}", "main", "add f"],
    ["a message given with the stash", entry(1, "On main: before the release", "main"), "stash@{1}", "main", "before the release"],
    ["the branch read from the subject", entry(2, "On feature/x: tidy up"), "stash@{2}", "feature/x", "tidy up"],
    ["an empty message", entry(3, "   "), "stash@{3}", null, "stash@{3}"],
    ["a message without a branch", entry(4, "1a2b3c4 only a hash first"), "stash@{4}", null, "only a hash first"],
    ["a prefix with nothing after it", entry(5, "WIP on main:", "main"), "stash@{5}", "main", "WIP on main:"],
  ])("%s", (_, e, ref, branch, label) => {
    expect(stashDisplayName(e)).toBe(e.message.trim() || ref);
    expect(stashBranch(e)).toBe(branch);
    expect(stashLabel(e)).toBe(label);
  });

  it.each([
    ["abc1234 subject", "subject"],
    ["ABCDEF1234 Subject", "Subject"],
    ["abc1234", "abc1234"],
    ["abc12 short", "abc12 short"],
    ["abc1234x not a hash", "abc1234x not a hash"],
    [`${"e".repeat(64)} a whole SHA-256 id`, "a whole SHA-256 id"],
  ])("stripLeadingHash(%j) = %j", (text, result) => {
    expect(stripLeadingHash(text)).toBe(result);
  });

  it("filters by name, branch and stash@{N}, ignoring case", () => {
    const list = [entry(0, "WIP on main: a", "main"), entry(3, "On topic: b", "topic"), entry(4, "")];
    expect(filterStashes(list, "  ").map((e) => e.index)).toEqual([0, 3, 4]);
    expect(filterStashes(list, "stash@{3}").map((e) => e.index)).toEqual([3]);
    expect(filterStashes(list, "TOPIC").map((e) => e.index)).toEqual([3]);
    expect(filterStashes(list, "stash@{4}").map((e) => e.index)).toEqual([4]);
  });

  it("makes a graph record named stash@{N}", () => {
    const c = stashAsCommit(entry(2, ""));
    expect(c).toMatchObject({ sha: "a".repeat(40), short_sha: "aaaaaaa", message: "stash@{2}", parents: [], timestamp: 5000 });
    expect(c.refs).toEqual([{ name: "stash@{2}", type: "stash", remote: null }]);
  });
});

describe("stash messages", () => {
  afterEach(() => setLocaleForTests("en"));
  const at = new Date(2026, 0, 2, 3, 4, 5);
  const when = at.toLocaleString(undefined, { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" });

  it.each([
    ["main", 1, `WIP on main: 1 staged file — ${when}`],
    [" main ", 2, `WIP on main: 2 staged files — ${when}`],
    ["", 1, `WIP on HEAD: 1 staged file — ${when}`],
  ])("defaultStashMessage(%j, %i)", (branch, count, text) => {
    expect(defaultStashMessage(branch, count, at)).toBe(text);
  });

  it("keeps the English words in Turkish and writes the date the Turkish way", () => {
    setLocaleForTests("tr");
    expect(defaultStashMessage("main", 1, at)).toBe(`WIP on main: 1 staged file — ${at.toLocaleString("tr-TR", { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" })}`);
  });

  it("takes the typed text, then the fallback, then the default at the given time", () => {
    const context = { branch: "main", count: 1 };
    expect(resolveStashMessage(" typed ", "fallback", context, at)).toBe("typed");
    expect(resolveStashMessage("  ", " fallback ", context, at)).toBe("fallback");
    expect(resolveStashMessage("", "  ", context, at)).toBe(`WIP on main: 1 staged file — ${when}`);
  });
});
