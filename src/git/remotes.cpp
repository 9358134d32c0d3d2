// Remotes: management, fetch, pull, tag push and remote branch deletion.
#include "git/remotes.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/guard.hpp"
#include "git/https_to_ssh.hpp"
#include "git/merge.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/push.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::RemoteListRequest> {
  static git::RemoteListRequest read(const Json& j) {
    return {git::read_repo_id_record(j, "struct RemoteListRequest")};
  }
};

template <> struct JsonReader<git::RemoteAddRequest> {
  static git::RemoteAddRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "name", "url"});
    Fields f(j, "struct RemoteAddRequest");
    git::RemoteAddRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    f.req("url", r.url);
    return r;
  }
};

template <> struct JsonReader<git::RemoteRemoveRequest> {
  static git::RemoteRemoveRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "name"});
    Fields f(j, "struct RemoteRemoveRequest");
    git::RemoteRemoveRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    return r;
  }
};

template <> struct JsonReader<git::RemoteSetUrlRequest> {
  static git::RemoteSetUrlRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "name", "url", "push"});
    Fields f(j, "struct RemoteSetUrlRequest");
    git::RemoteSetUrlRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    f.req("url", r.url);
    git::opt_not_null(f, "push", r.push);
    return r;
  }
};

template <> struct JsonReader<git::FetchRequest> {
  static git::FetchRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "remote", "prune"});
    Fields f(j, "struct FetchRequest");
    git::FetchRequest r;
    f.req("repo_id", r.repo_id);
    f.req("remote", r.remote);
    git::opt_not_null(f, "prune", r.prune);
    return r;
  }
};

template <> struct JsonReader<git::PullMode> {
  static git::PullMode read(const Json& j) {
    // The result is cast straight to the enum, so these names must stand in the order of
    // PullMode's enumerators.
    return static_cast<git::PullMode>(git::read_unit_variant(j, "PullMode", {"config", "merge", "rebase", "ff-only"}));
  }
};

template <> struct JsonReader<git::PullRequest> {
  static git::PullRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "remote", "branch", "mode"});
    Fields f(j, "struct PullRequest");
    git::PullRequest r;
    f.req("repo_id", r.repo_id);
    f.req("remote", r.remote);
    f.req("branch", r.branch);
    git::opt_not_null(f, "mode", r.mode);
    return r;
  }
};

template <> struct JsonReader<git::TagPushRequest> {
  static git::TagPushRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "remote", "tag", "delete", "confirm"});
    Fields f(j, "struct TagPushRequest");
    git::TagPushRequest r;
    f.req("repo_id", r.repo_id);
    f.req("remote", r.remote);
    f.req("tag", r.tag);
    // The JSON key is "delete", a reserved word in C++, hence the different member name.
    git::opt_not_null(f, "delete", r.delete_tag);
    git::opt_not_null(f, "confirm", r.confirm);
    return r;
  }
};

template <> struct JsonReader<git::RemoteBranchDeleteRequest> {
  static git::RemoteBranchDeleteRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "remote", "branch", "confirm"});
    Fields f(j, "struct RemoteBranchDeleteRequest");
    git::RemoteBranchDeleteRequest r;
    f.req("repo_id", r.repo_id);
    f.req("remote", r.remote);
    f.req("branch", r.branch);
    git::opt_not_null(f, "confirm", r.confirm);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

// ---- argument lists ----

std::vector<std::string> fetch_args(const std::optional<std::string>& remote, bool prune) {
  // Without a remote, --all fetches from the configured remotes. No "--" stands before the name,
  // so the caller has to refuse a leading dash first. For example, "origin" with prune gives:
  // fetch --prune origin.
  return GitArgs().add("fetch").add_if(prune, "--prune").add(remote ? *remote : std::string("--all"));
}

// git pull takes its first positional argument as the repository and the next as the branch, so
// the remote must come first. A branch given without a remote would land in the wrong place, which
// is why git_pull fills in the remote before calling this.
std::vector<std::string> pull_args(PullMode mode, const std::optional<std::string>& remote,
                                   const std::optional<std::string>& branch) {
  GitArgs args;
  args.add("pull");
  switch (mode) {
    // No flag is added, so the user's own pull.rebase and pull.ff settings decide.
    case PullMode::Config: break;
    case PullMode::Merge: args.add("--no-rebase"); break;
    case PullMode::Rebase: args.add("--rebase"); break;
    case PullMode::FfOnly: args.add("--ff-only"); break;
  }
  if (remote) args.add(*remote);
  if (branch) args.add(*branch);
  return args;
}

