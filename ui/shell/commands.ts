// The interface's side of the command boundary: one call path, the translation of rejections, the
// normaliser for display, and thin typed wrappers that build each repository command's request.
import { invoke, type InvokeOptions } from "../host/core";
import { t, translateBackendMessage } from "../i18n";
import { tellingGitLine } from "./gitOutput";
import { rememberGitOutput } from "./notifications/failures";

export type CommandErrorRecord = {
  code: string;
  message: string;
  git_stderr?: string | null;
  repo_id?: string | null;
};

export type NormalizedError = { code: string; message: string; [key: string]: unknown };

const GIT_FAILED = /^git ([\w-]+) failed$/;
// Subcommands whose failure is often a hook's: its last line says why.
const HOOKED = new Set(["commit", "push", "merge", "am"]);

function parseMessageRecord(text: string): Record<string, unknown> | null {
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
      const record = parsed as Record<string, unknown>;
      if (typeof record.message === "string") return record;
    }
  } catch {
    // Not JSON: a plain sentence.
  }
  return null;
}

/** Translates a rejection; "git X failed" is left for `normalizeCommandError` to word. */
export function translateCommandError(error: unknown): unknown {
  if (typeof error !== "string") return error;
  const record = parseMessageRecord(error);
  if (record) {
    const message = record.message as string;
    if (GIT_FAILED.test(message)) return error;
    return JSON.stringify({ ...record, message: translateBackendMessage(message) });
  }
  return translateBackendMessage(error);
}

/**
 * The line of git's standard error worth showing (`tellingGitLine`), with the names git lists under
 * it; `untold` "last" for a command whose hooks print their reason last.
 */
export function firstGitErrorLine(stderr: string, { untold = "first" }: { untold?: "first" | "last" } = {}): string | null {
  const line = tellingGitLine(stderr, { untold });
  if (line === null) return null;
  const text = withListedNames(line.text, line.lines, line.index);
  return text.length > 300 ? `${text.slice(0, 300)}\u2026` : text;
}

/**
 * A git line ending in ":" introduces what git lists below it, indented (the files a checkout would
 * overwrite, say); without them the line tells the user nothing, so they join it.
 */
export function withListedNames(line: string, rawLines: string[], index: number): string {
  if (!line.endsWith(":")) return line;
  const names: string[] = [];
  for (let i = index + 1; i < rawLines.length && /^\s+\S/.test(rawLines[i]); i++) names.push(rawLines[i].trim());
  return names.length > 0 ? `${line} ${names.join(", ")}` : line;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Turns anything caught from a command into {code, message} for display; never throws. */
export function normalizeCommandError(error: unknown): NormalizedError {
  let text: string;
  try {
    text = errorText(error);
  } catch {
    text = "unknown error";
  }
  const record = parseMessageRecord(text);
  if (!record) return { code: "unknown", message: text };
  const found = GIT_FAILED.exec(record.message as string);
  if (found) {
    const stderr = typeof record.git_stderr === "string" ? record.git_stderr : "";
    // A failing commit hook or pre-push hook prints its reason last, with no prefix git would add.
    const line = firstGitErrorLine(stderr, { untold: HOOKED.has(found[1]) ? "last" : "first" });
    const message =
      line !== null ? t("backend.gitFailed2", { a: found[1], b: line }) : t("backend.gitFailed", { a: found[1] });
    rememberGitOutput(message, line, stderr);
    return { ...(record as NormalizedError), message };
  }
  return record as NormalizedError;
}

// Steps that end the same however often they run: reads, and staging or unstaging paths. When
// another git works in the repository at that moment (an editor that polls, a terminal), one of
// them is tried once more after a short wait before anything is shown.
const SAFE_TO_RETRY = new Set(["git_stage", "git_unstage", "git_status", "git_diff", "git_diff_file", "git_conflicts"]);
const BUSY_RETRY_MS = 300;

function anotherGitAtWork(error: unknown): boolean {
  const record = typeof error === "string" ? parseMessageRecord(error) : null;
  return record !== null && record.code === "lock_held";
}

/** Calls a named command; a rejection arrives translated into the interface's language. */
export async function invokeCommand<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options: InvokeOptions = {},
): Promise<T> {
  try {
    return await invoke<T>(cmd, args, options);
  } catch (error) {
    if (!SAFE_TO_RETRY.has(cmd) || !anotherGitAtWork(error)) throw translateCommandError(error);
  }
  await new Promise((resolve) => setTimeout(resolve, BUSY_RETRY_MS));
  try {
    return await invoke<T>(cmd, args, options);
  } catch (error) {
    throw translateCommandError(error);
  }
}

/** Draft of the commit message after a squash merge. */
export function squashCommitDraft(branch: string, squashMessage: string): { summary: string; description: string } {
  const description = squashMessage
    .split("\n")
    .filter((line) => !line.startsWith("#"))
    .join("\n")
    .trim();
  return { summary: `Squash merge ${branch}`, description };
}

