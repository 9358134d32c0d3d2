import { describe, expect, it } from "vitest";
import type { Draft } from "../fillDay";
import type { JiraIssue } from "../jira";
import type { WorklogRow } from "../launchpad";
import { tempoDate } from "../tempoDates";
import { chipState, isShownWeek, periodLabel, reportGroups, reportRange, type Approval } from "./approvals";
import { canSaveFillDay, fillDayRows, saveFillDayRows } from "./fillDayRows";
import { clampStart, fillBar, layoutColumns, pointerMinute, selectionDraft } from "./weekGeometry";
import { weekDays } from "./weekModel";
import { canSaveWorklog, editorEndTime, lookupJql, pickerGroups, spentAfterEnd } from "./worklogRules";

const at = (h: number, m = 0) => h * 60 + m;
const issue = (key: string, extra: Partial<JiraIssue> = {}) => ({ id: key.replace(/\D/g, ""), key, summary: `S ${key}`, ...extra }) as JiraIssue;
const row = (key: string, seconds: number, attributes: Record<string, string> = {}, started = new Date(2026, 11, 7, 9)): WorklogRow => ({
  id: key,
  issueId: Number(key.replace(/\D/g, "")),
  issueKey: key,
  summary: `S ${key}`,
  typeName: "Task",
  started,
  seconds,
  comment: "",
  attributes,
  source: "tempo",
});

describe("calendar geometry", () => {
  it("overlapping blocks share a cluster's columns; a separate block spans the width", () => {
    const a = { id: "a", start: at(9), minutes: 120 };
    const b = { id: "b", start: at(10), minutes: 30 };
    const c = { id: "c", start: at(12), minutes: 60 };
    const placed = Object.fromEntries(layoutColumns([c, b, a]).map((p) => [p.item.id, [p.column, p.columns]]));
    expect(placed).toEqual({ a: [0, 2], b: [1, 2], c: [0, 1] });
  });

  it("a column freed by a finished block is taken again", () => {
    const placed = layoutColumns([
      { id: "long", start: at(9), minutes: 180 },
      { id: "early", start: at(9, 30), minutes: 30 },
      { id: "later", start: at(10, 30), minutes: 30 },
    ]).map((p) => [p.item.id, p.column, p.columns]);
    expect(placed).toEqual([["long", 0, 2], ["early", 1, 2], ["later", 1, 2]]);
  });

  it.each([
    [0, 0],
    [-30, 0],
    [48 * 9 + 5, at(9)],
    [48 * 9 + 7, at(9, 15)],
    [48 * 25, 1_440],
  ])("the pointer %d px below the top is minute %d", (y, minute) => expect(pointerMinute(y)).toBe(minute));

  it("a moved block starts no later than 23:45", () => {
    expect([clampStart(at(23, 55)), clampStart(-15), clampStart(at(8))]).toEqual([at(23, 45), 0, at(8)]);
  });

  it("a selection of at least 15 minutes is the worklog; a shorter one is an empty worklog at the pressed minute", () => {
    expect(selectionDraft(at(10, 30), at(9))).toEqual({ start: at(9), seconds: 5_400 });
    expect(selectionDraft(at(10), at(10, 15))).toEqual({ start: at(10), seconds: 900 });
    expect(selectionDraft(at(10), at(10, 10))).toEqual({ start: at(10), seconds: 0 });
  });

  it.each([
    [0, 28_800, 0, "none"],
    [14_400, 28_800, 50, "under"],
    [28_800, 28_800, 100, "met"],
    [32_400, 28_800, 100, "over"],
    [3_600, 0, 100, "over"],
  ])("fill bar of %d against %d", (seconds, target, width, style) => expect(fillBar(seconds, target)).toEqual({ width, style }));
});