std::vector<std::string> tag_push_args(std::string_view remote, std::string_view tag, bool delete_tag) {
  // The full ref name keeps a branch with the same name out of the match. Deleting "v1" on origin
  // gives: push origin --delete refs/tags/v1.
  return GitArgs().add({"push", remote}).add_if(delete_tag, "--delete").add(fmt::format("refs/tags/{}", tag));
}

// ---- network environment ----

namespace {

// A variable that is set but empty counts as not set.
bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The user's own settings among those the guard would otherwise fill in (keys in lower case).
std::vector<std::string> configured_keys(const CliExecutor& git, const fs::path& dir) {
  // Exit 1 means none of the keys is set.
  auto out = git.exec(dir, {"config", "--get-regexp", R"(^(core\.sshcommand|http\.lowspeed(limit|time))$)"});
  // Any failure of git config ends in an empty list, so the defaults of network_env then apply
  // unless an environment variable stands against them.
  std::vector<std::string> keys;
  if (!out) return keys;
  // Each line is the key, a space and the value: "http.lowspeedlimit 1000" leaves
  // "http.lowspeedlimit". A key without a value has no space and is kept whole.
  for (auto line : text_lines(out->stdout_text)) keys.emplace_back(line.substr(0, line.find(' ')));
  return keys;
}

// The comparison is exact, so the key must be passed in lower case, as git prints it.
bool has(const std::vector<std::string>& keys, std::string_view key) {
  return std::ranges::find(keys, key) != keys.end();
}

}  // namespace

// Builds the extra environment for git commands that talk to a remote, so that a dead connection
// or a password prompt cannot hold them for ever. Git ranks these variables above its
// configuration, so each time limit is added only when the user has set neither the variable nor
// the matching key; otherwise it would silently override the user's choice.
EnvPairs network_env(const CliExecutor& git, const fs::path& dir) {
  // All in seconds. With ServerAliveCountMax=4, a keep-alive interval of 15 makes ssh give up
  // after about 60 seconds without an answer from the server.
  unsigned stall = 300, connect = 60, keep_alive = 15;
  // Replaces all three limits at once, so a value of 2 gives a stall limit of 2 seconds and an ssh
  // silence of about 8. Text that is not a number parses as 0 and leaves the defaults.
  if (const char* test = std::getenv("DOVRELAN_TEST_STALL_SECONDS")) {
    unsigned n = unsigned(std::strtoul(test, nullptr, 10));
    if (n > 0) stall = connect = keep_alive = n;
  }
  auto keys = configured_keys(git, dir);
  // Set in every case: there is no terminal for the user to answer on, so git must fail instead of
  // asking for credentials.
  EnvPairs env{{"GIT_TERMINAL_PROMPT", "0"}};
  // Limit and time work as a pair: by default a transfer slower than 1 byte per second for 300
  // seconds is aborted. They are checked separately, so a user who set only one of them keeps it
  // and gets the default for the other.
  if (!env_set("GIT_HTTP_LOW_SPEED_LIMIT") && !has(keys, "http.lowspeedlimit"))
    env.emplace_back("GIT_HTTP_LOW_SPEED_LIMIT", "1");
  if (!env_set("GIT_HTTP_LOW_SPEED_TIME") && !has(keys, "http.lowspeedtime"))
    env.emplace_back("GIT_HTTP_LOW_SPEED_TIME", std::to_string(stall));
  // GIT_SSH_COMMAND outranks both GIT_SSH and core.sshCommand, so any of the three being set by
  // the user must keep the default out.
  if (!env_set("GIT_SSH_COMMAND") && !env_set("GIT_SSH") && !has(keys, "core.sshcommand"))
    env.emplace_back("GIT_SSH_COMMAND",
                     fmt::format("ssh -o ConnectTimeout={} -o ServerAliveInterval={} -o ServerAliveCountMax=4",
                                 connect, keep_alive));
  return env;
}