// ---- wrappers ----

type Req = Record<string, unknown>;

// Absent values are left out of the request so that the backend's own default applies.
function clean(req: Req): Req {
  const out: Req = {};
  for (const [k, v] of Object.entries(req)) if (v !== undefined) out[k] = v;
  return out;
}

const call = <T>(cmd: string, req: Req, options?: InvokeOptions): Promise<T> =>
  invokeCommand<T>(cmd, { req: clean(req) }, options);
const orDefault = <V>(value: V | null | undefined, fallback: V): V => (value === undefined || value === null ? fallback : value);
const emptyAsNull = (value: string | null | undefined): string | null => (value ? value : null);

export type Person = { name: string; email: string };
export type CommitRef = { name: string; type: string; remote: string | null };
export type Commit = {
  sha: string;
  short_sha: string;
  message: string;
  body: string;
  author: Person;
  committer: Person;
  parents: string[];
  timestamp: number;
  refs: CommitRef[];
};
export type FileStatus = { path: string; old_path: string | null; status: string; staged: boolean };
export type DiffLine = { type: "add" | "del" | "context"; content: string };
export type DiffHunk = {
  header: string;
  old_start: number;
  old_lines: number;
  new_start: number;
  new_lines: number;
  lines: DiffLine[];
};
export type FileDiff = {
  path: string;
  status: string;
  hunks: DiffHunk[];
  is_binary: boolean;
  additions: number;
  deletions: number;
  /** Modes as git prints them ("100644", "100755", "120000" link, "160000" submodule), present on a mode or type change. */
  old_mode?: string;
  new_mode?: string;
  /** An unmerged path: its hunks, if any, are git's combined diff, read-only. */
  conflicted?: boolean;
  /** What the path holds (after the change, or before a deletion); "file" when left out. */
  kind?: EntryKind;
  /** The change removes the path. */
  deleted?: boolean;
  /** A large-file pointer's size: the bytes large-file storage keeps for it. */
  large_file_size?: number;
};
export type EntryKind = "file" | "link" | "submodule" | "large_file";
export type WorktreeEntry = {
  path: string;
  head: string;
  branch: string | null;
  bare: boolean;
  main: boolean;
  locked: boolean;
  lock_reason: string | null;
};
export type MutationResponse = { repo_id: string; ok: boolean };
export type OpenRepoResponse = { repo_id: string; path: string; name: string; branch: string; is_bare: boolean };
export type StatusResponse = { repo_id: string; branch: string; files: FileStatus[] };
/** `unreadable_refs`: refs the walk left out because git could not read them (a stray file under refs/). */
export type LogResponse = { repo_id: string; unreadable_refs?: string[]; commits: Commit[] };
export type DiffResponse = { repo_id: string; files: FileDiff[] };

export const repoOpen = (path: string) => call<OpenRepoResponse>("repo_open", { path });
export const repoClose = (repoId: string) => call<MutationResponse>("repo_close", { repo_id: repoId });
export const gitStatus = (repoId: string) => call<StatusResponse>("git_status", { repo_id: repoId });
export type LogOptions = {
  maxCount?: number;
  skip?: number;
  allRefs?: boolean | null;
  hiddenRefs?: string[] | null;
  soloRefs?: string[] | null;
  /** False leaves every commit's body out of the page (an empty text). */
  bodies?: boolean;
  /**
   * Takes the page's first commits while the rest still comes (a large history's first screen). The
   * answer is the same whole page either way.
   */
  onFirstCommits?: (commits: Commit[]) => void;
  /** Takes every piece of the page that comes ahead of the answer, in order; null takes back the
   *  pieces before it (the answer then holds the whole page). */
  onPiece?: (commits: Commit[] | null) => void;
};

export async function gitLog(repoId: string, o: LogOptions = {}): Promise<LogResponse> {
  const req = {
    repo_id: repoId,
    max_count: o.maxCount,
    skip: o.skip,
    all_refs: orDefault(o.allRefs, true),
    hidden_refs: orDefault(o.hiddenRefs, []),
    solo_refs: orDefault(o.soloRefs, []),
    bodies: o.bodies,
  };
  const shared = samePeople();
  if (!o.onFirstCommits && !o.onPiece) {
    const answer = await call<LogResponse>("git_log", req);
    shared(answer.commits);
    return answer;
  }
  // A commit's text begins with its id: a long piece is read in parts cut before a commit.
  return callWithFirstPiece<LogResponse, "commits">("git_log", req, "commits", o.onFirstCommits, o.onPiece, '{"sha":"', shared);
}

/**
 * Makes the commits of one page that name the same person (by name and e-mail) share one record: a
 * history of 50,000 commits names a few hundred people, and two records of its own for each commit
 * held megabytes for nothing.
 */
