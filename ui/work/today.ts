// The data of the day overview (also read by the agent tools): assigned issues, the Tempo week, the
// pull-request inbox, repositories with local work and the week's Git activity.
import type { RepoTab, RecentRepo } from "../workspace/tabStore";
import { readReflog, issueKeyOfBranch } from "./fillDay";
import { JQL_PRESETS, jiraMyself, searchIssues, type JiraIssue, type JiraUser } from "./jira";
import { addDays } from "./jiraDisplay";
import { workNeighbours, type HostingAccountRef, type InboxItem } from "./neighbours";
import { repoProfileId, repoSummary } from "./repoSummary";
import { getTempoUserSchedule, listTempoUserWorklogs, loadTempoToken, tempoDate } from "./tempo";
import type { IssueTracker } from "./types";

export const ASSIGNED_PER_SITE = 30;
export const OLD_STASH_MS = 1_209_600_000;
export const ACTIVITY_LOOKBACK_MS = 604_800_000;
export const ACTIVITY_REFLOG_ENTRIES = 400;

export type AssignedIssues = {
  issues: { siteId: string; siteName: string; issue: JiraIssue }[];
  me: Record<string, JiraUser>;
  errors: string[];
};
export type TempoWeekDay = { date: string; requiredSeconds: number; loggedSeconds: number; type: string; holiday?: string };
export type TempoWeek = {
  siteId: string;
  siteName: string;
  days: TempoWeekDay[];
  todayLogs: { start: number; seconds: number; issueKey: string; summary: string }[];
};
export type PullRequestInbox = { review: InboxItem[]; mine: InboxItem[]; errors: string[] };
export type LocalWorkItem = {
  path: string;
  name: string;
  tabId?: string;
  branch: string;
  changes: number;
  ahead: number;
  behind: number;
  oldStashes: number;
};
export type GitEvent = { at: number; repo: string; path: string; kind: "commit" | "checkout"; text: string; branch: string };
export type RecentBranch = { repo: string; path: string; tabId?: string; branch: string; issueKey: string | null; at: number };

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function loadAssignedIssues(sites: IssueTracker[]): Promise<AssignedIssues> {
  const result: AssignedIssues = { issues: [], me: {}, errors: [] };
  const perSite = await Promise.all(
    sites.map(async (site) => {
      try {
        const [issues, me] = await Promise.all([searchIssues(site, JQL_PRESETS.assigned, ASSIGNED_PER_SITE), jiraMyself(site)]);
        return { site, issues, me };
      } catch (error) {
        return { site, error: `${site.name}: ${message(error)}` };
      }
    }),
  );
  for (const r of perSite) {
    if ("error" in r) {
      result.errors.push(r.error!);
      continue;
    }
    result.me[r.site.id] = r.me;
    result.issues.push(...r.issues.map((issue) => ({ siteId: r.site.id, siteName: r.site.name, issue })));
  }
  return result;
}

/** Monday 00:00 local of the week holding `now`, and the Sunday six days later at 00:00. */
export function weekRange(now: Date): [Date, Date] {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const start = addDays(midnight, -((now.getDay() + 6) % 7));
  return [start, addDays(start, 6)];
}

const startMinutes = (time: string | undefined) => {
  const m = /^(\d{1,2}):(\d{2})/.exec(time ?? "");
  return m ? Number(m[1]) * 60 + Number(m[2]) : 540;
};

export async function loadTempoWeek(sites: IssueTracker[], me: Record<string, JiraUser>, now: Date): Promise<TempoWeek[]> {
  const [from, to] = weekRange(now);
  const today = tempoDate(now);
  const weeks = await Promise.all(
    sites.map(async (site): Promise<TempoWeek | null> => {
      const token = await loadTempoToken(site.id);
      const user = me[site.id];
      if (!token || !user) return null;
      try {
        const [worklogs, schedule] = await Promise.all([
          listTempoUserWorklogs(token, user.accountId, from, to),
          getTempoUserSchedule(token, from, to),
        ]);
        const logged = new Map<string, number>();
        for (const w of worklogs) logged.set(w.startDate, (logged.get(w.startDate) ?? 0) + w.timeSpentSeconds);
        const todays = worklogs.filter((w) => w.startDate === today);
        const ids = [...new Set(todays.map((w) => w.issueId))];
        const issues = ids.length
          ? await searchIssues(site, `id in (${ids.join(",")})`, ids.length).catch(() => [] as JiraIssue[])
          : [];
        return {
          siteId: site.id,
          siteName: site.name,
          days: schedule.map((d) => ({
            date: d.date,
            requiredSeconds: d.requiredSeconds,
            loggedSeconds: logged.get(d.date) ?? 0,
            type: d.type,
            ...(d.holiday?.name ? { holiday: d.holiday.name } : {}),
          })),
          todayLogs: todays
            .map((w) => {
              const issue = issues.find((i) => Number(i.id) === Number(w.issueId));
              return {
                start: startMinutes(w.startTime),
                seconds: w.timeSpentSeconds,
                issueKey: issue?.key ?? `#${w.issueId}`,
                summary: issue?.summary ?? "",
              };
            })
            .sort((a, b) => a.start - b.start),
        };
      } catch {
        return null;
      }
    }),
  );
  return weeks.filter((w): w is TempoWeek => w !== null);
}

