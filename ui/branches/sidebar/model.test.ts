import { describe, expect, it } from "vitest";
import { comboOptions } from "./BranchCombobox";
import { cleanupBase } from "./Dialogs";
import {
  buildTree,
  treeRows,
  canRename,
  cleanupPlan,
  cleanupRows,
  createStartPoint,
  DEFAULT_CLEANUP_FILTER,
  dropIndex,
  favoriteStatus,
  graphKey,
  branchNameProblem,
  isValidBranchName,
  layoutFor,
  localRows,
  moveFavorite,
  moveSection,
  normalizeOrder,
  overlapFiles,
  parseDays,
  parseStoredLayouts,
  remoteRows,
  restoreSource,
  shortRemoteName,
  syncState,
  toggleFavorite,
  type BranchItem,
  type CleanupCandidate,
  type TreeNode,
} from "./model";

const local = (name: string, more: Partial<BranchItem> = {}): BranchItem => ({
  name,
  full_name: name,
  is_current: false,
  is_remote: false,
  remote_name: null,
  upstream: null,
  sha: `sha-${name}`,
  ahead: 0,
  behind: 0,
  ...more,
});
// As the backend lists them: `name` without the remote, `full_name` "remote/name".
const remote = (full: string, more: Partial<BranchItem> = {}): BranchItem => {
  const slash = full.indexOf("/");
  return local(slash < 0 ? full : full.slice(slash + 1), {
    full_name: full,
    is_remote: true,
    remote_name: slash < 0 ? full : full.slice(0, slash),
    sha: `sha-${full}`,
    ...more,
  });
};

describe("branch names", () => {
  it.each([
    ["feature/my-branch", true],
    ["v1.2_fix", true],
    ["a", true],
    ["", false],
    ["a b", false],
    ["a~1", false],
    ["me@home", false],
    ["ünïcode", false],
    ["tab\tname", false],
  ])("%j valid: %s", (name, valid) => {
    expect(isValidBranchName(name)).toBe(valid);
  });

  it.each([
    ["özellik/ğüş", "branches.name.characters"],
    ["-dash", "branches.name.dash"],
    ["HEAD", "branches.name.head"],
    ["a..b", "branches.name.dots"],
    ["trailing.", "branches.name.trailingDot"],
    ["/a", "branches.name.slash"],
    ["a/", "branches.name.slash"],
    ["a//b", "branches.name.slash"],
    [".hidden", "branches.name.part"],
    ["topic/.x", "branches.name.part"],
    ["x.lock", "branches.name.part"],
    ["main", "branches.name.exists"],
    ["mainline", null],
    ["v1.2", null],
  ])("%j is refused for %s", (name, problem) => {
    expect(branchNameProblem(name, ["main", "dev"])).toBe(problem);
  });

  it("refuses a rename to the same name or to an invalid one", () => {
    expect(canRename("main", "main")).toBe(false);
    expect(canRename("main", "trunk")).toBe(true);
    expect(canRename("main", "a b")).toBe(false);
  });

  it.each([
    ["abc1234", "main", "abc1234"],
    [null, "main", "main"],
    [null, "(abc1234)", null],
    [null, "( 0aF9 )", null],
    // Round brackets around something that is not a commit id are a branch name as far as we know.
    [null, "(not-hex)", "(not-hex)"],
    [null, "", null],
  ])("create dialog from sha %j on %j starts at %j", (sha, branch, start) => {
    expect(createStartPoint(sha, branch)).toBe(start);
  });

  it.each([
    ["feature", "main", "feature"],
    [null, "develop", "develop"],
    [null, "", "main"],
    [null, "(abc1234)", "main"],
  ])("clean-up opened with %j on %j merges into %j", (ctx, branch, base) => {
    expect(cleanupBase(ctx, branch)).toBe(base);
  });
});

