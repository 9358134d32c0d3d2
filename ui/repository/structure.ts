// The rules of the worktree, submodule, large-file, sparse-checkout and repository settings views,
// kept apart from the views so that they can be checked without a page.

import type { IgnoredLoss } from "../shell/commands";
import { formatBytes } from "../shell/formatBytes";

// ---- worktrees ----

export type RemovalAnswer = {
  success: boolean;
  error?: string;
  dirty?: boolean;
  changed?: boolean;
  ignoredSkipped?: unknown;
  ignoredKept?: unknown;
  ignoredLost?: unknown;
};

/** What follows a confirmed removal: the notices to show, the question again, or git's forced question. */
export type RemovalOutcome =
  | { kind: "removed"; ignoredSkipped: number; ignoredKept: number; ignoredLost: IgnoredLoss[] }
  | { kind: "askAgain" }
  | { kind: "askForce"; message: string }
  | { kind: "failed"; message: string | null };

const count = (value: unknown): number => {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

const lossList = (value: unknown): IgnoredLoss[] =>
  Array.isArray(value) ? value.filter((l): l is IgnoredLoss => !!l && typeof l.path === "string" && Number(l.files) > 0) : [];

/**
 * `asked`: the removal was sent with the fingerprint of the question the user answered. A worktree
 * that changed since then (new work, or dirty where it was clean) is asked about again, whole;
 * without a fingerprint git's own refusal leads to the forced question.
 */
export function removalOutcome(answer: RemovalAnswer, asked = false): RemovalOutcome {
  if (answer.success) {
    return {
      kind: "removed",
      ignoredSkipped: count(answer.ignoredSkipped),
      ignoredKept: count(answer.ignoredKept),
      ignoredLost: lossList(answer.ignoredLost),
    };
  }
  if (answer.changed || (asked && answer.dirty)) return { kind: "askAgain" };
  if (answer.dirty) return { kind: "askForce", message: answer.error ?? "" };
  return { kind: "failed", message: answer.error || null };
}

type T = (key: string, params?: Record<string, string | number>) => string;
type TN = (key: string, n: number, params?: Record<string, string | number>) => string;

const LOSS_REASONS = ["too_large", "unreadable", "generated", "bulk", "over_limit"];

/** One entry of ignored files that go with no backup, and the real reason they were not kept. */
export function ignoredLossLine(loss: IgnoredLoss, t: T, tn: TN): string {
  const files = tn("panels.removal.ignoredLostFiles", loss.files, { size: formatBytes(loss.bytes) });
  const reason = loss.reason && LOSS_REASONS.includes(loss.reason) ? t(`panels.removal.reason.${loss.reason}`) : null;
  return reason ? `${loss.path}: ${files}, ${reason}` : `${loss.path}: ${files}`;
}

/**
 * The warning after a removal that left ignored files out of its backup: how many the backup
 * keeps, how many are gone, and per entry why. Null when none is gone.
 */
export function removalLossNotice(outcome: { ignoredSkipped: number; ignoredKept: number; ignoredLost: IgnoredLoss[] }, t: T, tn: TN): string | null {
  if (outcome.ignoredSkipped === 0) return null;
  const heading = tn("panels.worktree.ignoredSkipped", outcome.ignoredSkipped);
  // The heading leads into the entries; with none to name it ends as a sentence.
  const lines = [outcome.ignoredLost.length > 0 ? heading : heading.replace(/:$/, ".")];
  for (const loss of outcome.ignoredLost) lines.push(`• ${ignoredLossLine(loss, t, tn)}`);
  if (outcome.ignoredKept > 0) lines.push(tn("panels.worktree.ignoredKept", outcome.ignoredKept));
  return lines.join("\n");
}

/** The branch a worktree row names: a detached or bare worktree has none. */
export const worktreeBranchLabel = (branch: string | null | undefined, detached: string): string => branch || detached;

export const shortHead = (sha: string | null | undefined, length = 7): string => (sha ?? "").slice(0, length);

// ---- submodules ----

export type SubmoduleIcon = "clean" | "modified" | "uninitialized" | "conflict" | "unknown";

const KNOWN_STATUS: readonly string[] = ["clean", "modified", "uninitialized", "conflict"];

export const submoduleIcon = (status: string): SubmoduleIcon =>
  KNOWN_STATUS.includes(status) ? (status as SubmoduleIcon) : "unknown";

/** The icon's tooltip: the translated status, or the value itself where there is no translation. */
export function submoduleStatusLabel(status: string, t: (key: string) => string): string {
  const key = `panels.submodule.status.${status}`;
  const text = t(key);
  return text === key ? status : text;
}

/** One argument as a POSIX shell reads it back: plain when it is safe, else in single quotes. */
const shellWord = (arg: string): string => (/^[\w@%+=:,./-]+$/.test(arg) ? arg : `'${arg.replace(/'/g, `'\\''`)}'`);

/**
 * A submodule command's failure as shown. git (since 2.38.1) refuses to clone a submodule from a
 * local path unless the file transport is allowed; the repository's own configuration does not
 * reach the clone, so the way round it is the same command with the setting given for that run.
 */
export function submoduleErrorText(
  error: { message: string; git_stderr?: unknown },
  rerun: string[],
  t: (key: string, params?: Record<string, string>) => string,
): string {
  const stderr = typeof error.git_stderr === "string" ? error.git_stderr : "";
  if (!stderr.includes("transport 'file' not allowed")) return error.message;
  const command = ["git", "-c", "protocol.file.allow=always", ...rerun].map(shellWord).join(" ");
  return t("panels.submodule.fileTransportBlocked", { command });
}

// ---- large files ----

export type LfsEnv = { installed: boolean; version: string | null; endpoint: string | null; trackedPatterns: string[] };
export type LfsFile = { oid: string; path: string; size: string | null };

export function toLfsEnv(reply: {
  installed?: boolean;
  version?: string | null;
  endpoint?: string | null;
  tracked_patterns?: string[];
}): LfsEnv {
  return {
    installed: !!reply.installed,
    version: reply.version ?? null,
    endpoint: reply.endpoint ?? null,
    trackedPatterns: reply.tracked_patterns ?? [],
  };
}

export type LfsView = "noRepo" | "loading" | "full" | "setUp" | "missing";

export function lfsView(hasRepo: boolean, loading: boolean, env: LfsEnv | null): LfsView {
  if (!hasRepo) return "noRepo";
  if (loading) return "loading";
  if (env?.installed) return "full";
  if (env?.version) return "setUp";
  return "missing";
}

// ---- sparse checkout ----

/** The folder field as the list the backend gets: one trimmed folder per line, blank lines left out. */
export const sparseFolders = (text: string): string[] =>
  text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");

// ---- repository settings ----

/** Apply is offered only when the trimmed field says something other than the configured path. */
export const hooksPathChanged = (field: string, configured: string | null | undefined): boolean =>
  field.trim() !== (configured ?? "");

/** The path the backend gets: the trimmed field, or null to drop the setting. */
export const hooksPathToSend = (field: string): string | null => field.trim() || null;

export type TemplateAnswer = { path: string | null; content: string | null; managed: boolean };

/** The help line of the template section names a template that comes from the user's git config. */
export const templateFromConfigPath = (template: TemplateAnswer | null): string | null =>
  template && template.path && !template.managed ? template.path : null;