namespace {

// Replies carry errors as JSON text, so a CommandError has to be turned into text before it is
// returned.
Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

// Trimmed; an empty result counts as not given.
std::optional<std::string> given(const std::optional<std::string>& value) {
  // " origin " becomes "origin", while a string of blanks becomes nullopt and so has the same
  // effect as leaving the field out; for a fetch that means --all.
  if (!value) return std::nullopt;
  auto t = trim_unicode(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// An absent value passes. A present one must not begin with a dash, because fetch and pull place
// it without a "--" before it and git would read it as an option.
std::expected<void, CommandError> check_optional(const std::optional<std::string>& value, std::string_view label) {
  if (!value) return {};
  return reject_leading_dash(*value, label);
}

// ---- remote management ----

Reply list_remotes_inner(const ResolvedRepo& repo) {
  auto out = exec_mapped(repo.path, {"remote", "-v"}, repo.repo_id);
  if (!out) return std::unexpected(out.error());
  return Json(RemoteListResponse{repo.repo_id, parse_remote_list(out->stdout_text)});
}

// Runs one change of the remotes and answers the list as it is afterwards.
void change_remotes(CommandContext& ctx, const std::string& repo_id, ArgList args, Responder respond) {
  // The change and the listing run inside one operation, so the reply shows the remotes just after
  // the change. If only the listing fails, the reply is an error although the change has been
  // made.
  run_mutation(
      ctx.app, repo_id,
      [args = std::move(args)](const ResolvedRepo& repo) -> Reply {
        auto out = exec_mapped(repo.path, args, repo.repo_id);
        if (!out) return std::unexpected(out.error());
        return list_remotes_inner(repo);
      },
      std::move(respond));
}

struct NameAndUrl {
  std::string name;
  std::string url;
};

// Both values are trimmed before they are tested, so blanks alone count as empty, and the trimmed
// forms are what git receives.
std::expected<NameAndUrl, CommandError> checked_name_and_url(std::string_view name, std::string_view url) {
  NameAndUrl out{std::string(trim_unicode(name)), std::string(trim_unicode(url))};
  if (out.name.empty()) return std::unexpected(invalid_argument("remote name must not be empty"));
  if (out.url.empty()) return std::unexpected(invalid_argument("remote url must not be empty"));
  // The URL always follows "--" and the name, so a leading "-" in it is harmless.
  if (auto ok = reject_leading_dash(out.name, "Remote name"); !ok) return std::unexpected(ok.error());
  return out;
}

const bool list_registered =
    register_async_command("git_remote_list", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RemoteListRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Listing changes nothing, so it goes through run_read, whereas the other commands here use
      // run_mutation.
      run_read(ctx.app, req->repo_id, list_remotes_inner, std::move(respond));
    });

const bool add_registered =
    register_async_command("git_remote_add", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RemoteAddRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto checked = checked_name_and_url(req->name, req->url);
      // Bad arguments are answered here, before any operation is started for the repository.
      if (!checked) return respond(fail(checked.error()));
      change_remotes(ctx, req->repo_id, {"remote", "add", "--", checked->name, checked->url}, std::move(respond));
    });

const bool remove_registered =
    register_async_command("git_remote_remove", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RemoteRemoveRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto name = checked_name(req->name, "remote name must not be empty", "Remote name");
      if (!name) return respond(fail(name.error()));
      change_remotes(ctx, req->repo_id, {"remote", "remove", "--", *name}, std::move(respond));
    });

const bool set_url_registered =
    register_async_command("git_remote_set_url", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RemoteSetUrlRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto checked = checked_name_and_url(req->name, req->url);
      if (!checked) return respond(fail(checked.error()));
      // With a push URL set, a plain set-url would re-point fetching; "--push" changes pushing only.
      ArgList args =
          GitArgs().add({"remote", "set-url"}).add_if(req->push, "--push").add({"--", checked->name, checked->url});
      change_remotes(ctx, req->repo_id, std::move(args), std::move(respond));
    });

// ---- fetch and pull ----

