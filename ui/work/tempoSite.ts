// Per Jira site: whether it runs Tempo, the user's Tempo token, work attributes and accounts; the gate
// that decides whether time goes to Tempo or to Jira; and the week's schedule, plans and writes.
import { useEffect, useSyncExternalStore } from "react";
import { addWorklog, deleteWorklog, issuesByIds, updateWorklog, type JiraUser } from "./jira";
import { cacheRead, cacheWrite } from "./jiraCache";
import { addDays } from "./jiraDisplay";
import type { WorklogRow } from "./launchpad";
import {
  checkTempoToken,
  createTempoWorklog,
  deleteTempoWorklog,
  getTempoUserSchedule,
  isTempoInstalled,
  listTempoAccounts,
  listTempoUserPlans,
  listTempoWorkAttributes,
  loadTempoToken,
  removeTempoToken,
  saveTempoToken,
  tempoDate,
  updateTempoWorklog,
  type TempoScheduleDay,
} from "./tempo";
import type { IssueTracker } from "./types";

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export type TempoSiteState = {
  loaded: boolean;
  installed: boolean;
  token: string | null;
  attributes: Json[];
  accounts: Json[];
};
type Cacheable = Pick<TempoSiteState, "installed" | "attributes" | "accounts">;

const EMPTY_STATE: TempoSiteState = { loaded: false, installed: false, token: null, attributes: [], accounts: [] };
const states = new Map<string, TempoSiteState>();
const running = new Set<string>();
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((l) => l());

const stateCacheKey = (siteId: string, token: string | null) => `tempoState.${siteId}.${token ? "connected" : "none"}`;

export const tempoSiteState = (siteId: string): TempoSiteState => states.get(siteId) ?? EMPTY_STATE;

export async function loadTempoSiteState(site: IssueTracker, fromCache = false): Promise<TempoSiteState> {
  const token = await loadTempoToken(site.id);
  if (fromCache) {
    const cached = await cacheRead<Cacheable>(stateCacheKey(site.id, token));
    if (cached && !tempoSiteState(site.id).loaded) {
      states.set(site.id, { loaded: true, token, ...cached });
      tell();
    }
  }
  const installed = await isTempoInstalled(site);
  const attributes = token ? await listTempoWorkAttributes(token).catch(() => []) : [];
  const accounts =
    token && attributes.some((a) => a?.type === "ACCOUNT") ? await listTempoAccounts(token).catch(() => []) : [];
  const state: TempoSiteState = { loaded: true, installed, token, attributes, accounts };
  states.set(site.id, state);
  cacheWrite(stateCacheKey(site.id, token), { installed, attributes, accounts });
  tell();
  return state;
}

