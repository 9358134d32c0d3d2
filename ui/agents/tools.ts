// The tools that AI agents call through the agent bridge: their definitions, which of them an access
// mode offers, the "tools/list" answer and the running of one "tools/call". Every tool works on the
// active profile only; write tools run only after the user approved the request `describe` builds.
import { t, tn } from "../i18n";
import {
  gitBranchCreate,
  gitBranchList,
  gitCheckout,
  gitCommit,
  gitDiff,
  gitFetch,
  gitLog,
  gitPull,
  gitPush,
  gitStage,
  gitStatus,
  type FileDiff,
} from "../shell/commands";
import type { McpMode } from "../shell/stores/settings";
import { useToastStore } from "../shell/toast";
import {
  agentService,
  type AgentAccount,
  type AgentJiraSite,
  type AgentServices,
  type InboxItem,
  type JiraIssueRecord,
  type RecentRef,
  type RepoTabRef,
} from "./services";

export type AgentContext = {
  profileId: string;
  profileName: string;
  sites: AgentJiraSite[];
  accounts: AgentAccount[];
  tabs: RepoTabRef[];
  recent: RecentRef[];
};
/**
 * What the user is asked. `lines` are always in view; `message`, a text the agent wrote (a commit
 * message, a comment), is shown apart and clipped, so that it can never push the lines away;
 * `repoPath` is the repository the change is made in.
 */
export type ApprovalRequest = { tool: string; title: string; lines: string[]; message?: string; repoPath?: string };
export type ToolArgs = Record<string, unknown>;
export type ToolResult = { content: { type: "text"; text: string }[]; isError?: true };
export type InterfaceAnswer = { result: unknown } | { error: string };

type JsonSchema = Record<string, unknown>;
/**
 * What a write tool asks the user, and the one change that request describes. `run` works on the
 * targets `describe` resolved and shows, so what is made is what was approved; where such a target
 * may move while the dialog is open, `run` checks it first and refuses when it moved.
 */
export type ProposedChange = { request: ApprovalRequest; run: () => Promise<unknown> };
type AgentTool = {
  name: string;
  title: string;
  description: string;
  write: boolean;
  inputSchema: JsonSchema;
  /** Services of other modules the tool cannot work without. */
  needs?: (keyof AgentServices)[];
} & (
  | { write: false; run: (context: AgentContext, args: ToolArgs) => Promise<unknown> }
  | { write: true; describe: (context: AgentContext, args: ToolArgs) => Promise<ProposedChange> }
);

/** A failed argument check or lookup; its message is what the agent reads. */
export class AgentToolError extends Error {
  override name = "AgentToolError";
}

/**
 * An approved change refused because what its dialog showed no longer holds. The agent reads the
 * message; `userText` tells the user, who approved something that was then not done.
 */
export class ChangedSinceAskedError extends AgentToolError {
  override name = "ChangedSinceAskedError";
  constructor(
    message: string,
    readonly userText: string,
  ) {
    super(message);
  }
}

const ASK_AGAIN = "nothing was changed; call the tool again to ask the user about the current state";

export const DECLINED = "The user declined this change in Dovrelan.";
const WRITE_SUFFIX = " The user approves it in Dovrelan first.";
export const DIFF_LIMIT = 60_000;

// ---- arguments ----

export function stringArg(args: ToolArgs, key: string, required = true): string {
  const value = args[key];
  if (typeof value === "string" && value.trim() !== "") return value.trim();
  if (!required) return "";
  throw new AgentToolError(`"${key}" is required`);
}

export function numberArg(args: ToolArgs, key: string, fallback: number, max: number): number {
  const value = args[key];
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(1, Math.floor(value)));
}

// ---- repositories ----

export type ProfileRepo = { path: string; name: string; tabRepoId?: string };
/** `label`: the name, or as much of the path as tells it from the other repositories of the same name. */
export type ResolvedRepo = { path: string; name: string; label: string; repoId: string };

export async function listProfileRepos(context: AgentContext): Promise<ProfileRepo[]> {
  const listed = new Map<string, ProfileRepo>();
  for (const tab of context.tabs) if (!listed.has(tab.path)) listed.set(tab.path, { path: tab.path, name: tab.name, tabRepoId: tab.repoId });
  const candidates = context.recent.filter((r, i, all) => !r.isMissing && !listed.has(r.path) && all.findIndex((o) => o.path === r.path) === i);
  const profileOf = agentService("repoProfileId");
  const bound = await Promise.all(
    // A binding that cannot be read may be another profile's: such a repository is left out.
    candidates.map((r) => profileOf(r.path).then((id) => !id || id === context.profileId, () => false)),
  );
  candidates.forEach((r, i) => bound[i] && listed.set(r.path, { path: r.path, name: r.name }));
  return [...listed.values()];
}

