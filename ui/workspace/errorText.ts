// Short failure texts built from git's standard error.
import { t } from "../i18n";
import type { NormalizedError } from "../shell/commands";

const GIT_ERROR_LINE = /^(fatal:|error:|remote:|CONFLICT)|permission denied|rejected|could not|unable to|would be overwritten|unmerged paths/i;

const stderrOf = (e: NormalizedError): string => (typeof e.git_stderr === "string" ? e.git_stderr : "");

/** The stderr line that says what went wrong, else the message. */
export function errorDetailLine(error: NormalizedError): string {
  const lines = stderrOf(error)
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  const line = lines.find((l) => GIT_ERROR_LINE.test(l)) ?? lines[0];
  if (line === undefined) return error.message;
  return line.length > 220 ? `${line.slice(0, 217)}...` : line;
}

/** What a failed stash pop or apply left behind. */
export function stashFailureText(error: NormalizedError): string {
  const stderr = stderrOf(error).toLowerCase();
  const hasDetail = stderr.trim() !== "";
  const detail = hasDetail ? errorDetailLine(error) : error.message;
  if (stderr.includes("conflict") || stderr.includes("unmerged paths") || error.code === "merge_conflicts") {
    return hasDetail ? t("utils.stash.appliedWithConflicts", { detail }) : t("utils.stash.appliedWithConflictsNoDetail");
  }
  if (stderr.includes("would be overwritten")) return hasDetail ? detail : t("utils.stash.wouldOverwrite");
  return detail;
}
