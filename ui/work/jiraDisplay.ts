// Durations, Jira's time text and the small display rules every issue view shares.

const UNIT_SECONDS: Record<string, number> = { w: 144_000, d: 28_800, h: 3_600, m: 60 };

/** "1w 2d 3h 30m" style text to seconds; a plain number means hours; anything unreadable is 0. */
export function parseDuration(text: string): number {
  const s = text.trim().toLowerCase();
  if (!s) return 0;
  if (/^\d+(\.\d+)?$/.test(s)) return Math.round(Number(s) * 3_600);
  const compact = s.replace(/\s+/g, "");
  if (!/^(\d+(\.\d+)?[wdhm])+$/.test(compact)) return 0;
  let total = 0;
  for (const m of compact.matchAll(/(\d+(?:\.\d+)?)([wdhm])/g)) total += Number(m[1]) * UNIT_SECONDS[m[2]];
  return Math.round(total);
}

export function formatDuration(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes - h * 60;
  if (h && m) return `${h}h ${m}m`;
  if (h) return `${h}h`;
  return `${m}m`;
}

/** The form Jira expects for a worklog's `started`. */
export function jiraTime(date: Date): string {
  return date.toISOString().replace(/Z$/, "+0000");
}

/** Jira writes offsets as "+0200", which Date does not read; "+02:00" it does. */
export function parseJiraTime(text: string | null | undefined): number {
  if (!text) return 0;
  const ms = Date.parse(text.replace(/([+-]\d{2})(\d{2})$/, "$1:$2"));
  return Number.isFinite(ms) ? ms : 0;
}

export function issueBranchName(key: string, summary: string): string {
  const slug = summary
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/ı/g, "i")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  const name = slug ? `${key}-${slug}` : key;
  return name.slice(0, 60).replace(/-+$/, "");
}

/** Local midnight of the Monday of the date's week. */
export function weekStart(date: Date): Date {
  const d = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  return addDays(d, -((d.getDay() + 6) % 7));
}

export function addDays(date: Date, n: number): Date {
  const d = new Date(date.getTime());
  d.setDate(d.getDate() + n);
  return d;
}

export type StatusCategory = "indeterminate" | "new" | "done";
const CATEGORY_ORDER: StatusCategory[] = ["indeterminate", "new", "done"];

export function groupByCategory<T extends { status: { category: string } }>(
  issues: T[],
): { category: StatusCategory; issues: T[] }[] {
  const groups = new Map<StatusCategory, T[]>(CATEGORY_ORDER.map((c) => [c, []]));
  for (const issue of issues) {
    const c = CATEGORY_ORDER.includes(issue.status.category as StatusCategory)
      ? (issue.status.category as StatusCategory)
      : "indeterminate";
    groups.get(c)!.push(issue);
  }
  return CATEGORY_ORDER.filter((c) => groups.get(c)!.length).map((c) => ({ category: c, issues: groups.get(c)! }));
}

const HUES = [212, 172, 142, 262, 300, 335, 192, 236, 95];

/** The same text always gets the same hue (FNV-1a over the UTF-16 units). */
export function labelHue(text: string): number {
  let hash = 2_166_136_261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16_777_619);
  }
  return HUES[(hash >>> 0) % HUES.length];
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (!words.length) return "?";
  const first = words[0][0];
  const last = words.length > 1 ? words[words.length - 1][0] : "";
  return (first + last).toUpperCase();
}

type Matchable = { key: string; summary: string; assignee?: { displayName: string }; labels: string[] };

export function issueMatches(issue: Matchable, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  const text = `${issue.key} ${issue.summary} ${issue.assignee?.displayName ?? ""} ${issue.labels.join(" ")}`;
  return text.toLowerCase().includes(f);
}

export function relativeTime(ms: number, now: number = Date.now()): string {
  const diff = ms - now;
  const abs = Math.abs(diff);
  const format = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
  if (abs < 3_600_000) return format.format(Math.round(diff / 60_000), "minute");
  if (abs < 86_400_000) return format.format(Math.round(diff / 3_600_000), "hour");
  if (abs < 30 * 86_400_000) return format.format(Math.round(diff / 86_400_000), "day");
  return new Date(ms).toLocaleDateString();
}
