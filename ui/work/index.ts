// Work tracking: tracker connections, the Atlassian sign-in, the Jira and Tempo clients, the work
// calendar and the day's data. Importing this module plugs its steps into the shell.
import { registerTrackerSection } from "../accounts/GitHostingSettings";
import { registerAtlassianSignIn } from "../shell/bridges/atlassian";
import { registerSettingsPage } from "../shell/layout/registry";
import { bootHooks } from "../shell/boot";
import { registerWorkspaceServices } from "../workspace/services";
import { registerWorkAgentServices } from "./agentServices";
import { connectAtlassian, reportAtlassianAccounts } from "./atlassian";
import { askNotificationPermission, notifyGitDone } from "./calendar";
import { restoreLaunchpadTab } from "./launchpad";
import { removeTrackersOfAccount } from "./trackers";
import { TrackerSettings } from "./settings/TrackerSettings";
import { WorkCalendarSettings } from "./settings/WorkCalendarSettings";

/** Reports the Atlassian accounts and drops the Jira sites of every account Atlassian says is closed. */
export async function reportAtlassianAtStart(now: Date = new Date()): Promise<void> {
  const { closed } = await reportAtlassianAccounts(now);
  for (const accountId of closed) await removeTrackersOfAccount(accountId).catch(() => 0);
}

void restoreLaunchpadTab();
registerAtlassianSignIn(connectAtlassian);
registerTrackerSection(TrackerSettings);
registerSettingsPage("workCalendar", WorkCalendarSettings);
registerWorkAgentServices();
registerWorkspaceServices({ notifyDesktop: (kind) => void notifyGitDone(kind).catch(() => undefined) });
bootHooks.afterShellShown = async () => {
  void askNotificationPermission();
  await reportAtlassianAtStart();
};
