// The pull-request inbox of one hosting account: the open pull requests the signed-in user wrote or
// was asked to review, merged into one item per pull request and sorted into display groups; and two
// neighbouring reads of the same services: the pull requests touched on a day and the assigned issues.
// Views and caches belong to the callers (today, launchpad, agent tools, fill-day drafts).
import type { PlatformAccount, ProviderConfig } from "./accounts";
import { apiJson, bearerJson, type ProviderAuth } from "./api";
import { createPrProvider, type PrCheck, type PrDetail, type PrRef, type PrUser } from "./providers";
import { apiBaseFor, pathSegment } from "./remote";
import { list, str, time, type J } from "./looseJson";

export type InboxRole = "author" | "reviewer";

export type InboxItem = {
  key: string;
  ref: PrRef;
  title: string;
  repo: string;
  author: PrUser;
  updatedAt: number;
  draft: boolean;
  url: string;
  roles: InboxRole[];
  accountId: string;
};

export type InboxGroup = "review" | "attention" | "ready" | "waiting" | "draft" | "reviewed";
export const inboxGroups: InboxGroup[] = ["review", "attention", "ready", "waiting", "draft", "reviewed"];

export type InboxDetails = { detail: PrDetail; checks: PrCheck[]; me: PrUser | null };

export type PrActivity = { at: number; role: InboxRole; repo: string; number: number; title: string; branch: string };

export type AssignedIssue = {
  id: string;
  number: number;
  title: string;
  state: "open" | "closed";
  author: string;
  createdAt: number;
  updatedAt: number;
  url: string;
  labels: string[];
  assignees: string[];
};

const q = encodeURIComponent;
/** "owner/repo" as two path segments; a GitLab group path stays one segment, as GitLab wants it. */
const repoPath = (owner: string, repo: string): string => `${pathSegment(owner)}/${pathSegment(repo)}`;
/** Owner before the last "/", repository after it. */
function splitFullName(full: string): { owner: string; repo: string } {
  const at = full.lastIndexOf("/");
  return at < 0 ? { owner: "", repo: full } : { owner: full.slice(0, at), repo: full.slice(at + 1) };
}
const emptyOnFailure = <T>(run: Promise<T>, empty: T): Promise<T> => run.catch(() => empty);

export const inboxKey = (ref: Pick<PrRef, "platform" | "owner" | "repo" | "number">): string =>
  `${ref.platform}:${ref.owner}/${ref.repo}#${ref.number}`;

/** One item per key: the first keeps its place and fields, later ones only add their roles. */
export function mergeInboxItems(items: InboxItem[]): InboxItem[] {
  const byKey = new Map<string, InboxItem>();
  for (const item of items) {
    const first = byKey.get(item.key);
    if (!first) byKey.set(item.key, { ...item, roles: [...item.roles] });
    else for (const role of item.roles) if (!first.roles.includes(role)) first.roles.push(role);
  }
  return [...byKey.values()];
}

// ---- listing per service ----

type Context = { account: PlatformAccount; auth: ProviderAuth; base: string };

function context(account: PlatformAccount, config: ProviderConfig): Context {
  return {
    account,
    auth: { platform: config.platform, token: config.token, bbIdentifier: config.bbIdentifier },
    base: apiBaseFor(account.platform, account.apiUrl),
  };
}

function item(c: Context, ref: Omit<PrRef, "platform" | "apiBase">, fields: Omit<InboxItem, "key" | "ref" | "accountId" | "roles">, role: InboxRole): InboxItem {
  const full: PrRef = { platform: c.account.platform, apiBase: c.base, ...ref };
  return { key: inboxKey(full), ref: full, ...fields, roles: [role], accountId: c.account.id };
}

/** Owner and repository from a GitHub `repository_url` (".../repos/owner/repo"). */
function githubRepoOf(repositoryUrl: unknown): { owner: string; repo: string } {
  const after = String(repositoryUrl ?? "").split("/repos/")[1] ?? "";
  const [owner = "", repo = ""] = after.split("/");
  return { owner, repo };
}