export function ensureTempoSiteState(site: IssueTracker): void {
  if (tempoSiteState(site.id).loaded || running.has(site.id)) return;
  running.add(site.id);
  void loadTempoSiteState(site, true)
    .catch(() => undefined)
    .finally(() => running.delete(site.id));
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export type TempoSite = TempoSiteState & {
  connected: boolean;
  connect: (token: string) => Promise<void>;
  disconnect: () => Promise<void>;
};

export function useTempoSite(site: IssueTracker): TempoSite {
  const state = useSyncExternalStore(subscribe, () => tempoSiteState(site.id));
  useEffect(() => ensureTempoSiteState(site), [site]);
  return {
    ...state,
    connected: !!state.token,
    connect: async (token) => {
      await checkTempoToken(token);
      await saveTempoToken(site.id, token);
      await loadTempoSiteState(site);
    },
    disconnect: async () => {
      await removeTempoToken(site.id);
      await loadTempoSiteState(site);
    },
  };
}

export type TempoMode = "tempo" | "blocked" | "jira";
export type TempoGateState = { mode: TempoMode; blocked: boolean; tempo: TempoSite };

/** Where time goes: Tempo with a token; nowhere yet while unknown or while Tempo lacks a token; else Jira. */
export function tempoGateOf(state: Pick<TempoSiteState, "loaded" | "installed" | "token">): { mode: TempoMode; blocked: boolean } {
  const connected = !!state.token;
  const blocked = !state.loaded || (state.installed && !connected);
  return { mode: connected ? "tempo" : blocked ? "blocked" : "jira", blocked };
}

export function useTempoGate(site: IssueTracker): TempoGateState {
  const tempo = useTempoSite(site);
  return { ...tempoGateOf(tempo), tempo };
}

// ---- week data ----

export type ScheduleDay = { date: string; requiredSeconds: number; type: string; holiday?: { name: string } };
export type PlanEntry = {
  id: string;
  issueId: number;
  issueKey: string;
  summary: string;
  date: string;
  startTime: string;
  seconds: number;
};

export async function weekSchedule(token: string | null, from: Date, to: Date): Promise<ScheduleDay[]> {
  if (token) {
    return (await getTempoUserSchedule(token, from, to)).map((d: TempoScheduleDay) => ({
      date: d.date,
      requiredSeconds: d.requiredSeconds,
      type: d.type,
      ...(d.holiday?.name ? { holiday: { name: d.holiday.name } } : {}),
    }));
  }
  const days: ScheduleDay[] = [];
  for (let d = new Date(from); tempoDate(d) <= tempoDate(to); d = addDays(d, 1)) {
    const weekend = d.getDay() === 0 || d.getDay() === 6;
    days.push({ date: tempoDate(d), requiredSeconds: weekend ? 0 : 28_800, type: weekend ? "NON_WORKING_DAY" : "WORKING_DAY" });
  }
  return days;
}

export const dateOf = (text: string): Date => {
  const [y, m, d] = text.split("-").map(Number);
  return new Date(y, m - 1, d);
};

export async function weekPlans(site: IssueTracker, me: JiraUser, token: string | null, from: Date, to: Date): Promise<PlanEntry[]> {
  if (!token) return [];
  const plans = (await listTempoUserPlans(token, me.accountId, from, to)).filter((p) => p?.planItem?.type === "ISSUE");
  const issues = await issuesByIds(site, plans.map((p) => p.planItem.id));
  const entries: PlanEntry[] = [];
  const first = tempoDate(from);
  const last = tempoDate(to);
  for (const plan of plans) {
    const start = plan.startDate > first ? plan.startDate : first;
    const endDate = plan.endDate ?? plan.startDate;
    const end = endDate < last ? endDate : last;
    const issue = issues.get(Number(plan.planItem.id));
    for (let d = dateOf(start); tempoDate(d) <= end; d = addDays(d, 1)) {
      if (d.getDay() === 0 || d.getDay() === 6) continue;
      entries.push({
        id: String(plan.id),
        issueId: Number(plan.planItem.id),
        issueKey: issue?.key ?? String(plan.planItem.id),
        summary: issue?.summary ?? "",
        date: tempoDate(d),
        startTime: plan.startTime ?? "",
        seconds: plan.plannedSecondsPerDay ?? 0,
      });
    }
  }
  return entries;
}

/**
 * The schedule of one date: public holidays make it a holiday; a working weekday of the calendar keeps
 * Tempo's (or the default) schedule day; any other day is off.
 */
export function daySchedule(
  date: string,
  schedule: ScheduleDay[],
  holidayNames: string[],
  workingDays: number[],
): ScheduleDay | undefined {
  if (holidayNames.length) {
    return { date, requiredSeconds: 0, type: "HOLIDAY", holiday: { name: [...new Set(holidayNames)].join(" · ") } };
  }
  const day = schedule.find((d) => d.date === date);
  if (workingDays.includes(dateOf(date).getDay())) return day;
  return {
    date,
    requiredSeconds: 0,
    type: day?.holiday ? "HOLIDAY_AND_NON_WORKING_DAY" : "NON_WORKING_DAY",
    ...(day?.holiday ? { holiday: day.holiday } : {}),
  };
}

// ---- writes ----

export async function saveWeekEntry(site: IssueTracker, me: JiraUser, token: string | null, entry: WorklogRow): Promise<void> {
  if (token) {
    const input = {
      issueId: entry.issueId,
      authorAccountId: me.accountId,
      started: entry.started,
      timeSpentSeconds: entry.seconds,
      description: entry.comment,
      attributes: entry.attributes,
    };
    if (entry.id) await updateTempoWorklog(token, entry.id, input);
    else await createTempoWorklog(token, input);
    return;
  }
  const input = { timeSpentSeconds: entry.seconds, started: entry.started, comment: entry.comment };
  if (entry.id) await updateWorklog(site, entry.issueKey, entry.id, input);
  else await addWorklog(site, entry.issueKey, input);
}

export async function deleteWeekEntry(site: IssueTracker, token: string | null, entry: WorklogRow): Promise<void> {
  if (token) await deleteTempoWorklog(token, entry.id);
  else await deleteWorklog(site, entry.issueKey, entry.id);
}

/** Test hook: forget every site's state. */
export function resetTempoSitesForTests(): void {
  states.clear();
  running.clear();
}
