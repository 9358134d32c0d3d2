// What an Atlassian sign-in does to the profile's tracker list: sites not yet connected are added,
// connections of the account's sites become Atlassian sites; nothing else changes.
import type { AtlassianAccount, IssueTracker } from "../types";

export function mergeAtlassianSites(shown: IssueTracker[], account: AtlassianAccount, profileId: string): IssueTracker[] {
  const cloudIds = new Set(account.sites.map((s) => s.id));
  const known = new Set(shown.map((t) => t.cloudId).filter(Boolean));
  const changed = shown.map((t) =>
    t.cloudId && cloudIds.has(t.cloudId) ? { ...t, authMethod: "oauth" as const, atlassianAccountId: account.accountId, token: "" } : t,
  );
  const added: IssueTracker[] = account.sites
    .filter((s) => !known.has(s.id))
    .map((s) => ({
      id: `jira-${profileId}-${s.id}`,
      provider: "jira",
      name: s.name,
      baseUrl: s.url,
      email: account.email,
      token: "",
      enabled: true,
      authMethod: "oauth",
      cloudId: s.id,
      atlassianAccountId: account.accountId,
      profileId,
      profileSource: "user",
    }));
  return [...changed, ...added];
}