const githubSearch = (c: Context, query: string, extra: string) =>
  apiJson<J>(c.auth, `${c.base}/search/issues?q=${q(query)}${extra}`).then((r) => list(r?.items));

async function githubInbox(c: Context): Promise<InboxItem[]> {
  const searches: [string, InboxRole][] = [
    ["author:@me", "author"],
    ["review-requested:@me", "reviewer"],
  ];
  const lists: InboxItem[] = [];
  for (const [filter, role] of searches) {
    for (const pr of await githubSearch(c, `${filter} is:pr is:open archived:false`, "&per_page=50&sort=updated")) {
      const { owner, repo } = githubRepoOf(pr.repository_url);
      const login = str(pr.user?.login);
      lists.push(
        item(
          c,
          { owner, repo, number: pr.number },
          {
            title: str(pr.title) ?? "",
            repo: `${owner}/${repo}`,
            author: { name: login ?? "", login, avatarUrl: str(pr.user?.avatar_url) },
            updatedAt: time(pr.updated_at),
            draft: pr.draft === true,
            url: str(pr.html_url) ?? "",
          },
          role,
        ),
      );
    }
  }
  return mergeInboxItems(lists);
}

const gitlabScopes = (account: PlatformAccount): [string, InboxRole][] => [
  ["scope=created_by_me", "author"],
  [`scope=all&reviewer_username=${q(account.username)}`, "reviewer"],
];
const gitlabProjectOf = (mr: J): string => (str(mr.references?.full) ?? "").split("!")[0];

async function gitlabInbox(c: Context): Promise<InboxItem[]> {
  const lists: InboxItem[] = [];
  for (const [scope, role] of gitlabScopes(c.account)) {
    const mrs = list(await apiJson(c.auth, `${c.base}/merge_requests?state=opened&per_page=50&order_by=updated_at&${scope}`));
    for (const mr of mrs) {
      const path = gitlabProjectOf(mr);
      const { owner, repo } = splitFullName(path);
      lists.push(
        item(
          c,
          { owner, repo, number: mr.iid },
          {
            title: str(mr.title) ?? "",
            repo: path,
            author: { name: str(mr.author?.name) ?? "", login: str(mr.author?.username), avatarUrl: str(mr.author?.avatar_url) },
            updatedAt: time(mr.updated_at),
            draft: (mr.draft ?? mr.work_in_progress) === true,
            url: str(mr.web_url) ?? "",
          },
          role,
        ),
      );
    }
  }
  return mergeInboxItems(lists);
}

type BitbucketUser = { key: string; uuid?: string };

async function bitbucketUser(c: Context): Promise<BitbucketUser> {
  const user = (await apiJson<J>(c.auth, `${c.base}/user`)) ?? {};
  const uuid = str(user.uuid) || undefined;
  return { key: uuid ?? (str(user.account_id) || ""), uuid };
}

async function bitbucketWorkspaces(c: Context): Promise<string[]> {
  const page = (await apiJson<J>(c.auth, `${c.base}/user/workspaces?pagelen=100`)) ?? {};
  return list(page.values)
    .map((v) => str(v.workspace?.slug) ?? "")
    .filter((slug) => slug !== "");
}

/** The full names of the repositories the user is a member of, per workspace; failures count as none. */
async function bitbucketMemberRepos(c: Context, workspaces: string[]): Promise<string[]> {
  const pages = await Promise.all(
    workspaces.map((slug) =>
      emptyOnFailure(apiJson<J>(c.auth, `${c.base}/repositories/${pathSegment(slug)}?role=member&sort=-updated_on&pagelen=30`), undefined),
    ),
  );
  return pages.flatMap((page) => list(page?.values).map((r) => str(r.full_name) ?? "")).filter((name) => name.includes("/"));
}

const bitbucketRepoPath = (fullName: string): string => {
  const { owner, repo } = splitFullName(fullName);
  return repoPath(owner, repo);
};

