// Opening pull requests and issues on a repository's hosting service, and forking a repository
// into the signed-in account. Every failure comes back as a value carrying the service's own words.
import { t } from "../i18n";
import { forkRemoteName, type ForkResult } from "../remotes/hosting";
import { bearerHeader, bearerJson, bitbucketJson, fetchWithRefresh, type ApiResult } from "./api";
import { defaultApiBase } from "./outside";
import { pathSegment } from "./remote";

export { forkRemoteName, type ForkResult };

export type CreationResult = { success: true; number: number; url: string } | { success: false; error: string };
export type PullRequestInput = {
  owner: string;
  repo: string;
  baseOwner?: string;
  baseRepo?: string;
  baseProjectId?: number;
  title: string;
  body: string;
  sourceBranch: string;
  targetBranch: string;
  draft?: boolean;
  apiUrl?: string | null;
  bbUsername?: string | null;
};
export type IssueInput = { owner: string; repo: string; title: string; body: string; labels: string[]; apiUrl?: string | null };
export type RepoTarget = { owner: string; repo: string; apiUrl?: string | null; bbUsername?: string | null };
export type ForkParent = { owner: string; repo: string; projectId?: number };

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => !!value && typeof value === "object" && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const GITHUB_ACCEPT = "application/vnd.github+json";

/** The service's error texts in one line: messages, error fields and field errors, each once. */
export function providerErrorText(body: unknown, fallback: string): string {
  const b = isObject(body) ? body : {};
  const found: string[] = [];
  const add = (value: unknown) => {
    const piece = typeof value === "string" ? value.trim() : "";
    if (piece && !found.includes(piece)) found.push(piece);
  };
  if (Array.isArray(b.message)) b.message.forEach(add);
  else add(b.message);
  add(b.error);
  add(b.error_description);
  for (const entry of Array.isArray(b.errors) ? b.errors : []) {
    if (typeof entry === "string") add(entry);
    else if (isObject(entry) && typeof entry.message === "string") {
      const field = text(entry.field).trim();
      add(field ? `${field}: ${entry.message.trim()}` : entry.message);
    }
  }
  return found.length > 0 ? found.join(" — ") : fallback;
}

const providerError = (provider: string): string => t("services.api.providerError", { provider });
const baseOf = (platform: string, apiUrl?: string | null): string => (apiUrl?.trim() || defaultApiBase(platform)).replace(/\/+$/, "");
const repoPath = (owner: string, repo: string): string => `${pathSegment(owner)}/${pathSegment(repo)}`;
// GitLab names a project by its whole path as one encoded segment.
const projectPath = (owner: string, repo: string): string => encodeURIComponent(`${owner}/${repo}`);
const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

async function readBody(response: Response): Promise<unknown> {
  const raw = await response.text();
  if (!raw) return {};
  try {
    return JSON.parse(raw) as unknown;
  } catch (error) {
    // A successful answer must be JSON; a failed one may be a bare page, and then its status speaks.
    if (response.ok) throw error;
    return {};
  }
}

const jsonPost = (body: unknown, headers: Record<string, string>): RequestInit => ({
  method: "POST",
  headers: { "Content-Type": "application/json", ...headers },
  body: JSON.stringify(body),
});

function created(number: unknown, url: unknown, fallback: string): CreationResult {
  return typeof number === "number" ? { success: true, number, url: text(url) } : { success: false, error: fallback };
}

