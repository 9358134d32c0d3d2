// The shown week as the views draw it: per day its schedule, entries, plans and totals.
import type { Holiday, WorkCalendar } from "../calendar";
import { addDays } from "../jiraDisplay";
import type { WorklogRow } from "../launchpad";
import { tempoDate } from "../tempoDates";
import { daySchedule, type PlanEntry, type ScheduleDay } from "../tempoSite";

export type WeekDay = {
  date: Date;
  key: string;
  schedule: ScheduleDay | undefined;
  required: number;
  /** Not a working day: shaded, and no day filling offered. */
  off: boolean;
  holiday: string;
  entries: WorklogRow[];
  plans: PlanEntry[];
  logged: number;
};

export function weekDays(
  monday: Date,
  data: { entries: WorklogRow[]; schedule: ScheduleDay[]; plans: PlanEntry[]; holidays: Holiday[] },
  calendar: Pick<WorkCalendar, "days">,
): WeekDay[] {
  return Array.from({ length: 7 }, (_, i) => {
    const date = addDays(monday, i);
    const key = tempoDate(date);
    const names = data.holidays.filter((h) => h.date === key).map((h) => h.name);
    const schedule = daySchedule(key, data.schedule, names, calendar.days);
    const entries = data.entries.filter((e) => tempoDate(e.started) === key).sort((a, b) => a.started.getTime() - b.started.getTime());
    return {
      date,
      key,
      schedule,
      required: schedule?.requiredSeconds ?? 0,
      off: schedule?.type !== "WORKING_DAY",
      holiday: schedule?.holiday?.name ?? "",
      entries,
      plans: data.plans.filter((p) => p.date === key),
      logged: entries.reduce((n, e) => n + e.seconds, 0),
    };
  });
}

/** Issues with entries this week, in order of first appearance, with their seconds per day. */
export type SheetRow = { key: string; id: number; summary: string; typeName: string; perDay: number[]; total: number };

export function timesheetRows(days: WeekDay[]): SheetRow[] {
  const rows = new Map<string, SheetRow>();
  days.forEach((day, i) => {
    for (const e of day.entries) {
      const row = rows.get(e.issueKey) ?? { key: e.issueKey, id: e.issueId, summary: e.summary, typeName: e.typeName, perDay: Array(7).fill(0), total: 0 };
      row.perDay[i] += e.seconds;
      row.total += e.seconds;
      rows.set(e.issueKey, row);
    }
  });
  return [...rows.values()];
}
