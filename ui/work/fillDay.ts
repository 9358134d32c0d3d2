// Proposed worklogs from what the program can see of a day (the reflogs of the profile's repositories
// and the pull requests the user wrote or reviewed), and what the user did on one issue.
import { draftIssueWorklogDescription, isSensitiveDiffFile, loadAiSettings, withoutSecretLines } from "../ai";
import { t } from "../i18n";
import {
  gitBranchList,
  gitConfigGet,
  gitDiff,
  gitDiffBranches,
  gitFetch,
  gitReflog,
  gitStatus,
  repoOpen,
  type DiffResponse,
} from "../shell/commands";
import { useProfileStore } from "../workspace/profiles";
import { useRecentReposStore, useTabStore } from "../workspace/tabStore";
import { workNeighbours } from "./neighbours";

export const LEAD_MS = 3_600_000;
export const TAIL_MS = 1_800_000;
export const ROUND_SECONDS = 300;
export const MIN_DRAFT_SECONDS = 600;
export const REFLOG_ENTRIES = 2_000;
export const PR_CHECKOUT_BEFORE_MS = 1_800_000;
export const EVIDENCE_CAP = 6_000;
export const ADDED_LINE_CAP = 160;
export const BASE_CANDIDATES = ["dev", "develop", "development", "main", "master"];
const DAY_MS = 86_400_000;

export type WorkHours = { start: number; end: number };
export type WorkRepo = { name: string; path: string; repoId: string; open: boolean };
export type ReflogEntry = { action: string; message: string; date: number };
export type RepoActivity = { repo: string; entries: ReflogEntry[] };
export type ActivitySources = { repos: string[]; pullRequests: number; reviews: number };
export type Piece = { from: number; to: number; branch: string; repo: string };
export type Draft = {
  issueKey: string | null;
  branch: string;
  repos: string[];
  start: number;
  seconds: number;
  commits: string[];
};
export type SkipReason = "nonWorkingDay" | "noActivity" | "dayFull";
export type DayResult = { drafts: Draft[]; skipped?: SkipReason };
export type ExistingWorklog = { issueKey: string; seconds: number };
export type BranchEvidence = { repo: string; branch: string; base: string; commits: string; working: string };
export type Suggestion = { description: string; seconds: number | null; branch: string };

export function issueKeyOfBranch(branch: string): string | null {
  return /\b([A-Z][A-Z0-9]{1,9}-\d+)\b/.exec(branch.toUpperCase())?.[1] ?? null;
}

const localMidnight = (day: Date) => new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
const isCommitAction = (action: string) => action === "commit" || action.startsWith("commit (");
const CHECKOUT = /^moving from (.+) to (.+)$/;

// ---- 1. the profile's repositories ----

export async function listWorkRepos(): Promise<WorkRepo[]> {
  const names = new Map<string, string>();
  const { recentRepos, favorites } = useRecentReposStore.getState();
  for (const r of recentRepos) if (!r.isMissing) names.set(r.path, r.name);
  for (const f of favorites) names.set(f.path, f.name);
  const tabs = useTabStore.getState().tabs;
  for (const tab of tabs) names.set(tab.path, tab.name);
  const profileId = useProfileStore.getState().activeProfileId || "default";
  const repos = await Promise.all(
    [...names].map(async ([path, name]): Promise<WorkRepo | null> => {
      const tab = tabs.find((x) => x.path === path);
      if (tab) return { name, path, repoId: tab.repo_id, open: true };
      try {
        const { repo_id } = await repoOpen(path);
        const bound = (await gitConfigGet(repo_id, "dovrelan.profileId")) as { value?: string | null } | null;
        return (bound?.value ?? "").trim() === profileId ? { name, path, repoId: repo_id, open: false } : null;
      } catch {
        return null;
      }
    }),
  );
  return repos.filter((r): r is WorkRepo => r !== null);
}

// ---- 2. the day's activity ----

/**
 * The reflog, oldest first. Entries made within one second share a date, so the order of the reflog
 * itself, not a sort by date, says which came first.
 */
