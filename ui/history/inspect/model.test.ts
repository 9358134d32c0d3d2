import { afterEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import type { Commit, CommitRef } from "../../shell/commands";
import {
  blameRows,
  fileCounts,
  filterSearchResults,
  readBisectReport,
  reflogAction,
  reflogTime,
  refChips,
  splitPath,
  type BlameLine,
} from "./model";

afterEach(() => setLocaleForTests("en"));

const ref = (name: string, type: string, remote: string | null = null): CommitRef => ({ name, type, remote });

describe("refChips", () => {
  it("joins a branch with its remotes, puts HEAD first and tags last, and skips stash and remote HEAD", () => {
    const chips = refChips([
      ref("v1.0", "tag"),
      ref("origin/feature", "remote_branch", "origin"),
      ref("upstream/main", "remote_branch", "upstream"),
      ref("origin/HEAD", "remote_branch", "origin"),
      ref("refs/stash", "stash"),
      ref("feature", "branch"),
      ref("origin/main", "remote_branch", "origin"),
      ref("main", "head"),
      ref("fork/only", "remote_branch", null),
    ]);
    expect(chips.map((c) => [c.key, c.localName, c.remoteNames, c.head])).toEqual([
      ["branch:main", "main", ["upstream/main", "origin/main"], true],
      ["branch:feature", "feature", ["origin/feature"], false],
      ["branch:only", null, ["fork/only"], false],
      ["tag:v1.0", "v1.0", [], false],
    ]);
  });

  it("names a remote branch after its remote's name, or after its first segment when the remote is unknown", () => {
    expect(refChips([ref("my/remote/topic/x", "remote_branch", "my/remote")]).map((c) => c.name)).toEqual(["topic/x"]);
    expect(refChips([ref("origin/topic/x", "remote_branch", null)]).map((c) => c.name)).toEqual(["topic/x"]);
  });
});

describe("fileCounts and splitPath", () => {
  it("counts kinds in the fixed order and sums the line counts", () => {
    const f = (status: string, additions = 0, deletions = 0) => ({ path: "x", status, additions, deletions });
    const counts = fileCounts([f("A", 5), f("M", 1, 2), f("M"), f("T"), f("M", 0, 3)]);
    expect(counts.kinds).toEqual([
      { kind: "M", count: 3 },
      { kind: "A", count: 1 },
      { kind: "other", count: 1 },
    ]);
    expect([counts.additions, counts.deletions]).toEqual([6, 5]);
  });

  it.each([
    ["a/b/c.txt", "a/b/", "c.txt"],
    ["top.txt", "", "top.txt"],
    ["dir/", "dir/", ""],
  ])("%s", (path, folder, name) => expect(splitPath(path)).toEqual({ folder, name }));
});

describe("filterSearchResults", () => {
  const commit = (sha: string, message: string, body: string, name: string, email: string): Commit => ({
    sha,
    short_sha: sha.slice(0, 7),
    message,
    body,
    author: { name, email },
    committer: { name, email },
    parents: [],
    timestamp: 0,
    refs: [],
  });
  const list = [
    commit("abc1234000", "Fix parser", "", "Ada", "ada@example.com"),
    commit("def5678000", "Tidy", "The PARSER had a fault", "Bob", "bob@host.org"),
    commit("0abc999000", "Docs", "", "Cy", "cy@example.com"),
  ];
  it.each([
    ["message", "  parser ", ["abc1234000", "def5678000"]],
    ["author", "HOST.org", ["def5678000"]],
    ["author", "ada", ["abc1234000"]],
    ["sha", "abc", ["abc1234000"]],
    ["file", "whatever", ["abc1234000", "def5678000", "0abc999000"]],
  ] as const)("%s %j", (type, query, shas) => expect(filterSearchResults(list, query, type).map((c) => c.sha)).toEqual(shas));
});

describe("blameRows", () => {
  it("opens a group at every change of commit and numbers groups from 1", () => {
    const line = (n: number, sha: string): BlameLine => ({ line_number: n, content: "", sha, author: "A", date: 0 });
    const rows = blameRows([line(1, "a"), line(2, "b"), line(3, "a"), line(4, "a"), line(5, "b")]);
    expect(rows.map((r) => [r.group, r.first])).toEqual([
      [1, true],
      [2, true],
      [3, true],
      [3, false],
      [4, true],
    ]);
  });
});

describe("reflog", () => {
  const now = Date.UTC(2024, 5, 1, 12);
  it.each([
    [30, "just now"],
    [59 * 60, "59m ago"],
    [90 * 60, "1h ago"],
    [47 * 3600, "1d ago"],
    [6 * 86400, "6d ago"],
  ])("%i s ago", (age, text) => expect(reflogTime(now - age * 1000, now)).toBe(text));

  it("shows the date from 7 days on", () => {
    const at = now - 8 * 86400 * 1000;
    expect(reflogTime(at, now)).toBe(new Date(at).toLocaleDateString());
  });

  it("gives known actions their icon and anything else the bullet", () => {
    expect(["commit", "cherry-pick", "commit (amend)", "commit (initial)", "Commit"].map(reflogAction)).toEqual([
      "commit",
      "cherry-pick",
      null,
      null,
      null,
    ]);
  });
});

describe("readBisectReport", () => {
  const sha = "0123456789abcdef0123456789abcdef01234567";
  it.each([
    [`Bisecting: 3 revisions left to test after this (roughly 2 steps)\n[${sha}] Commit 4`, null, "0123456", false],
    [`${sha} is the first bad commit\ncommit ${sha}`, "fedcba9", "fedcba9", true],
    [`${sha} is the first 'new' commit`, null, null, true],
    ["[ABCDEF1] upper case is not a commit id", "1111111", "1111111", false],
    ["this is the firstbad commit", null, null, false],
  ])("%j", (report, before, current, found) => expect(readBisectReport(report, before)).toEqual({ current, found }));
});
