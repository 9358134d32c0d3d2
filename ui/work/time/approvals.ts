// Tempo approval periods and the report section's arithmetic: ranges, labels and groups.
import { dateLocale } from "../../i18n";
import type { JiraIssue } from "../jira";
import { addDays, weekStart } from "../jiraDisplay";
import type { WorklogRow } from "../launchpad";
import { tempoDate } from "../tempoDates";
import { dateOf } from "../tempoSite";
import type { TempoAccount, WorkAttribute } from "./worklogRules";

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export type Approval = {
  period: { from: string; to: string };
  status?: { key?: string; comment?: string };
  reviewer?: { accountId?: string };
  actions?: Record<string, unknown>;
  timeSpentSeconds?: number;
  requiredSeconds?: number;
};

export const approvalStatus = (a: Approval | null | undefined): string => a?.status?.key || "OPEN";

/** The chip's word for a status: a submitted or approved period, anything else is still open. */
export function chipState(a: Approval): "IN_REVIEW" | "APPROVED" | "OPEN" {
  const s = approvalStatus(a);
  return s === "IN_REVIEW" || s === "APPROVED" ? s : "OPEN";
}

export function periodLabel(a: Approval): string {
  const from = dateOf(a.period.from);
  const to = dateOf(a.period.to);
  const locale = dateLocale();
  const first = from.toLocaleDateString(locale, {
    day: "numeric",
    month: "short",
    ...(from.getFullYear() !== to.getFullYear() ? { year: "numeric" } : {}),
  });
  return `${first} – ${to.toLocaleDateString(locale, { day: "numeric", month: "short", year: "numeric" })}`;
}

/** Whether Tempo's period is exactly the Monday-to-Sunday week on screen. */
export function isShownWeek(a: Approval, monday: Date): boolean {
  return a.period.from === tempoDate(monday) && a.period.to === tempoDate(addDays(monday, 6));
}

export type ReportPeriod = "thisWeek" | "lastWeek" | "thisMonth" | "lastMonth";
export const REPORT_PERIODS: ReportPeriod[] = ["thisWeek", "lastWeek", "thisMonth", "lastMonth"];

export function reportRange(period: ReportPeriod, now: Date): [Date, Date] {
  const monday = weekStart(now);
  switch (period) {
    case "thisWeek":
      return [monday, addDays(monday, 6)];
    case "lastWeek":
      return [addDays(monday, -7), addDays(monday, -1)];
    case "thisMonth":
      return [new Date(now.getFullYear(), now.getMonth(), 1), new Date(now.getFullYear(), now.getMonth() + 1, 0)];
    case "lastMonth":
      return [new Date(now.getFullYear(), now.getMonth() - 1, 1), new Date(now.getFullYear(), now.getMonth(), 0)];
  }
}

export type ReportGroup = { label: string; sub: string; hueKey: string; seconds: number; count: number };
export type GroupBy = "issue" | "project" | "date" | `attr:${string}`;

/** Attributes a report can group by. */
export const groupableAttributes = (attributes: WorkAttribute[]): WorkAttribute[] =>
  attributes.filter((a) => a.type === "STATIC_LIST" || a.type === "ACCOUNT" || a.type === "INPUT_FIELD");

/** Sums the rows by the chosen grouping, largest first; rows without the attribute form `notSet`. */
export function reportGroups(
  rows: WorklogRow[],
  by: GroupBy,
  context: { issues: Map<number, JiraIssue | Json>; attributes: WorkAttribute[]; accounts: TempoAccount[]; notSet: string },
): ReportGroup[] {
  const groups = new Map<string, ReportGroup>();
  const add = (id: string, label: string, sub: string, row: WorklogRow) => {
    const g = groups.get(id) ?? { label, sub, hueKey: id, seconds: 0, count: 0 };
    g.seconds += row.seconds;
    g.count += 1;
    groups.set(id, g);
  };
  for (const row of rows) {
    if (by === "issue") add(row.issueKey, row.issueKey, row.summary, row);
    else if (by === "project") {
      const project = (context.issues.get(row.issueId) as JiraIssue | undefined)?.project;
      const key = project?.key || row.issueKey.split("-")[0];
      add(key, key, project?.name ?? "", row);
    } else if (by === "date") {
      const d = row.started;
      const label = d.toLocaleDateString(dateLocale(), { weekday: "short", day: "numeric", month: "short" });
      add(`${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`, label, "", row);
    } else {
      const key = by.slice(5);
      const attribute = context.attributes.find((a) => a.key === key);
      const value = row.attributes[key] ?? "";
      if (!value) {
        add("\u0000notSet", context.notSet, "", row);
        continue;
      }
      const label =
        attribute?.type === "ACCOUNT"
          ? (context.accounts.find((a) => a.key === value)?.name ?? value)
          : (attribute?.names?.[value] ?? value);
      add(value, label, "", row);
    }
  }
  return [...groups.values()].sort((a, b) => b.seconds - a.seconds);
}