export async function createPullRequest(platform: string, token: string, input: PullRequestInput): Promise<CreationResult> {
  const base = baseOf(platform, input.apiUrl);
  const targetOwner = input.baseOwner || input.owner;
  const targetRepo = input.baseRepo || input.repo;
  const intoOther = targetOwner !== input.owner || targetRepo !== input.repo;
  try {
    switch (platform) {
      case "github": {
        const head = intoOther ? `${input.owner}:${input.sourceBranch}` : input.sourceBranch;
        const payload = { title: input.title, body: input.body, head, base: input.targetBranch, draft: input.draft ?? false };
        const response = await fetch(
          `${base}/repos/${repoPath(targetOwner, targetRepo)}/pulls`,
          jsonPost(payload, { Authorization: bearerHeader(token), Accept: GITHUB_ACCEPT }),
        );
        const body = await readBody(response);
        if (!response.ok) return { success: false, error: providerErrorText(body, providerError("GitHub")) };
        const data = isObject(body) ? body : {};
        return created(data.number, data.html_url, providerError("GitHub"));
      }
      case "gitlab": {
        const payload: Json = { title: input.title, description: input.body, source_branch: input.sourceBranch, target_branch: input.targetBranch };
        if (input.baseProjectId !== undefined) payload.target_project_id = input.baseProjectId;
        const response = await fetchWithRefresh(`${base}/projects/${projectPath(input.owner, input.repo)}/merge_requests`, token, (current) =>
          jsonPost(payload, { Authorization: bearerHeader(current) }),
        );
        const body = await readBody(response);
        if (!response.ok) return { success: false, error: providerErrorText(body, providerError("GitLab")) };
        const data = isObject(body) ? body : {};
        return created(data.iid, data.web_url, providerError("GitLab"));
      }
      case "bitbucket": {
        const identity = input.bbUsername?.trim() ?? "";
        if (!identity) return { success: false, error: t("services.api.bbIdentifierRequired") };
        const source: Json = { branch: { name: input.sourceBranch } };
        if (intoOther) source.repository = { full_name: `${input.owner}/${input.repo}` };
        const payload = { title: input.title, description: input.body, source, destination: { branch: { name: input.targetBranch } } };
        const reply = await bitbucketJson(`${base}/repositories/${repoPath(targetOwner, targetRepo)}/pullrequests`, identity, token, jsonPost(payload, {}));
        if (!reply.ok) return { success: false, error: reply.error || providerError("Bitbucket") };
        const links = reply.data.links as { html?: { href?: unknown } } | undefined;
        return created(reply.data.id, links?.html?.href, providerError("Bitbucket"));
      }
      default:
        return { success: false, error: t("services.api.prUnsupported", { platform }) };
    }
  } catch (error) {
    return { success: false, error: errorText(error) };
  }
}

export async function createRepoIssue(platform: string, token: string, input: IssueInput): Promise<CreationResult> {
  const base = baseOf(platform, input.apiUrl);
  const failure = (body: unknown, provider: string): CreationResult => ({
    success: false,
    error: (isObject(body) && text(body.message).trim()) || providerError(provider),
  });
  try {
    switch (platform) {
      case "github": {
        const payload = { title: input.title, body: input.body, labels: input.labels };
        const response = await fetch(
          `${base}/repos/${repoPath(input.owner, input.repo)}/issues`,
          jsonPost(payload, { Authorization: bearerHeader(token), Accept: GITHUB_ACCEPT }),
        );
        const body = await readBody(response);
        if (!response.ok) return failure(body, "GitHub");
        const data = isObject(body) ? body : {};
        return created(data.number, data.html_url, providerError("GitHub"));
      }
      case "gitlab": {
        const payload = { title: input.title, description: input.body, labels: input.labels.join(",") };
        const response = await fetchWithRefresh(`${base}/projects/${projectPath(input.owner, input.repo)}/issues`, token, (current) =>
          jsonPost(payload, { Authorization: bearerHeader(current) }),
        );
        const body = await readBody(response);
        if (!response.ok) return failure(body, "GitLab");
        const data = isObject(body) ? body : {};
        return created(data.iid, data.web_url, providerError("GitLab"));
      }
      default:
        return { success: false, error: t("services.api.issueUnsupported", { platform }) };
    }
  } catch (error) {
    return { success: false, error: errorText(error) };
  }
}

const sameRepo = (a: { owner: string; repo: string }, b: { owner: string; repo: string }): boolean => a.owner === b.owner && a.repo === b.repo;