const bool fetch_registered =
    register_async_command("git_fetch", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<FetchRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Trimming comes before the dash check, so " -x" is tested as "-x", the form git would get.
      auto remote = given(req->remote);
      if (auto ok = check_optional(remote, "Remote"); !ok) return respond(fail(ok.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [remote, prune = req->prune](const ResolvedRepo& repo) -> Reply {
            // Fetch keeps a time limit even inside the queue.
            CliExecutor git = network_read_executor();
            // Built per call, because the result depends on the repository and the remote. The
            // last argument is false for fetch and pull and true for the commands that push.
            auto pairs = collect_https_to_ssh_c_args(git, repo.path, remote, false);
            if (!pairs) return std::unexpected(map_err(pairs.error(), repo.repo_id));
            // The collected arguments are options of git itself and must stand before the
            // subcommand; after "fetch" they would be read as options of fetch.
            auto args = GitArgs().add_all(*pairs).add_all(fetch_args(remote, prune)).build();
            auto out = git.exec_with_env(repo.path, args, network_env(git, repo.path));
            if (!out) return std::unexpected(map_err(out.error(), repo.repo_id));
            return mutation_response(repo.repo_id);
          },
          std::move(respond));
    });

const bool pull_registered =
    register_async_command("git_pull", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<PullRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto remote = given(req->remote);
      auto branch = given(req->branch);
      if (auto ok = check_optional(remote, "Remote"); !ok) return respond(fail(ok.error()));
      if (auto ok = check_optional(branch, "Branch"); !ok) return respond(fail(ok.error()));
      // The lambda is mutable because it may fill in its own copy of the remote.
      run_mutation(
          ctx.app, req->repo_id,
          [remote, branch, mode = req->mode](const ResolvedRepo& repo) mutable -> Reply {
            CliExecutor git = executor();
            // A branch alone would be read by git as a remote's name: name the current branch's
            // remote (or the default one) first.
            if (branch && !remote) {
              // A detached HEAD prints an empty name. That case, a failed command and a branch
              // without a remote of its own all leave the remote unset, and the fallback below
              // then supplies one.
              if (auto current = git.exec(repo.path, {"branch", "--show-current"})) {
                auto name = trim_unicode(current->stdout_text);
                if (!name.empty()) remote = branch_remote(git, repo.path, name);
              }
              if (!remote) remote = fallback_remote(git, repo.path);
              // This name came from the repository and not from the request, so the earlier check
              // has not seen it. It is placed without a "--" too and needs the same test.
              if (auto ok = reject_leading_dash(*remote, "Remote"); !ok)
                return std::unexpected(ok.error().with_repo_id(repo.repo_id).to_json_text());
            }
            auto pairs = collect_https_to_ssh_c_args(git, repo.path, remote, false);
            if (!pairs) return std::unexpected(map_err(pairs.error(), repo.repo_id));
            // The pull's merge (or rebase) cannot take the index's lock either: refuse before it starts.
            if (auto lock = index_lock_in_the_way(repo.path)) return fail(std::move(*lock).with_repo_id(repo.repo_id));
            // Must be taken before git pull runs: on failure, drop_unstarted_merge is given this
            // earlier state together with the error.
            MergeStart start = merge_start(repo.path);
            auto args = GitArgs().add_all(*pairs).add_all(pull_args(mode, remote, branch)).build();
            auto out = git.exec_with_env(repo.path, args, network_env(git, repo.path));
            if (!out) {
              // The clean-up comes before merge_run_error, which is also given the repository's
              // path, so the error is built from the state left after the clean-up.
              drop_unstarted_merge(repo.path, start, out.error());
              return fail(merge_run_error(repo.path, out.error()).with_repo_id(repo.repo_id));
            }
            return mutation_response(repo.repo_id);
          },
          std::move(respond));
    });

// ---- tag push and remote branch deletion ----