export function samePeople(): (commits: Commit[]) => void {
  const byName = new Map<string, Map<string, Person>>();
  const same = (person: Person): Person => {
    let byEmail = byName.get(person.name);
    if (!byEmail) byName.set(person.name, (byEmail = new Map()));
    const known = byEmail.get(person.email);
    if (known) return known;
    byEmail.set(person.email, person);
    return person;
  };
  return (commits) => {
    for (const c of commits ?? []) {
      if (!c.author || !c.committer) continue;
      c.author = same(c.author);
      c.committer = same(c.committer);
    }
  };
}

/**
 * A call whose answer's list under `key` may come ahead in pieces, parsed as they come while the
 * backend goes on; `onFirst` takes the first piece (or its first part, where `valueStart`, the text
 * with which each item begins, lets a piece be read in parts). An empty piece takes back those
 * before it (the reply is then the whole answer). The answer is the same whole one either way.
 */
async function callWithFirstPiece<T extends Record<K, unknown[]>, K extends string>(
  cmd: string,
  req: Req,
  key: K,
  onFirst?: (items: T[K]) => void,
  onPiece?: (items: T[K] | null) => void,
  valueStart?: string,
  prepare?: (items: T[K]) => void,
): Promise<T> {
  // The items come ahead one list after another, gathered as they come: joining a long page's
  // lists when the reply comes would cost the page that much more in the task that shows it.
  let ahead: unknown[] = [];
  let pieces = 0;
  const answer = await call<T>(cmd, req, {
    onPart: (values) => {
      if (values.length === 0) {
        ahead = [];
        pieces = 0;
        onPiece?.(null);
        return;
      }
      prepare?.(values as T[K]);
      for (const value of values) ahead.push(value);
      onPiece?.(values as T[K]);
      if (++pieces === 1) onFirst?.(values as T[K]);
    },
    partValueStart: valueStart,
  });
  prepare?.(answer[key]);
  if (pieces === 0) return answer;
  for (const value of answer[key]) ahead.push(value);
  return { ...answer, [key]: ahead };
}
export const gitLogFile = (repoId: string, path: string, o: { maxCount?: number } = {}) =>
  call<LogResponse>("git_log_file", { repo_id: repoId, path, max_count: o.maxCount });
export const gitDiff = (repoId: string, staged: boolean) => call<DiffResponse>("git_diff", { repo_id: repoId, staged });
export const gitDiffFile = (repoId: string, path: string, o: { staged?: boolean | null } = {}) =>
  call<DiffResponse>("git_diff_file", { repo_id: repoId, path, staged: orDefault(o.staged, false) });
export const gitApplyLines = (
  repoId: string,
  path: string,
  patch: string,
  o: { reverse?: boolean | null; worktree?: boolean | null; confirm?: boolean | null } = {},
) =>
  call<MutationResponse>("git_apply_lines", {
    repo_id: repoId,
    path,
    patch,
    reverse: orDefault(o.reverse, false),
    worktree: orDefault(o.worktree, false),
    confirm: orDefault(o.confirm, false),
  });
export const fsReadRepoFile = (repoId: string, path: string) =>
  call<{ content: string; sha: string }>("fs_read_repo_file", { repo_id: repoId, path });
export const fsWriteRepoFile = (repoId: string, path: string, content: string, o: { expectedSha?: string | null } = {}) =>
  call<{ content: string; sha: string }>("fs_write_repo_file", {
    repo_id: repoId,
    path,
    content,
    // Always sent: null says in so many words that the write expects no particular version.
    expected_sha: o.expectedSha ?? null,
  });
export const fsDeleteRepoFile = (repoId: string, path: string) =>
  call<MutationResponse>("fs_delete_repo_file", { repo_id: repoId, path });
export const gitReadBlob = (repoId: string, path: string, revision: string) =>
  call<unknown>("git_read_blob", { repo_id: repoId, path, revision });
export const gitCherryPick = (repoId: string, sha: string, o: { confirm?: boolean } = {}) =>
  call<unknown>("git_cherry_pick", { repo_id: repoId, sha, confirm: o.confirm });
export const gitRevert = (repoId: string, sha: string, o: { confirm?: boolean } = {}) =>
  call<unknown>("git_revert", { repo_id: repoId, sha, confirm: o.confirm });
export const gitInit = (path: string, o: { initialBranch?: string | null } = {}) =>
  call<{ path: string; created: boolean }>("git_init", { path, initial_branch: orDefault(o.initialBranch, null) });
export const gitStage = (repoId: string, paths: string[]) => call<MutationResponse>("git_stage", { repo_id: repoId, paths });
export const gitUnstage = (repoId: string, paths: string[]) =>
  call<MutationResponse>("git_unstage", { repo_id: repoId, paths });
export const gitCommit = (
  repoId: string,
  message: string,
  o: { amend?: boolean | null; noVerify?: boolean | null; coAuthors?: string[] | null } = {},
) =>
  call<{ repo_id: string; commit: Commit }>("git_commit", {
    repo_id: repoId,
    message,
    amend: orDefault(o.amend, false),
    no_verify: orDefault(o.noVerify, false),
    co_authors: orDefault(o.coAuthors, []),
  });
