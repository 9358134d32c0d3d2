// The seam to hosting accounts: the accounts and hosting views register what they have here; until
// they do, there are no accounts, so the Provider tab, forks and adding keys are not offered.
import { create } from "zustand";
import { useProfileStore } from "../workspace/profiles";

export type HostingAccount = {
  id: string;
  profileId: string;
  platform: string;
  email?: string | null;
  username?: string | null;
  apiUrl?: string | null;
  authMethod?: string | null;
};
export type HostedRepo = {
  id: string;
  name: string;
  fullName: string;
  owner?: string;
  url?: string | null;
  cloneUrl?: string | null;
  sshUrl?: string | null;
  defaultBranch?: string | null;
  language?: string | null;
  isPrivate?: boolean;
};
export type ReposCacheEntry = { repos: HostedRepo[]; fetchedAt: number; truncated: boolean };
export type ForkResult = { ok: true; fork: { fullName: string; httpsUrl: string; sshUrl: string; webUrl: string } } | { ok: false; error: string };

export type HostingServices = {
  accounts: HostingAccount[];
  reposCache: Record<string, ReposCacheEntry>;
  /** The account's repositories, from the cache when young enough unless forced. */
  loadRepos?: (account: HostingAccount, force: boolean) => Promise<HostedRepo[]>;
  /** The account's token, refreshed when about to expire; null when none is stored. */
  readToken?: (account: HostingAccount) => Promise<string | null>;
  /** {platform, owner, repo} of a hosted repository's remote URL, or null. */
  parseRemoteUrl?: (url: string) => { platform: string; owner: string; repo: string } | null;
  /** The user name Bitbucket requests authenticate as for an account. */
  bitbucketIdentity?: (account: HostingAccount) => string;
  fork?: (platform: string, token: string, target: { owner: string; repo: string; apiUrl?: string | null; bbUsername?: string | null }) => Promise<ForkResult>;
};

export const useHostingStore = create<HostingServices>()(() => ({ accounts: [], reposCache: {} }));

export function registerHostingServices(services: Partial<HostingServices>): void {
  useHostingStore.setState(services);
}

export const activeProfileId = (): string => useProfileStore.getState().activeProfileId.trim() || "default";

/** The accounts of the active profile. */
export function profileAccounts(accounts: HostingAccount[], profileId: string): HostingAccount[] {
  return accounts.filter((a) => a.profileId === profileId);
}

/** The public REST bases used when an account names none. */
export const PUBLIC_API_BASES: Record<string, string> = {
  github: "https://api.github.com",
  gitlab: "https://gitlab.com/api/v4",
  bitbucket: "https://api.bitbucket.org/2.0",
};

export const restBase = (account: HostingAccount): string => (account.apiUrl?.trim() || PUBLIC_API_BASES[account.platform] || "").replace(/\/+$/, "");

/** The profile's account of a platform: the only one, else one without custom API URL, else the first. */
export function accountFor(accounts: HostingAccount[], platform: string, profileId: string): HostingAccount | null {
  const mine = accounts.filter((a) => a.platform === platform && a.profileId === profileId);
  if (mine.length <= 1) return mine[0] ?? null;
  return mine.find((a) => !a.apiUrl) ?? mine[0];
}

/** The name for a fork's remote: its owner made safe, else "fork", else "fork-2", "fork-3", … */
export function forkRemoteName(forkFullName: string, existing: readonly string[]): string {
  const owner = forkFullName.split("/")[0].replace(/[^A-Za-z0-9._-]/g, "-") || "fork";
  if (!existing.includes(owner)) return owner;
  if (!existing.includes("fork")) return "fork";
  for (let n = 2; ; n++) if (!existing.includes(`fork-${n}`)) return `fork-${n}`;
}
