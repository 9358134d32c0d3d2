// Submodules: listing, initialising, updating, synchronising, adding and removing.
//
// Every git run here takes its paths literally. git's submodule commands otherwise read the path
// after "--" as a pathspec, and a deinit of "libs/*" (or of the folder "libs") would deinitialise
// every submodule below it and delete their untracked files.
#include "git/submodule.hpp"

#include <filesystem>
#include <initializer_list>
#include <utility>

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/guard.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "git/types.hpp"
#include "json_read.hpp"

namespace fs = std::filesystem;

namespace dovrelan {

template <> struct JsonReader<git::SubmoduleListRequest> {
  static git::SubmoduleListRequest read(const Json& j) {
    return {git::read_repo_id_record(j, "struct SubmoduleListRequest")};
  }
};

template <> struct JsonReader<git::SubmodulePathRequest> {
  static git::SubmodulePathRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path"});
    Fields f(j, "struct SubmodulePathRequest");
    git::SubmodulePathRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("path", r.path);
    return r;
  }
};

template <> struct JsonReader<git::SubmoduleAddRequest> {
  static git::SubmoduleAddRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "url", "path", "branch"});
    Fields f(j, "struct SubmoduleAddRequest");
    git::SubmoduleAddRequest r;
    f.req("repo_id", r.repo_id);
    f.req("url", r.url);
    f.req("path", r.path);
    f.opt("branch", r.branch);
    return r;
  }
};

template <> struct JsonReader<git::SubmoduleRemoveRequest> {
  static git::SubmoduleRemoveRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "confirm"});
    Fields f(j, "struct SubmoduleRemoveRequest");
    git::SubmoduleRemoveRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.req("confirm", r.confirm);
    return r;
  }
};

