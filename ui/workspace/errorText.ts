// Short failure texts built from git's standard error.
import { t } from "../i18n";
import { withListedNames, type NormalizedError } from "../shell/commands";
import { tellingGitLine } from "../shell/gitOutput";

const stderrOf = (e: NormalizedError): string => (typeof e.git_stderr === "string" ? e.git_stderr : "");

/** The stderr line that says what went wrong, else the message. */
export function errorDetailLine(error: NormalizedError): string {
  const line = tellingGitLine(stderrOf(error));
  if (line === null) return error.message;
  const text = withListedNames(line.text, line.lines, line.index);
  return text.length > 220 ? `${text.slice(0, 217)}...` : text;
}

/** What a failed stash pop or apply left behind. */
export function stashErrorText(error: NormalizedError): string {
  const stderr = stderrOf(error).toLowerCase();
  const hasDetail = stderr.trim() !== "";
  const detail = hasDetail ? errorDetailLine(error) : error.message;
  if (stderr.includes("conflict") || stderr.includes("unmerged paths") || error.code === "merge_conflicts") {
    return hasDetail ? t("utils.stash.appliedWithConflicts", { detail }) : t("utils.stash.appliedWithConflictsNoDetail");
  }
  if (stderr.includes("would be overwritten")) return hasDetail ? detail : t("utils.stash.wouldOverwrite");
  return detail;
}
