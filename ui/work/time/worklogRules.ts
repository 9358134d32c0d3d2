// What the worklog editor, the issue picker and the week view decide without a screen: the end time,
// when saving is allowed, which issues the picker lists, and how a typed text is looked up.
import { formatDuration, parseDuration } from "../jiraDisplay";
import type { JiraIssue } from "../jira";
import type { WorklogRow } from "../launchpad";
import { clock } from "./weekGeometry";

export const ISSUE_KEY = /^[A-Z][A-Z0-9_]*-\d+$/;
export const LOOKUP_DELAY_MS = 300;
export const MENU_CLOSE_DELAY_MS = 120;

export const normalKey = (text: string): string => text.trim().toUpperCase();
export const isIssueKey = (text: string): boolean => ISSUE_KEY.test(normalKey(text));

export type PickerIssue = Pick<JiraIssue, "key" | "summary"> & Partial<JiraIssue>;

export type WorkAttribute = {
  key: string;
  name: string;
  type: string;
  required?: boolean;
  values?: string[];
  names?: Record<string, string>;
};
export type TempoAccount = { key: string; name: string; status?: string };

/** The attributes a form shows: billable time is Tempo's own. */
export const editableAttributes = (attributes: WorkAttribute[]): WorkAttribute[] =>
  attributes.filter((a) => a.type !== "BILLABLE_SECONDS");

export const missingRequired = (attributes: WorkAttribute[], values: Record<string, string>): boolean =>
  editableAttributes(attributes).some((a) => a.required && !(values[a.key] ?? "").trim());

const hm = (text: string): number | null => {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
};

/** The end shown beside a start and a duration, wrapped into the same day. */
export function editorEndTime(start: string, seconds: number): string {
  const from = hm(start) ?? 0;
  return clock((from + Math.round(seconds / 60)) % 1_440);
}

/** The time spent after the end was edited; an end not after the start leaves it as it was. */
export function spentAfterEnd(start: string, end: string, spent: string): string {
  const a = hm(start);
  const b = hm(end);
  if (a === null || b === null || b <= a) return spent;
  return formatDuration((b - a) * 60);
}

export function canSaveWorklog(p: {
  busy: boolean;
  issueKey: string;
  spent: string;
  attributes: WorkAttribute[];
  values: Record<string, string>;
}): boolean {
  return !p.busy && parseDuration(p.spent) > 0 && isIssueKey(p.issueKey) && !missingRequired(p.attributes, p.values);
}

export type PickerGroup = { id: "recent" | "favorites" | "all"; issues: PickerIssue[] };

/** The picker's rows: recent first, then favourites, then every other issue; a key shows once, first group wins. */
export function pickerGroups(p: {
  recent: PickerIssue[];
  issues: PickerIssue[];
  looked: PickerIssue[];
  favorites: string[];
  filter: string;
}): PickerGroup[] {
  const known = new Map<string, PickerIssue>();
  for (const issue of [...p.recent, ...p.issues, ...p.looked]) if (!known.has(issue.key)) known.set(issue.key, issue);
  const f = p.filter.trim().toLowerCase();
  const matches = (i: PickerIssue) => !f || i.key.toLowerCase().includes(f) || i.summary.toLowerCase().includes(f);
  const shown = new Set<string>();
  const take = (list: PickerIssue[]) =>
    list.filter((i) => {
      if (shown.has(i.key) || !matches(i)) return false;
      shown.add(i.key);
      return true;
    });
  const groups: PickerGroup[] = [
    { id: "recent", issues: take(p.recent.slice(0, 2).map((i) => known.get(i.key) ?? i)) },
    { id: "favorites", issues: take(p.favorites.map((key) => known.get(key) ?? { key, summary: "" })) },
    { id: "all", issues: take([...p.issues, ...p.looked].map((i) => known.get(i.key) ?? i)) },
  ];
  return groups.filter((g) => g.issues.length);
}

/** The search behind a typed text: a key is asked for exactly, anything else as words. */
export function lookupJql(text: string): string {
  const key = normalKey(text);
  if (/^[A-Z][A-Z0-9_]*-\d+$/.test(key)) return `key = ${key}`;
  return `text ~ "${text.trim().replace(/["\\]/g, "")}*" ORDER BY updated DESC`;
}

/** Issues the week knows: the work items, then the week's own entries, then what the editor looked up. */
export function knownWeekIssues(items: PickerIssue[], entries: WorklogRow[], looked: PickerIssue[]): PickerIssue[] {
  const known = new Map<string, PickerIssue>();
  const add = (i: PickerIssue) => !known.has(i.key) && known.set(i.key, i);
  items.forEach(add);
  entries.forEach((e) => add({ id: String(e.issueId), key: e.issueKey, summary: e.summary }));
  looked.forEach(add);
  return [...known.values()];
}

/** The two issues the editor offers as "last logged": the week's newest entries, then the recent items. */
export function recentWeekIssues(entries: WorklogRow[], recentItems: PickerIssue[]): PickerIssue[] {
  const seen = new Set<string>();
  const out: PickerIssue[] = [];
  const newest = [...entries].sort((a, b) => b.started.getTime() - a.started.getTime());
  for (const i of [...newest.map((e) => ({ id: String(e.issueId), key: e.issueKey, summary: e.summary })), ...recentItems]) {
    if (seen.has(i.key)) continue;
    seen.add(i.key);
    out.push(i);
    if (out.length === 2) break;
  }
  return out;
}
