// The work calendar of each profile (hours, days, holiday countries, notice switches), public
// holidays, and the desktop notices after push, pull and fetch that respect it.
import { useEffect, useState } from "react";
import { t } from "../i18n";
import { configGet, configSet } from "../shell/persist";
import { useSettingsStore } from "../shell/stores/settings";
import { useProfileStore } from "../workspace/profiles";
import { workEndpoints } from "./endpoints";
import { cacheRead, cacheWrite } from "./jiraCache";
import { tempoDate } from "./tempoDates";

export type NoticeKind = "push" | "pull" | "fetch";
export type WorkCalendar = {
  start: number;
  end: number;
  days: number[];
  countries: string[];
  notify: { push: boolean; pull: boolean; fetch: boolean; quietOffHours: boolean };
};
export type Holiday = { date: string; name: string; country: string };
export type Country = { code: string; name: string };

export const DEFAULT_CALENDAR: WorkCalendar = {
  start: 540,
  end: 1_080,
  days: [1, 2, 3, 4, 5],
  countries: [],
  notify: { push: true, pull: true, fetch: true, quietOffHours: false },
};

const calendarKey = (profileId: string) => `workCalendar.${profileId}`;

export function normalizeCalendar(raw: unknown): WorkCalendar {
  const c = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  let start = typeof c.start === "number" && Number.isFinite(c.start) ? c.start : DEFAULT_CALENDAR.start;
  let end = typeof c.end === "number" && Number.isFinite(c.end) ? c.end : DEFAULT_CALENDAR.end;
  if (end <= start) [start, end] = [DEFAULT_CALENDAR.start, DEFAULT_CALENDAR.end];
  const days = Array.isArray(c.days)
    ? c.days.filter((d): d is number => Number.isInteger(d) && d >= 0 && d <= 6)
    : [...DEFAULT_CALENDAR.days];
  const countries = Array.isArray(c.countries)
    ? c.countries.filter((x): x is string => typeof x === "string" && /^[A-Z]{2}$/.test(x))
    : [];
  const notify = { ...DEFAULT_CALENDAR.notify, ...(c.notify && typeof c.notify === "object" ? c.notify : {}) };
  return { start, end, days, countries, notify };
}

export async function loadWorkCalendar(profileId: string): Promise<WorkCalendar> {
  try {
    return normalizeCalendar(await configGet(calendarKey(profileId)));
  } catch {
    return normalizeCalendar(null);
  }
}

const listeners = new Set<() => void>();

export async function saveWorkCalendar(profileId: string, calendar: WorkCalendar): Promise<void> {
  await configSet(calendarKey(profileId), normalizeCalendar(calendar));
  for (const listener of [...listeners]) listener();
}

const activeProfileId = () => useProfileStore.getState().activeProfileId || "default";

/** The active profile's calendar (the defaults until loaded) and a setter that shows and saves at once. */
export function useWorkCalendar(): [WorkCalendar, (next: WorkCalendar) => void] {
  const profileId = useProfileStore((s) => s.activeProfileId) || "default";
  const [calendar, setCalendar] = useState<WorkCalendar>(DEFAULT_CALENDAR);
  useEffect(() => {
    let live = true;
    const reload = () => void loadWorkCalendar(profileId).then((c) => live && setCalendar(c));
    reload();
    listeners.add(reload);
    return () => {
      live = false;
      listeners.delete(reload);
    };
  }, [profileId]);
  const set = (next: WorkCalendar) => {
    setCalendar(normalizeCalendar(next));
    void saveWorkCalendar(profileId, next);
  };
  return [calendar, set];
}

// ---- public holidays ----

type RawHoliday = { date?: string; localName?: string; name?: string; global?: boolean };

export async function publicHolidays(country: string, year: number): Promise<Holiday[]> {
  const key = `holidays.${country}.${year}`;
  const cached = await cacheRead<Holiday[]>(key);
  if (cached) return cached;
  const response = await fetch(`${workEndpoints.holidayApi}/api/v3/PublicHolidays/${year}/${country}`);
  if (!response.ok) throw new Error(`holidays ${country} ${year}: ${response.status}`);
  const list = ((await response.json()) as RawHoliday[])
    .filter((h) => h.global !== false)
    .map((h) => ({ date: h.date ?? "", name: h.localName || h.name || "", country }));
  cacheWrite(key, list);
  return list;
}

export async function holidayCountries(): Promise<Country[]> {
  const cached = await cacheRead<Country[]>("holidays.countries");
  if (cached) return cached;
  const response = await fetch(`${workEndpoints.holidayApi}/api/v3/AvailableCountries`);
  if (!response.ok) throw new Error(`countries: ${response.status}`);
  const list = ((await response.json()) as { countryCode: string; name: string }[]).map((c) => ({
    code: c.countryCode,
    name: c.name,
  }));
  cacheWrite("holidays.countries", list);
  return list;
}

/** Inside working hours on a working day that is no cached public holiday; nothing is fetched here. */
export async function isWorkingTime(calendar: WorkCalendar, now: Date): Promise<boolean> {
  if (!calendar.days.includes(now.getDay())) return false;
  const minute = now.getHours() * 60 + now.getMinutes();
  if (minute < calendar.start || minute >= calendar.end) return false;
  const today = tempoDate(now);
  for (const country of calendar.countries) {
    const holidays = await cacheRead<Holiday[]>(`holidays.${country}.${now.getFullYear()}`);
    if (holidays?.some((h) => h.date === today)) return false;
  }
  return true;
}

// ---- desktop notices ----

const notificationPermission = (): NotificationPermission | null =>
  typeof Notification === "undefined" ? null : Notification.permission;

/** Asks once, while the web view has not been answered yet. */
export async function askNotificationPermission(): Promise<void> {
  if (notificationPermission() !== "default") return;
  try {
    await Notification.requestPermission();
  } catch {
    // A refused or unsupported request leaves notices off.
  }
}

const NOTICE_TEXTS: Record<NoticeKind, { title: string; body: string }> = {
  push: { title: "git.notify.pushTitle", body: "git.notify.pushBody" },
  pull: { title: "git.notify.pullTitle", body: "git.notify.pullBody" },
  fetch: { title: "git.notify.fetchTitle", body: "git.notify.fetchBody" },
};

export async function notifyGitDone(kind: NoticeKind, body?: string, now: Date = new Date()): Promise<void> {
  if (!useSettingsStore.getState().notificationsEnabled || notificationPermission() !== "granted") return;
  const calendar = await loadWorkCalendar(activeProfileId());
  if (!calendar.notify[kind]) return;
  if (calendar.notify.quietOffHours && !(await isWorkingTime(calendar, now))) return;
  const texts = NOTICE_TEXTS[kind];
  new Notification(t(texts.title), { body: body ?? t(texts.body), silent: false });
}