const bool tag_push_registered =
    register_async_command("git_tag_push", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<TagPushRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Only a deletion needs the confirmation; pushing a tag goes ahead without it.
      if (req->delete_tag && !req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      std::string remote(trim_unicode(req->remote));
      std::string tag(trim_unicode(req->tag));
      // Both are required, unlike in fetch and pull, where a missing remote has a default.
      if (remote.empty() || tag.empty()) return respond(fail(invalid_argument("remote and tag are required")));
      if (auto ok = reject_leading_dash(remote, "Remote"); !ok) return respond(fail(ok.error()));
      if (auto ok = reject_leading_dash(tag, "Tag name"); !ok) return respond(fail(ok.error()));
      // A colon would make a refspec with a destination of the caller's choosing.
      if (tag.find(':') != std::string::npos || contains_unicode_space(tag))
        return respond(fail(invalid_argument("invalid tag name")));
      run_mutation(
          ctx.app, req->repo_id,
          [remote, tag, delete_tag = req->delete_tag](const ResolvedRepo& repo) -> Reply {
            CliExecutor git = executor();
            // The last argument is true here because this command pushes.
            auto pairs = collect_https_to_ssh_c_args(git, repo.path, remote, true);
            if (!pairs) return std::unexpected(map_err(pairs.error(), repo.repo_id));
            auto args = GitArgs().add_all(*pairs).add_all(tag_push_args(remote, tag, delete_tag)).build();
            auto out = git.exec_with_env(repo.path, args, network_env(git, repo.path));
            if (!out) return std::unexpected(map_err(out.error(), repo.repo_id));
            return mutation_response(repo.repo_id);
          },
          std::move(respond));
    });

// Deletes a branch on the remote in a fixed order: look up the commit last seen there, pin it with
// a backup ref, then push the deletion under a lease on that same commit. Backup and lease must
// use the same id, or the lease would no longer vouch for what the backup holds.
Reply delete_remote_branch(const ResolvedRepo& repo, const std::string& remote, const std::string& branch) {
  CliExecutor git = executor();
  std::optional<std::string> tracked;
  // No remote-tracking ref is not an error: there is just nothing to pin or to lease against.
  if (auto out = git.exec(repo.path, {"rev-parse", "--verify", "-q", fmt::format("refs/remotes/{}/{}", remote, branch)}))
    tracked = std::string(trim_unicode(out->stdout_text));
  // A failed backup ends the command before the remote is contacted. Without a tracking ref, this
  // step and the lease are both left out and the deletion is pushed plainly. Nothing here removes
  // the backup if the push fails later.
  if (tracked) {
    auto backup = backup_ref(repo.path, *tracked, fmt::format("{}{}-{}", backup_label::kRemoteBranchDeletePrefix, remote, branch));
    if (!backup) return std::unexpected(backup.error().with_repo_id(repo.repo_id).to_json_text());
  }
  auto pairs = collect_https_to_ssh_c_args(git, repo.path, remote, true);
  if (!pairs) return std::unexpected(map_err(pairs.error(), repo.repo_id));
  GitArgs args;
  args.add_all(*pairs).add("push");
  // The backup pins what this clone last saw; the lease makes git refuse ("stale info") when the
  // remote has moved since, so no commit is deleted that the backup does not hold.
  if (tracked) args.add(fmt::format("--force-with-lease=refs/heads/{}:{}", branch, *tracked));
  // The full name under refs/heads/ makes sure that a tag with the same name is not the one
  // deleted.
  args.add({remote, "--delete"}).add(fmt::format("refs/heads/{}", branch));
  auto out = git.exec_with_env(repo.path, args, network_env(git, repo.path));
  if (!out) return std::unexpected(map_err(out.error(), repo.repo_id));
  return mutation_response(repo.repo_id);
}

const bool remote_branch_delete_registered =
    register_async_command("git_remote_branch_delete", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RemoteBranchDeleteRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Each request needs the confirmation, since this command does nothing but delete.
      if (!req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      std::string remote(trim_unicode(req->remote));
      std::string branch(trim_unicode(req->branch));
      if (remote.empty() || branch.empty()) return respond(fail(invalid_argument("branch must not be empty")));
      if (auto ok = reject_leading_dash(remote, "Remote"); !ok) return respond(fail(ok.error()));
      if (auto ok = reject_leading_dash(branch, "Branch"); !ok) return respond(fail(ok.error()));
      // A colon would also break the lease argument, where it separates the ref name from the
      // expected id.
      if (branch.find(':') != std::string::npos || contains_unicode_space(branch))
        return respond(fail(invalid_argument("invalid branch name")));
      run_mutation(
          ctx.app, req->repo_id,
          [remote, branch](const ResolvedRepo& repo) { return delete_remote_branch(repo, remote, branch); },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
