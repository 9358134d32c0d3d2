// Hands the time views to the launchpad (its Timesheet tab) and to the issue dialog (its Work log tab).
import { registerIssueActivityTab, registerLaunchpadTab } from "../viewRegistry";
import { TempoPage } from "./TempoPage";
import { WorklogPanel } from "./WorklogPanel";

export function registerTimeViews(): void {
  registerLaunchpadTab("timesheet", TempoPage);
  registerIssueActivityTab("worklogs", { labelKey: "views.jira.activityTab.worklogs", view: WorklogPanel });
}
