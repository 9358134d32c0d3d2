// Push: the queued push, its lease and its upstream retry.
#include "git/push.hpp"

#include <fmt/format.h>

#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/https_to_ssh.hpp"
#include "git/paths.hpp"
#include "git/remotes.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::PushRequest> {
  static git::PushRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "remote", "branch", "force", "set_upstream"});
    Fields f(j, "struct PushRequest");
    git::PushRequest r;
    f.req("repo_id", r.repo_id);
    f.req("remote", r.remote);
    f.req("branch", r.branch);
    git::opt_not_null(f, "force", r.force);
    git::opt_not_null(f, "set_upstream", r.set_upstream);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(b, e - b + 1));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The standard error of a failed git exit; empty for every other failure.
std::string_view failed_stderr(const GitError& e) {
  if (auto* failed = e.as<GitError::CommandFailed>()) return failed->stderr_text;
  return {};
}

// Trimmed; an empty result counts as not given.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto t = trim_unicode(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<std::string> push_args(const ArgList& pairs, const std::vector<std::string>& lease, bool set_upstream,
                                   const std::optional<std::string>& remote, const std::optional<std::string>& branch) {
  GitArgs args;
  args.add_all(pairs).add("push").add_all(lease).add_if(set_upstream, "-u");
  if (remote) args.add(*remote);
  if (branch) args.add(*branch);
  return args;
}

std::string push_refusal(const CliExecutor& git, const fs::path& dir, const GitError& error, std::string_view repo_id,
                         const std::optional<std::string>& remote, const std::optional<std::string>& local);

Reply retry_with_upstream(const CliExecutor& git, const fs::path& dir, std::string_view repo_id,
                          const std::optional<std::string>& remote, const std::optional<std::string>& branch,
                          bool force, const GitError& first_failure) {
  std::string retry_remote = remote ? *remote : default_push_remote(git, dir);
  std::string retry_branch = "HEAD";
  if (branch) {
    auto local = resolve_local_push_branch(git, dir, *branch);
    if (!local) return std::unexpected(map_err(first_failure, repo_id));
    retry_branch = *local;
  }
  // A name git would read as an option is not pushed; the push's own failure is the answer.
  if (!reject_leading_dash(retry_remote, "Remote") ||
      (retry_branch != "HEAD" && !reject_leading_dash(retry_branch, "Branch")))
    return std::unexpected(map_err(first_failure, repo_id));

  auto pairs = collect_https_to_ssh_c_args(git, dir, retry_remote, true);
  if (!pairs) return std::unexpected(map_err(pairs.error(), repo_id));
  std::vector<std::string> lease;
  if (force)
    lease = force_lease_args(git, dir, retry_remote,
                             retry_branch == "HEAD" ? std::nullopt : std::optional<std::string>(retry_branch));
  auto args = GitArgs()
                  .add_all(*pairs)
                  .add({"push", "-u"})
                  .add_all(lease)
                  .add({retry_remote, retry_branch == "HEAD" ? retry_branch : "refs/heads/" + retry_branch})
                  .build();
  auto out = git.exec_with_env(dir, args, network_env(git, dir));
  if (!out) return std::unexpected(map_err(out.error(), repo_id));
  return mutation_response(repo_id);
}

}  // namespace

