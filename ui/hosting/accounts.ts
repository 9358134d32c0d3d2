// The connected hosting accounts, one observable store persisted without secrets: a record's token
// lives in the token storage under the account id, never in "dovrelan-platform-accounts".
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { deleteAccountTokens, hasStoredToken, isTokenCached, loadAccountToken, tokenProblem } from "../accounts/tokenStorage";
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";
import { persistStorage } from "../shell/persist";
import type { RemoteInfo } from "./remote";
import type { PlatformAccount } from "./types";

export type { Platform, PlatformAccount, ProviderConfig } from "./types";

export type AccountRepo = {
  id: string;
  name: string;
  fullName: string;
  owner?: string;
  url?: string;
  cloneUrl?: string;
  sshUrl?: string;
  defaultBranch?: string;
  language?: string;
  isPrivate?: boolean;
};

export type AccountRepoCacheEntry = { repos: AccountRepo[]; fetchedAt: number; truncated: boolean };

type PlatformState = {
  accounts: PlatformAccount[];
  remoteInfo: RemoteInfo | null;
  pullRequests: unknown[];
  issues: unknown[];
  pipelines: unknown[];
  loadingPRs: boolean;
  loadingIssues: boolean;
  loadingPipelines: boolean;
  accountReposCache: Record<string, AccountRepoCacheEntry>;
  setAccounts: (accounts: PlatformAccount[]) => void;
  addAccount: (account: PlatformAccount) => void;
  removeAccount: (id: string) => void;
  setRemoteInfo: (remoteInfo: RemoteInfo | null) => void;
  setPullRequests: (pullRequests: unknown[]) => void;
  setIssues: (issues: unknown[]) => void;
  setPipelines: (pipelines: unknown[]) => void;
  setLoadingPRs: (loading: boolean) => void;
  setLoadingIssues: (loading: boolean) => void;
  setLoadingPipelines: (loading: boolean) => void;
  setAccountReposCache: (accountId: string, repos: AccountRepo[], truncated?: boolean) => void;
  clearAccountReposCache: (accountId: string) => void;
  clearRepoIntegration: () => void;
};

const emptyIntegration = () => ({
  remoteInfo: null,
  pullRequests: [],
  issues: [],
  pipelines: [],
  loadingPRs: false,
  loadingIssues: false,
  loadingPipelines: false,
});

export const PLATFORM_ACCOUNTS_KEY = "dovrelan-platform-accounts";

const hasApiUrl = (a: { apiUrl?: string | null }): boolean => Boolean(a.apiUrl);

/** Same platform and profile, and the same API address (or neither has one). */
function sameSlot(a: PlatformAccount, b: PlatformAccount): boolean {
  if (a.platform !== b.platform || a.profileId !== b.profileId) return false;
  return hasApiUrl(b) ? a.apiUrl === b.apiUrl : !hasApiUrl(a);
}

/** The record as it is written: no token, `hasToken` true when one is known to be stored. */
export function persistedAccount(account: PlatformAccount): Omit<PlatformAccount, "token"> {
  const { token, ...rest } = account;
  return { ...rest, hasToken: Boolean(token?.trim()) || isTokenCached(account.id) || account.hasToken === true };
}

const dropTokens = (id: string) => void deleteAccountTokens(id).catch(() => undefined);

export const usePlatformStore = create<PlatformState>()(
  persist(
    (set, get) => ({
      accounts: [],
      ...emptyIntegration(),
      accountReposCache: {},
      setAccounts: (accounts) => set({ accounts }),
      addAccount: (account) => {
        const replaced = get().accounts.filter((a) => sameSlot(a, account));
        for (const old of replaced) if (old.id !== account.id) dropTokens(old.id);
        set({ accounts: [...get().accounts.filter((a) => !sameSlot(a, account)), account] });
      },
      removeAccount: (id) => {
        dropTokens(id);
        const { [id]: _gone, ...accountReposCache } = get().accountReposCache;
        set({ accounts: get().accounts.filter((a) => a.id !== id), accountReposCache });
      },
      setRemoteInfo: (remoteInfo) => set({ remoteInfo }),
      setPullRequests: (pullRequests) => set({ pullRequests }),
      setIssues: (issues) => set({ issues }),
      setPipelines: (pipelines) => set({ pipelines }),
      setLoadingPRs: (loadingPRs) => set({ loadingPRs }),
      setLoadingIssues: (loadingIssues) => set({ loadingIssues }),
      setLoadingPipelines: (loadingPipelines) => set({ loadingPipelines }),
      setAccountReposCache: (accountId, repos, truncated = false) =>
        set({ accountReposCache: { ...get().accountReposCache, [accountId]: { repos, fetchedAt: Date.now(), truncated } } }),
      clearAccountReposCache: (accountId) => {
        const { [accountId]: _gone, ...accountReposCache } = get().accountReposCache;
        set({ accountReposCache });
      },
      clearRepoIntegration: () => set(emptyIntegration()),
    }),
    {
      name: PLATFORM_ACCOUNTS_KEY,
      version: 0,
      storage: createJSONStorage(() => persistStorage),
      skipHydration: true,
      partialize: (s) => ({ accounts: s.accounts.map(persistedAccount) }),
      merge: (persisted, current) => {
        const stored = (persisted as { accounts?: unknown } | undefined)?.accounts;
        const accounts = Array.isArray(stored)
          ? (stored as PlatformAccount[]).filter((a) => a && typeof a.id === "string").map((a) => ({ ...a, token: "" }))
          : current.accounts;
        return { ...current, accounts };
      },
    },
  ),
);