/**
 * The shortest end of `path` (whole folder names) that no other of `paths` ends with: "app" alone,
 * "client/app" beside "prod-infra/app".
 */
export function repoLabel(path: string, paths: readonly string[]): string {
  const split = (p: string) => p.split(/[/\\]/).filter(Boolean);
  const own = split(path);
  const others = [...new Set(paths)].filter((p) => p !== path).map(split);
  for (let k = 1; k < own.length; k++) {
    const end = own.slice(-k).join("/");
    if (!others.some((o) => o.slice(-k).join("/") === end)) return end;
  }
  return path;
}

export async function resolveRepo(context: AgentContext, args: ToolArgs): Promise<ResolvedRepo> {
  const wanted = stringArg(args, "repo");
  const repos = await listProfileRepos(context);
  const found =
    repos.find((r) => r.path === wanted) ??
    repos.find((r) => r.name === wanted) ??
    repos.find((r) => r.name.toLowerCase() === wanted.toLowerCase());
  if (!found) throw new AgentToolError(`"${wanted}" is not one of this profile's repositories; see dovrelan_context`);
  return {
    path: found.path,
    name: found.name,
    label: repoLabel(found.path, repos.map((r) => r.path)),
    repoId: await agentService("repoIdForPath")(found.path, found.tabRepoId),
  };
}

/** `approved`: checked again before an approved change, when the user is owed the reason too. */
export async function requireCleanTree(repo: ResolvedRepo, action: string, approved = false): Promise<void> {
  const { files } = await gitStatus(repo.repoId);
  if (files.length === 0) return;
  const message = `${repo.name} has ${files.length} uncommitted change(s); ${action} only runs on a clean working tree. Commit them first (or let the user stash them in Dovrelan).`;
  if (approved) throw new ChangedSinceAskedError(message, tn("modals.mcpApproval.changed.dirty", files.length, { repo: repo.label }));
  throw new AgentToolError(message);
}

export function formatDiff(files: FileDiff[]): { diff: string; truncated: boolean } {
  let text = "";
  for (const file of files) {
    text += `--- ${file.path} (${file.status}, +${file.additions} -${file.deletions})\n`;
    if (file.is_binary) text += "(binary)\n";
    for (const hunk of file.hunks) {
      text += `${hunk.header}\n`;
      for (const line of hunk.lines) text += `${line.type === "add" ? "+" : line.type === "del" ? "-" : " "}${line.content}\n`;
    }
    if (text.length > DIFF_LIMIT) return { diff: text.slice(0, DIFF_LIMIT), truncated: true };
  }
  return { diff: text, truncated: false };
}

// ---- Jira ----

const ISSUE_KEY = /^[A-Z][A-Z0-9_]*-\d+$/;

function sitesNamed(context: AgentContext, site: string): AgentJiraSite[] {
  if (site === "") return context.sites;
  return context.sites.filter((s) => s.id === site || s.name.toLowerCase() === site.toLowerCase());
}

/**
 * The issue an approval showed, read again from the site it was found on: a search of all sites
 * may answer from another site this time.
 */
async function sameIssue(context: AgentContext, site: AgentJiraSite, shown: JiraIssueRecord): Promise<JiraIssueRecord> {
  const { issue } = await findIssue({ ...context, sites: [site] }, shown.key, "");
  if (issue.id !== shown.id) {
    throw new ChangedSinceAskedError(
      `${shown.key} on ${site.name} is another issue now than the user was shown; ${ASK_AGAIN}`,
      t("modals.mcpApproval.changed.issue", { key: shown.key, site: site.name }),
    );
  }
  return issue;
}

export async function findIssue(context: AgentContext, key: string, site: string): Promise<{ site: AgentJiraSite; issue: JiraIssueRecord }> {
  if (context.sites.length === 0) throw new AgentToolError("No Jira site is connected in this profile");
  const sites = sitesNamed(context, site);
  if (sites.length === 0) throw new AgentToolError(`No Jira site "${site}" in this profile`);
  const upper = key.toUpperCase();
  if (!ISSUE_KEY.test(upper)) throw new AgentToolError(`"${key}" is not an issue key`);
  const search = agentService("searchIssues");
  for (const s of sites) {
    // A site that fails counts as one without the issue.
    const hits = await search(s, `key = "${upper}"`, 1).catch(() => []);
    if (hits.length > 0) return { site: s, issue: hits[0] };
  }
  throw new AgentToolError(`Issue ${upper} was not found on this profile's Jira sites`);
}

const iso = (ms: number) => new Date(ms).toISOString();