namespace git {

std::vector<std::string> submodule_add_args(std::string_view url, std::string_view path,
                                            const std::optional<std::string>& branch) {
  GitArgs args;
  args.add({"submodule", "add"});
  if (branch) args.add({"-b", *branch});
  return args.paths({url, path});
}

bool lists_gitlink(std::string_view output, std::string_view path) {
  // Records "<mode> <object> <stage>\t<path>", each ended by NUL.
  while (!output.empty()) {
    size_t end = output.find('\0');
    std::string_view record = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    if (record.starts_with("160000 ") && record.substr(tab + 1) == path) return true;
  }
  return false;
}

namespace {

Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

const EnvPairs kLiteralPathspecs{{"GIT_LITERAL_PATHSPECS", "1"}};

// One run in `dir` with literal pathspecs; a failure is the converted error with `repo_id`.
std::expected<GitOutput, CommandError> run(const fs::path& dir, const ArgList& args, std::string_view repo_id) {
  auto out = executor().exec_with_env(dir, args, kLiteralPathspecs);
  if (!out) return std::unexpected(CommandError::from(out.error()).with_repo_id(repo_id));
  return std::move(*out);
}

Reply run_for_ok(const ResolvedRepo& repo, const ArgList& args) {
  if (auto out = run(repo.path, args, repo.repo_id); !out) return fail(out.error());
  return mutation_response(repo.repo_id);
}

Reply list_submodules(const ResolvedRepo& repo) {
  auto out = run(repo.path, build_submodule_status_args(), repo.repo_id);
  // A malformed .gitmodules or a gitlink without an entry there makes the status fail; saying
  // "no submodules" then would hide the fault, so the failure is the answer.
  if (!out) return fail(out.error());
  return Json(SubmoduleListResponse{repo.repo_id, parse_submodule_status(out->stdout_text)});
}

Reply remove_submodule(const ResolvedRepo& repo, const std::string& path) {
  // Only an index entry that is a submodule at exactly this path is removed: a parent folder or
  // a pattern would reach every submodule below it.
  auto listed = run(repo.path, GitArgs().add({"ls-files", "-s", "-z"}).paths({path}), repo.repo_id);
  if (!listed) return fail(listed.error());
  if (!lists_gitlink(listed->stdout_text, path))
    return fail(invalid_argument("path is not a submodule: " + path).with_repo_id(repo.repo_id));

  fs::path folder = repo.path / path;
  std::error_code ec;
  uint64_t ignored_skipped = 0;
  if (fs::exists(folder / ".git", ec)) {
    auto status = run(folder, {"status", "--porcelain"}, repo.repo_id);
    if (!status) return fail(status.error());
    if (!trim_unicode(status->stdout_text).empty())
      return fail(invalid_argument("submodule has uncommitted changes").with_repo_id(repo.repo_id));
    // The removal deletes the work tree with its ignored files (a .env, local settings) and lets go
    // of a HEAD that may hold commits pushed nowhere. The backup lives in the submodule's own
    // repository, whose git directory the removal leaves in place.
    // The place is recorded relative to the repository, so the backup still restores once the
    // repository folder has moved.
    auto made = snapshot(folder, backup_label::kSubmoduleRemove, std::nullopt, fs::path(path));
    if (!made) return fail(backup_failed(backup_label::kSubmoduleRemove, made.error()).with_repo_id(repo.repo_id));
    ignored_skipped = made->ignored_left_out;
  }
  if (auto out = run(repo.path, GitArgs().add({"submodule", "deinit", "-f"}).paths({path}), repo.repo_id); !out)
    return fail(out.error());
  if (auto out = run(repo.path, GitArgs().add({"rm", "-f"}).paths({path}), repo.repo_id); !out)
    return fail(out.error());
  return Json{{"repo_id", repo.repo_id}, {"ok", true}, {"ignored_skipped", ignored_skipped}};
}

// Resolves the repository and validates the request path against it, answering a failure.
std::optional<std::pair<ResolvedRepo, std::string>> repo_and_path(CommandContext& ctx, std::string_view repo_id,
                                                                  std::string_view path, const Responder& respond) {
  auto repo = resolve_repo(ctx.app, repo_id);
  if (!repo) {
    respond(fail(repo.error()));
    return std::nullopt;
  }
  auto valid = validate_repo_relative_path(repo->path, path);
  if (!valid) {
    respond(fail(valid.error()));
    return std::nullopt;
  }
  return std::pair{std::move(*repo), std::move(*valid)};
}

const bool list_registered =
    register_async_command("git_submodule_list", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<SubmoduleListRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_mutation(ctx.app, req->repo_id, list_submodules, std::move(respond));
    });

// init, update and sync: for one submodule when a path is given, else for all.
void register_path_command(std::string_view name, std::initializer_list<std::string_view> subcommand) {
  register_async_command(name, [args = ArgList(subcommand.begin(), subcommand.end())](
                                   CommandContext& ctx, const Args& a, Responder respond) {
    auto req = a.req<SubmodulePathRequest>();
    if (!req) return respond(std::unexpected(req.error()));
    if (!req->path || trim_unicode(*req->path).empty()) {
      return run_mutation(
          ctx.app, req->repo_id, [args](const ResolvedRepo& repo) { return run_for_ok(repo, args); },
          std::move(respond));
    }
    auto target = repo_and_path(ctx, req->repo_id, *req->path, respond);
    if (!target) return;
    run_mutation(
        target->first,
        [args, path = target->second](const ResolvedRepo& r) {
          return run_for_ok(r, GitArgs().add_all(args).paths({path}));
        },
        std::move(respond));
  });
}

const bool path_commands_registered = [] {
  register_path_command("git_submodule_init", {"submodule", "init"});
  register_path_command("git_submodule_update", {"submodule", "update", "--init"});
  register_path_command("git_submodule_sync", {"submodule", "sync", "--recursive"});
  return true;
}();

const bool add_registered =
    register_async_command("git_submodule_add", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<SubmoduleAddRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      std::string url(trim_unicode(req->url));
      if (url.empty()) return respond(fail(invalid_argument("submodule URL must not be empty")));
      if (auto ok = reject_leading_dash(url, "Submodule URL"); !ok) return respond(fail(ok.error()));
      std::optional<std::string> branch;
      if (req->branch && !trim_unicode(*req->branch).empty()) {
        branch = std::string(trim_unicode(*req->branch));
        if (auto ok = reject_leading_dash(*branch, "Branch"); !ok) return respond(fail(ok.error()));
      }
      auto target = repo_and_path(ctx, req->repo_id, req->path, respond);
      if (!target) return;
      run_mutation(
          target->first,
          [args = submodule_add_args(url, target->second, branch)](const ResolvedRepo& r) { return run_for_ok(r, args); },
          std::move(respond));
    });

const bool remove_registered =
    register_async_command("git_submodule_remove", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<SubmoduleRemoveRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      if (!req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      auto target = repo_and_path(ctx, req->repo_id, req->path, respond);
      if (!target) return;
      run_mutation(
          target->first, [path = target->second](const ResolvedRepo& r) { return remove_submodule(r, path); },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