function bitbucketItem(c: Context, pr: J, role: InboxRole): InboxItem {
  const full = str(pr.destination?.repository?.full_name) ?? "";
  const { owner, repo } = splitFullName(full);
  return item(
    c,
    { owner, repo, number: pr.id },
    {
      title: str(pr.title) ?? "",
      repo: full,
      author: { name: str(pr.author?.display_name) ?? "", login: str(pr.author?.account_id), avatarUrl: str(pr.author?.links?.avatar?.href) },
      updatedAt: time(pr.updated_on),
      draft: pr.draft === true,
      url: str(pr.links?.html?.href) ?? "",
    },
    role,
  );
}

async function bitbucketInbox(c: Context): Promise<InboxItem[]> {
  const user = await bitbucketUser(c);
  const workspaces = await bitbucketWorkspaces(c);
  const authored = await Promise.allSettled(
    workspaces.map((slug) =>
      apiJson<J>(c.auth, `${c.base}/workspaces/${pathSegment(slug)}/pullrequests/${q(user.key)}?state=OPEN&pagelen=50`),
    ),
  );
  const failed = authored.filter((r): r is PromiseRejectedResult => r.status === "rejected");
  if (authored.length > 0 && failed.length === authored.length) throw failed[0].reason;
  const mine = authored.flatMap((r) => (r.status === "fulfilled" ? list(r.value?.values) : []));
  let review: J[] = [];
  if (user.uuid) {
    const filter = q(`state="OPEN" AND reviewers.uuid="${user.uuid}"`);
    const repos = await bitbucketMemberRepos(c, workspaces);
    const pages = await Promise.all(
      repos.map((full) =>
        emptyOnFailure(apiJson<J>(c.auth, `${c.base}/repositories/${bitbucketRepoPath(full)}/pullrequests?q=${filter}&pagelen=20`), undefined),
      ),
    );
    review = pages.flatMap((page) => list(page?.values));
  }
  return mergeInboxItems([...mine.map((pr) => bitbucketItem(c, pr, "author")), ...review.map((pr) => bitbucketItem(c, pr, "reviewer"))]);
}

const AZURE_API = "api-version=7.1";
const azureOrganisation = (account: PlatformAccount): string => (account.apiUrl ?? "").replace(/\/$/, "");

async function azureInbox(c: Context): Promise<InboxItem[]> {
  const org = azureOrganisation(c.account);
  if (!org) return [];
  const connection = (await apiJson<J>(c.auth, `${org}/_apis/connectionData`)) ?? {};
  const userId = str(connection.authenticatedUser?.id);
  if (!userId) return [];
  const projects = list(((await apiJson<J>(c.auth, `${org}/_apis/projects?$top=100&${AZURE_API}`)) ?? {}).value)
    .map((p) => str(p.name) ?? "")
    .filter((name) => name !== "");
  const criteria: [string, InboxRole][] = [
    ["searchCriteria.creatorId", "author"],
    ["searchCriteria.reviewerId", "reviewer"],
  ];
  const perProject = await Promise.all(
    projects.map(async (project) => {
      const lists = await Promise.all(
        criteria.map(async ([criterion, role]) => {
          const url = `${org}/${pathSegment(project)}/_apis/git/pullrequests?searchCriteria.status=active&${criterion}=${q(userId)}&$top=50&${AZURE_API}`;
          const prs = list(((await emptyOnFailure(apiJson<J>(c.auth, url), undefined)) ?? {}).value);
          return prs.map((pr) => {
            const repo = str(pr.repository?.name) ?? "";
            return item(
              c,
              { owner: project, repo, number: pr.pullRequestId, project },
              {
                title: str(pr.title) ?? "",
                repo: `${project}/${repo}`,
                author: { name: str(pr.createdBy?.displayName) ?? "", login: str(pr.createdBy?.id), avatarUrl: str(pr.createdBy?.imageUrl) },
                updatedAt: time(pr.creationDate),
                draft: pr.isDraft === true,
                url: `${org}/${pathSegment(project)}/_git/${pathSegment(repo)}/pullrequest/${pr.pullRequestId}`,
              },
              role,
            );
          });
        }),
      );
      return lists.flat();
    }),
  );
  return mergeInboxItems(perProject.flat());
}

