// Sparse checkout: the status read, the cone-mode set and the reapply and disable actions.
#include "git/sparse.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/guard.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace fs = std::filesystem;

namespace dovrelan {

template <> struct JsonReader<git::SparseRequest> {
  static git::SparseRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct SparseRequest")}; }
};

template <> struct JsonReader<git::SparseSetRequest> {
  static git::SparseSetRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "paths"});
    Fields f(j, "struct SparseSetRequest");
    git::SparseSetRequest r;
    f.req("repo_id", r.repo_id);
    f.req("paths", r.paths);
    return r;
  }
};

template <> struct JsonReader<git::SparseActionRequest> {
  static git::SparseActionRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "action"});
    Fields f(j, "struct SparseActionRequest");
    git::SparseActionRequest r;
    f.req("repo_id", r.repo_id);
    f.req("action", r.action);
    return r;
  }
};

namespace git {

namespace {

// Compares whole components: ".." and "a/../b" are caught, while "a..b" is an ordinary name. For
// the last component the length is npos, which substr cuts at the end.
bool has_dotdot_component(std::string_view path) {
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (path.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// The entry must not be empty, since front() is undefined then. Cone mode takes plain folder names
// relative to the root, so pattern characters are refused, and so are line breaks, because git
// stores the patterns one to a line.
bool refused_sparse_entry(std::string_view entry) {
  return entry.front() == '/' || entry.front() == '-' || entry.find('\\') != std::string_view::npos ||
         has_dotdot_component(entry) || entry.find_first_of("\n\r!*?[") != std::string_view::npos;
}

}  // namespace

// One refused entry fails the whole list, so a set never runs with part of what was asked. Order
// is kept as first seen.
std::expected<std::vector<std::string>, CommandError> normalize_sparse_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& raw : paths) {
    std::string_view entry = trim_unicode(raw);
    while (entry.starts_with("./")) entry.remove_prefix(2);
    while (entry.ends_with('/')) entry.remove_suffix(1);
    // Covers blank entries and "./", which is stripped to nothing. It must stay ahead of the
    // refusal check, which reads the first character.
    if (entry.empty()) continue;
    if (refused_sparse_entry(entry))
      return std::unexpected(invalid_argument(fmt::format("invalid sparse checkout path: {}", entry)));
    // Compared after the clean-up, so "src", "./src" and " src/ " end as one entry.
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.emplace_back(entry);
  }
  return out;
}

namespace sparse {

// A boolean configuration key; unset or unreadable counts as false.
bool is_true(const fs::path& repo, std::string_view key) {
  // "--bool" makes git print "true" for "yes", "on" or "1" as well, so one comparison is enough
  // once the newline is trimmed.
  auto out = executor().exec(repo, {"config", "--bool", std::string(key)});
  return out && trim_unicode(out->stdout_text) == "true";
}

}  // namespace sparse

namespace {

Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

// This has no error answer: a setting that cannot be read shows as off, and the reply has the same
// four keys in either state.
Reply sparse_status(const ResolvedRepo& repo) {
  Json reply;
  reply["repo_id"] = repo.repo_id;
  bool enabled = sparse::is_true(repo.path, "core.sparseCheckout");
  reply["enabled"] = enabled;
  Json paths = Json::array();
  // With sparse checkout off, a stored cone setting has no effect, so cone is given as false
  // without being read, and the listing is not run.
  if (!enabled) {
    reply["cone"] = false;
    reply["paths"] = std::move(paths);
    return reply;
  }
  reply["cone"] = sparse::is_true(repo.path, "core.sparseCheckoutCone");
  // A failed listing shows no entries; the on/off state above is still right.
  if (auto list = executor().exec(repo.path, {"sparse-checkout", "list"})) {
    std::string_view text = list->stdout_text;
    // Each turn cuts one line off the front; a last line without a newline is still taken, and
    // then the text is empty and the loop ends.
    while (!text.empty()) {
      size_t end = text.find('\n');
      auto line = trim_unicode(text.substr(0, end));
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (!line.empty()) paths.push_back(std::string(line));
    }
  }
  reply["paths"] = std::move(paths);
  return reply;
}

// The backup first: a set or reapply removes files of folders that leave the checkout.
Reply backed_up_run(const ResolvedRepo& repo, const ArgList& args) {
  // A failed backup ends the command before git changes anything. Its error still needs the
  // repository id and conversion to text, while the one from exec_mapped below is passed on as it
  // comes.
  if (auto b = backup_snapshot(repo.path, kSparseBackupLabel, std::nullopt); !b)
    return fail(b.error().with_repo_id(repo.repo_id));
  if (auto out = exec_mapped(repo.path, args, repo.repo_id); !out) return std::unexpected(out.error());
  return mutation_response(repo.repo_id);
}

const bool status_registered =
    register_async_command("git_sparse_checkout_status", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<SparseRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_read(ctx.app, req->repo_id, sparse_status, std::move(respond));
    });

const bool set_registered =
    register_async_command("git_sparse_checkout_set", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<SparseSetRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The paths are checked and the arguments built before run_mutation is called, so a refused
      // list is answered without involving the repository.
      auto paths = normalize_sparse_paths(req->paths);
      if (!paths) return respond(fail(paths.error()));
      // An empty list still runs: it leaves only the top-level files.
      ArgList args = GitArgs().add({"sparse-checkout", "set", "--cone"}).paths(*paths);
      run_mutation(
          ctx.app, req->repo_id, [args = std::move(args)](const ResolvedRepo& repo) { return backed_up_run(repo, args); },
          std::move(respond));
    });

const bool action_registered =
    register_async_command("git_sparse_checkout_action", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<SparseActionRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The action becomes git's subcommand word as it stands, so this exact match is what limits
      // the command to these two; "init" or "Reapply" is refused. Disable takes the backup too, as
      // both go through backed_up_run.
      if (req->action != "reapply" && req->action != "disable")
        return respond(fail(invalid_argument("unknown sparse checkout action")));
      run_mutation(
          ctx.app, req->repo_id,
          [action = req->action](const ResolvedRepo& repo) { return backed_up_run(repo, {"sparse-checkout", action}); },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
