// Views that other areas hand to the launchpad and to the Jira issue dialog. An id without a view is
// not offered: the launchpad shows no tab for it (and the buttons that lead there stay hidden), the
// issue dialog no activity tab.
import type { ComponentType } from "react";
import { create } from "zustand";
import type { JiraUser } from "./jira";
import type { LaunchpadTab } from "./launchpad";
import type { IssueTracker } from "./types";

/** The launchpad tabs that another area provides; the others are the launchpad's own. */
export type RegisteredLaunchpadTab = Extract<LaunchpadTab, "timesheet">;

/**
 * What a registered launchpad tab receives. The pane stays mounted once shown; `active` says whether
 * it is the tab on screen, so a view can hold back work while hidden.
 */
export type LaunchpadTabViewProps = { active: boolean };

/** What a registered activity tab of the issue dialog receives: the issue it shows and who is looking. */
export type IssueActivityTabProps = {
  site: IssueTracker;
  issueKey: string;
  issueId: string;
  /** The signed-in Jira user of the site; null while unknown. */
  me: JiraUser | null;
  /** Call after a change to the issue, so the dialog reads it again. */
  onChanged: () => void;
};

export type IssueActivityTab = {
  /** Translation key of the tab's label. */
  labelKey: string;
  view: ComponentType<IssueActivityTabProps>;
};

type WorkViews = {
  launchpadTabs: Partial<Record<RegisteredLaunchpadTab, ComponentType<LaunchpadTabViewProps>>>;
  /** By id, in the order registered; shown after All, Comments and History. */
  activityTabs: Record<string, IssueActivityTab>;
};

export const useWorkViews = create<WorkViews>()(() => ({ launchpadTabs: {}, activityTabs: {} }));

export function registerLaunchpadTab(id: RegisteredLaunchpadTab, view: ComponentType<LaunchpadTabViewProps>): void {
  useWorkViews.setState((s) => ({ launchpadTabs: { ...s.launchpadTabs, [id]: view } }));
}

export function registerIssueActivityTab(id: string, tab: IssueActivityTab): void {
  useWorkViews.setState((s) => ({ activityTabs: { ...s.activityTabs, [id]: tab } }));
}

/** Whether the launchpad offers the tab: its own tabs always, a registered one once its view is there. */
export function launchpadTabOffered(tab: LaunchpadTab, views: WorkViews["launchpadTabs"] = useWorkViews.getState().launchpadTabs): boolean {
  return tab !== "timesheet" || views.timesheet !== undefined;
}