/** The open pull requests of one account that the user wrote or was asked to review. */
export async function listInbox(account: PlatformAccount, config: ProviderConfig): Promise<InboxItem[]> {
  const c = context(account, config);
  switch (account.platform) {
    case "github":
      return githubInbox(c);
    case "gitlab":
      return gitlabInbox(c);
    case "bitbucket":
      return bitbucketInbox(c);
    case "azure":
      return azureInbox(c);
    default:
      return [];
  }
}

// ---- details and groups ----

/** Detail and checks of one item; a failing checks read counts as none. */
export async function inboxDetail(item: InboxItem, config: ProviderConfig, me: PrUser | null): Promise<InboxDetails> {
  const provider = createPrProvider(config);
  const detail = await provider.detail(item.ref);
  const checks = await provider.checks(item.ref, detail).catch(() => []);
  return { detail, checks, me };
}

function isMe(user: PrUser, me: PrUser | null): boolean {
  if (!me) return false;
  if (user.login) return user.login === me.login;
  return user.name === me.name;
}

export function inboxGroupOf(item: InboxItem, details?: InboxDetails | null): InboxGroup {
  if (!details) return item.draft ? "draft" : item.roles.includes("reviewer") ? "review" : "waiting";
  const { detail, checks, me } = details;
  if (detail.draft) return "draft";
  if (item.roles.includes("reviewer") && !item.roles.includes("author")) {
    const mine = detail.reviewers.find((r) => isMe(r.user, me))?.state;
    return mine === "approved" || mine === "changes" ? "reviewed" : "review";
  }
  if (checks.some((c) => c.state === "failure") || detail.reviewers.some((r) => r.state === "changes")) return "attention";
  if (detail.reviewers.some((r) => r.state === "approved") && !checks.some((c) => c.state === "pending")) return "ready";
  return "waiting";
}

// ---- activity on a day ----

const DAY_MS = 86_400_000;
const two = (n: number): string => String(n).padStart(2, "0");

function dayWindow(date: Date): { start: number; end: number; text: string } {
  const start = new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  return { start, end: start + DAY_MS, text: `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}` };
}

async function githubActivity(c: Context, day: ReturnType<typeof dayWindow>): Promise<PrActivity[]> {
  const searches: [string, InboxRole][] = [
    ["author:@me", "author"],
    ["reviewed-by:@me", "reviewer"],
  ];
  const out: PrActivity[] = [];
  for (const [filter, role] of searches) {
    const found = await githubSearch(c, `${filter} is:pr updated:${day.text}`, "&per_page=50");
    const entries = await Promise.all(
      found.map(async (pr) => {
        const { owner, repo } = githubRepoOf(pr.repository_url);
        const pull = await emptyOnFailure(apiJson<J>(c.auth, `${c.base}/repos/${repoPath(owner, repo)}/pulls/${pathSegment(String(pr.number))}`), undefined);
        return { at: time(pr.updated_at), role, repo: `${owner}/${repo}`, number: pr.number, title: str(pr.title) ?? "", branch: str(pull?.head?.ref) ?? "" };
      }),
    );
    out.push(...entries);
  }
  return out;
}

async function gitlabActivity(c: Context, day: ReturnType<typeof dayWindow>): Promise<PrActivity[]> {
  const out: PrActivity[] = [];
  const window = `updated_after=${new Date(day.start).toISOString()}&updated_before=${new Date(day.end).toISOString()}`;
  for (const [scope, role] of gitlabScopes(c.account)) {
    const mrs = list(await apiJson(c.auth, `${c.base}/merge_requests?${scope}&${window}&state=all&per_page=100`));
    for (const mr of mrs) {
      out.push({ at: time(mr.updated_at), role, repo: gitlabProjectOf(mr), number: mr.iid, title: str(mr.title) ?? "", branch: str(mr.source_branch) ?? "" });
    }
  }
  return out;
}

