// The connected hosting accounts, one observable store persisted without secrets: a record's token
// lives in the token storage under the account id, never in "dovrelan-platform-accounts".
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { deleteAccountTokens, isTokenCached, loadAccountToken } from "../accounts/tokenStorage";
import { persistStorage } from "../shell/persist";

export type Platform = "github" | "gitlab" | "bitbucket" | "azure";

export type PlatformAccount = {
  id: string;
  platform: Platform;
  username: string;
  email: string;
  avatarUrl?: string;
  token: string;
  authMethod: "pat" | "oauth";
  profileId: string;
  connectedAt: number;
  scopes: string[];
  hasToken: boolean;
  apiUrl?: string;
  tokenExpiresAt?: number;
  oauthClient?: string;
};

export type AccountRepoCacheEntry = { repos: unknown[]; fetchedAt: number; truncated: boolean };

type PlatformState = {
  accounts: PlatformAccount[];
  accountReposCache: Record<string, AccountRepoCacheEntry>;
  setAccounts: (accounts: PlatformAccount[]) => void;
  addAccount: (account: PlatformAccount) => void;
  removeAccount: (id: string) => void;
};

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

/** The account's token: its own non-blank one, else the stored one. Refreshing joins here later. */
export async function freshAccountToken(account: PlatformAccount): Promise<string | null> {
  const current = usePlatformStore.getState().accounts.find((a) => a.id === account.id) ?? account;
  const own = current.token?.trim();
  return own || (await loadAccountToken(current.id));
}

export type ProviderConfig = { platform: Platform; token: string; apiUrl?: string; bbIdentifier?: string };

/** What the hosting clients authenticate with; null when no token can be had. */
export async function providerConfigFor(account: PlatformAccount): Promise<ProviderConfig | null> {
  const token = await freshAccountToken(account);
  if (!token) return null;
  if (account.platform !== "bitbucket") return { platform: account.platform, token, apiUrl: account.apiUrl };
  const bbIdentifier = bitbucketIdentity(account);
  return bbIdentifier ? { platform: account.platform, token, apiUrl: account.apiUrl, bbIdentifier } : null;
}

export async function accountWithToken(account: PlatformAccount): Promise<{ account: PlatformAccount; token: string } | null> {
  const token = await freshAccountToken(account);
  return token ? { account, token } : null;
}