describe("worklog editor rules", () => {
  it("the end wraps past midnight; an end before the start leaves the time spent", () => {
    expect(editorEndTime("23:30", 3_600)).toBe("00:30");
    expect(editorEndTime("09:00", 5_400)).toBe("10:30");
    expect(spentAfterEnd("09:00", "10:45", "1h")).toBe("1h 45m");
    expect(spentAfterEnd("09:00", "08:00", "1h")).toBe("1h");
  });

  const attrs = [{ key: "_Type_", name: "Type", type: "STATIC_LIST", required: true }, { key: "_B_", name: "B", type: "BILLABLE_SECONDS", required: true }];
  it.each([
    ["a key, a duration, the required attribute", { issueKey: "abc-1", spent: "1h", values: { _Type_: "Dev" } }, true],
    ["no key shape", { issueKey: "ABC", spent: "1h", values: { _Type_: "Dev" } }, false],
    ["a duration of 0m", { issueKey: "ABC-1", spent: "0m", values: { _Type_: "Dev" } }, false],
    ["an unreadable duration", { issueKey: "ABC-1", spent: "soon", values: { _Type_: "Dev" } }, false],
    ["the required attribute empty", { issueKey: "ABC-1", spent: "1h", values: { _Type_: " " } }, false],
    ["busy", { issueKey: "ABC-1", spent: "1h", values: { _Type_: "Dev" }, busy: true }, false],
  ])("save with %s: %s", (_, p, ok) => expect(canSaveWorklog({ busy: false, attributes: attrs, ...p })).toBe(ok));

  it("the picker groups recent, favourites and the rest, each key once and the first group winning", () => {
    const groups = pickerGroups({
      recent: [issue("ABC-1"), issue("ABC-2"), issue("ABC-3")],
      issues: [issue("ABC-1"), issue("ABC-4"), issue("ABC-5")],
      looked: [issue("ABC-6")],
      favorites: ["ABC-2", "ABC-4", "XYZ-9"],
      filter: "",
    });
    expect(groups.map((g) => [g.id, g.issues.map((i) => `${i.key}:${i.summary}`)])).toEqual([
      ["recent", ["ABC-1:S ABC-1", "ABC-2:S ABC-2"]],
      ["favorites", ["ABC-4:S ABC-4", "XYZ-9:"]],
      ["all", ["ABC-5:S ABC-5", "ABC-6:S ABC-6"]],
    ]);
    const filtered = pickerGroups({ recent: [], issues: [issue("ABC-1"), issue("ABC-12")], looked: [], favorites: [], filter: " abc-12 " });
    expect(filtered.map((g) => g.issues.map((i) => i.key))).toEqual([["ABC-12"]]);
  });

  it("a typed key is looked up exactly, other text as words without quotes or backslashes", () => {
    expect(lookupJql(" abc-12 ")).toBe("key = ABC-12");
    expect(lookupJql('fix "login\\ page')).toBe('text ~ "fix login page*" ORDER BY updated DESC');
  });
});

describe("day filling", () => {
  const draft = (issueKey: string | null, start: number, commits: string[]): Draft => ({ issueKey, branch: issueKey ?? "main", repos: ["r"], start, seconds: 3_600, commits });
  const known = new Map([["ABC-1", issue("ABC-1")], ["ABC-2", issue("ABC-2")]]);

  it("rows: an unknown issue starts unchecked without key; descriptions are cut to 500", () => {
    const rows = fillDayRows([draft("ABC-1", at(9), ["a".repeat(300), "b".repeat(300)]), draft("ZZ-9", at(10, 5), ["c"])], known);
    expect(rows.map((r) => [r.include, r.issueKey, r.start, r.spent, r.description.length])).toEqual([
      [true, "ABC-1", "09:00", "1h", 500],
      [false, "", "10:05", "1h", 1],
    ]);
  });

  it("saving needs an included row and every included row known, timed and started", () => {
    const rows = fillDayRows([draft("ABC-1", at(9), []), draft("ZZ-9", at(10), [])], known);
    expect(canSaveFillDay(rows, known, [], {}, false)).toBe(true);
    expect(canSaveFillDay(rows, known, [], {}, true)).toBe(false);
    expect(canSaveFillDay([{ ...rows[0], spent: "0m" }, rows[1]], known, [], {}, false)).toBe(false);
    expect(canSaveFillDay([{ ...rows[0], start: "9:00" }, rows[1]], known, [], {}, false)).toBe(false);
    expect(canSaveFillDay([rows[0], { ...rows[1], include: true, issueKey: "ZZ-9" }], known, [], {}, false)).toBe(false);
    expect(canSaveFillDay(rows.map((r) => ({ ...r, include: false })), known, [], {}, false)).toBe(false);
    expect(canSaveFillDay(rows, known, [{ key: "_T_", name: "T", type: "STATIC_LIST", required: true }], {}, false)).toBe(false);
  });

  it("a failure on the third of five rows keeps exactly the three unsaved ones", async () => {
    const five = new Map([1, 2, 3, 4, 5].map((n) => [`ABC-${n}`, issue(`ABC-${n}`)]));
    const rows = fillDayRows([1, 2, 3, 4, 5].map((n) => draft(`ABC-${n}`, at(8 + n), [])), five);
    const written: string[] = [];
    const result = await saveFillDayRows(rows, async (r) => {
      if (r.issueKey === "ABC-3") throw new Error("Tempo returned 500");
      written.push(r.issueKey);
    });
    expect(written).toEqual(["ABC-1", "ABC-2"]);
    expect(result).toMatchObject({ saved: 2, total: 5, error: "Tempo returned 500" });
    expect(result.remaining.map((r) => r.issueKey)).toEqual(["ABC-3", "ABC-4", "ABC-5"]);
  });
});

