// What the launchpad's tabs share: the usable Jira sites, the worklog rows of a date range and the
// remembered tab.
import { create } from "zustand";
import { persistGet, persistSet, safeLocalStorage } from "../shell/persist";
import { useUiStore } from "../shell/stores/ui";
import { issuesByIds, myWorklogs, type JiraUser } from "./jira";
import { listTempoUserWorklogs } from "./tempo";
import { usableJiraSites, useIssueTrackers } from "./trackers";
import type { IssueTracker } from "./types";

export const LAUNCHPAD_TABS = ["today", "repos", "prs", "issues", "jira", "timesheet"] as const;
export type LaunchpadTab = (typeof LAUNCHPAD_TABS)[number];
export const LAUNCHPAD_TAB_KEY = "dovrelan.launchpad.tab";

export function storedLaunchpadTab(): LaunchpadTab {
  const stored = safeLocalStorage.getItem(LAUNCHPAD_TAB_KEY);
  return (LAUNCHPAD_TABS as readonly string[]).includes(stored ?? "") ? (stored as LaunchpadTab) : "today";
}

export const useLaunchpadTabStore = create<{ tab: LaunchpadTab }>()(() => ({ tab: storedLaunchpadTab() }));

let choices = 0;

export function selectLaunchpadTab(tab: LaunchpadTab): void {
  choices += 1;
  useLaunchpadTabStore.setState({ tab });
  // Kept in the settings file as well: the web view's own storage reaches its disk on a timer of
  // its own, which a quit right after the choice may not wait for.
  void persistSet(LAUNCHPAD_TAB_KEY, tab).catch(() => undefined);
}

/** Takes the tab from the settings file, which outlives the web view's storage; a choice made meanwhile stays. */
export async function restoreLaunchpadTab(): Promise<void> {
  const before = choices;
  const stored = await persistGet(LAUNCHPAD_TAB_KEY).catch(() => null);
  if (choices !== before || !(LAUNCHPAD_TABS as readonly string[]).includes(stored ?? "")) return;
  useLaunchpadTabStore.setState({ tab: stored as LaunchpadTab });
}

/** Shows the launchpad on the given tab. */
export function openLaunchpadTab(tab: LaunchpadTab): void {
  selectLaunchpadTab(tab);
  useUiStore.getState().setShowDashboard(true);
}

export function useJiraSites(): { sites: IssueTracker[]; loaded: boolean } {
  const { trackers, loaded } = useIssueTrackers();
  return { sites: usableJiraSites(trackers), loaded };
}

export type WorklogRow = {
  id: string;
  issueId: number;
  issueKey: string;
  summary: string;
  typeName: string;
  started: Date;
  seconds: number;
  comment: string;
  attributes: Record<string, string>;
  source: "tempo" | "jira";
};

/** "HH:MM:SS" of a Tempo start time; Tempo may send "08:15" or "08:15:00", and none means 09:00. */
export function tempoStartTime(time: string | null | undefined): string {
  const text = time ?? "";
  if (text.length >= 8) return text.slice(0, 8);
  if (text.length >= 5) return `${text.slice(0, 5)}:00`;
  return "09:00:00";
}

export function localDateTime(date: string, time: string): Date {
  const [y, m, d] = date.split("-").map(Number);
  const [hh, mm, ss] = time.split(":").map(Number);
  return new Date(y, m - 1, d, hh || 0, mm || 0, ss || 0);
}

export async function loadWorklogRows(
  site: IssueTracker,
  me: JiraUser,
  tempoToken: string | null,
  from: Date,
  to: Date,
): Promise<WorklogRow[]> {
  if (tempoToken) {
    const worklogs = await listTempoUserWorklogs(tempoToken, me.accountId, from, to);
    const issues = await issuesByIds(site, worklogs.map((w) => w.issueId));
    return worklogs.map((w) => {
      const issue = issues.get(Number(w.issueId));
      return {
        id: String(w.tempoWorklogId),
        issueId: w.issueId,
        issueKey: issue?.key ?? String(w.issueId),
        summary: issue?.summary ?? "",
        typeName: issue?.type.name ?? "",
        started: localDateTime(w.startDate, tempoStartTime(w.startTime)),
        seconds: w.timeSpentSeconds,
        comment: w.description ?? "",
        attributes: Object.fromEntries(w.attributes.map((a) => [a.key, a.value ?? ""])),
        source: "tempo",
      };
    });
  }
  return (await myWorklogs(site, from, to)).map((e) => ({
    id: e.worklog.id,
    issueId: Number(e.issueId),
    issueKey: e.issueKey,
    summary: e.summary,
    typeName: e.typeName,
    started: new Date(e.worklog.started),
    seconds: e.worklog.timeSpentSeconds,
    comment: e.worklog.comment,
    attributes: {},
    source: "jira",
  }));
}