describe("branch lists", () => {
  const all = [
    local("zeta"),
    local("main", { is_current: true }),
    local("Alpha", { upstream: "origin/Alpha" }),
    remote("origin/main"),
    remote("origin"),
    remote("upstream/feature/x"),
    remote("origin/feature/y"),
  ];

  it("puts the current branch first and filters on name, full name and upstream", () => {
    expect(localRows(all, "").map((b) => b.name)).toEqual(["main", "Alpha", "zeta"]);
    expect(localRows(all, "  ORIGIN/al ").map((b) => b.name)).toEqual(["Alpha"]);
    expect(localRows(all, "nothing")).toEqual([]);
  });

  it("groups remote rows by remote and leaves out the remote's default-branch pointer", () => {
    expect(remoteRows(all, "").map((b) => b.full_name)).toEqual(["origin/feature/y", "origin/main", "upstream/feature/x"]);
    expect(remoteRows(all, "feature").map((b) => b.full_name)).toEqual(["origin/feature/y", "upstream/feature/x"]);
  });

  it("builds a tree whose folders list their own branches before sub-folders", () => {
    const names = ["feature/b", "feature/a/deep", "main", "feature//x", " feature / y "];
    const show = (nodes: TreeNode<string>[]): unknown[] =>
      nodes.map((n) => (n.kind === "leaf" ? n.label : { [`${n.name} (${n.count})`]: show(n.children) }));
    expect(show(buildTree(names, (n) => n))).toEqual(["main", { "feature (4)": ["b", "x", "y", { "a (1)": ["deep"] }] }]);
  });

  it.each([
    ["every folder open", [], ["main", "feature/ (4)", "  b", "  x", "  y", "  a/ (1)", "    deep"]],
    ["a closed sub-folder hides its branch", ["feature/a"], ["main", "feature/ (4)", "  b", "  x", "  y", "  a/ (1)"]],
    ["a closed folder hides everything below it", ["feature"], ["main", "feature/ (4)"]],
  ])("lays the tree out as rows, top to bottom: %s", (_, closed, expected) => {
    const names = ["feature/b", "feature/a/deep", "main", "feature//x", " feature / y "];
    const rows = treeRows(buildTree(names, (n) => n), new Set(closed));
    expect(rows.map((r) => "  ".repeat(r.depth) + (r.kind === "leaf" ? r.label : `${r.name}/ (${r.count})`))).toEqual(expected);
  });

  it("keys graph filters by the full ref", () => {
    expect(graphKey(local("a/b"))).toBe("refs/heads/a/b");
    expect(graphKey(remote("origin/a/b"))).toBe("refs/remotes/origin/a/b");
  });
});

describe("sync badge", () => {
  it.each<[string, BranchItem, BranchItem[], ReturnType<typeof syncState>]>([
    ["counts win over everything", local("a", { ahead: 2, behind: 1, upstream: "origin/a" }), [], { kind: "counts", ahead: 2, behind: 1 }],
    ["nothing with an upstream", local("a", { upstream: "origin/a" }), [remote("origin/x")], null],
    ["nothing without any remote branch", local("a"), [local("b")], null],
    ["unpublished", local("a"), [remote("origin/x")], { kind: "unpublished" }],
    ["same commit", local("a", { sha: "s1" }), [remote("origin/a", { sha: "s1" })], null],
    ["differs", local("a", { sha: "s1" }), [remote("origin/a", { sha: "s2" })], { kind: "differs" }],
    ["found by the full name after the remote", local("x/a", { sha: "s1" }), [remote("origin/x/a", { sha: "s2", name: "a" })], { kind: "differs" }],
  ])("%s", (_, branch, list, expected) => {
    expect(syncState(branch, [branch, ...list])).toEqual(expected);
  });
});

describe("favourites", () => {
  const all = [local("main"), remote("origin/gone"), remote("origin/team/x"), remote("fork/only")];

  it.each([
    ["main", "present"],
    ["gone", "missing_restorable"],
    ["team/x", "missing_restorable"],
    ["only", "missing_restorable"],
    ["nowhere", "missing"],
    ["  ", "missing"],
  ])("%j is %s", (name, status) => {
    expect(favoriteStatus(name, all)).toBe(status);
  });

  it("restores from the remote-tracking branch of that short name", () => {
    expect(restoreSource("team/x", all)?.full_name).toBe("origin/team/x");
    expect(shortRemoteName(remote("origin/team/x"), all)).toBe("team/x");
  });

  it("adds trimmed names, removes them again and drops an emptied repository", () => {
    let map = toggleFavorite({}, "/r", "  dev ");
    map = toggleFavorite(map, "/r", "main");
    expect(map).toEqual({ "/r": ["dev", "main"] });
    map = toggleFavorite(toggleFavorite(map, "/r", "dev"), "/r", "main");
    expect(map).toEqual({});
    expect(toggleFavorite({}, "", "x")).toEqual({});
    expect(toggleFavorite({}, "/r", "   ")).toEqual({});
  });

  it("moves a favourite to the place of the one dropped on; out of range does nothing", () => {
    const map = { "/r": ["a", "b", "c"] };
    expect(moveFavorite(map, "/r", 0, 2)["/r"]).toEqual(["b", "c", "a"]);
    expect(moveFavorite(map, "/r", 2, 0)["/r"]).toEqual(["c", "a", "b"]);
    expect(moveFavorite(map, "/r", 1, 1)).toBe(map);
    expect(moveFavorite(map, "/r", 1, 3)).toBe(map);
  });
});