async function bitbucketActivity(c: Context, day: ReturnType<typeof dayWindow>): Promise<PrActivity[]> {
  const user = await emptyOnFailure(bitbucketUser(c), null);
  if (!user) return [];
  const workspaces = await emptyOnFailure(bitbucketWorkspaces(c), []);
  const states = "state=OPEN&state=MERGED&state=DECLINED";
  const updated = `updated_on >= ${new Date(day.start).toISOString()} AND updated_on < ${new Date(day.end).toISOString()}`;
  const values = (url: string) => emptyOnFailure(apiJson<J>(c.auth, url), undefined).then((page) => list(page?.values));
  const authored = await Promise.all(
    workspaces.map((slug) => values(`${c.base}/workspaces/${pathSegment(slug)}/pullrequests/${q(user.key)}?${states}&q=${q(updated)}&pagelen=50`)),
  );
  let reviewed: J[][] = [];
  if (user.uuid) {
    const repos = await bitbucketMemberRepos(c, workspaces);
    const filter = q(`reviewers.uuid="${user.uuid}" AND ${updated}`);
    reviewed = await Promise.all(repos.map((full) => values(`${c.base}/repositories/${bitbucketRepoPath(full)}/pullrequests?${states}&q=${filter}&pagelen=20`)));
  }
  const entry = (role: InboxRole) => (pr: J): PrActivity => ({
    at: time(pr.updated_on),
    role,
    repo: str(pr.destination?.repository?.full_name) ?? "",
    number: pr.id,
    title: str(pr.title) ?? "",
    branch: str(pr.source?.branch?.name) ?? "",
  });
  return [...authored.flat().map(entry("author")), ...reviewed.flat().map(entry("reviewer"))];
}

/** The pull requests the user wrote or reviewed that were updated on the local day of `date`. */
export async function prActivityForDay(account: PlatformAccount, config: ProviderConfig, date: Date): Promise<PrActivity[]> {
  const c = context(account, config);
  const day = dayWindow(date);
  let entries: PrActivity[];
  if (account.platform === "github") entries = await githubActivity(c, day);
  else if (account.platform === "gitlab") entries = await gitlabActivity(c, day);
  else if (account.platform === "bitbucket") entries = await bitbucketActivity(c, day);
  else return [];
  return entries.filter((e) => e.at >= day.start && e.at < day.end);
}

// ---- assigned issues ----

/** The open issues assigned to the token's user (GitHub and GitLab); any failure gives none. */
export async function assignedIssues(platform: string, token: string, apiUrl?: string | null): Promise<AssignedIssue[]> {
  const base = apiBaseFor(platform, apiUrl);
  if (platform === "github") {
    const reply = await bearerJson(`${base}/issues?filter=assigned&state=open&per_page=30&sort=updated`, token);
    if (!reply.ok) return [];
    return list(reply.data)
      .filter((i) => !("pull_request" in i))
      .map((i) => ({
        id: String(i.id ?? ""),
        number: i.number,
        title: str(i.title) ?? "",
        state: i.state === "closed" ? "closed" : "open",
        author: str(i.user?.login) ?? "",
        createdAt: time(i.created_at),
        updatedAt: time(i.updated_at),
        url: str(i.html_url) ?? "",
        labels: list(i.labels).map((l) => str(l.name) ?? "").filter(Boolean),
        assignees: list(i.assignees).map((a) => str(a.login) ?? "").filter(Boolean),
      }));
  }
  if (platform === "gitlab") {
    const reply = await bearerJson(`${base}/issues?scope=assigned_to_me&state=opened&per_page=30&order_by=updated_at`, token, {}, { refreshOn401: true });
    if (!reply.ok) return [];
    return list(reply.data).map((i) => ({
      id: String(i.id ?? ""),
      number: i.iid,
      title: str(i.title) ?? "",
      state: i.state === "closed" ? "closed" : "open",
      author: str(i.author?.username) ?? "",
      createdAt: time(i.created_at),
      updatedAt: time(i.updated_at),
      url: str(i.web_url) ?? "",
      labels: Array.isArray(i.labels) ? i.labels.filter((l: unknown): l is string => typeof l === "string") : [],
      assignees: list(i.assignees).map((a) => str(a.username) ?? "").filter(Boolean),
    }));
  }
  return [];
}
