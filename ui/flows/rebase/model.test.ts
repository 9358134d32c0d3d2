import { describe, expect, it } from "vitest";
import type { Commit, CommitRef } from "../../shell/commands";
import { checkRebaseRows, messageRowIndexes, rowsFromCommits, toTodoList, type RebaseAction, type RebaseRow } from "./model";

const commit = (sha: string, parents: string[], refs: CommitRef[] = [], body = ""): Commit => ({
  sha,
  short_sha: sha.slice(0, 7),
  message: `subject ${sha}`,
  body,
  author: { name: "A", email: "a@example.com" },
  committer: { name: "A", email: "a@example.com" },
  parents,
  timestamp: 0,
  refs,
});
const head: CommitRef = { name: "main", type: "head", remote: null };
const stash: CommitRef = { name: "stash@{0}", type: "stash", remote: null };

const row = (sha: string, action: RebaseAction, draft: string | null = null): RebaseRow => ({
  sha,
  subject: sha,
  original: `message ${sha}`,
  parentSha: `parent-of-${sha}`,
  action,
  draft,
});
const plan = (...actions: RebaseAction[]) => actions.map((a, i) => row(`c${actions.length - i}`, a));

describe("rowsFromCommits", () => {
  it.each([
    ["a linear history stops before the root", [commit("c3", ["c2"], [head]), commit("c2", ["c1"]), commit("c1", ["c0"]), commit("c0", [])], ["c3", "c2", "c1"], "c0"],
    [
      "a merge two commits below HEAD gives two rows onto the merge",
      [commit("c2", ["c1"], [head]), commit("side", ["base"]), commit("c1", ["m"]), commit("m", ["base", "side"]), commit("base", [])],
      ["c2", "c1"],
      "m",
    ],
    ["a stash on HEAD is no row", [commit("s", ["c2", "i"], [stash]), commit("c2", ["c1"], [head]), commit("c1", ["c0"]), commit("c0", [])], ["c2", "c1"], "c0"],
    ["HEAD a merge gives none", [commit("m", ["a", "b"], [head]), commit("a", ["r"]), commit("b", ["r"]), commit("r", [])], [], null],
    ["a lone root gives none", [commit("r", [], [head])], [], null],
    ["the rows end with the page", [commit("c2", ["c1"], [head]), commit("c1", ["c0"])], ["c2", "c1"], "c0"],
  ])("%s", (_, commits, shas, onto) => {
    const rows = rowsFromCommits(commits);
    expect(rows.map((r) => r.sha)).toEqual(shas);
    expect(rows.every((r) => r.action === "pick" && r.draft === null)).toBe(true);
    if (onto) expect(toTodoList(rows).onto).toBe(onto);
  });

  it("keeps subject and body apart, the full message in original", () => {
    const [r] = rowsFromCommits([commit("c1", ["c0"], [head], "details")]);
    expect([r.subject, r.original, r.parentSha]).toEqual(["subject c1", "subject c1\n\ndetails", "c0"]);
  });
});

describe("messageRowIndexes", () => {
  it.each([
    ["reword rows", plan("reword", "pick", "reword"), [0, 2]],
    ["the kept row below a squash group", plan("squash", "fixup", "pick", "pick"), [2]],
    ["squash above a drop and a pick: the pick", plan("squash", "drop", "pick"), [2]],
    ["a meld with nothing below shows none", plan("pick", "squash"), []],
    ["plain picks show none", plan("pick", "edit"), []],
  ])("%s", (_, rows, shown) => {
    expect([...messageRowIndexes(rows)]).toEqual(shown);
  });
});

describe("checkRebaseRows", () => {
  it.each([
    [plan("pick", "pick"), null],
    [plan(), "panels.rebase.keepOne"],
    [plan("drop", "drop"), "panels.rebase.keepOne"],
    [plan("pick", "squash"), "panels.rebase.oldestMeld"],
    [plan("pick", "fixup", "drop"), "panels.rebase.oldestMeld"],
    [plan("squash", "pick"), null],
  ])("%j → %s", (rows, problem) => {
    expect(checkRebaseRows(rows)).toBe(problem);
  });
});

describe("toTodoList", () => {
  it("runs oldest first onto the bottom row's parent, a dropped bottom row included", () => {
    expect(toTodoList(plan("pick", "reword", "drop"))).toEqual({
      onto: "parent-of-c1",
      todo: [
        { action: "drop", sha: "c1" },
        { action: "reword", sha: "c2" },
        { action: "pick", sha: "c3" },
      ],
    });
  });

  it.each([
    ["an edited box sends its untrimmed draft", "reword", " Better title\n", { new_message: " Better title\n" }],
    ["a draft equal to the original apart from blanks sends none", "reword", "  message c1 \n", {}],
    ["a row that no longer shows a box sends none", "pick", "Better title", {}],
  ])("%s", (_, action, draft, extra) => {
    const rows = [row("c1", action as RebaseAction, draft)];
    expect(toTodoList(rows).todo).toEqual([{ action, sha: "c1", ...extra }]);
  });
});
