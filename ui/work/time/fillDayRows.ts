// The fill-day dialog's rows: made from the day's drafts, checked before saving, and saved one after
// the other so that a failure stops the rest and the list keeps exactly the unsaved rows.
import type { Draft } from "../fillDay";
import type { JiraIssue } from "../jira";
import { formatDuration, parseDuration } from "../jiraDisplay";
import { clock } from "./weekGeometry";
import { missingRequired, type WorkAttribute } from "./worklogRules";

export const DESCRIPTION_LIMIT = 500;

export type FillDayRow = {
  id: string;
  include: boolean;
  issueKey: string;
  branch: string;
  repos: string[];
  start: string;
  spent: string;
  description: string;
  commits: string[];
};

/** One row per draft; a draft whose issue the site does not know starts unchecked and without key. */
export function fillDayRows(drafts: Draft[], known: Map<string, JiraIssue>): FillDayRow[] {
  return drafts.map((d, i) => {
    const found = d.issueKey && known.has(d.issueKey) ? d.issueKey : "";
    return {
      id: String(i),
      include: !!found,
      issueKey: found,
      branch: d.branch,
      repos: d.repos,
      start: clock(d.start),
      spent: formatDuration(d.seconds),
      description: d.commits.join("; ").slice(0, DESCRIPTION_LIMIT),
      commits: d.commits,
    };
  });
}

export const rowReady = (row: FillDayRow, known: Map<string, JiraIssue>): boolean =>
  known.has(row.issueKey) && parseDuration(row.spent) > 0 && /^\d{2}:\d{2}$/.test(row.start);

export function canSaveFillDay(
  rows: FillDayRow[],
  known: Map<string, JiraIssue>,
  attributes: WorkAttribute[],
  values: Record<string, string>,
  saving: boolean,
): boolean {
  const included = rows.filter((r) => r.include);
  return !saving && included.length > 0 && included.every((r) => rowReady(r, known)) && !missingRequired(attributes, values);
}

export type FillDaySaveResult = { saved: number; total: number; seconds: number; remaining: FillDayRow[]; error?: string };

/** Writes the included rows in order; at the first failure the rows written so far leave the list. */
export async function saveFillDayRows(
  rows: FillDayRow[],
  write: (row: FillDayRow) => Promise<void>,
): Promise<FillDaySaveResult> {
  const included = rows.filter((r) => r.include);
  const done = new Set<string>();
  let seconds = 0;
  for (const row of included) {
    try {
      await write(row);
    } catch (error) {
      return {
        saved: done.size,
        total: included.length,
        seconds,
        remaining: rows.filter((r) => !done.has(r.id)),
        error: error instanceof Error ? error.message : String(error),
      };
    }
    done.add(row.id);
    seconds += parseDuration(row.spent);
  }
  return { saved: done.size, total: included.length, seconds, remaining: rows.filter((r) => !done.has(r.id)) };
}

/** The day at a row's "HH:MM" start, in local time. */
export function rowStart(day: Date, start: string): Date {
  const [h, m] = start.split(":").map(Number);
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, m);
}