describe("reports and approvals", () => {
  it.each([
    ["thisWeek", new Date(2026, 11, 16), "2026-12-14", "2026-12-20"],
    ["lastWeek", new Date(2026, 11, 16), "2026-12-07", "2026-12-13"],
    ["thisMonth", new Date(2024, 1, 10), "2024-02-01", "2024-02-29"],
    ["lastMonth", new Date(2027, 0, 15), "2026-12-01", "2026-12-31"],
  ] as const)("%s of %s", (period, now, first, last) => {
    expect(reportRange(period, now).map(tempoDate)).toEqual([first, last]);
  });

  it("groups by an account attribute show account names and put rows without it under Not set", () => {
    const rows = [row("ABC-1", 3_600, { _Acc_: "A1" }), row("ABC-2", 7_200, { _Acc_: "A1" }), row("ABC-3", 1_800), row("ABC-4", 600, { _Acc_: "GONE" })];
    const groups = reportGroups(rows, "attr:_Acc_", {
      issues: new Map(),
      attributes: [{ key: "_Acc_", name: "Account", type: "ACCOUNT" }],
      accounts: [{ key: "A1", name: "Acme support" }],
      notSet: "Not set",
    });
    expect(groups.map((g) => [g.label, g.seconds, g.count])).toEqual([["Acme support", 10_800, 2], ["Not set", 1_800, 1], ["GONE", 600, 1]]);
  });

  it("groups by project use the issue's project, else the key's prefix", () => {
    const rows = [row("ABC-1", 3_600), row("XY-2", 7_200)];
    const groups = reportGroups(rows, "project", { issues: new Map([[1, issue("ABC-1", { project: { key: "ABC", name: "Alpha" } })]]), attributes: [], accounts: [], notSet: "-" });
    expect(groups.map((g) => [g.label, g.sub])).toEqual([["XY", ""], ["ABC", "Alpha"]]);
  });

  const approval = (from: string, to: string, key?: string): Approval => ({ period: { from, to }, ...(key ? { status: { key } } : {}) });
  it.each([
    [undefined, "OPEN"],
    ["OPEN", "OPEN"],
    ["IN_REVIEW", "IN_REVIEW"],
    ["APPROVED", "APPROVED"],
    ["REJECTED", "OPEN"],
  ])("chip of status %s reads %s", (key, state) => expect(chipState(approval("2026-12-07", "2026-12-13", key))).toBe(state));

  it("a period label names the year once unless the period crosses one; a month is not the shown week", () => {
    expect(periodLabel(approval("2026-12-07", "2026-12-13"))).toBe("Dec 7 – Dec 13, 2026");
    expect(periodLabel(approval("2026-12-28", "2027-01-03"))).toBe("Dec 28, 2026 – Jan 3, 2027");
    expect(isShownWeek(approval("2026-12-07", "2026-12-13"), new Date(2026, 11, 7))).toBe(true);
    expect(isShownWeek(approval("2026-12-01", "2026-12-31"), new Date(2026, 11, 7))).toBe(false);
  });
});

describe("the week's days", () => {
  const monday = new Date(2026, 11, 7);
  const schedule = [0, 1, 2, 3, 4, 5, 6].map((i) => ({
    date: `2026-12-${String(7 + i).padStart(2, "0")}`,
    requiredSeconds: i < 5 ? 28_800 : 0,
    type: i < 5 ? "WORKING_DAY" : "NON_WORKING_DAY",
  }));

  it("a public holiday on Wednesday requires nothing, carries its name and is off", () => {
    const days = weekDays(monday, { entries: [row("ABC-1", 3_600, {}, new Date(2026, 11, 9, 10))], schedule, plans: [], holidays: [{ date: "2026-12-09", name: "Founders' Day", country: "XX" }] }, { days: [1, 2, 3, 4, 5] });
    expect(days.map((d) => [d.required, d.off])).toEqual([
      [28_800, false], [28_800, false], [0, true], [28_800, false], [28_800, false], [0, true], [0, true],
    ]);
    expect(days[2]).toMatchObject({ holiday: "Founders' Day", logged: 3_600 });
  });
});
