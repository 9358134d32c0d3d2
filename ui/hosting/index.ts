// Importing this module plugs the hosting accounts into the boot (the stored accounts and the
// build's service addresses are read with the other stores) and into the remotes' hosting seam.
import { loadAccountToken } from "../accounts/tokenStorage";
import { bootHooks } from "../shell/boot";
import { registerHostingServices } from "../remotes/hosting";
import { useProfileStore } from "../workspace/profiles";
import { registerWorkspaceServices } from "../workspace/services";
import { registerPanel, registerSlot } from "../shell/layout/registry";
import { statusBarServices } from "../shell/layout/StatusBar";
import { registerWorkNeighbours } from "../work/neighbours";
import {
  bitbucketIdentity,
  persistPlatformAccounts,
  reconcileAccountTokens,
  rehydrateAccounts,
  usePlatformStore,
  type PlatformAccount,
} from "./accounts";
import { loadAccountRepos } from "./accountRepos";
import { createFork } from "./create";
import { freshAccountToken, providerConfigFor } from "./refresh";
import "./createViews";
import { listInbox, prActivityForDay } from "./inbox";
import { pullRequestCount, useRepoIntegration } from "./integration";
import { IntegrationsPanel } from "./IntegrationsPanel";
import { PullRequestPanel } from "./PullRequestView";
import { loadOutsideServices } from "./outside";
import { apiHostPlatforms, parseRemoteUrl } from "./remote";

bootHooks.rehydrateAccounts = async () => {
  await Promise.all([rehydrateAccounts(), loadOutsideServices()]);
};
bootHooks.reconcileAccounts = reconcileAccountTokens;
// Its own listener: the unload hook belongs to the workspace's save.
if (typeof window !== "undefined") window.addEventListener("beforeunload", () => void persistPlatformAccounts().catch(() => undefined));

const activeProfile = (): string => useProfileStore.getState().activeProfileId.trim() || "default";

function shareAccounts(): void {
  const profileId = activeProfile();
  const { accounts, accountReposCache } = usePlatformStore.getState();
  registerHostingServices({ accounts: accounts.filter((a) => a.profileId === profileId), reposCache: accountReposCache });
}

registerHostingServices({
  parseRemoteUrl: (url) => {
    const parsed = parseRemoteUrl(url, apiHostPlatforms(usePlatformStore.getState().accounts));
    return parsed?.platform ? { platform: parsed.platform, owner: parsed.owner, repo: parsed.repo } : null;
  },
  loadRepos: (account, force) => {
    const known = usePlatformStore.getState().accounts.find((a) => a.id === account.id);
    return known ? loadAccountRepos(known, { force }) : Promise.resolve([]);
  },
  readToken: (account) => {
    const known = usePlatformStore.getState().accounts.find((a) => a.id === account.id);
    return known ? freshAccountToken(known) : loadAccountToken(account.id);
  },
  bitbucketIdentity: (account) => {
    const known = usePlatformStore.getState().accounts.find((a) => a.id === account.id);
    return known ? bitbucketIdentity(known) : account.username?.trim() ?? "";
  },
  fork: createFork,
});
shareAccounts();
usePlatformStore.subscribe(shareAccounts);
useProfileStore.subscribe((s, before) => {
  if (s.activeProfileId !== before.activeProfileId) shareAccounts();
});
registerWorkspaceServices({
  clearRepoIntegration: () => usePlatformStore.getState().clearRepoIntegration(),
  removeAccountsForProfile: (profileId) => {
    const store = usePlatformStore.getState();
    for (const account of store.accounts.filter((a: PlatformAccount) => a.profileId === profileId)) store.removeAccount(account.id);
    void persistPlatformAccounts().catch(() => undefined);
  },
});
function RepoIntegrationLoader() {
  useRepoIntegration();
  return null;
}
registerSlot("repoIntegration", RepoIntegrationLoader);
registerPanel("integrations", IntegrationsPanel);
registerPanel("pull-request", PullRequestPanel);
statusBarServices.pullRequests = pullRequestCount;
statusBarServices.subscribe = (listener) =>
  usePlatformStore.subscribe((s, before) => {
    if (s.pullRequests !== before.pullRequests || s.remoteInfo !== before.remoteInfo) listener();
  });

registerWorkNeighbours({
  listInbox: async (ref) => {
    const account = usePlatformStore.getState().accounts.find((a) => a.id === ref.id);
    const config = account ? await providerConfigFor(account) : null;
    return account && config ? listInbox(account, config) : null;
  },
  prActivityForDay: async (day) => {
    const profileId = activeProfile();
    const accounts = usePlatformStore.getState().accounts.filter((a) => a.profileId === profileId);
    const perAccount = await Promise.all(
      accounts.map(async (account) => {
        // A failing account adds nothing; the day's other sources still count.
        try {
          const config = await providerConfigFor(account);
          return config ? await prActivityForDay(account, config, day) : [];
        } catch {
          return [];
        }
      }),
    );
    return perAccount.flat().map((e) => ({ at: e.at, role: e.role, repo: e.repo, number: e.number, title: e.title, sourceBranch: e.branch || null }));
  },
});

export * from "./accounts";
export * from "./api";
export * from "./inbox";
export * from "./integration";
export { IntegrationsPanel } from "./IntegrationsPanel";
export { PullRequestView } from "./PullRequestView";
export { parseUnifiedDiff } from "./unifiedDiff";
export * from "./oauthApps";
export * from "./outside";
export * from "./refresh";
export * from "./remote";
