// Opening pull requests and issues on a repository's hosting service, and forking a repository
// into the signed-in account. Every failure comes back as a value carrying the service's own words.
import { aiErrorMessage, generatePullRequestText, isAiAbort } from "../ai";
import { branchRef, defaultTargetBranch, isOnOrigin, resolveBranchName, type TargetBranch } from "../branches/targets";
import { t } from "../i18n";
import { forkRemoteName, type ForkResult } from "../remotes/hosting";
import { gitDiffBranches } from "../shell/commands";
import { bitbucketIdentity, type PlatformAccount } from "./accounts";
import { accountWithToken } from "./refresh";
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

// ---- the drawer's and the dialog's steps ----

export type DrawerBranch = TargetBranch & { current?: boolean };
export type RepoCoordinates = { platform: string | null; owner: string; repo: string };
export type PrTemplate = { name: string; path: string; content: string };

/** Branch records of a `git_branch_list` reply; anything unreadable is left out. */
export function branchRecords(reply: unknown): DrawerBranch[] {
  const list = isObject(reply) && Array.isArray(reply.branches) ? reply.branches : [];
  return list.filter((b): b is DrawerBranch => isObject(b) && typeof b.name === "string" && b.name !== "");
}

export function templateRecords(reply: unknown): PrTemplate[] {
  return (Array.isArray(reply) ? reply : []).filter(
    (p): p is PrTemplate => isObject(p) && typeof p.path === "string" && typeof p.content === "string" && typeof p.name === "string",
  );
}

/** The fetch URL of "origin", else its push URL; empty without such a remote. */
export function originUrlOf(reply: unknown): string {
  const remotes = (reply as { remotes?: { name?: string; fetch_url?: string; push_url?: string }[] } | null)?.remotes ?? [];
  const origin = remotes.find((r) => r.name === "origin");
  return origin?.fetch_url || origin?.push_url || "";
}

/** The drawer's first branches: the caller's, else the current branch into "main". */
export function startBranches(
  context: unknown,
  currentBranch: string | null,
): { source: string; sourceChosen: boolean; target: string; contextTarget: string } {
  const given = (key: string): string => (isObject(context) && typeof context[key] === "string" ? (context[key] as string) : "");
  const source = given("sourceBranch");
  const contextTarget = given("targetBranch");
  return { source: source || currentBranch || "", sourceChosen: source !== "", target: contextTarget || "main", contextTarget };
}

/** The branches once the list is known: the current branch as source unless one was chosen, a real target. */
export function settleBranches(p: {
  branches: readonly DrawerBranch[];
  currentBranch: string | null;
  source: string;
  sourceChosen: boolean;
  target: string;
  contextTarget: string;
}): { source: string; target: string } {
  const exists = (name: string) => name.trim() !== "" && p.branches.some((b) => b.name === resolveBranchName(p.branches, name));
  const source = p.currentBranch && !(p.sourceChosen && exists(p.source)) ? p.currentBranch : p.source;
  const target = exists(p.target) ? p.target : p.contextTarget || defaultTargetBranch(p.branches, source);
  return { source, target };
}

export const validBranchPair = (source: string, target: string): boolean => source.trim() !== "" && target.trim() !== "" && source.trim() !== target.trim();

/** A template switch replaces the description only while the user has not written their own. */
export const switchedDescription = (description: string, previous: string | undefined, next: string): string =>
  description.trim() === "" || description === previous ? next : description;

export type SubmitFailure = { ok: false; error: string; offerBrowser: boolean };
export type PullRequestSubmit = {
  title: string;
  description: string;
  source: string;
  target: string;
  draft: boolean;
  branches: readonly DrawerBranch[];
  coordinates: RepoCoordinates | null;
  account: PlatformAccount | null | undefined;
};

/** Checks, resolves and sends a pull request; the failure says whether the service's own page may help. */
export async function submitPullRequest(p: PullRequestSubmit): Promise<{ ok: true; number: number; url: string } | SubmitFailure> {
  const refuse = (error: string, offerBrowser = false): SubmitFailure => ({ ok: false, error, offerBrowser });
  if (!p.title.trim()) return refuse(t("modals.createPr.titleRequired"));
  if (!validBranchPair(p.source, p.target)) return refuse(t("modals.createPr.mustDiffer"));
  const { account, coordinates } = p;
  if (!account || !coordinates?.owner || !coordinates.repo) return refuse(t("modals.createPr.connectAccount"));
  const source = resolveBranchName(p.branches, p.source);
  const target = resolveBranchName(p.branches, p.target);
  if (!isOnOrigin(p.branches, source)) return refuse(t("modals.createPr.notOnOrigin", { branch: source }));
  const withToken = await accountWithToken(account);
  if (!withToken) return refuse(t("modals.createIssue.noToken"));
  const bbUsername = account.platform === "bitbucket" ? bitbucketIdentity(account) : undefined;
  const place = { owner: coordinates.owner, repo: coordinates.repo, apiUrl: account.apiUrl, bbUsername };
  const parent = await findForkParent(account.platform, withToken.token, place);
  const result = await createPullRequest(account.platform, withToken.token, {
    ...place,
    baseOwner: parent?.owner,
    baseRepo: parent?.repo,
    baseProjectId: parent?.projectId,
    title: p.title.trim(),
    body: p.description.trim(),
    sourceBranch: source,
    targetBranch: target,
    draft: account.platform === "github" ? p.draft : undefined,
  });
  if (result.success) return { ok: true, number: result.number, url: result.url };
  return refuse(result.error || t("modals.createPr.failed"), true);
}

/** Comma-separated labels, trimmed, empty ones dropped. */
export const splitLabels = (text: string): string[] =>
  text
    .split(",")
    .map((label) => label.trim())
    .filter((label) => label !== "");

export type DraftResult = { ok: true; title: string; description: string } | { ok: false; error: string; cancelled?: boolean };

/** An AI-written title and description for the commits and changes of `source` since `target`. */
export async function draftPullRequest(
  repoId: string,
  source: string,
  target: string,
  branches: readonly TargetBranch[],
  signal?: AbortSignal,
): Promise<DraftResult> {
  if (!validBranchPair(source, target)) return { ok: false, error: t("modals.createPr.chooseDistinct") };
  try {
    const ref = (name: string) => branchRef(branches, resolveBranchName(branches, name));
    const comparison = await gitDiffBranches(repoId, ref(target), ref(source));
    const draft = await generatePullRequestText(comparison, source.trim(), target.trim(), signal);
    if (signal?.aborted) return { ok: false, error: t("modals.createPr.aiCancelled"), cancelled: true };
    return { ok: true, ...draft };
  } catch (error) {
    if (isAiAbort(error) || signal?.aborted) return { ok: false, error: t("modals.createPr.aiCancelled"), cancelled: true };
    return { ok: false, error: aiErrorMessage(error) };
  }
}
