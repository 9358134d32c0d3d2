// Why a fetch, pull or push failed, in one sentence with a next step: the one place that reads git's
// standard error of a remote operation.
import { t } from "../i18n";
import type { NormalizedError } from "../shell/commands";
import { gitOutputLines, tellingGitLine } from "../shell/gitOutput";

export type RemoteFailureKind =
  | "ref_conflict"
  | "divergent"
  | "local_changes"
  | "no_upstream"
  | "rejected"
  | "network"
  | "auth_ssh"
  | "auth_https"
  | "other";

export type RemoteFailure = {
  kind: RemoteFailureKind;
  message: string;
  detail: string | null;
  remote?: string;
  url?: string;
};

const DETAIL_MAX = 220;
const CONFLICTING_REFS_MAX = 8;

/** The line of git's output that says what went wrong; null for an empty text. */
export function gitDetailLine(text: string): string | null {
  // A push refused before it left (a pre-push hook) has only git's summary after the hook's lines.
  const line = tellingGitLine(text, { untold: /failed to push some refs/i.test(text) ? "last" : "first" })?.text;
  if (line === undefined) return null;
  return line.length > DETAIL_MAX ? `${line.slice(0, DETAIL_MAX - 3)}...` : line;
}

type Rule = { kind: RemoteFailureKind; key: string; when: (s: string) => boolean };
const any = (...phrases: string[]) => (s: string) => phrases.some((p) => s.includes(p));

// Tried in order: the first that holds decides (a local-changes refusal that also says "[rejected]"
// is about the local changes).
const RULES: Rule[] = [
  {
    kind: "ref_conflict",
    key: "utils.remote.refConflict",
    when: (s) =>
      any("case-insensitive", "differ only in casing", "unable to update local ref", "some local refs could not be updated", "exists; cannot create")(s) ||
      (s.includes("cannot lock ref") && s.includes("exists")),
  },
  { kind: "divergent", key: "utils.remote.divergent", when: any("reconcile divergent", "divergent branches") },
  {
    kind: "local_changes",
    key: "utils.remote.localChanges",
    when: any("would be overwritten by merge", "would be overwritten by checkout", "cannot pull with rebase", "unstaged changes", "please commit or stash"),
  },
  { kind: "no_upstream", key: "utils.remote.noUpstream", when: any("no tracking information", "no upstream branch") },
  { kind: "other", key: "utils.remote.unresolvedBranch", when: any("cannot be resolved to branch") },
  { kind: "rejected", key: "utils.remote.nonFastForward", when: any("non-fast-forward", "[rejected]") },
  // The remote's own refusal (a server hook, a protected branch): its line says why, so no advice.
  { kind: "rejected", key: "utils.remote.remoteRejected", when: any("[remote rejected]") },
  // Refused for a reason none of these rules knows: the detail line tells it, a guess would not.
  { kind: "rejected", key: "utils.remote.pushFailed", when: any("failed to push") },
  { kind: "network", key: "utils.remote.hostUnreachable", when: any("could not resolve host", "name or service not known") },
  {
    kind: "network",
    key: "utils.remote.connectionFailed",
    when: any(
      "connection timed out",
      "operation timed out",
      "failed to connect",
      "connection refused",
      "connection reset",
      "network is unreachable",
      "kex_exchange_identification",
      "connection closed by",
      "rpc failed",
    ),
  },
  { kind: "other", key: "utils.remote.notGitRepo", when: any("does not appear to be a git repository") },
  { kind: "auth_ssh", key: "utils.remote.hostKey", when: any("host key verification failed", "manually validate the authenticity") },
  {
    kind: "auth_ssh",
    key: "utils.remote.authFailed",
    when: any("permission denied (publickey", "permission denied, please try again", "sign_and_send_pubkey", "agent refused"),
  },
  { kind: "auth_https", key: "utils.remote.httpsNoPrompt", when: any("could not read password", "terminal prompts disabled") },
  { kind: "auth_https", key: "utils.remote.repoNotFound", when: any("repository not found") },
  {
    kind: "auth_https",
    key: "utils.remote.authFailed",
    when: any(
      "authentication failed",
      "could not read username",
      "invalid username or password",
      "remote: permission to",
      "returned error: 403",
      "write access to repository not allowed",
    ),
  },
];

/** The refs git could not update locally, in order, each once, at most eight. */
function conflictingRefs(stderr: string): string[] {
  const refs: string[] = [];
  for (const line of gitOutputLines(stderr)) {
    if (!line.toLowerCase().includes("unable to update local ref")) continue;
    const after = /->\s*(\S+)/.exec(line)?.[1];
    if (after && !refs.includes(after)) refs.push(after);
    if (refs.length === CONFLICTING_REFS_MAX) break;
  }
  return refs;
}

export function classifyRemoteFailure(error: NormalizedError): RemoteFailure {
  const stderr = typeof error.git_stderr === "string" ? error.git_stderr : "";
  const detail = gitDetailLine(stderr);
  const extras: Pick<RemoteFailure, "remote" | "url"> = {};
  const remote = /could not fetch\s+'?([^\s']+)'?/i.exec(stderr)?.[1];
  if (remote) extras.remote = remote;
  const url = /unable to access\s+'([^']+)'/i.exec(stderr)?.[1];
  if (url) extras.url = url;
  const lower = stderr.toLowerCase();

  // The backend found the remote's tip among the commits this branch replaced: git's "pull first"
  // would merge the old commit back beside the new one.
  if (error.code === "remote_has_replaced") {
    return { kind: "rejected", message: t("utils.remote.replacedOnRemote"), detail, ...extras };
  }

  const rule = RULES.find((r) => r.when(lower));
  if (rule) {
    if (rule.kind === "ref_conflict") {
      const refs = conflictingRefs(stderr);
      if (refs.length > 0) {
        const message = `${t(rule.key)}\n${t("utils.remote.conflictingRefs", { refs: refs.join(", ") })}`;
        return { kind: rule.kind, message, detail: null, ...extras };
      }
    }
    return { kind: rule.kind, message: t(rule.key), detail, ...extras };
  }

  const result = (kind: RemoteFailureKind, message: string): RemoteFailure => ({ kind, message, detail, ...extras });
  if (detail === null) {
    if (error.code === "auth_failed") return result("auth_https", t("utils.remote.authFailed"));
    if (error.code === "non_fast_forward") return result("rejected", t("utils.remote.nonFastForward"));
    if (error.code === "timeout") return result("network", t("utils.remote.timedOut"));
    if (error.code === "io") return result("network", t("utils.remote.ioError"));
  } else if (error.code === "timeout") {
    return result("network", t("utils.remote.timedOut"));
  }
  if (error.code === "git_command_failed" || error.code === "auth_failed") {
    return result("other", detail !== null ? t("utils.remote.failedDetail", { detail }) : t("utils.remote.failed"));
  }
  return result("other", error.message);
}

/** The failure as shown: its sentence, and git's own line under it when that adds something. */
export function remoteFailureText(failure: Pick<RemoteFailure, "message" | "detail">): string {
  if (failure.detail === null || failure.detail === undefined || failure.message.includes(failure.detail)) return failure.message;
  return t("utils.remote.gitLine", { message: failure.message, detail: failure.detail });
}
