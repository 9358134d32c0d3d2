// What the agent tools need from the hosting, Jira, Tempo and day-overview modules. Those modules
// hand their functions in with `registerAgentServices` when they are part of the build; a tool whose
// service is missing answers that it is not available instead of guessing.
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";

/** A usable Jira connection of the profile; the Jira and Tempo functions take it whole. */
export type AgentJiraSite = { id: string; name: string };
/** A hosting account of the profile with a token; the pull-request inbox takes it whole. */
export type AgentAccount = { platform: string; username: string };

export type JiraIssueRecord = {
  id: string;
  key: string;
  summary: string;
  status: { name: string };
  type: { name: string };
  priority?: { name: string };
  assignee?: { displayName: string };
  project: { key: string };
  updated: number;
  labels: string[];
  parent?: { key: string };
  dueDate?: string;
};
export type JiraTransitionRecord = { id: string; name: string; to: { name: string } };
export type TempoWorklogRecord = {
  tempoWorklogId: number;
  issueId: number;
  startDate: string;
  startTime?: string;
  timeSpentSeconds: number;
  description?: string;
};
export type TempoWorklogInput = {
  issueId: number;
  authorAccountId: string;
  started: Date;
  timeSpentSeconds: number;
  description: string;
  attributes: Record<string, string>;
};
export type InboxItem = { title: string; repo: string; author: { login: string }; url: string; draft: boolean; updatedAt: number };
export type PullRequestInbox = { review: InboxItem[]; mine: InboxItem[]; errors: string[] };
export type AssignedIssues = {
  issues: { siteId: string; siteName: string; issue: JiraIssueRecord }[];
  me: Record<string, { accountId: string }>;
  errors: string[];
};
export type TempoWeek = {
  siteId: string;
  siteName: string;
  days: { date: string; requiredSeconds: number; loggedSeconds: number; holiday?: string }[];
};
export type LocalWorkItem = { path: string; name: string; branch: string; changes: number; ahead: number; behind: number; oldStashes: number };
export type RepoTabRef = { path: string; name: string; repoId: string; tabId: string };
export type RecentRef = { path: string; name: string; isMissing: boolean };

export type AgentServices = {
  // The profile's usable Jira connections, read by the bridge handler for every request.
  jiraSites: (profileId: string) => AgentJiraSite[];
  // Repositories outside the tabs.
  repoIdForPath: (path: string, tabRepoId?: string) => Promise<string>;
  repoProfileId: (path: string) => Promise<string>;
  // Jira.
  searchIssues: (site: AgentJiraSite, jql: string, max: number) => Promise<JiraIssueRecord[]>;
  jiraMyself: (site: AgentJiraSite) => Promise<{ accountId: string }>;
  issueTransitions: (site: AgentJiraSite, key: string) => Promise<JiraTransitionRecord[]>;
  transitionIssue: (site: AgentJiraSite, key: string, transitionId: string) => Promise<void>;
  addComment: (site: AgentJiraSite, key: string, text: string) => Promise<unknown>;
  // Tempo.
  loadTempoToken: (siteId: string) => Promise<string | null>;
  listTempoUserWorklogs: (token: string, accountId: string, from: string, to: string) => Promise<TempoWorklogRecord[]>;
  createTempoWorklog: (token: string, input: TempoWorklogInput) => Promise<TempoWorklogRecord>;
  // The day overview's data.
  loadAssignedIssues: (sites: AgentJiraSite[]) => Promise<AssignedIssues>;
  loadTempoWeek: (sites: AgentJiraSite[], me: AssignedIssues["me"], now: Date) => Promise<TempoWeek[]>;
  loadPullRequestInbox: (accounts: AgentAccount[]) => Promise<PullRequestInbox>;
  loadLocalWork: (tabs: RepoTabRef[], recent: RecentRef[], profileId: string, now: Date) => Promise<LocalWorkItem[]>;
};

// Until the repository-summary module registers its own, a repository outside the tabs is opened
// once per path, and its profile binding is read from its git configuration.
const opening = new Map<string, Promise<string>>();
const builtIn: Partial<AgentServices> = {
  jiraSites: () => [],
  repoIdForPath: (path, tabRepoId) => {
    if (tabRepoId) return Promise.resolve(tabRepoId);
    let id = opening.get(path);
    if (!id) {
      id = invokeCommand<{ repo_id: string }>("repo_open", { req: { path } }).then((r) => r.repo_id);
      id.catch(() => opening.delete(path));
      opening.set(path, id);
    }
    return id;
  },
  repoProfileId: async (path) => {
    const repoId = await services.repoIdForPath!(path);
    const r = await invokeCommand<{ value: string | null }>("git_config_get", { req: { repo_id: repoId, key: "dovrelan.profileId" } });
    return (r.value ?? "").trim();
  },
};

let services: Partial<AgentServices> = { ...builtIn };

export function registerAgentServices(more: Partial<AgentServices>): void {
  services = { ...services, ...more };
}

/** The named service, or the failure the agent reads when this build lacks it. */
export function agentService<K extends keyof AgentServices>(name: K): AgentServices[K] {
  const found = services[name];
  if (!found) throw new Error(t("services.agents.unavailable", { service: name }));
  return found as AgentServices[K];
}

export const hasAgentService = (name: keyof AgentServices): boolean => !!services[name];

export function resetAgentServicesForTests(): void {
  services = { ...builtIn };
  opening.clear();
}