export const gitDiscard = (repoId: string, paths: string[], o: { confirm?: boolean } = {}) =>
  call<MutationResponse>("git_discard", { repo_id: repoId, paths, confirm: o.confirm });
export const gitBranchList = (repoId: string, o: { includeRemotes?: boolean | null } = {}) =>
  call<unknown>("git_branch_list", { repo_id: repoId, include_remotes: orDefault(o.includeRemotes, false) });
export const gitBranchCreate = (
  repoId: string,
  name: string,
  o: { startPoint?: string | null; checkout?: boolean | null; force?: boolean | null; confirm?: boolean } = {},
) =>
  call<MutationResponse>("git_branch_create", {
    repo_id: repoId,
    name,
    start_point: o.startPoint ?? undefined,
    checkout: orDefault(o.checkout, false),
    force: orDefault(o.force, false),
    confirm: o.confirm,
  });
export const gitCheckout = (
  repoId: string,
  ref: string,
  o: { detach?: boolean | null; force?: boolean | null; confirm?: boolean } = {},
) =>
  call<MutationResponse>("git_checkout", {
    repo_id: repoId,
    ref,
    detach: orDefault(o.detach, false),
    force: orDefault(o.force, false),
    confirm: o.confirm,
  });
export const gitBranchRename = (repoId: string, oldName: string, newName: string) =>
  call<MutationResponse>("git_branch_rename", { repo_id: repoId, old_name: oldName, new_name: newName });
export const gitBranchCleanupCandidates = (repoId: string, o: { base?: string | null } = {}) =>
  call<unknown>("git_branch_cleanup_candidates", { repo_id: repoId, base: o.base ?? undefined });
export const gitRemoteBranchDelete = (repoId: string, remote: string, branch: string) =>
  call<MutationResponse>("git_remote_branch_delete", { repo_id: repoId, remote, branch, confirm: true });
export const gitBranchDelete = (repoId: string, name: string, o: { confirm?: boolean; force?: boolean | null } = {}) =>
  call<MutationResponse>("git_branch_delete", {
    repo_id: repoId,
    name,
    confirm: o.confirm,
    force: orDefault(o.force, false),
  });
export const repoActivate = (repoId: string) => call<OpenRepoResponse>("repo_activate", { repo_id: repoId });
export type Remote = { name: string; fetch_url: string; push_url: string };
export type RemoteListResponse = { repo_id: string; remotes: Remote[] };
export const gitRemoteList = (repoId: string) => call<RemoteListResponse>("git_remote_list", { repo_id: repoId });
export const gitRemoteAdd = (repoId: string, name: string, url: string) =>
  call<RemoteListResponse>("git_remote_add", { repo_id: repoId, name, url });
export const gitRemoteRemove = (repoId: string, name: string) =>
  call<RemoteListResponse>("git_remote_remove", { repo_id: repoId, name });
/** With `push`, only the push URL changes; fetching keeps its own URL. */
export const gitRemoteSetUrl = (repoId: string, name: string, url: string, o: { push?: boolean } = {}) =>
  call<MutationResponse>("git_remote_set_url", { repo_id: repoId, name, url, push: o.push ? true : undefined });
export const gitFetch = (repoId: string, o: { remote?: string | null; prune?: boolean | null } = {}) =>
  call<MutationResponse>("git_fetch", { repo_id: repoId, remote: o.remote ?? undefined, prune: orDefault(o.prune, false) });
export const gitPull = (
  repoId: string,
  o: { remote?: string | null; branch?: string | null; mode?: string | null } = {},
) =>
  call<MutationResponse>("git_pull", {
    repo_id: repoId,
    remote: o.remote ?? undefined,
    branch: o.branch ?? undefined,
    mode: orDefault(o.mode, "config"),
  });
export const gitPush = (
  repoId: string,
  o: { remote?: string | null; branch?: string | null; force?: boolean | null; setUpstream?: boolean | null } = {},
) =>
  call<MutationResponse>("git_push", {
    repo_id: repoId,
    remote: o.remote ?? undefined,
    branch: o.branch ?? undefined,
    force: orDefault(o.force, false),
    set_upstream: orDefault(o.setUpstream, false),
  });
export const gitMerge = (repoId: string, branch: string, o: { noFf?: boolean | null; squash?: boolean | null } = {}) =>
  call<unknown>("git_merge", {
    repo_id: repoId,
    branch,
    no_ff: orDefault(o.noFf, false),
    squash: orDefault(o.squash, false),
  });
export const gitMergeAbort = (repoId: string, o: { confirm?: boolean } = {}) =>
  call<MutationResponse>("git_merge_abort", { repo_id: repoId, confirm: o.confirm });