describe("section layout", () => {
  it.each([
    [["local", "favoriteBranches", "remote"], ["local", "favoriteBranches", "remote"]],
    [["remote", "bogus", "remote", 3], ["favoriteBranches", "remote"]],
    ["not a list", ["favoriteBranches", "local", "remote"]],
  ])("stored order %j is cleaned", (stored, head) => {
    const order = normalizeOrder(stored);
    expect(order.slice(0, head.length)).toEqual(head);
    expect(new Set(order).size).toBe(9);
  });

  it("reads stored open states and falls back to the defaults for unreadable storage", () => {
    const stored = parseStoredLayouts(JSON.stringify({ "/r": { order: ["tags"], open: { local: false, tags: "yes" } } }));
    const layout = layoutFor(stored, "/r");
    expect(layout.order.slice(0, 3)).toEqual(["favoriteBranches", "tags", "local"]);
    expect(layout.open.local).toBe(false);
    expect(layout.open.tags).toBe(true);
    expect(layoutFor(parseStoredLayouts("{broken"), "/r").order[0]).toBe("favoriteBranches");
    expect(layoutFor(parseStoredLayouts("[1]"), "/r").open.stashes).toBe(false);
  });

  it("drops a dragged section before the first section whose middle is below the pointer", () => {
    expect(dropIndex([10, 30, 50], 5)).toBe(0);
    expect(dropIndex([10, 30, 50], 35)).toBe(2);
    expect(dropIndex([10, 30, 50], 90)).toBe(3);
    const order = normalizeOrder([]);
    expect(moveSection(order, "remote", 0).slice(0, 3)).toEqual(["remote", "favoriteBranches", "local"]);
    expect(moveSection(order, "favoriteBranches", 3).slice(0, 3)).toEqual(["local", "remote", "favoriteBranches"]);
    expect(moveSection(order, "issues", order.length)).toEqual(order);
  });
});

describe("merge warning", () => {
  it.each([
    [["a"], "a"],
    [["a", "b", "c"], "a, b, c"],
    [["a", "b", "c", "d"], "a, b, c…"],
  ])("names %j as %j", (paths, text) => {
    expect(overlapFiles(paths)).toBe(text);
  });
});

describe("clean-up", () => {
  const now = 1_000 * 86_400;
  const c = (name: string, merged: boolean, daysOld: number, upstream: string | null = null): CleanupCandidate => ({
    name,
    merged,
    upstream,
    last_commit_unix: now - daysOld * 86_400,
  });
  const candidates = [c("old-merged", true, 40, "origin/old-merged"), c("new-merged", true, 2), c("wip", false, 50)];
  const names = (rows: { candidate: CleanupCandidate; pinned: boolean }[]) => rows.map((r) => (r.pinned ? `${r.candidate.name}*` : r.candidate.name));

  it.each<[string, Partial<typeof DEFAULT_CLEANUP_FILTER>, string[]]>([
    ["defaults list merged ones", {}, ["old-merged", "new-merged"]],
    ["older than 30 days", { olderThanDays: 30 }, ["old-merged"]],
    ["exactly as old as the limit passes", { olderThanDays: 2 }, ["old-merged", "new-merged"]],
    ["not merged", { merge: "unmerged" }, ["wip"]],
    ["any with an upstream", { merge: "any", upstream: "has" }, ["old-merged"]],
    ["any without an upstream", { merge: "any", upstream: "none" }, ["new-merged", "wip"]],
  ])("%s", (_, filter, expected) => {
    expect(names(cleanupRows(candidates, { ...DEFAULT_CLEANUP_FILTER, ...filter }, new Set(), now))).toEqual(expected);
  });

  it("keeps a selected branch that the filters hide, pinned, and deletes it with force when unmerged", () => {
    const selected = new Set(["wip", "new-merged"]);
    const rows = cleanupRows(candidates, DEFAULT_CLEANUP_FILTER, selected, now);
    expect(names(rows)).toEqual(["old-merged", "new-merged", "wip*"]);
    expect(cleanupPlan(rows, selected)).toEqual([
      { name: "new-merged", force: false },
      { name: "wip", force: true },
    ]);
  });

  it("deletes the upstream too where asked, taking remote and branch as git names them", () => {
    const withUpstreams = [
      { name: "a", last_commit_unix: 0, merged: true, upstream: "team/origin/a", upstream_remote: "team/origin", upstream_branch: "a" },
      { name: "b", last_commit_unix: 0, merged: true, upstream: "origin/b", upstream_remote: "origin", upstream_branch: "b" },
      { name: "c", last_commit_unix: 0, merged: true, upstream: "c-local", upstream_remote: null, upstream_branch: null },
    ];
    const selected = new Set(["a", "b", "c"]);
    const rows = cleanupRows(withUpstreams, { ...DEFAULT_CLEANUP_FILTER, merge: "any" }, selected, now);
    expect(cleanupPlan(rows, selected, new Set(["a", "c"]))).toEqual([
      { name: "a", force: false, remote: { remote: "team/origin", branch: "a" } },
      { name: "b", force: false },
      { name: "c", force: false },
    ]);
  });

  it.each([
    ["12", 12],
    ["-3", 0],
    ["abc", 0],
    ["", 0],
    ["2.7", 2],
  ])("days %j count as %d", (text, days) => {
    expect(parseDays(text)).toBe(days);
  });
});

describe("combobox options", () => {
  const list = [
    { name: "main", remote: null },
    { name: "feature", remote: null },
    { name: "main", remote: "origin" },
    { name: "release", remote: "origin" },
    { name: "fork-only", remote: "fork" },
  ];

  it("offers local branches, and with origin scope origin's branches that are not local, once", () => {
    expect(comboOptions(list, "")).toEqual(["main", "feature"]);
    expect(comboOptions(list, "", true)).toEqual(["main", "feature", "release"]);
    expect(comboOptions(list, " MA ", true)).toEqual(["main"]);
    expect(comboOptions(list, "zzz", true)).toEqual([]);
  });
});
