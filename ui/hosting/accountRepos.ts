// Which local repository an account's repository is: the names and addresses both sides know.
import type { AccountRepo } from "./accounts";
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
