// The open repository's hosting side: which service and repository its "origin" names, and that
// repository's recent pull requests, open issues and CI runs. The main layout keeps these current
// while it shows; the status bar, the graph, the clean-up dialog and the integrations panel read them.
import { useEffect } from "react";
import { listRemotes } from "../workspace/remoteList";
import { useRepoStore } from "../shell/stores/repo";
import { useProfileStore } from "../workspace/profiles";
import { usePlatformStore, type PlatformAccount, type ProviderConfig } from "./accounts";
import { providerConfigFor } from "./refresh";
import { authorizationFor } from "./api";
import { hasPlatformAccount, parseRepoRemote, pathSegment, pickAccount, type RemoteInfo } from "./remote";
import { list, str as maybeStr, time, type J } from "./looseJson";

export type PullRequestRow = {
  id: string;
  number: number;
  title: string;
  state: "open" | "closed" | "merged";
  author: string;
  sourceBranch: string;
  targetBranch: string;
  createdAt: number;
  updatedAt: number;
  url: string;
  labels: string[];
  draft: boolean;
  commentCount: number;
};

export type IssueRow = {
  id: string;
  number: number;
  title: string;
  state: "open" | "closed";
  author: string;
  createdAt: number;
  updatedAt: number;
  url: string;
  labels: { name: string; color?: string }[];
  assignees: string[];
  commentCount: number;
};

export type RunStatus = "success" | "failure" | "cancelled" | "running" | "pending";
export type RunRow = { id: string; status: RunStatus; branch: string; sha: string; message: string; createdAt: number; url: string; duration?: number };