export const gitMergeContinue = (repoId: string) => call<unknown>("git_merge_continue", { repo_id: repoId });
export const gitConflicts = (repoId: string) => call<unknown>("git_conflicts", { repo_id: repoId });
export const gitCheckoutOurs = (repoId: string, path: string, o: { stage?: boolean | null } = {}) =>
  call<MutationResponse>("git_checkout_ours", { repo_id: repoId, path, stage: orDefault(o.stage, true) });
export const gitCheckoutTheirs = (repoId: string, path: string, o: { stage?: boolean | null } = {}) =>
  call<MutationResponse>("git_checkout_theirs", { repo_id: repoId, path, stage: orDefault(o.stage, true) });
export const gitOpenMergeTool = (
  repoId: string,
  path: string,
  o: { mode?: string | null; customCommand?: string | null } = {},
) =>
  call<MutationResponse>("git_open_merge_tool", {
    repo_id: repoId,
    path,
    mode: orDefault(o.mode, "git_mergetool"),
    custom_command: orDefault(o.customCommand, null),
  });
export const gitOpenDiffTool = (
  repoId: string,
  path: string,
  source: string,
  o: { sha?: string | null; mode?: string | null; customCommand?: string | null } = {},
) =>
  call<MutationResponse>("git_open_diff_tool", {
    repo_id: repoId,
    path,
    source,
    sha: orDefault(o.sha, null),
    mode: o.mode ?? undefined,
    custom_command: orDefault(o.customCommand, null),
  });
export const gitStashList = (repoId: string) => call<unknown>("git_stash_list", { repo_id: repoId });
export const gitStashSave = (
  repoId: string,
  o: { message?: string | null; includeUntracked?: boolean | null; stagedOnly?: boolean | null; paths?: string[] | null } = {},
) =>
  call<MutationResponse>("git_stash_save", {
    repo_id: repoId,
    message: o.message ?? undefined,
    include_untracked: orDefault(o.includeUntracked, false),
    staged_only: orDefault(o.stagedOnly, false),
    paths: orDefault(o.paths, []),
  });
export const gitStashPop = (repoId: string, index: number, o: { sha?: string | null } = {}) =>
  call<MutationResponse>("git_stash_pop", { repo_id: repoId, index, sha: o.sha ?? undefined });
export const gitStashApply = (repoId: string, index: number, o: { sha?: string | null } = {}) =>
  call<MutationResponse>("git_stash_apply", { repo_id: repoId, index, sha: o.sha ?? undefined });
export const gitStashDrop = (repoId: string, index: number, o: { sha?: string | null; confirm?: boolean } = {}) =>
  call<MutationResponse>("git_stash_drop", { repo_id: repoId, index, sha: o.sha ?? undefined, confirm: o.confirm });
export const gitTagList = (repoId: string) => call<unknown>("git_tag_list", { repo_id: repoId });
export const gitTagCreate = (
  repoId: string,
  name: string,
  o: { ref?: string | null; message?: string | null; annotated?: boolean | null } = {},
) =>
  call<MutationResponse>("git_tag_create", {
    repo_id: repoId,
    name,
    ref: o.ref ?? undefined,
    message: o.message ?? undefined,
    annotated: orDefault(o.annotated, false),
  });
export const gitTagPush = (repoId: string, remote: string, tag: string, o: { remove?: boolean | null; confirm?: boolean | null } = {}) =>
  call<MutationResponse>("git_tag_push", {
    repo_id: repoId,
    remote,
    tag,
    delete: orDefault(o.remove, false),
    confirm: orDefault(o.confirm, false),
  });
export const gitTagDelete = (repoId: string, name: string, o: { confirm?: boolean } = {}) =>
  call<MutationResponse>("git_tag_delete", { repo_id: repoId, name, confirm: o.confirm });
export const gitDetachedCommits = (repoId: string) =>
  call<{ repo_id: string; count: number }>("git_detached_commits", { repo_id: repoId });
export const gitReset = (repoId: string, mode: string, target: string, o: { confirm?: boolean } = {}) =>
  call<MutationResponse>("git_reset", { repo_id: repoId, mode, target, confirm: o.confirm });
export const gitShowCommitFiles = (repoId: string, sha: string) =>
  call<unknown>("git_show_commit_files", { repo_id: repoId, sha });
export const gitDiffCommitFile = (repoId: string, sha: string, path: string) =>
  call<unknown>("git_diff_commit_file", { repo_id: repoId, sha, path });
/** `shallow` is the depth; left out, the clone has the whole history. */
export const gitClone = (url: string, dir: string, o: { shallow?: number; singleBranch?: boolean | null } = {}) =>
  call<{ path: string; ok: boolean }>("git_clone", {
    url,
    dir,
    shallow: o.shallow,
    single_branch: orDefault(o.singleBranch, false),
  });
export const gitCreatePatch = (repoId: string, o: { staged?: boolean | null } = {}) =>
  call<string>("git_create_patch", { repo_id: repoId, staged: orDefault(o.staged, false) });
export const savePatchFile = (content: string, fileName: string) =>
  call<string | null>("save_patch_file", { content, file_name: fileName });
