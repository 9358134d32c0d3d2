// Short summaries of repository folders (branch, changes, ahead and behind, stashes, latest commits)
// for the home cards, the today view and the agent tools: at most four computed at once, each reused
// for a minute.
import { useEffect, useState } from "react";
import { gitBranchList, gitConfigGet, gitLog, gitStashList, gitStatus, normalizeCommandError, repoOpen } from "../shell/commands";

export type StashEntry = { index: number; message: string; sha: string; date: number | null; branch?: string | null };
export type RepoSummary = {
  repoId: string;
  branch: string;
  changes: number;
  ahead: number;
  behind: number;
  hasUpstream: boolean;
  stashes: StashEntry[];
  commits: { sha: string; message: string; at: number }[];
};

export const SUMMARY_MAX_AGE_MS = 60_000;
export const SUMMARY_CONCURRENCY = 4;

type LocalBranch = { name: string; current?: boolean; upstream?: string | null; ahead?: number; behind?: number };

const repoIds = new Map<string, Promise<string>>();
const summaries = new Map<string, { at: number; value: Promise<RepoSummary> }>();
const profiles = new Map<string, Promise<string | null>>();

export function repoIdForPath(path: string, knownRepoId?: string): Promise<string> {
  if (knownRepoId) return Promise.resolve(knownRepoId);
  let pending = repoIds.get(path);
  if (!pending) {
    pending = repoOpen(path).then((r) => r.repo_id);
    // A failure is forgotten so that the next call tries again.
    pending.catch(() => repoIds.delete(path));
    repoIds.set(path, pending);
  }
  return pending;
}

// ---- limiter: first in, first out ----

let running = 0;
const waiting: (() => void)[] = [];

async function limited<T>(work: () => Promise<T>): Promise<T> {
  if (running >= SUMMARY_CONCURRENCY) await new Promise<void>((go) => waiting.push(go));
  else running++;
  try {
    return await work();
  } finally {
    const next = waiting.shift();
    if (next) next();
    else running--;
  }
}

async function computeSummary(path: string, knownRepoId?: string): Promise<RepoSummary> {
  const repoId = await repoIdForPath(path, knownRepoId);
  const [status, branches, stashes, log] = await Promise.all([
    gitStatus(repoId),
    gitBranchList(repoId, { includeRemotes: false }).catch(() => null) as Promise<{ branches?: LocalBranch[] } | null>,
    gitStashList(repoId).catch(() => null) as Promise<{ stashes?: StashEntry[] } | null>,
    gitLog(repoId, { maxCount: 5 }).catch(() => null),
  ]);
  const current = branches?.branches?.find((b) => b.current);
  return {
    repoId,
    branch: status.branch || current?.name || "",
    changes: status.files.length,
    ahead: current?.ahead ?? 0,
    behind: current?.behind ?? 0,
    hasUpstream: Boolean(current?.upstream),
    stashes: stashes?.stashes ?? [],
    commits: (log?.commits ?? []).map((c) => ({ sha: c.sha, message: c.message, at: c.timestamp })),
  };
}

export function repoSummary(path: string, repoId?: string, force = false, now: () => number = Date.now): Promise<RepoSummary> {
  const entry = summaries.get(path);
  if (entry && !force && now() - entry.at < SUMMARY_MAX_AGE_MS) return entry.value;
  const value = limited(() => computeSummary(path, repoId));
  const fresh = { at: now(), value };
  summaries.set(path, fresh);
  value.catch(() => {
    if (summaries.get(path) === fresh) summaries.delete(path);
  });
  return value;
}

export type RepoSummaryState = { path: string; value: RepoSummary | null; error: string | null };

export function useRepoSummary(
  path: string | null | undefined,
  options: { tabRepoId?: string; skip?: boolean; version?: number } = {},
): RepoSummaryState | null {
  const { tabRepoId, skip, version = 0 } = options;
  const [state, setState] = useState<RepoSummaryState | null>(null);
  useEffect(() => {
    if (!path || skip) return;
    let current = true;
    repoSummary(path, tabRepoId, version > 0).then(
      (value) => current && setState({ path, value, error: null }),
      (error) => current && setState({ path, value: null, error: normalizeCommandError(error).message }),
    );
    return () => {
      current = false;
    };
  }, [path, tabRepoId, skip, version]);
  return state && state.path === path ? state : null;
}

/** The profile a repository folder is bound to (`dovrelan.profileId`), read once per folder. */
export function repoProfileId(path: string): Promise<string | null> {
  let pending = profiles.get(path);
  if (!pending) {
    pending = repoIdForPath(path)
      .then((id) => gitConfigGet(id, "dovrelan.profileId"))
      .then(
        (answer) => ((answer as { value?: string | null } | null)?.value ?? "").trim() || null,
        () => null,
      );
    profiles.set(path, pending);
  }
  return pending;
}

/** Test hook: forget every cached id, summary and binding. */
export function resetRepoSummariesForTests(): void {
  repoIds.clear();
  summaries.clear();
  profiles.clear();
  running = 0;
  waiting.length = 0;
}
