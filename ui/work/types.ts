// Records of the issue-tracker connections and the Atlassian sign-in, shared by the clients and views.

export type TrackerProvider = "jira" | "trello";

/** One issue-tracker connection of a profile (the configuration key `issueTrackers`). */
export type IssueTracker = {
  id: string;
  provider: TrackerProvider;
  name: string;
  baseUrl?: string;
  email?: string;
  apiKey?: string;
  token: string;
  enabled?: boolean;
  authMethod?: "oauth";
  cloudId?: string;
  atlassianAccountId?: string;
  profileId?: string;
  profileSource?: "user";
  /** Stored form only: the secrets were moved to the secure store. */
  hasToken?: boolean;
  hasApiKey?: boolean;
};

export type TrackerForm = {
  provider: TrackerProvider;
  name: string;
  baseUrl: string;
  email: string;
  apiKey: string;
  token: string;
};

export type AtlassianSite = { id: string; url: string; name: string; avatarUrl?: string };

export type AtlassianAccount = {
  accountId: string;
  name: string;
  email: string;
  avatarUrl?: string;
  sites: AtlassianSite[];
  updatedAt: string;
  reportedAt: string;
};