function issueSummary(site: { name: string }, issue: JiraIssueRecord) {
  return {
    site: site.name,
    key: issue.key,
    summary: issue.summary,
    status: issue.status.name,
    type: issue.type.name,
    ...(issue.priority ? { priority: issue.priority.name } : {}),
    ...(issue.assignee ? { assignee: issue.assignee.displayName } : {}),
    project: issue.project.key,
    updated: iso(issue.updated),
  };
}

const pullRequestSummary = (item: InboxItem) => ({
  title: item.title,
  repo: item.repo,
  author: item.author?.login,
  url: item.url,
  draft: item.draft,
  updated: iso(item.updatedAt),
});

async function issueArg(context: AgentContext, args: ToolArgs) {
  return findIssue(context, stringArg(args, "key"), stringArg(args, "site", false));
}

// ---- Tempo ----

const DATE = /^\d{4}-\d{2}-\d{2}$/;
const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
const DAY_MS = 86_400_000;

function localMidnight(date: string): Date {
  const [y, m, d] = date.split("-").map(Number);
  return new Date(y, m - 1, d);
}

export function tempoRange(args: ToolArgs): { from: string; to: string } {
  const from = stringArg(args, "from");
  const to = stringArg(args, "to");
  if (!DATE.test(from) || !DATE.test(to)) throw new AgentToolError("Dates are YYYY-MM-DD");
  // Rounded: a range across a clock change is an hour short or long.
  const days = Math.round((localMidnight(to).getTime() - localMidnight(from).getTime()) / DAY_MS);
  if (days < 0 || days > 62) throw new AgentToolError("Use a range of at most 62 days");
  return { from, to };
}

export function worklogInput(args: ToolArgs): { date: string; start: string; minutes: number; description: string } {
  const date = typeof args.date === "string" ? args.date.trim() : "";
  if (!DATE.test(date)) throw new AgentToolError("date is YYYY-MM-DD");
  const start = typeof args.start === "string" ? args.start.trim() : "";
  if (!TIME.test(start)) throw new AgentToolError("start is HH:MM (24-hour)");
  const minutes = typeof args.minutes === "number" && Number.isFinite(args.minutes) ? Math.round(args.minutes) : NaN;
  if (!(minutes >= 1 && minutes <= 1440)) throw new AgentToolError("minutes is between 1 and 1440");
  return { date, start, minutes, description: stringArg(args, "description") };
}

async function tempoTarget(context: AgentContext, args: ToolArgs) {
  const input = worklogInput(args);
  const { site, issue } = await issueArg(context, args);
  const token = await agentService("loadTempoToken")(site.id);
  if (!token) throw new AgentToolError(`Tempo is not connected for ${site.name}`);
  return { input, site, issue, token };
}

// ---- the tools ----

const REPO = { type: "string", description: "Repository path or name, from dovrelan_context" };
const STRING = { type: "string" };
const BOOLEAN = { type: "boolean" };

function schema(properties: Record<string, unknown>, required: string[] = []): JsonSchema {
  return { type: "object", properties, ...(required.length > 0 ? { required } : {}), additionalProperties: false };
}

function stagedPaths(paths: unknown): string[] {
  const kept = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
  if (kept.length === 0) throw new AgentToolError(`"paths" needs at least one file`);
  return kept;
}

type StagedFile = { path: string; status: string; old_path?: string | null };