/** The repository a fork was made from, or null when it is none or the service will not say. */
export async function findForkParent(platform: string, token: string, target: RepoTarget): Promise<ForkParent | null> {
  const base = baseOf(platform, target.apiUrl);
  switch (platform) {
    case "github": {
      const reply = await bearerJson(`${base}/repos/${repoPath(target.owner, target.repo)}`, token, { headers: { Accept: GITHUB_ACCEPT } });
      if (!reply.ok || reply.data.fork !== true) return null;
      const parent = reply.data.parent as { name?: unknown; owner?: { login?: unknown } } | undefined;
      const found = { owner: text(parent?.owner?.login), repo: text(parent?.name) };
      return found.owner && found.repo && !sameRepo(found, target) ? found : null;
    }
    case "gitlab": {
      const reply = await bearerJson(`${base}/projects/${projectPath(target.owner, target.repo)}`, token, {}, { refreshOn401: true });
      if (!reply.ok) return null;
      const parent = reply.data.forked_from_project as { id?: unknown; path_with_namespace?: unknown } | undefined;
      const path = text(parent?.path_with_namespace);
      const cut = path.lastIndexOf("/");
      if (typeof parent?.id !== "number" || cut < 1) return null;
      const found = { owner: path.slice(0, cut), repo: path.slice(cut + 1) };
      return found.repo && !sameRepo(found, target) ? { ...found, projectId: parent.id } : null;
    }
    case "bitbucket": {
      const identity = target.bbUsername?.trim() ?? "";
      if (!identity) return null;
      const reply = await bitbucketJson(`${base}/repositories/${repoPath(target.owner, target.repo)}`, identity, token);
      if (!reply.ok) return null;
      const [owner = "", repo = ""] = text((reply.data.parent as { full_name?: unknown } | undefined)?.full_name).split("/");
      return owner && repo && !sameRepo({ owner, repo }, target) ? { owner, repo } : null;
    }
    default:
      return null;
  }
}

type ForkAddresses = Extract<ForkResult, { ok: true }>["fork"];

function forkFrom(reply: ApiResult, read: (data: Json) => ForkAddresses, provider: string): ForkResult {
  if (!reply.ok) return { ok: false, error: reply.error };
  const fork = read(reply.data);
  return fork.fullName && fork.httpsUrl && fork.sshUrl ? { ok: true, fork } : { ok: false, error: providerError(provider) };
}

export async function createFork(platform: string, token: string, target: RepoTarget): Promise<ForkResult> {
  const base = baseOf(platform, target.apiUrl);
  const init: RequestInit = { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" };
  switch (platform) {
    case "github": {
      const reply = await bearerJson(`${base}/repos/${repoPath(target.owner, target.repo)}/forks`, token, {
        ...init,
        headers: { "Content-Type": "application/json", Accept: GITHUB_ACCEPT },
      });
      return forkFrom(
        reply,
        (d) => ({ fullName: text(d.full_name), httpsUrl: text(d.clone_url), sshUrl: text(d.ssh_url), webUrl: text(d.html_url) }),
        "GitHub",
      );
    }
    case "gitlab": {
      const reply = await bearerJson(`${base}/projects/${projectPath(target.owner, target.repo)}/fork`, token, init, { refreshOn401: true });
      return forkFrom(
        reply,
        (d) => ({ fullName: text(d.path_with_namespace), httpsUrl: text(d.http_url_to_repo), sshUrl: text(d.ssh_url_to_repo), webUrl: text(d.web_url) }),
        "GitLab",
      );
    }
    case "bitbucket": {
      const identity = target.bbUsername?.trim() ?? "";
      if (!identity) return { ok: false, error: t("services.api.forkNeedsBitbucketUser") };
      const reply = await bitbucketJson(`${base}/repositories/${repoPath(target.owner, target.repo)}/forks`, identity, token, init);
      return forkFrom(
        reply,
        (d) => {
          const links = (d.links ?? {}) as { clone?: { name?: unknown; href?: unknown }[]; html?: { href?: unknown } };
          const clone = (name: string) => text((Array.isArray(links.clone) ? links.clone : []).find((c) => c?.name === name)?.href);
          return { fullName: text(d.full_name), httpsUrl: clone("https"), sshUrl: clone("ssh"), webUrl: text(links.html?.href) };
        },
        "Bitbucket",
      );
    }
    default:
      return { ok: false, error: t("services.api.forkUnsupported", { platform }) };
  }
}
