// Hands the Jira, Tempo and day-overview functions to the agent tools, which work on the active
// profile's usable Jira sites.
import { registerAgentServices } from "../agents/services";
import { addComment, issueTransitions, jiraMyself, searchIssues, transitionIssue } from "./jira";
import { repoIdForPath, repoProfileId } from "./repoSummary";
import { createTempoWorklog, listTempoUserWorklogs, loadTempoToken } from "./tempo";
import { loadAssignedIssues, loadLocalWork, loadPullRequestInbox, loadTempoWeek } from "./today";
import { profileTrackers, usableJiraSites } from "./trackers";

export function registerWorkAgentServices(): void {
  registerAgentServices({
    jiraSites: async (profileId) => usableJiraSites(await profileTrackers(profileId)),
    repoIdForPath,
    repoProfileId,
    searchIssues,
    jiraMyself,
    issueTransitions,
    transitionIssue,
    addComment,
    loadTempoToken,
    listTempoUserWorklogs,
    createTempoWorklog,
    loadAssignedIssues,
    loadTempoWeek,
    // Without the hosting area's inbox every account lists nothing, which the tools report as empty.
    loadPullRequestInbox,
    loadLocalWork: (tabs, recent, profileId, now) =>
      loadLocalWork(
        tabs.map((tab) => ({ id: tab.tabId, path: tab.path, name: tab.name, repo_id: tab.repoId })),
        recent,
        profileId,
        now,
      ),
  });
}