const str = (v: unknown): string => maybeStr(v) ?? "";
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const noHeads = (ref: unknown): string => str(ref).replace(/^refs\/heads\//, "");
const AZURE_API = "api-version=7.1";

/** The panel's reads: no refresh-and-retry, and any failure is simply no data. */
async function panelRequest(config: ProviderConfig, url: string, init: { method?: string; body?: unknown } = {}): Promise<J | J[] | null> {
  if (config.platform === "bitbucket" && !config.bbIdentifier) return null;
  const headers: Record<string, string> = { Authorization: authorizationFor(config), Accept: "application/json" };
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  try {
    const response = await fetch(url, { method: init.method ?? "GET", headers, body: init.body === undefined ? undefined : JSON.stringify(init.body) });
    if (!response.ok) return null;
    return (await response.json()) as J | J[];
  } catch {
    return null;
  }
}

const repoBase = (info: RemoteInfo): string => `${info.apiBase}/repos/${pathSegment(info.owner)}/${pathSegment(info.repo)}`;
const gitlabProject = (info: RemoteInfo): string => `${info.apiBase}/projects/${pathSegment(`${info.owner}/${info.repo}`)}`;
const bitbucketRepo = (info: RemoteInfo): string => `${info.apiBase}/repositories/${pathSegment(info.owner)}/${pathSegment(info.repo)}`;
const azureProject = (info: RemoteInfo): string => info.project || info.owner;

export async function listRepoPullRequests(config: ProviderConfig, info: RemoteInfo): Promise<PullRequestRow[]> {
  switch (info.platform) {
    case "github":
      return list(await panelRequest(config, `${repoBase(info)}/pulls?state=all&per_page=30&sort=updated`)).map((pr) => ({
        id: String(pr.id ?? pr.number),
        number: pr.number,
        title: str(pr.title),
        state: pr.merged_at ? "merged" : pr.state === "open" ? "open" : "closed",
        author: str(pr.user?.login),
        sourceBranch: str(pr.head?.ref),
        targetBranch: str(pr.base?.ref),
        createdAt: time(pr.created_at),
        updatedAt: time(pr.updated_at),
        url: str(pr.html_url),
        labels: list(pr.labels).map((l) => str(l.name)),
        draft: pr.draft === true,
        commentCount: count(pr.comments),
      }));
    case "gitlab":
      return list(await panelRequest(config, `${gitlabProject(info)}/merge_requests?state=all&per_page=30&order_by=updated_at`)).map((mr) => ({
        id: String(mr.id ?? mr.iid),
        number: mr.iid,
        title: str(mr.title),
        state: mr.state === "merged" ? "merged" : mr.state === "opened" ? "open" : "closed",
        author: str(mr.author?.username),
        sourceBranch: str(mr.source_branch),
        targetBranch: str(mr.target_branch),
        createdAt: time(mr.created_at),
        updatedAt: time(mr.updated_at),
        url: str(mr.web_url),
        labels: Array.isArray(mr.labels) ? mr.labels.map(String) : [],
        draft: mr.draft === true,
        commentCount: count(mr.user_notes_count),
      }));
    case "bitbucket": {
      const page = (await panelRequest(config, `${bitbucketRepo(info)}/pullrequests?state=OPEN&pagelen=30`)) as J | null;
      return list(page?.values).map((pr) => ({
        id: String(pr.id),
        number: pr.id,
        title: str(pr.title),
        state: pr.state === "MERGED" ? "merged" : pr.state === "OPEN" ? "open" : "closed",
        author: str(pr.author?.display_name),
        sourceBranch: str(pr.source?.branch?.name),
        targetBranch: str(pr.destination?.branch?.name),
        createdAt: time(pr.created_on),
        updatedAt: time(pr.updated_on),
        url: str(pr.links?.html?.href),
        labels: [],
        draft: false,
        commentCount: count(pr.comment_count),
      }));
    }
    case "azure": {
      const project = azureProject(info);
      if (!project || !info.repo) return [];
      const url = `${info.apiBase}/${pathSegment(project)}/_apis/git/repositories/${pathSegment(info.repo)}/pullrequests?searchCriteria.status=all&$top=30&${AZURE_API}`;
      const page = (await panelRequest(config, url)) as J | null;
      return list(page?.value).map((pr) => ({
        id: String(pr.pullRequestId),
        number: pr.pullRequestId,
        title: str(pr.title),
        state: pr.status === "completed" ? "merged" : pr.status === "abandoned" ? "closed" : "open",
        author: str(pr.createdBy?.displayName),
        sourceBranch: noHeads(pr.sourceRefName),
        targetBranch: noHeads(pr.targetRefName),
        createdAt: time(pr.creationDate),
        updatedAt: time(pr.closedDate) || time(pr.creationDate),
        url: str(pr._links?.web?.href) || `${info.apiBase}/${pathSegment(project)}/_git/${pathSegment(info.repo)}/pullrequest/${pr.pullRequestId}`,
        labels: [],
        draft: pr.isDraft === true,
        commentCount: 0,
      }));
    }
    default:
      return [];
  }
}

const WORK_ITEM_QUERY =
  "SELECT [System.Id] FROM WorkItems WHERE [System.TeamProject] = @project AND [System.State] NOT IN ('Closed', 'Done', 'Removed', 'Resolved') ORDER BY [System.ChangedDate] DESC";
const WORK_ITEM_FIELDS =
  "System.Title,System.State,System.CreatedBy,System.CreatedDate,System.ChangedDate,System.Tags,System.AssignedTo,System.WorkItemType,System.CommentCount";
const displayName = (identity: unknown): string => (typeof identity === "string" ? identity : str((identity as J | undefined)?.displayName));

async function azureWorkItems(config: ProviderConfig, info: RemoteInfo): Promise<IssueRow[]> {
  const project = azureProject(info);
  if (!project) return [];
  const wit = `${info.apiBase}/${pathSegment(project)}/_apis/wit`;
  const found = (await panelRequest(config, `${wit}/wiql?$top=30&${AZURE_API}`, { method: "POST", body: { query: WORK_ITEM_QUERY } })) as J | null;
  const ids = list(found?.workItems)
    .slice(0, 30)
    .map((w) => w.id);
  if (ids.length === 0) return [];
  const items = (await panelRequest(config, `${wit}/workitems?ids=${ids.join(",")}&fields=${WORK_ITEM_FIELDS}&${AZURE_API}`)) as J | null;
  return list(items?.value).map((w) => {
    const f = (w.fields ?? {}) as J;
    const tags = str(f["System.Tags"])
      .split(";")
      .map((tag) => tag.trim())
      .filter(Boolean);
    const type = str(f["System.WorkItemType"]);
    const assignee = displayName(f["System.AssignedTo"]);
    return {
      id: String(w.id),
      number: w.id,
      title: str(f["System.Title"]),
      state: "open",
      author: displayName(f["System.CreatedBy"]),
      createdAt: time(f["System.CreatedDate"]),
      updatedAt: time(f["System.ChangedDate"]),
      url: `${info.apiBase}/${pathSegment(project)}/_workitems/edit/${w.id}`,
      labels: [...(type ? [type] : []), ...tags].map((name) => ({ name })),
      assignees: assignee ? [assignee] : [],
      commentCount: count(f["System.CommentCount"]),
    };
  });
}

export async function listRepoIssues(config: ProviderConfig, info: RemoteInfo): Promise<IssueRow[]> {
  switch (info.platform) {
    case "github":
      return list(await panelRequest(config, `${repoBase(info)}/issues?state=open&per_page=30&sort=updated`))
        .filter((i) => !("pull_request" in i))
        .map((i) => ({
          id: String(i.id ?? i.number),
          number: i.number,
          title: str(i.title),
          state: i.state === "closed" ? "closed" : "open",
          author: str(i.user?.login),
          createdAt: time(i.created_at),
          updatedAt: time(i.updated_at),
          url: str(i.html_url),
          labels: list(i.labels).map((l) => ({ name: str(l.name), ...(l.color ? { color: `#${l.color}` } : {}) })),
          assignees: list(i.assignees).map((a) => str(a.login)),
          commentCount: count(i.comments),
        }));
    case "gitlab":
      return list(await panelRequest(config, `${gitlabProject(info)}/issues?state=opened&per_page=30&order_by=updated_at`)).map((i) => ({
        id: String(i.id ?? i.iid),
        number: i.iid,
        title: str(i.title),
        state: i.state === "opened" ? "open" : "closed",
        author: str(i.author?.username),
        createdAt: time(i.created_at),
        updatedAt: time(i.updated_at),
        url: str(i.web_url),
        labels: Array.isArray(i.labels) ? i.labels.map((name: unknown) => ({ name: String(name) })) : [],
        assignees: list(i.assignees).map((a) => str(a.username)),
        commentCount: count(i.user_notes_count),
      }));
    case "bitbucket": {
      const query = "q=(state%3D%22new%22%20OR%20state%3D%22open%22)&sort=-updated_on&pagelen=30";
      const page = (await panelRequest(config, `${bitbucketRepo(info)}/issues?${query}`)) as J | null;
      return list(page?.values).map((i) => ({
        id: String(i.id),
        number: i.id,
        title: str(i.title),
        state: "open",
        author: str(i.reporter?.display_name),
        createdAt: time(i.created_on),
        updatedAt: time(i.updated_on),
        url: str(i.links?.html?.href),
        labels: i.kind ? [{ name: str(i.kind) }] : [],
        assignees: i.assignee?.display_name ? [str(i.assignee.display_name)] : [],
        commentCount: 0,
      }));
    }
    case "azure":
      return azureWorkItems(config, info);
    default:
      return [];
  }
}

const GITLAB_STATUS: Record<string, RunStatus> = { success: "success", failed: "failure", canceled: "cancelled", running: "running" };

export async function listRepoRuns(config: ProviderConfig, info: RemoteInfo): Promise<RunRow[]> {
  switch (info.platform) {
    case "github": {
      const page = (await panelRequest(config, `${repoBase(info)}/actions/runs?per_page=15`)) as J | null;
      return list(page?.workflow_runs).map((r) => {
        const started = time(r.run_started_at);
        const updated = time(r.updated_at);
        const byConclusion: Record<string, RunStatus> = { success: "success", failure: "failure", cancelled: "cancelled" };
        return {
          id: String(r.id),
          status: byConclusion[str(r.conclusion)] ?? (r.status === "in_progress" ? "running" : "pending"),
          branch: str(r.head_branch),
          sha: str(r.head_sha).slice(0, 7),
          message: str(r.display_title) || str(r.name),
          createdAt: time(r.created_at),
          url: str(r.html_url),
          ...(started && updated ? { duration: updated - started } : {}),
        };
      });
    }
    case "gitlab":
      return list(await panelRequest(config, `${gitlabProject(info)}/pipelines?per_page=15`)).map((p) => ({
        id: String(p.id),
        status: GITLAB_STATUS[str(p.status)] ?? "pending",
        branch: str(p.ref),
        sha: str(p.sha).slice(0, 7),
        message: `Pipeline #${p.id}`,
        createdAt: time(p.created_at),
        url: str(p.web_url),
        ...(typeof p.duration === "number" ? { duration: p.duration * 1000 } : {}),
      }));
    case "azure": {
      const project = azureProject(info);
      if (!project || !info.repo) return [];
      const url = `${info.apiBase}/${pathSegment(project)}/_apis/build/builds?repositoryName=${encodeURIComponent(info.repo)}&$top=15&${AZURE_API}`;
      const page = (await panelRequest(config, url)) as J | null;
      return list(page?.value).map((b) => {
        const started = time(b.startTime);
        const finished = time(b.finishTime);
        const status: RunStatus =
          b.result === "succeeded"
            ? "success"
            : b.result === "failed" || b.result === "partiallySucceeded"
              ? "failure"
              : b.status === "inProgress"
                ? "running"
                : b.result === "canceled"
                  ? "cancelled"
                  : "pending";
        return {
          id: String(b.id),
          status,
          branch: noHeads(b.sourceBranch),
          sha: str(b.sourceVersion).slice(0, 7),
          message: str(b.definition?.name) || `Build #${b.id}`,
          createdAt: started || time(b.queueTime),
          url: str(b._links?.web?.href),
          ...(started && finished ? { duration: finished - started } : {}),
        };
      });
    }
    default:
      return [];
  }
}

// ---- delivery figures ----

/** Mean hours from creation to the last update over the merged pull requests, to hundredths. */
export function leadTimeHours(prs: PullRequestRow[]): number | null {
  const merged = prs.filter((p) => p.state === "merged");
  if (merged.length === 0) return null;
  const mean = merged.reduce((sum, p) => sum + Math.max(0, p.updatedAt - p.createdAt), 0) / merged.length;
  return Math.round(mean / 36_000) / 100;
}

/** Whole percent of succeeded runs among those that succeeded or failed. */
export function ciSuccessRate(runs: RunRow[]): number | null {
  const decided = runs.filter((r) => r.status === "success" || r.status === "failure");
  if (decided.length === 0) return null;
  return Math.round((decided.filter((r) => r.status === "success").length * 100) / decided.length);
}

// ---- keeping the store current ----

export const repoPullRequests = (): PullRequestRow[] => usePlatformStore.getState().pullRequests as PullRequestRow[];
export const repoIssues = (): IssueRow[] => usePlatformStore.getState().issues as IssueRow[];
export const repoRuns = (): RunRow[] => usePlatformStore.getState().pipelines as RunRow[];

const activeProfile = (): string => useProfileStore.getState().activeProfileId.trim() || "default";

/**
 * Bumped whenever the repository or its hosting coordinates change: a load begun before that
 * belongs to another repository and must not land in this one's lists.
 */
let generation = 0;
let lastSync: { repoId: string | null; accounts: PlatformAccount[]; profileId: string } | null = null;

const sameRemote = (a: RemoteInfo | null, b: RemoteInfo | null): boolean =>
  a === b || (!!a && !!b && a.platform === b.platform && a.owner === b.owner && a.repo === b.repo && a.apiBase === b.apiBase && a.project === b.project);

/** Test hook: a fresh interface start. */
export function resetRepoIntegrationForTests(): void {
  generation++;
  lastSync = null;
}

async function originUrl(repoId: string): Promise<string> {
  const reply = await listRemotes(repoId);
  const origin = reply.remotes.find((r) => r.name === "origin");
  return origin?.fetch_url || origin?.push_url || "";
}

function resolveRemote(url: string, accounts: PlatformAccount[], profileId: string): RemoteInfo | null {
  const first = parseRepoRemote(url);
  if (!first?.platform) return first;
  const account = pickAccount(accounts, first.platform, profileId, first.apiBase);
  return parseRepoRemote(url, account?.apiUrl);
}

/** Brings `remoteInfo` in line with the open repository, then loads its lists when an account serves it. */
export async function syncRepoIntegration(): Promise<void> {
  const repoId = useRepoStore.getState().repoId;
  const { accounts } = usePlatformStore.getState();
  const profileId = activeProfile();
  if (lastSync && lastSync.repoId === repoId && lastSync.accounts === accounts && lastSync.profileId === profileId) return;
  const repoChanged = lastSync?.repoId !== repoId;
  lastSync = { repoId, accounts, profileId };
  const mine = ++generation;
  const store = usePlatformStore.getState();
  // Loads of the previous state stop here; their flags would otherwise stay on.
  store.setLoadingPRs(false);
  store.setLoadingIssues(false);
  store.setLoadingPipelines(false);
  if (!repoId || repoChanged) store.clearRepoIntegration();
  if (!repoId) return;
  let info: RemoteInfo | null;
  try {
    info = resolveRemote(await originUrl(repoId), accounts, profileId);
  } catch {
    info = null;
  }
  if (mine !== generation) return;
  if (!sameRemote(usePlatformStore.getState().remoteInfo, info)) usePlatformStore.getState().clearRepoIntegration();
  usePlatformStore.getState().setRemoteInfo(info);
  if (info?.platform && hasPlatformAccount(accounts, info.platform, profileId)) await refreshRepoIntegration();
}

/** Loads pull requests, issues and runs one after the other; a list of an outdated start is dropped. */
export async function refreshRepoIntegration(): Promise<void> {
  const mine = generation;
  const info = usePlatformStore.getState().remoteInfo;
  const repoId = useRepoStore.getState().repoId;
  if (!info?.platform) return;
  const account = pickAccount(usePlatformStore.getState().accounts, info.platform, activeProfile(), info.apiBase);
  if (!account) return;
  const config = await providerConfigFor(account).catch(() => null);
  if (!config) return;
  const current = () => mine === generation && usePlatformStore.getState().remoteInfo === info && useRepoStore.getState().repoId === repoId;
  const store = () => usePlatformStore.getState();
  const steps: [(on: boolean) => void, () => Promise<unknown[]>, (rows: unknown[]) => void][] = [
    [(on) => store().setLoadingPRs(on), () => listRepoPullRequests(config, info), (rows) => store().setPullRequests(rows)],
    [(on) => store().setLoadingIssues(on), () => listRepoIssues(config, info), (rows) => store().setIssues(rows)],
    [(on) => store().setLoadingPipelines(on), () => listRepoRuns(config, info), (rows) => store().setPipelines(rows)],
  ];
  for (const [loading, load, keep] of steps) {
    if (!current()) return;
    loading(true);
    const rows = await load().catch(() => []);
    if (!current()) return;
    keep(rows);
    loading(false);
  }
}

/** Keeps `remoteInfo` and the lists following the open repository, the accounts and the profile. */
export function useRepoIntegration(): { refresh: () => Promise<void> } {
  const repoId = useRepoStore((s) => s.repoId);
  const accounts = usePlatformStore((s) => s.accounts);
  const profileId = useProfileStore((s) => s.activeProfileId);
  useEffect(() => {
    void syncRepoIntegration();
  }, [repoId, accounts, profileId]);
  return { refresh: refreshRepoIntegration };
}

/** The status bar's count: known once a service is recognised, open = pull requests still open. */
export function pullRequestCount(): { known: boolean; open: number } {
  const { remoteInfo, pullRequests } = usePlatformStore.getState();
  return { known: !!remoteInfo?.platform, open: (pullRequests as PullRequestRow[]).filter((p) => p.state === "open").length };
}

/** Open pull requests by their source branch: the clean-up dialog filters and labels branches with them. */
export function openPullRequestsByBranch(rows: PullRequestRow[]): Map<string, number> {
  const byBranch = new Map<string, number>();
  for (const pr of rows) if (pr.state === "open" && pr.sourceBranch && !byBranch.has(pr.sourceBranch)) byBranch.set(pr.sourceBranch, pr.number);
  return byBranch;
}

export type CiIndex = { byBranch: Map<string, RunStatus>; bySha: Map<string, RunStatus> };

/** The newest run's status per branch and per 7-character commit id (runs come newest first). */
export function ciIndex(runs: RunRow[]): CiIndex {
  const byBranch = new Map<string, RunStatus>();
  const bySha = new Map<string, RunStatus>();
  for (const run of runs) {
    if (run.branch && !byBranch.has(run.branch)) byBranch.set(run.branch, run.status);
    if (run.sha && !bySha.has(run.sha)) bySha.set(run.sha, run.status);
  }
  return { byBranch, bySha };
}

/** A ref badge's CI state: by one of its names, else by its commit's 7-character id. */
export function ciStatusOf(index: CiIndex, names: string[], sha: string): RunStatus | undefined {
  for (const name of names) {
    const status = index.byBranch.get(name);
    if (status) return status;
  }
  return index.bySha.get(sha.slice(0, 7));
}
