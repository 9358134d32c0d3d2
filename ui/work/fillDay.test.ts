import { afterEach, describe, expect, it } from "vitest";
import { branchPieces, draftDay, issueKeyOfBranch, loadDayActivity, type RepoActivity } from "./fillDay";
import { registerWorkNeighbours, workNeighbours } from "./neighbours";

// A Wednesday; every time below is local.
const DAY = new Date(2026, 11, 9);
const at = (h: number, m = 0, s = 0) => new Date(2026, 11, 9, h, m, s).getTime();
const HOURS = { start: 540, end: 1_080 };
const checkout = (date: number, from: string, to: string) => ({ action: "checkout", message: `moving from ${from} to ${to}`, date });
const commit = (date: number, message = "work") => ({ action: "commit", message, date });
const repo = (name: string, ...entries: RepoActivity["entries"]): RepoActivity => ({ repo: name, entries });
const clock = (ms: number) => new Date(ms).toTimeString().slice(0, 5);
const spans = (a: RepoActivity, hours = HOURS) =>
  branchPieces(a, DAY, hours).pieces.map((p) => `${clock(p.from)}-${clock(p.to)} ${p.branch}`);
const workDay = { workHours: HOURS, requiredSeconds: 28_800, workingDay: true, existing: [] };

describe("issue key of a branch", () => {
  it.each([
    ["feature/abc-12-login", "ABC-12"],
    ["ABC-12", "ABC-12"],
    ["fix/A-1", null],
    ["main", null],
    ["x/PROJ2-7-y", "PROJ2-7"],
    ["x/ABC-7_y", null],
  ])("%s → %s", (branch, key) => expect(issueKeyOfBranch(branch)).toBe(key));
});

describe("pieces of one repository", () => {
  it.each([
    ["a first commit leads by an hour", repo("r", checkout(at(8) - 86_400_000, "main", "ABC-1"), commit(at(10, 30))), ["09:30-11:00 ABC-1"]],
    ["a first checkout starts at its time", repo("r", checkout(at(10, 30), "main", "ABC-1"), commit(at(12))), ["10:30-12:30 ABC-1"]],
    ["a late last entry ends at the work-hours end", repo("r", checkout(at(17), "main", "ABC-1"), commit(at(17, 50))), ["17:00-18:00 ABC-1"]],
    [
      "a branch switch cuts the day; before the first switch its old branch counts",
      repo("r", commit(at(10)), checkout(at(11), "ABC-1", "ABC-2"), commit(at(11, 30))),
      ["09:00-11:00 ABC-1", "11:00-12:00 ABC-2"],
    ],
    ["no entry of the day, no pieces", repo("r", checkout(at(10) - 86_400_000, "main", "ABC-1")), []],
    ["without any known branch, no pieces", repo("r", commit(at(10))), []],
  ])("%s", (_, activity, expected) => expect(spans(activity)).toEqual(expected));

  it("files the day's commits under the branch they were made on", () => {
    const { commits } = branchPieces(
      repo("r", commit(at(9) - 86_400_000, "yesterday"), checkout(at(9), "main", "ABC-1"), commit(at(10), "Add login")),
      DAY,
      HOURS,
    );
    expect(Object.fromEntries(commits)).toEqual({ "ABC-1": ["Add login"] });
  });
});