export async function rehydrateAccounts(): Promise<void> {
  await usePlatformStore.persist.rehydrate();
}

/** Writes the accounts at once, in the same form as the store's own persistence. */
export async function persistPlatformAccounts(): Promise<void> {
  const accounts = usePlatformStore.getState().accounts.map(persistedAccount);
  await persistStorage.setItem(PLATFORM_ACCOUNTS_KEY, JSON.stringify({ state: { accounts }, version: 0 }));
}

export const accountHasToken = (account: { hasToken?: boolean; token?: string | null }): boolean =>
  account.hasToken === true || Boolean(account.token?.trim());

/** Bitbucket's identity for an account: OAuth tokens authenticate as bearer ("x-token-auth"). */
export function bitbucketIdentity(account: PlatformAccount): string {
  if (account.authMethod === "oauth") return "x-token-auth";
  return account.email?.trim() || account.username?.trim() || "";
}

const isRefreshable = (account: PlatformAccount): boolean =>
  (account.platform === "gitlab" || account.platform === "bitbucket") && account.authMethod === "oauth";
export { isRefreshable };

/** The token the store's record holds, else the stored one. */
export async function currentAccountToken(account: PlatformAccount): Promise<string | null> {
  return account.token?.trim() || (await loadAccountToken(account.id));
}


/** Empty when the account has a token; otherwise why not. */
export async function accountTokenProblem(account: PlatformAccount): Promise<string> {
  if (account.token?.trim() || (await loadAccountToken(account.id))) return "";
  return (await tokenProblem(account.id)) || t("utils.account.noToken");
}

// ---- repositories of an account ----

export type ProviderRepoList = { repos: Record<string, unknown>[]; message?: string; truncated: boolean };

export function listProviderRepos(
  platform: string,
  token: string,
  options: { apiUrl?: string; perPage?: number; maxRepos?: number; username?: string },
): Promise<ProviderRepoList> {
  return invokeCommand<ProviderRepoList>("provider_list_repos", {
    req: { platform, token, api_url: options.apiUrl, per_page: options.perPage ?? 30, max_repos: options.maxRepos, username: options.username },
  });
}

/** The listing record in the interface's form: camel-case keys first, the backend's second. */
export function toAccountRepo(row: Record<string, unknown>): AccountRepo {
  const pick = (camel: string, snake?: string): unknown => row[camel] ?? (snake ? row[snake] : undefined);
  const optional = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
  const repo: AccountRepo = {
    id: String(row.id ?? ""),
    name: String(row.name ?? ""),
    fullName: String(pick("fullName", "full_name") ?? row.name ?? ""),
  };
  const fields: [keyof AccountRepo, unknown][] = [
    ["owner", optional(row.owner)],
    ["url", optional(row.url)],
    ["cloneUrl", optional(pick("cloneUrl", "clone_url"))],
    ["sshUrl", optional(pick("sshUrl", "ssh_url"))],
    ["defaultBranch", optional(pick("defaultBranch", "default_branch"))],
    ["language", optional(row.language)],
  ];
  for (const [key, value] of fields) if (value !== undefined) (repo as Record<string, unknown>)[key] = value;
  const isPrivate = pick("isPrivate", "is_private");
  if (typeof isPrivate === "boolean") repo.isPrivate = isPrivate;
  return repo;
}

export const cachedAccountRepos = (accountId: string): AccountRepo[] | undefined =>
  usePlatformStore.getState().accountReposCache[accountId]?.repos;

// ---- start-up ----

/** Keeps the accounts whose token is stored; flags the rest or drops those that never had one. */
export async function reconcileAccountTokens(): Promise<void> {
  const accounts = usePlatformStore.getState().accounts;
  if (accounts.length === 0) return;
  const kept: PlatformAccount[] = [];
  let changed = false;
  for (const account of accounts) {
    let stored: boolean;
    try {
      stored = await hasStoredToken(account.id);
    } catch {
      if (account.hasToken) kept.push(account);
      continue;
    }
    if (stored) {
      if (!account.hasToken) changed = true;
      kept.push({ ...account, token: "", hasToken: true });
      // Loaded once so it stays in memory until the application quits.
      await loadAccountToken(account.id).catch(() => null);
    } else {
      changed = true;
      if (account.hasToken) kept.push({ ...account, hasToken: false });
    }
  }
  if (!changed && kept.length === accounts.length) return;
  usePlatformStore.getState().setAccounts(kept);
  await persistPlatformAccounts();
}
