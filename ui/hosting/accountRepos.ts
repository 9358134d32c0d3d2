// An account's repositories: listed with the account's token (kept a few minutes), and which local
// repository each one is, by the names and addresses both sides know.
import { t } from "../i18n";
import { accountTokenProblem, bitbucketIdentity, listProviderRepos, toAccountRepo, usePlatformStore, type AccountRepo, type PlatformAccount } from "./accounts";
import { accountWithToken } from "./refresh";
import { splitRemoteUrl } from "./remote";

export type LocalRepo = { path: string; name: string; remoteUrl?: string; isMissing: boolean };

function urlKeys(url: string | undefined): string[] {
  const bare = (url ?? "").trim().toLowerCase().replace(/\.git$/, "");
  if (!bare) return [];
  const split = splitRemoteUrl(bare);
  return split ? [bare, `${split.owner}/${split.repo}`] : [bare];
}

export function accountRepoKeys(repo: AccountRepo): Set<string> {
  const keys = [repo.name, repo.fullName, repo.owner ? `${repo.owner}/${repo.name}` : "", ...urlKeys(repo.url), ...urlKeys(repo.cloneUrl), ...urlKeys(repo.sshUrl)];
  return new Set(keys.filter((k) => k !== "").map((k) => k.toLowerCase()));
}

const localKeys = (local: LocalRepo): string[] =>
  [local.path.replace(/[/\\]+$/, "").split(/[/\\]/).pop() ?? "", local.name, ...urlKeys(local.remoteUrl)].filter((k) => k !== "").map((k) => k.toLowerCase());

/** The first local repository sharing a key with the account's repository. */
export function matchLocalRepo(repo: AccountRepo, locals: readonly LocalRepo[]): LocalRepo | undefined {
  const keys = accountRepoKeys(repo);
  return locals.find((local) => localKeys(local).some((k) => keys.has(k)));
}

/** Repositories present here first, then by name; filtered by name or full name. */
export function sortAccountRepos(repos: readonly AccountRepo[], locals: readonly LocalRepo[], filter: string): AccountRepo[] {
  const q = filter.trim().toLowerCase();
  const shown = q ? repos.filter((r) => r.name.toLowerCase().includes(q) || r.fullName.toLowerCase().includes(q)) : [...repos];
  const present = (r: AccountRepo) => (matchLocalRepo(r, locals.filter((l) => !l.isMissing)) ? 0 : 1);
  return shown.sort((a, b) => present(a) - present(b) || a.name.localeCompare(b.name));
}

// ---- listing an account's repositories ----

export async function listAccountRepos(account: PlatformAccount): Promise<{ repos: AccountRepo[]; truncated: boolean }> {
  const withToken = await accountWithToken(account);
  if (!withToken) throw new Error(await accountTokenProblem(account));
  let username: string | undefined;
  if (account.platform === "bitbucket") {
    username = bitbucketIdentity(account);
    if (!username) throw new Error(t("integrations.bitbucket.userRequired"));
  }
  const reply = await listProviderRepos(account.platform, withToken.token, { apiUrl: account.apiUrl, perPage: 100, maxRepos: 1000, username });
  return { repos: reply.repos.map(toAccountRepo), truncated: reply.truncated === true };
}

const REPOS_FRESH_MS = 300_000;

export async function loadAccountRepos(account: PlatformAccount, options: { force?: boolean } = {}): Promise<AccountRepo[]> {
  const cached = usePlatformStore.getState().accountReposCache[account.id];
  if (cached && !options.force && Date.now() - cached.fetchedAt < REPOS_FRESH_MS) return cached.repos;
  const { repos, truncated } = await listAccountRepos(account);
  usePlatformStore.getState().setAccountReposCache(account.id, repos, truncated);
  return repos;
}