export async function readReflog(repoId: string, maxCount: number): Promise<ReflogEntry[]> {
  const answer = (await gitReflog(repoId, { maxCount })) as { entries?: ReflogEntry[] };
  return (answer.entries ?? []).map((e) => ({ action: e.action, message: e.message, date: e.date })).reverse();
}

export async function loadDayActivity(day: Date): Promise<{ activity: RepoActivity[]; sources: ActivitySources }> {
  const repos = await listWorkRepos();
  const [read, events] = await Promise.all([
    Promise.all(
      repos.map(async (r) => {
        try {
          return { repo: r.name, entries: await readReflog(r.repoId, REFLOG_ENTRIES) };
        } catch {
          return null;
        }
      }),
    ),
    workNeighbours.prActivityForDay?.(day).catch(() => []) ?? Promise.resolve([]),
  ]);
  const readRepos = read.filter((r): r is RepoActivity => r !== null);
  const synthetic: RepoActivity[] = events
    .filter((e) => e.sourceBranch)
    .map((e) => ({
      repo: `${e.repo}#${e.number}`,
      entries: [
        { action: "checkout", message: `moving from - to ${e.sourceBranch}`, date: e.at - PR_CHECKOUT_BEFORE_MS },
        {
          action: "commit",
          message: `${e.role === "author" ? "PR: " : "Review: "}#${e.number} ${e.title}`,
          date: e.at,
        },
      ],
    }));
  return {
    activity: [...readRepos.filter((r) => r.entries.length > 0), ...synthetic],
    sources: {
      repos: readRepos.map((r) => r.repo),
      pullRequests: events.filter((e) => e.role === "author").length,
      reviews: events.filter((e) => e.role === "reviewer").length,
    },
  };
}

// ---- 3. pieces of one repository ----

export function branchPieces(
  activity: RepoActivity,
  day: Date,
  workHours: WorkHours,
): { pieces: Piece[]; commits: Map<string, string[]> } {
  const dayStart = localMidnight(day);
  const dayEnd = dayStart + DAY_MS;
  const inDay = (t: number) => t >= dayStart && t < dayEnd;
  const relevant = activity.entries
    .filter((e) => e.date > 0 && (e.action === "checkout" || isCommitAction(e.action)))
    .sort((a, b) => a.date - b.date);
  const commits = new Map<string, string[]>();
  const today = relevant.filter((e) => inDay(e.date));
  if (!today.length) return { pieces: [], commits };

  const first = today[0];
  const last = today[today.length - 1];
  const start = Math.max(dayStart + workHours.start * 60_000, isCommitAction(first.action) ? first.date - LEAD_MS : first.date);
  const end = Math.min(dayStart + workHours.end * 60_000, last.date + TAIL_MS);

  const timeline: { at: number; branch: string }[] = [];
  let current: string | null = null;
  const firstCheckout = relevant.find((e) => e.action === "checkout" && CHECKOUT.test(e.message));
  if (firstCheckout) {
    current = CHECKOUT.exec(firstCheckout.message)![1].trim();
    timeline.push({ at: -Infinity, branch: current });
  }
  for (const e of relevant) {
    const move = e.action === "checkout" ? CHECKOUT.exec(e.message) : null;
    if (move) {
      current = move[2].trim();
      timeline.push({ at: e.date, branch: current });
    } else if (isCommitAction(e.action) && inDay(e.date) && current) {
      const list = commits.get(current) ?? [];
      list.push(e.message);
      commits.set(current, list);
    }
  }
  if (end <= start) return { pieces: [], commits };

  const branchAt = (at: number) => {
    let branch: string | null = null;
    for (const entry of timeline) if (entry.at <= at) branch = entry.branch;
    return branch;
  };
  const cuts = [start, ...timeline.map((e) => e.at).filter((at) => at > start && at < end), end];
  const pieces: Piece[] = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const [a, b] = [cuts[i], cuts[i + 1]];
    const branch = branchAt(a);
    if (b > a && branch) pieces.push({ from: a, to: b, branch, repo: activity.repo });
  }
  return { pieces, commits };
}

// ---- 4. drafts of a day ----