export const gitApplyPatch = (repoId: string, content: string, o: { checkOnly?: boolean | null } = {}) =>
  call<MutationResponse>("git_apply_patch", { repo_id: repoId, content, check_only: orDefault(o.checkOnly, false) });
export const gitDiffBranches = (repoId: string, base: string, head: string) =>
  call<string>("git_diff_branches", { repo_id: repoId, base, head });
export const gitSearch = (
  repoId: string,
  query: string,
  o: { searchType?: string; maxCount?: number; before?: string | null; after?: string | null } = {},
) =>
  call<LogResponse>("git_search", {
    repo_id: repoId,
    query,
    search_type: o.searchType,
    max_count: o.maxCount,
    before: o.before ?? undefined,
    after: o.after ?? undefined,
  });
export const gitRebase = (repoId: string, onto: string, o: { interactive?: boolean | null } = {}) =>
  call<unknown>("git_rebase", { repo_id: repoId, onto, interactive: orDefault(o.interactive, false) });
export const gitRebaseInteractive = (repoId: string, onto: string, todoList: unknown[]) =>
  call<unknown>("git_rebase_interactive", { repo_id: repoId, onto, todo_list: todoList });
export const gitRebaseAbort = (repoId: string, o: { confirm?: boolean } = {}) =>
  call<MutationResponse>("git_rebase_abort", { repo_id: repoId, confirm: o.confirm });
export type BlameResponse<Line = unknown> = { repo_id: string; lines: Line[] };
/** With `onFirstLines`, a long file's first lines come ahead of the rest (its first screen). */
export function gitBlame<Line = unknown>(
  repoId: string,
  path: string,
  o: { gitRef?: string | null; onFirstLines?: (lines: Line[]) => void } = {},
): Promise<BlameResponse<Line>> {
  const req = { repo_id: repoId, path, git_ref: o.gitRef ?? undefined };
  if (!o.onFirstLines) return call<BlameResponse<Line>>("git_blame", req);
  return callWithFirstPiece<BlameResponse<Line>, "lines">("git_blame", req, "lines", o.onFirstLines);
}
export const gitReflog = (repoId: string, o: { maxCount?: number } = {}) =>
  call<unknown>("git_reflog", { repo_id: repoId, max_count: o.maxCount });
export const gitBackupList = (repoId: string, o: Req = {}) => call<unknown>("git_backup_list", { repo_id: repoId, ...o });
/**
 * `submodule`: the backup is a removed submodule's, kept in that submodule's own repository. `left_to_do`
 * in the answer: what the user must still do to register that submodule again.
 */
export const gitBackupRestore = (
  repoId: string,
  refName: string,
  head: string,
  o: { confirm?: boolean; submodule?: string | null } = {},
) =>
  call<MutationResponse & { left_to_do?: string }>("git_backup_restore", {
    repo_id: repoId,
    ref_name: refName,
    head,
    confirm: o.confirm,
    submodule: o.submodule ?? undefined,
  });
/** Ignored files a removal would delete with no backup, by the folder (or file) git lists. */
/** Ignored files a removal deletes with no backup, for one reason: "too_large", "unreadable", "generated", "bulk" or "over_limit". */
export type IgnoredLoss = { path: string; files: number; bytes: number; reason?: string };
/** A file a worktree's removal takes with it (its backup keeps it), as git's status names it. */
export type RemovalChange = { status: string; path: string };
export const gitRemovalPreview = (repoId: string, path: string, kind: "worktree" | "submodule") =>
  call<{ repo_id: string; ignored_lost: IgnoredLoss[]; changes?: RemovalChange[]; token?: string }>("git_removal_preview", {
    repo_id: repoId,
    path,
    kind,
  });
export const gitWorktreeLock = (repoId: string, path: string, lock: boolean, o: { reason?: string | null } = {}) =>
  call<MutationResponse>("git_worktree_lock", { repo_id: repoId, path, lock, reason: orDefault(o.reason, null) });
export const gitWorktreeList = (repoId: string) =>
  call<{ repo_id: string; worktrees: WorktreeEntry[] }>("git_worktree_list", { repo_id: repoId });
export const gitWorktreeAdd = (repoId: string, path: string, o: { branch?: string | null } = {}) =>
  call<MutationResponse>("git_worktree_add", { repo_id: repoId, path, branch: o.branch ?? undefined });
export const gitWorktreeRemove = (
  repoId: string,
  path: string,
  o: { confirm?: boolean; force?: boolean | null; expected?: string | null } = {},
) =>
  call<MutationResponse>("git_worktree_remove", {
    repo_id: repoId,
    path,
    confirm: o.confirm,
    force: orDefault(o.force, false),
    ...(o.expected ? { expected: o.expected } : {}),
  });
export const gitSubmoduleList = (repoId: string) => call<unknown>("git_submodule_list", { repo_id: repoId });
export const gitSubmoduleInit = (repoId: string, o: { path?: string | null } = {}) =>
  call<MutationResponse>("git_submodule_init", { repo_id: repoId, path: o.path ?? undefined });