export function missingDays(days: TempoWeekDay[], now: Date): TempoWeekDay[] {
  const today = tempoDate(now);
  return days.filter((d) => d.date <= today && d.requiredSeconds > 0 && d.loggedSeconds < d.requiredSeconds);
}

export async function loadPullRequestInbox(accounts: HostingAccountRef[]): Promise<PullRequestInbox> {
  const errors: string[] = [];
  const listInbox = workNeighbours.listInbox;
  const lists = await Promise.all(
    accounts.map(async (account) => {
      if (!listInbox) return [];
      try {
        return (await listInbox(account)) ?? [];
      } catch (error) {
        errors.push(`${account.platform}/${account.username}: ${message(error)}`);
        return [];
      }
    }),
  );
  const items = lists.flat();
  const newestFirst = (a: InboxItem, b: InboxItem) => b.updatedAt - a.updatedAt;
  return {
    review: items.filter((i) => i.roles.includes("reviewer") && !i.roles.includes("author") && !i.draft).sort(newestFirst),
    mine: items.filter((i) => i.roles.includes("author")).sort(newestFirst),
    errors,
  };
}

// Only what the day's sources read, so callers holding lighter records can pass them.
type TabRef = Pick<RepoTab, "id" | "repo_id" | "path" | "name">;
type RecentRef = Pick<RecentRepo, "path" | "name" | "isMissing">;
type Candidate = { path: string; name: string; tab?: TabRef };

function candidates(tabs: TabRef[], recent: RecentRef[]): Candidate[] {
  const list: Candidate[] = [];
  const seen = new Set<string>();
  for (const tab of tabs) {
    if (seen.has(tab.path)) continue;
    seen.add(tab.path);
    list.push({ path: tab.path, name: tab.name, tab });
  }
  for (const r of recent) {
    if (r.isMissing || seen.has(r.path)) continue;
    seen.add(r.path);
    list.push({ path: r.path, name: r.name });
  }
  return list;
}

/** Repositories without a tab that are bound to another profile are left out. */
async function belongs(c: Candidate, profileId: string): Promise<boolean> {
  if (c.tab) return true;
  const bound = await repoProfileId(c.path);
  return !bound || bound === profileId;
}

export async function loadLocalWork(tabs: TabRef[], recent: RecentRef[], profileId: string, now: Date): Promise<LocalWorkItem[]> {
  const items = await Promise.all(
    candidates(tabs, recent).map(async (c): Promise<LocalWorkItem | null> => {
      try {
        if (!(await belongs(c, profileId))) return null;
        const s = await repoSummary(c.path, c.tab?.repo_id);
        const oldStashes = s.stashes.filter((st) => st.date && now.getTime() - st.date > OLD_STASH_MS).length;
        if (!s.changes && !s.ahead && !s.behind && !oldStashes) return null;
        return {
          path: c.path,
          name: c.name,
          ...(c.tab ? { tabId: c.tab.id } : {}),
          branch: s.branch,
          changes: s.changes,
          ahead: s.ahead,
          behind: s.behind,
          oldStashes,
        };
      } catch {
        return null;
      }
    }),
  );
  return items
    .filter((i): i is LocalWorkItem => i !== null)
    .sort((a, b) => Number(!!b.tabId) - Number(!!a.tabId) || b.changes + b.ahead - (a.changes + a.ahead));
}

const DETACHED = /^[0-9a-f]{7,64}$/;
const CHECKOUT = /^moving from (.+) to (.+)$/;

export async function loadGitActivity(
  tabs: TabRef[],
  recent: RecentRef[],
  profileId: string,
  now: Date,
): Promise<{ events: GitEvent[]; branches: RecentBranch[] }> {
  const dayStart = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const since = now.getTime() - ACTIVITY_LOOKBACK_MS;
  const events: GitEvent[] = [];
  const branches = new Map<string, RecentBranch>();
  await Promise.all(
    candidates(tabs, recent).map(async (c) => {
      try {
        if (!(await belongs(c, profileId))) return;
        const { repoId } = await repoSummary(c.path, c.tab?.repo_id);
        const entries = (await readReflog(repoId, ACTIVITY_REFLOG_ENTRIES))
          .filter((e) => e.date >= since)
          .sort((a, b) => a.date - b.date);
        let current = "";
        for (const e of entries) {
          const move = e.action === "checkout" ? CHECKOUT.exec(e.message) : null;
          if (move) {
            current = move[2].trim();
            if (!DETACHED.test(current)) {
              branches.set(`${c.path}\0${current}`, {
                repo: c.name,
                path: c.path,
                tabId: c.tab?.id,
                branch: current,
                issueKey: issueKeyOfBranch(current),
                at: e.date,
              });
            }
            if (e.date >= dayStart) {
              events.push({ at: e.date, repo: c.name, path: c.path, kind: "checkout", text: current, branch: current });
            }
          } else if ((e.action === "commit" || e.action.startsWith("commit (")) && e.date >= dayStart) {
            events.push({ at: e.date, repo: c.name, path: c.path, kind: "commit", text: e.message, branch: current });
          }
        }
      } catch {
        // A repository that cannot be read contributes nothing.
      }
    }),
  );
  return {
    events: events.sort((a, b) => b.at - a.at),
    branches: [...branches.values()].sort((a, b) => b.at - a.at),
  };
}