export function draftDay(
  activities: RepoActivity[],
  day: Date,
  options: { workHours: WorkHours; requiredSeconds: number; workingDay: boolean; existing: ExistingWorklog[] },
): DayResult {
  if (!options.workingDay) return { drafts: [], skipped: "nonWorkingDay" };
  const pieces: Piece[] = [];
  const commits = new Map<string, string[]>();
  for (const activity of activities) {
    const result = branchPieces(activity, day, options.workHours);
    pieces.push(...result.pieces);
    for (const [branch, subjects] of result.commits) commits.set(`${activity.repo}\0${branch}`, subjects);
  }
  if (!pieces.length) return { drafts: [], skipped: "noActivity" };

  type Building = { issueKey: string | null; branch: string; repos: Set<string>; earliest: number; ms: number };
  const building = new Map<string, Building>();
  const bounds = [...new Set(pieces.flatMap((p) => [p.from, p.to]))].sort((a, b) => a - b);
  for (let i = 0; i + 1 < bounds.length; i++) {
    const [a, b] = [bounds[i], bounds[i + 1]];
    const covering = pieces.filter((p) => p.from <= a && p.to >= b);
    for (const p of covering) {
      const issueKey = issueKeyOfBranch(p.branch);
      const key = issueKey ?? `branch:${p.branch}`;
      let d = building.get(key);
      if (!d) building.set(key, (d = { issueKey, branch: p.branch, repos: new Set(), earliest: a, ms: 0 }));
      d.repos.add(p.repo);
      d.earliest = Math.min(d.earliest, a);
      d.ms += (b - a) / covering.length;
    }
  }

  const existingByKey = new Map<string, number>();
  for (const w of options.existing) existingByKey.set(w.issueKey, (existingByKey.get(w.issueKey) ?? 0) + w.seconds);
  const allExisting = options.existing.reduce((sum, w) => sum + w.seconds, 0);
  const drafts = [...building.values()].map((d) => ({
    d,
    seconds: d.issueKey ? Math.max(0, d.ms / 1000 - (existingByKey.get(d.issueKey) ?? 0)) : d.ms / 1000,
  }));
  const remaining = Math.max(0, options.requiredSeconds - allExisting);
  if (remaining === 0) return { drafts: [], skipped: "dayFull" };
  const total = drafts.reduce((sum, x) => sum + x.seconds, 0);
  const scale = total > remaining ? remaining / total : 1;

  const dayStart = localMidnight(day);
  const result: Draft[] = drafts
    .map(({ d, seconds }) => ({
      issueKey: d.issueKey,
      branch: d.branch,
      repos: [...d.repos],
      start: Math.round((d.earliest - dayStart) / 60_000),
      seconds: Math.round((seconds * scale) / ROUND_SECONDS) * ROUND_SECONDS,
      commits: [...d.repos].flatMap((repo) => commits.get(`${repo}\0${d.branch}`) ?? []),
    }))
    .filter((d) => d.seconds >= MIN_DRAFT_SECONDS)
    .sort((a, b) => a.start - b.start);
  return result.length ? { drafts: result } : { drafts: [], skipped: "noActivity" };
}

// ---- 5. evidence for one issue ----

type BranchRecord = { name: string; full_name?: string; remote?: string | null; current?: boolean };

const fullName = (b: BranchRecord) => (b.remote ? b.full_name || `${b.remote}/${b.name}` : b.name);
// The ref git is given: a plain name would mean a tag of that name first.
const refOf = (b: BranchRecord) => (b.remote ? `refs/remotes/${fullName(b)}` : `refs/heads/${b.name}`);

function workingText(label: string, diff: DiffResponse, text: string): string {
  for (const file of diff.files) {
    if (text.length >= EVIDENCE_CAP) break;
    // Nothing of a credential file, or of a file whose change holds a secret, goes into the text.
    if (isSensitiveDiffFile(file)) continue;
    const added = file.hunks.flatMap((h) => h.lines).filter((l) => l.type === "add" && l.content.trim());
    text += `${label}: ${file.path} (+${file.additions} -${file.deletions})\n`;
    for (const line of added) text += `+ ${line.content.trim().slice(0, ADDED_LINE_CAP)}\n`;
  }
  return text.slice(0, EVIDENCE_CAP);
}