export const gitSubmoduleAdd = (repoId: string, url: string, path: string, o: { branch?: string | null } = {}) =>
  call<MutationResponse>("git_submodule_add", { repo_id: repoId, url, path, branch: emptyAsNull(o.branch) });
export const gitSubmoduleRemove = (repoId: string, path: string) =>
  call<MutationResponse>("git_submodule_remove", { repo_id: repoId, path, confirm: true });
export const gitSubmoduleSync = (repoId: string, o: { path?: string | null } = {}) =>
  call<MutationResponse>("git_submodule_sync", { repo_id: repoId, path: o.path ?? undefined });
export const gitSubmoduleUpdate = (repoId: string, o: { path?: string | null } = {}) =>
  call<MutationResponse>("git_submodule_update", { repo_id: repoId, path: o.path ?? undefined });
export const gitBisectStart = (repoId: string, o: { bad?: string | null; good?: string | null } = {}) =>
  call<unknown>("git_bisect_start", { repo_id: repoId, bad: o.bad ?? undefined, good: o.good ?? undefined });
export const gitBisectGood = (repoId: string, o: { gitRef?: string | null } = {}) =>
  call<unknown>("git_bisect_good", { repo_id: repoId, git_ref: o.gitRef ?? undefined });
export const gitBisectBad = (repoId: string, o: { gitRef?: string | null } = {}) =>
  call<unknown>("git_bisect_bad", { repo_id: repoId, git_ref: o.gitRef ?? undefined });
export const gitBisectSkip = (repoId: string) => call<unknown>("git_bisect_skip", { repo_id: repoId });
export const gitBisectReset = (repoId: string) => call<unknown>("git_bisect_reset", { repo_id: repoId });
export const gitSetIdentity = (
  repoId: string,
  name: string,
  email: string,
  o: { profileId?: string | null; staleName?: string | null } = {},
) =>
  call<unknown>("git_set_identity", {
    repo_id: repoId,
    name,
    email,
    profile_id: orDefault(o.profileId, null),
    stale_name: orDefault(o.staleName, null),
  });
export const gitConfigGet = (repoId: string, key: string) => call<unknown>("git_config_get", { repo_id: repoId, key });
export const watcherStart = (repoId: string) => call<unknown>("watcher_start", { repo_id: repoId });
export const watcherStop = (repoId: string) => call<unknown>("watcher_stop", { repo_id: repoId });
export const gitComposerBegin = (repoId: string) => call<unknown>("git_composer_begin", { repo_id: repoId });
export const gitComposerPlanTrees = async (req: Req) =>
  (await call<{ trees: unknown }>("git_composer_plan_trees", req)).trees;
export const gitComposerApplyCard = async (req: Req) =>
  (await call<{ head_sha: string }>("git_composer_apply_card", req)).head_sha;
export const gitComposerFinish = (repoId: string, runId: string) =>
  call<unknown>("git_composer_finish", { repo_id: repoId, run_id: runId });
export const gitComposerRestore = (repoId: string, runId: string) =>
  call<unknown>("git_composer_restore", { repo_id: repoId, run_id: runId });
export const gitComposerKeep = (repoId: string, runId: string) =>
  call<unknown>("git_composer_keep", { repo_id: repoId, run_id: runId });
export const gitComposerDiscard = (repoId: string, runId: string) =>
  call<unknown>("git_composer_discard", { repo_id: repoId, run_id: runId });
export const gitComposerPending = (repoId: string) => call<unknown>("git_composer_pending", { repo_id: repoId });
export const gitSparseCheckoutStatus = (repoId: string) =>
  call<unknown>("git_sparse_checkout_status", { repo_id: repoId });
export const gitSparseCheckoutSet = (repoId: string, paths: string[]) =>
  call<unknown>("git_sparse_checkout_set", { repo_id: repoId, paths });
export const gitSparseCheckoutAction = (repoId: string, action: string) =>
  call<unknown>("git_sparse_checkout_action", { repo_id: repoId, action });
// The large-file commands take plain arguments, not a request record.
export type LfsEnvInfo = { installed: boolean; version: string | null; endpoint: string | null; tracked_patterns: string[] };
export const gitLfsEnv = (repoId: string) => invokeCommand<LfsEnvInfo>("git_lfs_env", { repoId });
export const gitLfsInstall = (repoId: string) => invokeCommand<null>("git_lfs_install", { repoId });
export const gitLfsLsFiles = (repoId: string) =>
  invokeCommand<{ oid: string; path: string; size: string | null }[]>("git_lfs_ls_files", { repoId });
export const gitLfsTrack = (repoId: string, pattern: string) => invokeCommand<null>("git_lfs_track", { repoId, pattern });
export const gitLfsUntrack = (repoId: string, pattern: string) => invokeCommand<null>("git_lfs_untrack", { repoId, pattern });
export const gitRepoHooks = (repoId: string) => call<unknown>("git_repo_hooks", { repo_id: repoId });
export const gitRepoHookToggle = (repoId: string, name: string, enable: boolean) =>
  call<unknown>("git_repo_hook_toggle", { repo_id: repoId, name, enable });