Reply exec_push(const fs::path& dir, std::string_view repo_id, std::optional<std::string> remote,
                std::optional<std::string> branch, bool force, bool set_upstream) {
  CliExecutor git = executor();
  std::optional<std::string> local;
  std::optional<std::string> refspec;
  if (branch) {
    auto found = resolve_local_push_branch(git, dir, *branch);
    local = found.value_or(*branch);
    // A local branch is pushed by its full name: a tag of the same name would make the plain
    // name match twice.
    refspec = found ? "refs/heads/" + *found : *branch;
  }
  // A branch alone would be read by git as a remote's name: name the branch's remote first.
  if (local && !remote) {
    remote = branch_remote(git, dir, *local);
    if (!remote) remote = default_push_remote(git, dir);
    // Taken from the configuration, so checked here as a request value is checked at the door.
    if (auto ok = reject_leading_dash(*remote, "Remote"); !ok)
      return std::unexpected(ok.error().with_repo_id(repo_id).to_json_text());
  }

  auto pairs = collect_https_to_ssh_c_args(git, dir, remote, true);
  if (!pairs) return std::unexpected(map_err(pairs.error(), repo_id));
  std::vector<std::string> lease;
  if (force) lease = force_lease_args(git, dir, remote, local);
  auto out = git.exec_with_env(dir, push_args(*pairs, lease, set_upstream, remote, refspec), network_env(git, dir));
  if (out) return mutation_response(repo_id);

  if (!set_upstream && is_no_upstream_stderr(failed_stderr(out.error())))
    return retry_with_upstream(git, dir, repo_id, remote, branch, force, out.error());
  if (force) return std::unexpected(map_err(out.error(), repo_id));
  return std::unexpected(push_refusal(git, dir, out.error(), repo_id, remote, local));
}

namespace {

// The local branch a push sends (the given one, else the current one), the name it has on the
// remote, and the remote's tip of it as last fetched.
struct PushedBranch {
  std::string local;
  std::string remote_name;
  std::optional<std::string> remote_tip;
};

std::optional<PushedBranch> pushed_branch(const CliExecutor& git, const fs::path& dir,
                                          const std::optional<std::string>& remote,
                                          const std::optional<std::string>& branch) {
  std::string b;
  if (branch) {
    b = *branch;
  } else if (auto current = git.exec(dir, {"branch", "--show-current"})) {
    b = trimmed(current->stdout_text);
  }
  if (b.empty()) return std::nullopt;

  auto upstream_remote = config_value(git, dir, fmt::format("branch.{}.remote", b));
  std::string r = remote ? *remote : upstream_remote ? *upstream_remote : default_push_remote(git, dir);
  std::string m = b;
  if (upstream_remote && *upstream_remote == r) {
    if (auto merge = config_value(git, dir, fmt::format("branch.{}.merge", b)))
      m = merge->starts_with("refs/heads/") ? merge->substr(11) : *merge;
  }
  PushedBranch out{b, m, std::nullopt};
  auto tracked = git.exec(dir, {"rev-parse", "--verify", "-q", fmt::format("refs/remotes/{}/{}^{{commit}}", r, m)});
  if (tracked) out.remote_tip = trimmed(tracked->stdout_text);
  return out;
}

// Whether the remote's tip is a commit the branch has left behind by rewriting it: the branch's
// reflog has been at it, and the branch no longer contains it. Pulling it would merge the old commit
// back beside the one that replaced it.
bool remote_tip_was_replaced(const CliExecutor& git, const fs::path& dir, const PushedBranch& pushed) {
  if (!pushed.remote_tip) return false;
  std::string ref = "refs/heads/" + pushed.local;
  // Exit 1: not an ancestor; any other failure tells nothing.
  auto contained = git.exec_allow_diff(dir, {"merge-base", "--is-ancestor", *pushed.remote_tip, ref});
  if (!contained || contained->exit_code != 1) return false;
  auto reflog = git.exec(dir, {"reflog", "show", "--format=%H", ref, "--"});
  if (!reflog) return false;
  for (auto line : text_lines(reflog->stdout_text))
    if (trimmed(line) == *pushed.remote_tip) return true;
  return false;
}

// The answer to a push git refused: when the remote still has the commit this branch replaced, that
// is said instead of git's advice to pull, which would bring the replaced commit back.
std::string push_refusal(const CliExecutor& git, const fs::path& dir, const GitError& error, std::string_view repo_id,
                         const std::optional<std::string>& remote, const std::optional<std::string>& local) {
  auto refused = CommandError::from(error);
  if (refused.code != ErrorCode::NonFastForward ||
      failed_stderr(error).find("(non-fast-forward)") == std::string_view::npos)
    return std::move(refused).with_repo_id(repo_id).to_json_text();
  auto pushed = pushed_branch(git, dir, remote, local);
  if (!pushed || !remote_tip_was_replaced(git, dir, *pushed))
    return std::move(refused).with_repo_id(repo_id).to_json_text();
  // A refusal of its own: the usual way out of a non-fast-forward one, pulling, is wrong here.
  refused.code = ErrorCode::RemoteHasReplaced;
  refused.message = "the remote still has the commit this branch replaced; pulling would bring it back";
  return std::move(refused).with_repo_id(repo_id).to_json_text();
}

}  // namespace