describe("drafts of a day", () => {
  const twoThenOne = repo(
    "app",
    checkout(at(9), "main", "ABC-1"),
    commit(at(10), "Add login"),
    checkout(at(11), "ABC-1", "ABC-2"),
    commit(at(11, 30), "Fix typo"),
  );
  const summary = (r: ReturnType<typeof draftDay>) => r.drafts.map((d) => [d.issueKey ?? d.branch, d.seconds]);

  it("fits the drafts into what is still missing", () => {
    const other = { issueKey: "XYZ-9", seconds: 7 * 3_600 };
    expect(summary(draftDay([twoThenOne], DAY, { ...workDay, existing: [other] }))).toEqual([
      ["ABC-1", 2_400],
      ["ABC-2", 1_200],
    ]);
    const own = { issueKey: "ABC-1", seconds: 3_600 };
    expect(summary(draftDay([twoThenOne], DAY, { ...workDay, existing: [own] }))).toEqual([
      ["ABC-1", 3_600],
      ["ABC-2", 3_600],
    ]);
  });

  it("carries start, repositories, branch and commit subjects", () => {
    const [first] = draftDay([twoThenOne], DAY, workDay).drafts;
    expect(first).toEqual({ issueKey: "ABC-1", branch: "ABC-1", repos: ["app"], start: 540, seconds: 7_200, commits: ["Add login"] });
  });

  it("shares overlapping time and joins branches of one issue", () => {
    const a = repo("a", checkout(at(10), "main", "ABC-1"), commit(at(10, 30)));
    const b = repo("b", checkout(at(10), "main", "ABC-2"), commit(at(10, 30)));
    expect(summary(draftDay([a, b], DAY, workDay))).toEqual([
      ["ABC-1", 1_800],
      ["ABC-2", 1_800],
    ]);
    const c = repo("c", checkout(at(10), "main", "feature/abc-12-login"), commit(at(10, 30)));
    const d = repo("d", checkout(at(13), "main", "ABC-12"), commit(at(13, 30)));
    const [one, ...rest] = draftDay([c, d], DAY, workDay).drafts;
    expect(rest).toEqual([]);
    expect([one.issueKey, one.branch, one.repos, one.seconds]).toEqual(["ABC-12", "feature/abc-12-login", ["c", "d"], 7_200]);
  });

  it("keys a branch without issue by its name", () => {
    const [d] = draftDay([repo("r", checkout(at(10), "x", "main"), commit(at(10, 30)))], DAY, workDay).drafts;
    expect([d.issueKey, d.branch, d.seconds]).toEqual([null, "main", 3_600]);
  });

  it("rounds to five minutes and drops drafts under ten", () => {
    const r = repo(
      "r",
      checkout(at(9), "x", "ABC-1"),
      checkout(at(9, 12, 29), "ABC-1", "ABC-2"),
      checkout(at(9, 25), "ABC-2", "main"),
      commit(at(9, 25)),
    );
    expect(summary(draftDay([r], DAY, workDay))).toEqual([
      ["ABC-1", 600],
      ["ABC-2", 900],
      ["main", 1_800],
    ]);
    const scaled = repo("r", checkout(at(9), "x", "ABC-1"), checkout(at(11, 45), "ABC-1", "ABC-3"), commit(at(12)));
    // 2 h 45 m and 21 m, scaled by a third: 55 m stays, 7 m is dropped.
    const existing = [{ issueKey: "OTHER-1", seconds: 28_800 - 3_720 }];
    expect(summary(draftDay([scaled], DAY, { ...workDay, workHours: { start: 540, end: 726 }, existing }))).toEqual([["ABC-1", 3_300]]);
  });

  it.each([
    ["a day off", { ...workDay, workingDay: false }, [twoThenOne], "nonWorkingDay"],
    ["a full day", { ...workDay, existing: [{ issueKey: "X-1", seconds: 28_800 }] }, [twoThenOne], "dayFull"],
    ["no activity", workDay, [], "noActivity"],
  ] as const)("skips %s", (_, options, activity, reason) => {
    expect(draftDay([...activity], DAY, { ...options, existing: [...options.existing] })).toEqual({ drafts: [], skipped: reason });
  });
});

describe("pull requests of the day", () => {
  const saved = { ...workNeighbours };
  afterEach(() => {
    delete workNeighbours.prActivityForDay;
    registerWorkNeighbours(saved);
  });

  it("a review at 14:00 on ABC-7 adds the hour around it and its subject", async () => {
    registerWorkNeighbours({
      prActivityForDay: async () => [
        { at: at(14), role: "reviewer", repo: "org/app", number: 42, title: "Login", sourceBranch: "ABC-7" },
        { at: at(15), role: "author", repo: "org/app", number: 43, title: "No branch", sourceBranch: null },
      ],
    });
    const { activity, sources } = await loadDayActivity(DAY);
    expect(sources).toEqual({ repos: [], pullRequests: 1, reviews: 1 });
    expect(activity.map((a) => a.repo)).toEqual(["org/app#42"]);
    expect(spans(activity[0])).toEqual(["13:30-14:30 ABC-7"]);
    expect(draftDay(activity, DAY, workDay).drafts[0].commits).toEqual(["Review: #42 Login"]);
  });
});
