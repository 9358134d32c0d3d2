// Which branch a pull request goes into, how a typed branch name maps onto a real one, whether a
// branch is on "origin" yet, and the hosting service's web pages for a branch and a comparison.
import { outsideServices } from "../hosting/outside";
import type { RemoteInfo } from "../hosting/remote";

export type TargetBranch = { name: string; remote?: string | null; upstream?: string | null };

const PREFERRED_TARGETS = ["development", "develop", "main", "master"];

/** The usual integration branch among local and origin branches, never `exclude` unless nothing else exists. */
export function defaultTargetBranch(branches: readonly TargetBranch[], exclude?: string | null): string {
  // Sets, not list searches: with thousands of branches a search per branch costs millions of steps.
  const local = new Set(branches.filter((b) => !b.remote).map((b) => b.name));
  const candidates = [...local, ...branches.filter((b) => b.remote === "origin" && !local.has(b.name)).map((b) => b.name)];
  const known = new Set(candidates);
  const usable = (name: string) => name !== exclude;
  return PREFERRED_TARGETS.find((name) => known.has(name) && usable(name)) ?? candidates.find(usable) ?? (exclude || "main");
}

/** A typed name as the branch it means: exact, else one differing only in case (a local one first). */
export function resolveBranchName(branches: readonly TargetBranch[], typed: string): string {
  const name = typed.trim();
  if (!name || branches.some((b) => b.name === name)) return name;
  const lower = name.toLowerCase();
  const matches = branches.filter((b) => b.name.toLowerCase() === lower);
  return (matches.find((b) => !b.remote) ?? matches[0])?.name ?? name;
}

/**
 * The full ref of a branch as the branch lists name it, for git to read: a local branch of that
 * name first, else one on "origin", else one on another remote ("upstream/x" or its plain name);
 * a name no list holds (HEAD, a commit) stays as given. A tag named like the branch is never meant.
 */
export function branchRef(branches: readonly TargetBranch[], name: string): string {
  const wanted = name.trim();
  if (branches.some((b) => !b.remote && b.name === wanted)) return `refs/heads/${wanted}`;
  const remote =
    branches.find((b) => b.remote === "origin" && b.name === wanted) ??
    branches.find((b) => !!b.remote && (b.name === wanted || `${b.remote}/${b.name}` === wanted));
  return remote ? `refs/remotes/${remote.remote}/${remote.name}` : wanted;
}

export function isOnOrigin(branches: readonly TargetBranch[], name: string): boolean {
  const wanted = name.trim();
  if (!wanted) return false;
  return branches.some((b) => (b.remote === "origin" && b.name === wanted) || (!b.remote && b.name === wanted && b.upstream === `origin/${wanted}`));
}

const trimSlash = (url: string): string => url.trim().replace(/\/+$/, "");
const withoutSuffix = (url: string, suffix: string): string => trimSlash(trimSlash(url).replace(new RegExp(`${suffix.replace(/[./]/g, "\\$&")}$`), ""));
const hostOf = (url: string): string => {
  try {
    return new URL(url).host.toLowerCase();
  } catch {
    return "";
  }
};

/** The web site behind a repository's API base. */
export function providerWebBase(remoteInfo: RemoteInfo): string {
  const services = outsideServices();
  const api = trimSlash(remoteInfo.apiBase ?? "");
  switch (remoteInfo.platform) {
    case "github":
      return api && api !== trimSlash(services.github_api_origin) ? withoutSuffix(api, "/api/v3") : services.github_web_origin;
    case "gitlab":
      return api ? withoutSuffix(api, "/api/v4") : services.gitlab_origin;
    case "bitbucket": {
      if (!api) return services.bitbucket_web_origin;
      const site = withoutSuffix(api, "/2.0");
      return hostOf(site) === hostOf(services.bitbucket_api_origin) ? services.bitbucket_web_origin : site;
    }
    case "azure":
      return api;
    default:
      return "";
  }
}

// Names with "/" (branches, GitLab subgroups) keep their slashes; everything else in a piece is encoded.
const segments = (name: string): string => name.split("/").map(encodeURIComponent).join("/");
const query = encodeURIComponent;

type Place = { base: string; owner: string; repo: string; project: string };

function placeOf(remoteInfo: RemoteInfo | null | undefined): Place | null {
  if (!remoteInfo?.platform || !remoteInfo.owner || !remoteInfo.repo) return null;
  const base = providerWebBase(remoteInfo);
  if (!base) return null;
  return { base, owner: segments(remoteInfo.owner), repo: encodeURIComponent(remoteInfo.repo), project: encodeURIComponent(remoteInfo.project ?? remoteInfo.owner) };
}

/** The service's page that starts a pull request from `source` into `target`; null without coordinates. */
export function providerCompareUrl(p: { remoteInfo: RemoteInfo | null | undefined; source: string; target: string }): string | null {
  const place = placeOf(p.remoteInfo);
  if (!place) return null;
  const { base, owner, repo, project } = place;
  switch (p.remoteInfo?.platform) {
    case "github":
      return `${base}/${owner}/${repo}/compare/${segments(p.target)}...${segments(p.source)}?expand=1`;
    case "gitlab":
      return `${base}/${owner}/${repo}/-/merge_requests/new?merge_request%5Bsource_branch%5D=${query(p.source)}&merge_request%5Btarget_branch%5D=${query(p.target)}`;
    case "bitbucket":
      return `${base}/${owner}/${repo}/pull-requests/new?source=${query(p.source)}&dest=${query(p.target)}`;
    case "azure":
      return `${base}/${project}/_git/${repo}/pullrequestcreate?sourceRef=${query(p.source)}&targetRef=${query(p.target)}`;
    default:
      return null;
  }
}

/** The service's page of one branch; null without coordinates. */
export function providerBranchUrl(remoteInfo: RemoteInfo | null | undefined, branch: string): string | null {
  const place = placeOf(remoteInfo);
  if (!place || !branch.trim()) return null;
  const { base, owner, repo, project } = place;
  switch (remoteInfo?.platform) {
    case "github":
      return `${base}/${owner}/${repo}/tree/${segments(branch)}`;
    case "gitlab":
      return `${base}/${owner}/${repo}/-/tree/${segments(branch)}`;
    case "bitbucket":
      return `${base}/${owner}/${repo}/branch/${segments(branch)}`;
    case "azure":
      return `${base}/${project}/_git/${repo}?version=GB${query(branch)}`;
    default:
      return null;
  }
}

/**
 * Source and target of "Push and Create Pull Request" from `source` (a menu's branch, else the
 * current one): none when the source is itself the integration branch or nothing else exists.
 */
export function pushPrPair(branches: readonly TargetBranch[], source: string): { source: string; target: string } | null {
  const from = source.trim() || "HEAD";
  if (from === defaultTargetBranch(branches)) return null;
  const target = defaultTargetBranch(branches, from);
  if (target === from) return null;
  return { source: resolveBranchName(branches, from), target: resolveBranchName(branches, target) };
}