/** The staged side of a status, in a fixed order so that two reads compare. */
function stagedSet(files: (StagedFile & { staged: boolean })[]): StagedFile[] {
  return files
    .filter((f) => f.staged)
    .map((f) => ({ path: f.path, status: f.status, old_path: f.old_path ?? null }))
    .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

const sameFiles = (a: StagedFile[], b: StagedFile[]) =>
  a.length === b.length && a.every((f, i) => f.path === b[i].path && f.status === b[i].status && f.old_path === b[i].old_path);

async function currentBranch(repo: ResolvedRepo) {
  const list = (await gitBranchList(repo.repoId)) as { branches: BranchRecord[] };
  return list.branches.find((b) => b.current && !b.remote) ?? null;
}

type BranchRecord = {
  name: string;
  current: boolean;
  remote?: string | null;
  upstream?: string | null;
  ahead: number;
  behind: number;
  last_commit_sha?: string;
};

async function findTransition(site: AgentJiraSite, key: string, wanted: string, hint: string) {
  const transitions = await agentService("issueTransitions")(site, key);
  const found = transitions.find((tr) => tr.name.toLowerCase() === wanted.toLowerCase() || tr.id === wanted);
  if (!found) throw new AgentToolError(`"${wanted}" is not available for ${key}${hint}`);
  return found;
}

const JIRA = ["searchIssues"] as const;
const TODAY = ["loadAssignedIssues", "loadTempoWeek", "loadPullRequestInbox", "loadLocalWork"] as const;

export const agentTools: AgentTool[] = [
  {
    name: "dovrelan_context",
    title: "Profile, repositories and accounts",
    description:
      "The active Dovrelan profile, its repositories (with branch, uncommitted changes, ahead/behind) and its connected Jira sites and Git hosting accounts. Call this first.",
    write: false,
    inputSchema: schema({}),
    run: async (context) => {
      const repos = await listProfileRepos(context);
      const tabPaths = new Set(context.tabs.map((tab) => tab.path));
      const repositories = await Promise.all(
        repos.map(async (r) => {
          const open = tabPaths.has(r.path);
          try {
            const repoId = await agentService("repoIdForPath")(r.path, r.tabRepoId);
            const [status, list] = await Promise.all([
              gitStatus(repoId),
              (gitBranchList(repoId) as Promise<{ branches: BranchRecord[] }>).catch(() => ({ branches: [] as BranchRecord[] })),
            ]);
            const current = list.branches.find((b) => b.current && !b.remote);
            return {
              name: r.name,
              path: r.path,
              open,
              branch: status.branch,
              changes: status.files.length,
              ahead: current?.ahead ?? 0,
              behind: current?.behind ?? 0,
              upstream: current?.upstream || null,
            };
          } catch {
            return { name: r.name, path: r.path, open, unavailable: true };
          }
        }),
      );
      return {
        profile: context.profileName,
        repositories,
        jiraSites: context.sites.map((s) => ({ id: s.id, name: s.name })),
        accounts: context.accounts.map((a) => ({ platform: a.platform, username: a.username })),
      };
    },
  },
  {
    name: "dovrelan_status",
    title: "Working tree status",
    description: "Current branch and the changed files of a repository, staged and unstaged.",
    write: false,
    inputSchema: schema({ repo: REPO }, ["repo"]),
    run: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const status = await gitStatus(repo.repoId);
      return {
        repo: repo.name,
        branch: status.branch,
        files: status.files.map((f) => ({ path: f.path, status: f.status, staged: f.staged, ...(f.old_path ? { from: f.old_path } : {}) })),
      };
    },
  },
  {
    name: "dovrelan_log",
    title: "Recent commits",
    description: "Recent commits of the current branch (or of all branches).",
    write: false,
    inputSchema: schema({ repo: REPO, limit: { type: "number", description: "1-200, default 30" }, allBranches: BOOLEAN }, ["repo"]),
    run: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const log = await gitLog(repo.repoId, { maxCount: numberArg(args, "limit", 30, 200), allRefs: args.allBranches === true });
      return log.commits.map((c) => ({
        sha: c.short_sha,
        author: c.author.name,
        date: iso(c.timestamp * 1000),
        message: c.message,
        refs: c.refs.map((r) => r.name),
      }));
    },
  },
  {
    name: "dovrelan_diff",
    title: "Diff of changes",
    description: "Unified diff of uncommitted changes (unstaged by default, or staged). Long diffs are cut at 60,000 characters.",
    write: false,
    inputSchema: schema({ repo: REPO, staged: BOOLEAN }, ["repo"]),
    run: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const staged = args.staged === true;
      const { files } = await gitDiff(repo.repoId, staged);
      return { repo: repo.name, staged, ...formatDiff(files) };
    },
  },
  {
    name: "dovrelan_branches",
    title: "Branches",
    description: "Local and remote branches with ahead/behind counts.",
    write: false,
    inputSchema: schema({ repo: REPO }, ["repo"]),
    run: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const list = (await gitBranchList(repo.repoId, { includeRemotes: true })) as { branches: BranchRecord[] };
      return list.branches.map((b) => ({
        name: b.name,
        current: b.current,
        remote: b.remote || null,
        upstream: b.upstream || null,
        ahead: b.ahead,
        behind: b.behind,
      }));
    },
  },
  {
    name: "dovrelan_today",
    title: "Today",
    description:
      "The user's day in this profile: Jira issues assigned to them, pull requests waiting for their review and their own open ones, this week's Tempo time, and repositories with uncommitted, unpushed or unpulled work.",
    write: false,
    inputSchema: schema({}),
    needs: [...TODAY],
    run: async (context) => {
      const now = new Date();
      const [assigned, inbox, local] = await Promise.all([
        agentService("loadAssignedIssues")(context.sites),
        agentService("loadPullRequestInbox")(context.accounts),
        agentService("loadLocalWork")(context.tabs, context.recent, context.profileId, now),
      ]);
      const weeks = await agentService("loadTempoWeek")(context.sites, assigned.me, now);
      return {
        issues: assigned.issues.map((i) => issueSummary(context.sites.find((s) => s.id === i.siteId) ?? { name: i.siteName }, i.issue)),
        reviewRequests: inbox.review.map(pullRequestSummary),
        myPullRequests: inbox.mine.map(pullRequestSummary),
        tempo: weeks.map((w) => ({
          site: w.siteName,
          days: w.days.map((d) => ({
            date: d.date,
            requiredHours: d.requiredSeconds / 3600,
            loggedHours: d.loggedSeconds / 3600,
            ...(d.holiday ? { holiday: d.holiday } : {}),
          })),
        })),
        localWork: local.map((l) => ({
          repo: l.name,
          path: l.path,
          branch: l.branch,
          changes: l.changes,
          ahead: l.ahead,
          behind: l.behind,
          oldStashes: l.oldStashes,
        })),
        errors: [...assigned.errors, ...inbox.errors],
      };
    },
  },
  {
    name: "dovrelan_jira_search",
    title: "Search Jira",
    description: "Search issues with JQL on the profile's Jira sites (all sites unless one is named).",
    write: false,
    inputSchema: schema(
      { jql: STRING, site: { type: "string", description: "Site name or id" }, limit: { type: "number", description: "1-100, default 25" } },
      ["jql"],
    ),
    needs: [...JIRA],
    run: async (context, args) => {
      const jql = stringArg(args, "jql");
      const sites = sitesNamed(context, stringArg(args, "site", false));
      if (sites.length === 0) throw new AgentToolError("No matching Jira site in this profile");
      const limit = numberArg(args, "limit", 25, 100);
      const search = agentService("searchIssues");
      const found = await Promise.all(sites.map((s) => search(s, jql, limit).then((issues) => issues.map((i) => issueSummary(s, i)))));
      return found.flat();
    },
  },
  {
    name: "dovrelan_jira_issue",
    title: "Jira issue",
    description: "One Jira issue with its status and the transitions available from it.",
    write: false,
    inputSchema: schema({ key: STRING, site: STRING }, ["key"]),
    needs: [...JIRA, "issueTransitions"],
    run: async (context, args) => {
      const { site, issue } = await issueArg(context, args);
      const transitions = await agentService("issueTransitions")(site, issue.key).catch(() => []);
      return {
        ...issueSummary(site, issue),
        labels: issue.labels,
        ...(issue.parent ? { parent: issue.parent.key } : {}),
        ...(issue.dueDate ? { due: issue.dueDate } : {}),
        transitions: transitions.map((tr) => tr.name),
      };
    },
  },
  {
    name: "dovrelan_tempo_worklogs",
    title: "Tempo worklogs",
    description: "The user's own Tempo worklogs between two dates (YYYY-MM-DD, at most 62 days).",
    write: false,
    inputSchema: schema({ from: STRING, to: STRING, site: STRING }, ["from", "to"]),
    needs: ["loadTempoToken", "jiraMyself", "listTempoUserWorklogs"],
    run: async (context, args) => {
      const { from, to } = tempoRange(args);
      const sites = sitesNamed(context, stringArg(args, "site", false));
      return Promise.all(
        sites.map(async (site) => {
          const token = await agentService("loadTempoToken")(site.id);
          if (!token) return { site: site.name, connected: false, worklogs: [] };
          const me = await agentService("jiraMyself")(site);
          const logs = await agentService("listTempoUserWorklogs")(token, me.accountId, localMidnight(from), localMidnight(to));
          return {
            site: site.name,
            connected: true,
            worklogs: logs.map((w) => ({
              id: w.tempoWorklogId,
              issueId: w.issueId,
              date: w.startDate,
              start: w.startTime,
              hours: w.timeSpentSeconds / 3600,
              description: w.description,
            })),
          };
        }),
      );
    },
  },
  {
    name: "dovrelan_pull_requests",
    title: "Pull requests",
    description:
      "Open pull requests waiting for the user's review, and the user's own open ones, across the profile's GitHub, GitLab, Bitbucket and Azure DevOps accounts.",
    write: false,
    inputSchema: schema({}),
    needs: ["loadPullRequestInbox"],
    run: async (context) => {
      const inbox = await agentService("loadPullRequestInbox")(context.accounts);
      return { reviewRequests: inbox.review.map(pullRequestSummary), mine: inbox.mine.map(pullRequestSummary), errors: inbox.errors };
    },
  },
  {
    name: "dovrelan_stage",
    title: "Stage files",
    description: "Stage files for the next commit.",
    write: true,
    inputSchema: schema({ repo: REPO, paths: { type: "array", items: STRING, minItems: 1 } }, ["repo", "paths"]),
    // The paths come from the request itself: nothing shown can move while the dialog is open.
    describe: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const paths = stagedPaths(args.paths);
      return {
        request: {
          tool: "dovrelan_stage",
          title: tn("modals.mcpApproval.request.stage", paths.length, { repo: repo.label }),
          lines: paths.slice(0, 20),
          repoPath: repo.path,
        },
        run: async () => {
          await gitStage(repo.repoId, paths);
          const { files } = await gitStatus(repo.repoId);
          return { staged: files.filter((f) => f.staged).map((f) => f.path) };
        },
      };
    },
  },
  {
    name: "dovrelan_commit",
    title: "Commit",
    description: "Commit the staged changes with a message. Stage files first with dovrelan_stage.",
    write: true,
    inputSchema: schema({ repo: REPO, message: STRING }, ["repo", "message"]),
    describe: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const message = stringArg(args, "message");
      const shown = await gitStatus(repo.repoId);
      const staged = stagedSet(shown.files);
      if (staged.length === 0) throw new AgentToolError("Nothing is staged; stage files with dovrelan_stage first");
      return {
        request: {
          tool: "dovrelan_commit",
          title: tn("modals.mcpApproval.request.commit", staged.length, { branch: shown.branch ?? "HEAD", repo: repo.label }),
          lines: staged.slice(0, 20).map((f) => f.path),
          message,
          repoPath: repo.path,
        },
        run: async () => {
          // git commits what is staged when it runs, which the user or another request may have
          // changed while the dialog was open.
          const now = await gitStatus(repo.repoId);
          if (now.branch !== shown.branch) {
            throw new ChangedSinceAskedError(
              `${repo.name} is on ${now.branch ?? "a detached HEAD"} now, not on ${shown.branch ?? "a detached HEAD"} as the user was shown; ${ASK_AGAIN}`,
              t("modals.mcpApproval.changed.branch", { repo: repo.label, now: now.branch ?? "HEAD", shown: shown.branch ?? "HEAD" }),
            );
          }
          const current = stagedSet(now.files);
          if (!sameFiles(current, staged)) {
            throw new ChangedSinceAskedError(
              `The staged files changed while the user was asked: the approval listed ${staged.length} file(s), ${current.length} are staged now; ${ASK_AGAIN}`,
              t("modals.mcpApproval.changed.staged", { shown: staged.length, now: current.length }),
            );
          }
          const { commit } = await gitCommit(repo.repoId, message);
          return { sha: commit.short_sha, message: commit.message };
        },
      };
    },
  },
  {
    name: "dovrelan_create_branch",
    title: "Create branch",
    description:
      "Create a branch from the current commit (or a start point) and optionally switch to it. Switching needs a clean working tree.",
    write: true,
    inputSchema: schema({ repo: REPO, name: STRING, startPoint: STRING, checkout: BOOLEAN }, ["repo", "name"]),
    describe: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const name = stringArg(args, "name");
      const startPoint = stringArg(args, "startPoint", false);
      const checkout = args.checkout === true;
      if (checkout) await requireCleanTree(repo, "switching branches");
      return {
        request: {
          tool: "dovrelan_create_branch",
          title: t(checkout ? "modals.mcpApproval.request.createBranchSwitch" : "modals.mcpApproval.request.createBranch", { name, repo: repo.label }),
          lines: startPoint ? [t("modals.mcpApproval.request.from", { startPoint })] : [],
          repoPath: repo.path,
        },
        run: async () => {
          // Switching carries uncommitted work along, which the dialog did not show.
          if (checkout) await requireCleanTree(repo, "switching branches", true);
          await gitBranchCreate(repo.repoId, name, { startPoint: startPoint || null, checkout });
          return { created: name, checkedOut: checkout };
        },
      };
    },
  },
  {
    name: "dovrelan_checkout",
    title: "Switch branch",
    description: "Switch to an existing branch. Only runs on a clean working tree, so no change is lost.",
    write: true,
    inputSchema: schema({ repo: REPO, branch: STRING }, ["repo", "branch"]),
    describe: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const branch = stringArg(args, "branch");
      await requireCleanTree(repo, "switching branches");
      return {
        request: { tool: "dovrelan_checkout", title: t("modals.mcpApproval.request.checkout", { repo: repo.label, branch }), lines: [], repoPath: repo.path },
        run: async () => {
          await requireCleanTree(repo, "switching branches", true);
          await gitCheckout(repo.repoId, branch);
          return { branch: (await gitStatus(repo.repoId)).branch };
        },
      };
    },
  },
  {
    name: "dovrelan_fetch",
    title: "Fetch",
    description: "Fetch from the remotes. Changes no local branch or file.",
    write: true,
    inputSchema: schema({ repo: REPO }, ["repo"]),
    describe: async (context, args) => {
      const repo = await resolveRepo(context, args);
      return {
        request: { tool: "dovrelan_fetch", title: t("modals.mcpApproval.request.fetch", { repo: repo.label }), lines: [], repoPath: repo.path },
        run: async () => {
          await gitFetch(repo.repoId);
          return { fetched: true };
        },
      };
    },
  },
  {
    name: "dovrelan_pull",
    title: "Pull",
    description:
      "Pull the current branch. Only runs on a clean working tree; with local changes, commit first or let the user pull in Dovrelan, which keeps them in a stash.",
    write: true,
    inputSchema: schema({ repo: REPO }, ["repo"]),
    describe: async (context, args) => {
      const repo = await resolveRepo(context, args);
      await requireCleanTree(repo, "pull");
      return {
        request: { tool: "dovrelan_pull", title: t("modals.mcpApproval.request.pull", { repo: repo.label }), lines: [], repoPath: repo.path },
        run: async () => {
          await requireCleanTree(repo, "pull", true);
          await gitPull(repo.repoId, { mode: "config" });
          return { pulled: true };
        },
      };
    },
  },
  {
    name: "dovrelan_push",
    title: "Push",
    description: "Push the current branch (never forced). Sets the upstream when the branch has none.",
    write: true,
    inputSchema: schema({ repo: REPO }, ["repo"]),
    describe: async (context, args) => {
      const repo = await resolveRepo(context, args);
      const shown = await currentBranch(repo);
      const title = shown
        ? t("modals.mcpApproval.request.push", { branch: shown.name, repo: repo.label })
        : t("modals.mcpApproval.request.pushCurrent", { repo: repo.label });
      const line = shown
        ? shown.upstream
          ? tn("modals.mcpApproval.request.aheadOf", shown.ahead, { upstream: shown.upstream })
          : tn("modals.mcpApproval.request.aheadNoUpstream", shown.ahead)
        : null;
      return {
        request: { tool: "dovrelan_push", title, lines: line ? [line] : [], repoPath: repo.path },
        run: async () => {
          // git pushes the branch checked out when it runs, with the commits it has then.
          const now = await currentBranch(repo);
          if (now?.name !== shown?.name) {
            const what = (b: BranchRecord | null) => b?.name ?? "no branch";
            throw new ChangedSinceAskedError(
              `${repo.name} is on ${what(now)} now, not on ${what(shown)} as the user was shown; ${ASK_AGAIN}`,
              t("modals.mcpApproval.changed.branch", { repo: repo.label, now: now?.name ?? "HEAD", shown: shown?.name ?? "HEAD" }),
            );
          }
          if (now && shown && (now.last_commit_sha !== shown.last_commit_sha || (now.upstream || null) !== (shown.upstream || null))) {
            throw new ChangedSinceAskedError(
              `${now.name} has other commits or another upstream than the user was shown; ${ASK_AGAIN}`,
              t("modals.mcpApproval.changed.push", { branch: now.name }),
            );
          }
          await gitPush(repo.repoId, { force: false, setUpstream: !!now && !now.upstream });
          return { pushed: now ? now.name : true };
        },
      };
    },
  },
  {
    name: "dovrelan_jira_comment",
    title: "Comment on a Jira issue",
    description: "Add a comment to a Jira issue.",
    write: true,
    inputSchema: schema({ key: STRING, text: STRING, site: STRING }, ["key", "text"]),
    needs: [...JIRA, "addComment"],
    describe: async (context, args) => {
      const { site, issue } = await issueArg(context, args);
      const text = stringArg(args, "text");
      return {
        request: {
          tool: "dovrelan_jira_comment",
          title: t("modals.mcpApproval.request.comment", { key: issue.key, site: site.name }),
          lines: [issue.summary],
          message: text,
        },
        run: async () => {
          await sameIssue(context, site, issue);
          await agentService("addComment")(site, issue.key, text);
          return { commented: issue.key };
        },
      };
    },
  },
  {
    name: "dovrelan_jira_transition",
    title: "Move a Jira issue",
    description: "Move a Jira issue through a transition (its name, as listed by dovrelan_jira_issue).",
    write: true,
    inputSchema: schema({ key: STRING, transition: STRING, site: STRING }, ["key", "transition"]),
    needs: [...JIRA, "issueTransitions", "transitionIssue"],
    describe: async (context, args) => {
      const { site, issue } = await issueArg(context, args);
      const wanted = stringArg(args, "transition");
      const transition = await findTransition(site, issue.key, wanted, "; see dovrelan_jira_issue");
      return {
        request: {
          tool: "dovrelan_jira_transition",
          title: t("modals.mcpApproval.request.transition", { key: issue.key, status: issue.status.name, transition: transition.name }),
          lines: [issue.summary],
        },
        run: async () => {
          // Someone may have moved the issue meanwhile; a transition of the same name can then
          // lead elsewhere.
          const now = await sameIssue(context, site, issue);
          if (now.status.name !== issue.status.name) {
            throw new ChangedSinceAskedError(
              `${issue.key} is in ${now.status.name} now, not in ${issue.status.name} as the user was shown; ${ASK_AGAIN}`,
              t("modals.mcpApproval.changed.status", { key: issue.key, now: now.status.name, shown: issue.status.name }),
            );
          }
          const found = await findTransition(site, issue.key, wanted, "");
          if (found.id !== transition.id || found.to.name !== transition.to.name) {
            throw new ChangedSinceAskedError(
              `The transition "${wanted}" of ${issue.key} changed while the user was asked; ${ASK_AGAIN}`,
              t("modals.mcpApproval.changed.transition", { key: issue.key, transition: transition.name }),
            );
          }
          await agentService("transitionIssue")(site, issue.key, found.id);
          return { moved: issue.key, to: found.to.name };
        },
      };
    },
  },
  {
    name: "dovrelan_tempo_log",
    title: "Log time in Tempo",
    description: "Log time on a Jira issue in Tempo for the user: date (YYYY-MM-DD), start (HH:MM), minutes and a description.",
    write: true,
    inputSchema: schema(
      { key: STRING, date: STRING, start: STRING, minutes: { type: "number" }, description: STRING, site: STRING },
      ["key", "date", "start", "minutes", "description"],
    ),
    needs: [...JIRA, "loadTempoToken", "jiraMyself", "createTempoWorklog"],
    describe: async (context, args) => {
      const { input, site, issue } = await tempoTarget(context, args);
      const h = Math.floor(input.minutes / 60);
      const mm = String(input.minutes % 60).padStart(2, "0");
      return {
        request: {
          tool: "dovrelan_tempo_log",
          title: t("modals.mcpApproval.request.tempoLog", { h, mm, key: issue.key, date: input.date, start: input.start }),
          lines: [issue.summary],
          message: input.description,
        },
        run: async () => {
          await sameIssue(context, site, issue);
          const token = await agentService("loadTempoToken")(site.id);
          if (!token) throw new AgentToolError(`Tempo is not connected for ${site.name}`);
          const me = await agentService("jiraMyself")(site);
          const [y, m, d] = input.date.split("-").map(Number);
          const [hh, mi] = input.start.split(":").map(Number);
          const created = await agentService("createTempoWorklog")(token, {
            issueId: Number(issue.id),
            authorAccountId: me.accountId,
            started: new Date(y, m - 1, d, hh, mi),
            timeSpentSeconds: input.minutes * 60,
            description: input.description,
            attributes: {},
          });
          return { logged: issue.key, worklogId: created.tempoWorklogId };
        },
      };
    },
  },
];

