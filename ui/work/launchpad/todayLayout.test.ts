import { describe, expect, it } from "vitest";
import { clockText, orderIssues, ribbonWindow } from "./todayLayout";

describe("the day's ribbon window", () => {
  const hh = (m: number) => clockText(m);
  it.each([
    ["a day off at 14:00", { events: [], logs: [], span: null, now: 14 * 60 }, "08:00", "19:00", 1],
    ["a day off at 21:10", { events: [], logs: [], span: null, now: 21 * 60 + 10 }, "08:00", "23:00", 2],
    ["a worklog from 07:30", { events: [], logs: [{ start: 450, seconds: 1800 }], span: null, now: 12 * 60 }, "06:00", "19:00", 2],
    ["an event at 00:20 and now at 23:40", { events: [20], logs: [], span: null, now: 23 * 60 + 40 }, "00:00", "00:00", 2],
  ])("%s", (_, input, from, to, every) => {
    const w = ribbonWindow(input);
    expect([hh(w.from), hh(w.to)]).toEqual([from, to]);
    expect(w.hours).toHaveLength((w.to - w.from) / 60 + 1);
    expect(w.labels).toHaveLength(Math.floor((w.to - w.from) / (60 * every)) + 1);
  });
});

describe("the order of the assigned issues", () => {
  it("puts overdue, due today and in-progress work first, then the most recently updated", () => {
    const now = new Date(2026, 11, 15, 10);
    const row = (key: string, category: string, updated: number, dueDate?: string) => ({ issue: { key, status: { name: "", category }, updated, dueDate } });
    const order = orderIssues(
      [row("NEW-OLD", "new", 1), row("NEW-RECENT", "new", 9), row("WIP", "indeterminate", 2), row("TODAY", "new", 0, "2026-12-15"), row("LATE", "done", 0, "2026-12-14")],
      now,
    ).map((r) => r.issue.key);
    expect(order).toEqual(["LATE", "TODAY", "WIP", "NEW-RECENT", "NEW-OLD"]);
  });
});
