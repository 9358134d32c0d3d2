// The Today view's arithmetic: the order of the assigned issues and the window of the day's ribbon.
import type { JiraIssue } from "../jira";
import { tempoDate } from "../tempoDates";

/** 0 overdue, 1 due today, 2 in progress, 3 the rest; ranks 0 to 2 are "In progress and due". */
export function issueRank(issue: Pick<JiraIssue, "dueDate" | "status">, today: string): number {
  if (issue.dueDate && issue.dueDate.slice(0, 10) < today) return 0;
  if (issue.dueDate && issue.dueDate.slice(0, 10) === today) return 1;
  return issue.status.category === "indeterminate" ? 2 : 3;
}

export function orderIssues<T extends { issue: Pick<JiraIssue, "dueDate" | "status" | "updated"> }>(rows: T[], now: Date): T[] {
  const today = tempoDate(now);
  return [...rows].sort((a, b) => issueRank(a.issue, today) - issueRank(b.issue, today) || b.issue.updated - a.issue.updated);
}

export type RibbonInput = {
  /** Minutes after local midnight. */
  events: number[];
  logs: { start: number; seconds: number }[];
  /** The working span of a working day; none on a day off. */
  span: { start: number; end: number } | null;
  now: number;
};

export type RibbonWindow = { from: number; to: number; labels: number[]; hours: number[] };

const DEFAULT_SPAN = { start: 540, end: 1_080 };

export function ribbonWindow({ events, logs, span, now }: RibbonInput): RibbonWindow {
  const starts = [span?.start ?? DEFAULT_SPAN.start, ...events, ...logs.map((l) => l.start)];
  const ends = [span?.end ?? DEFAULT_SPAN.end, now, ...events, ...logs.map((l) => l.start + l.seconds / 60)];
  const from = Math.max(0, Math.floor(Math.min(...starts) / 60) * 60 - 60);
  const to = Math.min(1_440, Math.ceil(Math.max(...ends) / 60) * 60 + 60);
  const hours: number[] = [];
  for (let m = from; m <= to; m += 60) hours.push(m);
  const step = to - from > 720 ? 120 : 60;
  return { from, to, hours, labels: hours.filter((m) => (m - from) % step === 0) };
}

/** Where a minute sits in the window, as a percentage with three decimals. */
export function ribbonPercent(window: RibbonWindow, minute: number): string {
  const x = Math.min(window.to, Math.max(window.from, minute));
  return `${(((x - window.from) / (window.to - window.from)) * 100).toFixed(3)}%`;
}

export function ribbonWidth(window: RibbonWindow, a: number, b: number): string {
  const width = Math.max(0, Math.min(b, window.to) - Math.max(a, window.from));
  return `${((width / (window.to - window.from)) * 100).toFixed(3)}%`;
}

/** "HH:MM" of a minute count, rounded to the nearest minute first. */
export function clockText(minutes: number): string {
  const m = Math.round(minutes);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(m / 60) % 24)}:${pad(m % 60)}`;
}

export function minutesOfDay(date: Date): number {
  return date.getHours() * 60 + date.getMinutes() + date.getSeconds() / 60;
}