// ---- listing and calling ----

export function toolsForMode(mode: McpMode | string): AgentTool[] {
  if (mode === "off") return [];
  if (mode === "write") return agentTools;
  return agentTools.filter((tool) => !tool.write);
}

export function listToolsResult(mode: McpMode | string) {
  return {
    tools: toolsForMode(mode).map((tool) => ({
      name: tool.name,
      title: tool.title,
      description: tool.write ? tool.description + WRITE_SUFFIX : tool.description,
      inputSchema: tool.inputSchema,
      annotations: { readOnlyHint: !tool.write, destructiveHint: false, openWorldHint: true },
    })),
  };
}

function toolResult(value: unknown, isError = false): ToolResult {
  const text = typeof value === "string" ? value : (JSON.stringify(value, null, 2) ?? "null");
  return { content: [{ type: "text", text }], ...(isError ? { isError: true as const } : {}) };
}

const failureText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/**
 * Runs one "tools/call". `modeNow` reads the access mode in force: a change approved after the
 * user lowered the mode is not made.
 */
export async function callTool(
  mode: McpMode | string,
  context: AgentContext,
  name: string,
  args: ToolArgs,
  approve: (request: ApprovalRequest) => Promise<boolean>,
  modeNow: () => McpMode | string = () => mode,
): Promise<InterfaceAnswer> {
  const offered = (m: McpMode | string) => toolsForMode(m).find((tool) => tool.name === name);
  const tool = offered(mode);
  if (!tool) return { error: `Unknown tool: ${name}` };
  try {
    // A missing service throws the text that says this build lacks it.
    for (const need of tool.needs ?? []) agentService(need);
    if (!tool.write) return { result: toolResult(await tool.run(context, args)) };
    const change = await tool.describe(context, args);
    if (!(await approve(change.request))) return { result: toolResult(DECLINED, true) };
    if (!offered(modeNow())) return { error: `Unknown tool: ${name}` };
    return { result: toolResult(await change.run()) };
  } catch (e) {
    if (e instanceof ChangedSinceAskedError) useToastStore.getState().add("error", e.userText);
    return { result: toolResult(failureText(e), true) };
  }
}