async function repoEvidence(repo: WorkRepo, key: string): Promise<BranchEvidence | null> {
  await gitFetch(repo.repoId).catch(() => undefined); // stale remote branches still count
  const listed = (await gitBranchList(repo.repoId, { includeRemotes: true })) as { branches?: BranchRecord[] };
  const branches = listed.branches ?? [];
  const matching = branches.filter((b) => b.name !== "HEAD" && issueKeyOfBranch(b.name) === key);
  if (!matching.length) return null;
  const matched = matching.find((b) => !b.remote) ?? matching[0];
  const remote = matched.remote || branches.find((b) => b.remote)?.remote || "origin";
  // A remote branch and a local one may share a name ("origin/main"), so each form is looked for in its own kind.
  const named = (full: string, onRemote: boolean) => branches.find((b) => !!b.remote === onRemote && fullName(b) === full && b !== matched);
  let base: BranchRecord | undefined;
  for (const candidate of BASE_CANDIDATES) {
    base = named(`${remote}/${candidate}`, true) ?? named(candidate, false);
    if (base) break;
  }
  const comparison = base ? await gitDiffBranches(repo.repoId, refOf(base), refOf(matched)).catch(() => "") : "";
  const commits = withoutSecretLines(comparison);
  let working = "";
  const status = await gitStatus(repo.repoId).catch(() => null);
  if (!matched.remote && status?.branch === matched.name) {
    const empty: DiffResponse = { repo_id: repo.repoId, files: [] };
    working = workingText("staged", await gitDiff(repo.repoId, true).catch(() => empty), working);
    working = workingText("not staged", await gitDiff(repo.repoId, false).catch(() => empty), working);
  }
  if (!commitSubjects(commits).length && !working) return null;
  return { repo: repo.name, branch: matched.name, base: base ? fullName(base) : "", commits: commits.slice(0, EVIDENCE_CAP), working };
}

export async function issueEvidence(issueKey: string): Promise<BranchEvidence[]> {
  const key = issueKey.toUpperCase();
  const repos = await listWorkRepos();
  const found = await Promise.all(repos.map((r) => repoEvidence(r, key).catch(() => null)));
  return found.filter((e): e is BranchEvidence => e !== null);
}

// ---- 6. suggestion for one issue ----

/** The commit subjects of a branch comparison text ("Commits:" lines before "Diff stat:"). */
export function commitSubjects(comparison: string): string[] {
  const head = comparison.split(/\n\s*\nDiff stat:/)[0].replace(/^\s*Commits:\s*/, "");
  return head
    .split("\n")
    .map((line) => line.trim().replace(/^[0-9a-f]{7,64}\s*/, ""))
    .filter(Boolean);
}

export async function suggestIssueWorklog(
  issueKey: string,
  summary: string,
  day: Date,
  workHours: WorkHours = { start: 0, end: 1_440 },
): Promise<Suggestion> {
  const key = issueKey.toUpperCase();
  const [evidence, activity] = await Promise.all([issueEvidence(key), loadDayActivity(day).catch(() => null)]);
  const draft = activity
    ? draftDay(activity.activity, day, { workHours, requiredSeconds: 86_400, workingDay: true, existing: [] }).drafts.find(
        (d) => d.issueKey === key,
      )
    : undefined;
  const dayCommits = draft?.commits ?? [];
  if (!evidence.length && !dayCommits.length) throw new Error(t("views.fillDay.noActivityFor", { key }));

  const subjects = [...new Set([...dayCommits, ...evidence.flatMap((e) => commitSubjects(e.commits))])];
  let fallback = subjects.slice(0, 8).join("; ");
  if (!fallback) {
    const files = evidence.flatMap((e) =>
      e.working
        .split("\n")
        .map((line) => /^(?:staged|not staged): (.*) \(\+\d+ -\d+\)$/.exec(line)?.[1])
        .filter((f): f is string => !!f),
    );
    fallback = t("views.fillDay.workingOn", { files: [...new Set(files)].slice(0, 6).join(", ") });
  }
  let description = fallback;
  if ((await loadAiSettings()).enabled) {
    description = (await draftIssueWorklogDescription({ issueKey: key, summary, dayCommits, evidence })) || fallback;
  }
  return { description, seconds: draft?.seconds ?? null, branch: evidence[0]?.branch ?? draft?.branch ?? "" };
}