std::vector<std::string> force_lease_args(const CliExecutor& git, const fs::path& dir,
                                          const std::optional<std::string>& remote,
                                          const std::optional<std::string>& branch) {
  auto pushed = pushed_branch(git, dir, remote, branch);
  if (!pushed) return {"--force-with-lease", "--force-if-includes"};
  if (pushed->remote_tip) return {fmt::format("--force-with-lease=refs/heads/{}", pushed->remote_name), "--force-if-includes"};
  return {fmt::format("--force-with-lease=refs/heads/{}:", pushed->remote_name)};
}

std::optional<std::string> resolve_local_push_branch(const CliExecutor& git, const fs::path& dir,
                                                     std::string_view wanted) {
  // Plain names: the short form of a branch named like a tag would be "heads/x".
  auto listing = git.exec(dir, {"for-each-ref", "--format=%(refname:lstrip=2)", "refs/heads"});
  if (!listing) return std::nullopt;
  std::string wanted_lower = ascii_lower(wanted);
  std::optional<std::string> folded;
  for (auto line : text_lines(listing->stdout_text)) {
    std::string name = trimmed(line);
    if (name.empty()) continue;
    if (name == wanted) return name;
    if (!folded && ascii_lower(name) == wanted_lower) folded = std::move(name);
  }
  return folded;
}

std::optional<std::string> config_value(const CliExecutor& git, const fs::path& dir, std::string_view key) {
  // An unset key makes git exit with 1: the same answer as an empty value.
  auto out = git.exec(dir, {"config", "--get", std::string(key)});
  if (!out) return std::nullopt;
  auto value = trimmed(out->stdout_text);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> branch_remote(const CliExecutor& git, const fs::path& dir, std::string_view branch) {
  auto remote = config_value(git, dir, fmt::format("branch.{}.remote", branch));
  if (!remote || *remote == ".") return std::nullopt;
  return remote;
}

std::string fallback_remote(const CliExecutor& git, const fs::path& dir) {
  auto listing = git.exec(dir, {"remote"});
  if (!listing) return "origin";
  std::optional<std::string> first;
  for (auto line : text_lines(listing->stdout_text)) {
    std::string name = trimmed(line);
    if (name.empty()) continue;
    if (name == "origin") return name;
    if (!first) first = std::move(name);
  }
  return first.value_or("origin");
}

std::string default_push_remote(const CliExecutor& git, const fs::path& dir) {
  if (auto configured = config_value(git, dir, "remote.pushDefault")) return *configured;
  return fallback_remote(git, dir);
}

std::string map_err(const GitError& error, std::string_view repo_id) {
  return CommandError::from(error).with_repo_id(repo_id).to_json_text();
}

namespace {

const bool push_registered =
    register_async_command("git_push", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<PushRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto remote = given(req->remote);
      auto branch = given(req->branch);
      if (remote) {
        if (auto ok = reject_leading_dash(*remote, "Remote"); !ok)
          return respond(std::unexpected(ok.error().to_json_text()));
      }
      if (branch) {
        if (auto ok = reject_leading_dash(*branch, "Branch"); !ok)
          return respond(std::unexpected(ok.error().to_json_text()));
      }
      run_mutation(
          ctx.app, req->repo_id,
          [remote, branch, force = req->force, set_upstream = req->set_upstream](const ResolvedRepo& repo) {
            return exec_push(repo.path, repo.repo_id, remote, branch, force, set_upstream);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
