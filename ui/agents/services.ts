// What the agent tools need from the hosting, Jira, Tempo and day-overview modules. Those modules
// hand their functions in with `registerAgentServices` when they are part of the build; a tool whose
// service is missing answers that it is not available instead of guessing.
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";
import type { RecentRepo, RepoTab } from "../workspace/tabStore";
import type { JiraIssue, JiraTransition, JiraUser } from "../work/jira";
import type { HostingAccountRef, InboxItem } from "../work/neighbours";
import type { TempoWorklog, TempoWorklogInput } from "../work/tempo";
import type { AssignedIssues, LocalWorkItem, PullRequestInbox, TempoWeek } from "../work/today";
import type { IssueTracker } from "../work/types";

export type { AssignedIssues, InboxItem, LocalWorkItem, PullRequestInbox, TempoWeek, TempoWorklogInput };
/** A usable Jira connection of the profile; the Jira and Tempo functions take it whole. */
export type AgentJiraSite = IssueTracker;
/** A hosting account of the profile with a token; the pull-request inbox takes it whole. */
export type AgentAccount = HostingAccountRef;
export type JiraIssueRecord = JiraIssue;
export type JiraTransitionRecord = JiraTransition;
export type TempoWorklogRecord = TempoWorklog;
export type RepoTabRef = Pick<RepoTab, "path" | "name"> & { repoId: string; tabId: string };
export type RecentRef = Pick<RecentRepo, "path" | "name" | "isMissing">;

export type AgentServices = {
  // The profile's usable Jira connections, read by the bridge handler for every request.
  jiraSites: (profileId: string) => Promise<AgentJiraSite[]>;
  // Repositories outside the tabs.
  repoIdForPath: (path: string, tabRepoId?: string) => Promise<string>;
  /** The profile a repository is bound to; null when unbound. */
  repoProfileId: (path: string) => Promise<string | null>;
  // Jira.
  searchIssues: (site: AgentJiraSite, jql: string, max: number) => Promise<JiraIssueRecord[]>;
  jiraMyself: (site: AgentJiraSite) => Promise<JiraUser>;
  issueTransitions: (site: AgentJiraSite, key: string) => Promise<JiraTransitionRecord[]>;
  transitionIssue: (site: AgentJiraSite, key: string, transitionId: string) => Promise<void>;
  addComment: (site: AgentJiraSite, key: string, text: string) => Promise<unknown>;
  // Tempo.
  loadTempoToken: (siteId: string) => Promise<string | null>;
  listTempoUserWorklogs: (token: string, accountId: string, from: Date, to: Date) => Promise<TempoWorklogRecord[]>;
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
  jiraSites: async () => [],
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