export const gitRepoSetHooksPath = (repoId: string, path: string | null) =>
  call<unknown>("git_repo_set_hooks_path", { repo_id: repoId, path });
export const gitMaintenanceRun = (repoId: string) => call<unknown>("git_maintenance_run", { repo_id: repoId });
export const gitCommitTemplateGet = (repoId: string) => call<unknown>("git_commit_template_get", { repo_id: repoId });
/** `content` null removes the managed template. */
export const gitCommitTemplateSet = (repoId: string, content: string | null) =>
  call<unknown>("git_commit_template_set", { repo_id: repoId, content });
export const repoPrTemplates = (repoId: string) => call<unknown>("repo_pr_templates", { repo_id: repoId });
export const gitFlowStatus = (repoId: string) => call<unknown>("git_flow_status", { repo_id: repoId });
export const gitFlowInit = (repoId: string, config: unknown) => call<unknown>("git_flow_init", { repo_id: repoId, config });
export const gitFlowStart = (repoId: string, kind: string, name: string) =>
  call<unknown>("git_flow_start", { repo_id: repoId, kind, name });
export const gitFlowFinish = (
  repoId: string,
  kind: string,
  name: string,
  o: { deleteBranch?: boolean; rebase?: boolean | null; tagMessage?: string | null } = {},
) =>
  call<unknown>("git_flow_finish", {
    repo_id: repoId,
    kind,
    name,
    delete_branch: o.deleteBranch,
    rebase: orDefault(o.rebase, false),
    tag_message: emptyAsNull(o.tagMessage),
  });
export const gitResolveRef = (repoId: string, kind: string, name: string) =>
  call<unknown>("git_resolve_ref", { repo_id: repoId, kind, name });

// ---- signing ----

export const gitGpgListKeys = () => invokeCommand<unknown>("git_gpg_list_keys");
/** Plain arguments: signing switched on with `key`, or off (the key is then unused). */
export const gitGpgSetSigningKey = (repoId: string, key: string, enabled: boolean) =>
  invokeCommand<unknown>("git_gpg_set_signing_key", { repoId, key, enabled });

// ---- SSH ----

export type SshKeyInfo = { name: string; path: string; key_type: string; has_public_key: boolean; public_key: string | null };
export type SshTestResponse = { success: boolean; message: string; host: string; key_path?: string | null; applicable: boolean };
export type SshKeygenResponse = { success: boolean; path: string | null; publicKey: string | null; error: string | null };
export type SshHostEntry = { host: string; identityFile: string; identitiesOnly?: boolean; user?: string };

export const sshDir = () => invokeCommand<string>("ssh_dir");
export const sshDetectKeys = () => invokeCommand<SshKeyInfo[]>("ssh_detect_keys");
export const sshReadTextFile = (path: string) => invokeCommand<string>("ssh_read_text_file", { path });
export const sshWriteTextFile = (path: string, contents: string, o: { mode?: number | null } = {}) =>
  invokeCommand<unknown>("ssh_write_text_file", { req: { path, contents, mode: o.mode ?? null } });
export const sshTestConnection = (o: { host?: string | null; keyPath?: string | null; remoteUrl?: string | null; knownHostsOnly?: boolean }) =>
  invokeCommand<SshTestResponse>("ssh_test_connection", {
    req: {
      host: o.host ?? null,
      key_path: o.keyPath ?? null,
      remote_url: o.remoteUrl ?? null,
      ...(o.knownHostsOnly ? { known_hosts_only: true } : {}),
    },
  });
export const sshKeygen = (keyType: string, email: string, o: { passphrase?: string | null; filename?: string | null } = {}) =>
  invokeCommand<SshKeygenResponse>("ssh_keygen", {
    req: { key_type: keyType, email, passphrase: o.passphrase || null, filename: o.filename || null },
  });
export const sshWriteConfig = (profileId: string, hosts: SshHostEntry[]) =>
  invokeCommand<{ success?: boolean; path?: string; error?: string | null }>("ssh_write_config", {
    req: {
      profile_id: profileId,
      hosts: hosts.map((h) => ({ host: h.host, identity_file: h.identityFile, identities_only: h.identitiesOnly ?? true, user: h.user ?? "git" })),
    },
  });
export const sshAgentAdd = (keyPath: string, o: { passphrase?: string | null } = {}) =>
  invokeCommand<{ success: boolean; message: string }>("ssh_agent_add", { req: { key_path: keyPath, passphrase: o.passphrase || null } });
export const gitCredentialHelperGet = () => invokeCommand<{ helper: string }>("git_credential_helper_get");
export const gitCredentialHelperSet = (helper: string) => invokeCommand<unknown>("git_credential_helper_set", { req: { helper } });
