// Repository sessions: the table of open repositories, the session lookup, the runners, and the
// commands that open, activate and close sessions and create repositories.
#include "git/repo.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "git/guard.hpp"
#include "git/git_folders.hpp"
#include "git/locks.hpp"
#include "git/paths.hpp"
#include "git/scan_repos.hpp"
#include "json_read.hpp"

namespace dovrelan {

namespace fs = std::filesystem;
using git::CommandError;
using git::ErrorCode;

// ---- the table ----

namespace git {

OpenRepoResponse open_repo_response(const std::string& repo_id, const fs::path& path) {
  OpenRepoResponse r;
  r.repo_id = repo_id;
  r.path = display_path(path);
  // The last named component; "a/b/" names b.
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") name = path.parent_path().filename();
  std::string raw = name.native();
  bool usable = !raw.empty() && raw != "." && raw != ".." && decode_lossy(raw) == raw;
  r.name = usable ? raw : "repo";
  return r;
}

std::string new_repo_id() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += size_t(n);
  }
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC variant
  std::string out;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

namespace {
CommandError unknown_repo(const std::string& repo_id) {
  return CommandError(ErrorCode::RepoNotFound, fmt::format("unknown repo_id: {}", repo_id)).with_repo_id(repo_id);
}
}  // namespace

}  // namespace git

std::string RepoManager::path_key(const fs::path& path) {
  // Repeated separators, a trailing separator and "." components make no difference.
  std::string key;
  for (const auto& part : path.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    if (part == "/") {
      key = "/";
      continue;
    }
    if (!key.empty() && key.back() != '/') key += '/';
    key += part.native();
  }
  return key;
}

git::OpenRepoResponse RepoManager::open(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // A folder that cannot be canonicalised is keyed by its path unchanged.
  std::string key = path_key(ec ? path : canonical);
  if (auto it = by_path_.find(key); it != by_path_.end()) {
    if (auto live = repos_.find(it->second); live != repos_.end())
      return git::open_repo_response(live->first, live->second.path);
    by_path_.erase(it);
  }
  std::string id = git::new_repo_id();
  repos_.emplace(id, git::RepoHandle{path, git::OperationQueue()});
  by_path_[key] = id;
  return git::open_repo_response(id, path);
}

std::expected<void, CommandError> RepoManager::close(const std::string& repo_id) {
  auto it = repos_.find(repo_id);
  if (it == repos_.end()) return std::unexpected(git::unknown_repo(repo_id));
  fs::path path = it->second.path;
  repos_.erase(it);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // When the folder cannot be canonicalised any more the entry stays; the next open replaces it.
  if (!ec) {
    auto entry = by_path_.find(path_key(canonical));
    if (entry != by_path_.end() && entry->second == repo_id) by_path_.erase(entry);
  }
  return {};
}

std::expected<const git::RepoHandle*, CommandError> RepoManager::resolve(const std::string& repo_id) const {
  auto it = repos_.find(repo_id);
  if (it == repos_.end()) return std::unexpected(git::unknown_repo(repo_id));
  return &it->second;
}

std::expected<git::OpenRepoResponse, CommandError> RepoManager::activate(const std::string& repo_id) const {
  auto handle = resolve(repo_id);
  if (!handle) return std::unexpected(handle.error());
  return git::open_repo_response(repo_id, (*handle)->path);
}

namespace git {

// ---- session lookup and runners ----

std::expected<ResolvedRepo, CommandError> resolve_repo(host::Mutex<RepoManager>& manager, std::string_view repo_id) {
  auto found = with_repo_manager(manager, [&](RepoManager& table) -> std::expected<ResolvedRepo, CommandError> {
    auto handle = table.resolve(std::string(repo_id));
    if (!handle) return std::unexpected(handle.error());
    return ResolvedRepo{(*handle)->path, (*handle)->queue, std::string(repo_id)};
  });
  if (!found) return std::unexpected(CommandError(ErrorCode::Io, std::string(kPoisonedLock)));
  return std::move(*found);
}

std::expected<ResolvedRepo, CommandError> resolve_repo(host::App& app, std::string_view repo_id) {
  return resolve_repo(app.state().get<host::Mutex<RepoManager>>(), repo_id);
}

CliExecutor executor() {
  const auto& binary = git_binary();
  std::optional<std::chrono::nanoseconds> timeout;
  if (!in_mutation()) timeout = std::chrono::seconds(120);
  return CliExecutor(binary.path, timeout, kMaxGitOutput, binary.source);
}

CliExecutor network_read_executor() {
  const auto& binary = git_binary();
  return CliExecutor(binary.path, std::chrono::seconds(300), kMaxGitOutput, binary.source);
}

std::expected<GitOutput, std::string> exec_mapped(const fs::path& dir, const ArgList& args, std::string_view repo_id) {
  auto out = executor().exec(dir, args);
  if (!out) return std::unexpected(CommandError::from(out.error()).with_repo_id(repo_id).to_json_text());
  return std::move(*out);
}

std::expected<void, std::string> stage_paths(const fs::path& dir, const std::vector<std::string>& paths,
                                             std::string_view repo_id) {
  // git stages a folder that is a repository of its own as a bare commit id, with no submodule
  // entry to clone it from, and only warns once it is done; so such a folder is refused before
  // anything is staged. Only a folder can be one, so files alone cost no extra run.
  bool folder = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(dir / p, ec));
  });
  if (folder) {
    // A dry run that fails fails the add below the same way; only its warnings matter here.
    auto dry = executor().exec(dir, GitArgs().add({"add", "-f", "--dry-run"}).paths(paths));
    if (dry) {
      auto embedded = embedded_repos_in_stderr(dry->stderr_text);
      if (!embedded.empty())
        return std::unexpected(
            CommandError(ErrorCode::InvalidArgument,
                         fmt::format("{} is a git repository of its own, not a submodule: add it as a submodule "
                                     "or ignore it; nothing was staged",
                                     fmt::join(embedded, ", ")))
                .with_repo_id(repo_id)
                .to_json_text());
    }
  }
  auto out = exec_mapped(dir, GitArgs().add({"add", "-f"}).paths(paths), repo_id);
  if (!out) return std::unexpected(std::move(out.error()));
  return {};
}

namespace {
std::string trimmed(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(b, e - b + 1));
}
}  // namespace

std::string current_branch(const fs::path& dir) {
  CliExecutor git = executor();
  // A failed run only moves on to the next way of asking.
  for (const ArgList& args : {ArgList{"branch", "--show-current"}, ArgList{"symbolic-ref", "--short", "HEAD"}}) {
    auto out = git.exec(dir, args);
    if (out) {
      auto name = trimmed(out->stdout_text);
      if (!name.empty()) return name;
    }
  }
  auto abbrev = git.exec(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!abbrev) return {};
  auto name = trimmed(abbrev->stdout_text);
  if (name.empty()) return {};
  if (name != "HEAD") return name;
  auto sha = git.exec(dir, {"rev-parse", "--short", "HEAD"});
  if (!sha) return {};
  auto short_sha = trimmed(sha->stdout_text);
  return short_sha.empty() ? std::string() : fmt::format("({})", short_sha);
}

void run_mutation(host::App& app, std::string_view repo_id, std::function<Reply(const ResolvedRepo&)> work,
                  Responder respond) {
  auto repo = resolve_repo(app, repo_id);
  if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
  run_mutation(*repo, std::move(work), std::move(respond));
}

void run_mutation(const ResolvedRepo& repo, std::function<Reply(const ResolvedRepo&)> work, Responder respond) {
  auto queue = repo.queue;
  queue.enqueue<Reply>([repo, work = std::move(work)]() { return work(repo); }, std::move(respond));
}

void run_read(host::App& app, std::string_view repo_id, std::function<Reply(const ResolvedRepo&)> work,
              Responder respond) {
  auto repo = resolve_repo(app, repo_id);
  if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
  auto queue = repo->queue;
  queue.wait_for_idle([repo = std::move(*repo), work = std::move(work), respond = std::move(respond)] {
    respond(work(repo));
  });
}

void allow_repo_asset_scope(host::App& app, const fs::path& folder) {
  app.grant_asset_folder(folder);
  std::error_code ec;
  auto canonical = fs::canonical(folder, ec);
  if (!ec) app.grant_asset_folder(canonical);
}

std::string read_repo_id_record(const Json& j, std::string_view record) {
  if (j.is_object()) {
    auto it = j.find("repo_id");
    if (it == j.end()) throw ArgError("missing field `repo_id`");
    return read_json<std::string>(*it);
  }
  if (j.is_array()) {
    if (j.size() != 1)
      throw ArgError(fmt::format("invalid length {}, expected {} with 1 element", j.size(), record));
    return read_json<std::string>(j[0]);
  }
  throw ArgError(fmt::format("invalid type: {}, expected {}", describe_json(j), record));
}

}  // namespace git

// ---- requests ----

struct OpenRepoRequest {
  std::string path;
};
struct InitRepoRequest {
  std::string path;
  std::optional<std::string> initial_branch;
};
struct ActivateRepoRequest {
  std::string repo_id;
};
struct CloseRepoRequest {
  std::string repo_id;
};

template <> struct JsonReader<OpenRepoRequest> {
  static OpenRepoRequest read(const Json& j) {
    OpenRepoRequest r;
    Fields f(j, "struct OpenRepoRequest");
    f.req("path", r.path);
    return r;
  }
};
template <> struct JsonReader<InitRepoRequest> {
  static InitRepoRequest read(const Json& j) {
    InitRepoRequest r;
    Fields f(j, "struct InitRepoRequest");
    f.req("path", r.path);
    f.opt("initial_branch", r.initial_branch);
    return r;
  }
};
template <> struct JsonReader<ActivateRepoRequest> {
  static ActivateRepoRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct ActivateRepoRequest")}; }
};
template <> struct JsonReader<CloseRepoRequest> {
  static CloseRepoRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct CloseRepoRequest")}; }
};

// ---- commands ----

namespace {

std::string trim_text(std::string_view text) {
  // Folder arguments are trimmed of surrounding white space (ASCII and the common Unicode blanks).
  auto is_space_at = [&](size_t i, bool back) -> size_t {
    std::string_view t = text;
    static constexpr std::string_view wide[] = {"\u00a0", "\u3000", "\u2028", "\u2029", "\u202f", "\u205f", "\u1680"};
    unsigned char c = back ? t[i - 1] : t[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto w : wide) {
      if (back ? t.substr(0, i).ends_with(w) : t.substr(i).starts_with(w)) return w.size();
    }
    return 0;
  };
  size_t b = 0, e = text.size();
  while (b < e) {
    size_t n = is_space_at(b, false);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    size_t n = is_space_at(e, true);
    if (!n) break;
    e -= n;
  }
  return std::string(text.substr(b, e - b));
}

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}


// Where git takes the repository of `folder` to be. An empty `.git` folder inside another
// repository makes git use the outer one, and `core.worktree` moves the work tree elsewhere: either
// way commands on this folder would change something else, so such a folder is not a repository
// here. A folder git refuses to read (a format this git does not know, a linked worktree whose
// main repository is gone, not trusted by `safe.directory`) is refused with git's reason, once,
// instead of failing every command later; one that has gone passes as not bare.
struct RepoLocation {
  bool bare = false;
  std::optional<fs::path> git_dir;  // absolute; absent when git could not tell
};

std::expected<RepoLocation, CommandError> locate_repository(const fs::path& folder) {
  auto refused = [&] {
    return std::unexpected(
        CommandError(ErrorCode::NotAGitRepo, fmt::format("not a git repository: {}", git::display_path(folder))));
  };
  git::CliExecutor runner = git::executor();
  // One run in the usual case; a bare repository has no top level, so that run fails for it.
  auto out = runner.exec(folder, {"rev-parse", "--is-bare-repository", "--absolute-git-dir", "--show-toplevel"});
  if (out) {
    auto lines = output_lines(out->stdout_text);
    if (lines.size() < 3 || lines[0] != "false") return RepoLocation{};
    if (!same_folder(lines[2], folder)) return refused();
    return RepoLocation{false, fs::path(lines[1])};
  }
  auto bare = runner.exec(folder, {"rev-parse", "--is-bare-repository", "--absolute-git-dir"});
  if (!bare) {
    if (auto unreadable = git::unreadable_repository(folder, bare.error())) return std::unexpected(std::move(*unreadable));
    return RepoLocation{};
  }
  auto lines = output_lines(bare->stdout_text);
  if (lines.size() < 2 || lines[0] != "true") return RepoLocation{};
  if (!same_folder(lines[1], folder) && !same_folder(lines[1], folder / ".git")) return refused();
  return RepoLocation{true, fs::path(lines[1])};
}

host::Mutex<RepoManager>& repo_table(host::App& app) { return app.state().get<host::Mutex<RepoManager>>(); }

Reply poisoned_reply() { return std::unexpected(std::string(git::kPoisonedLock)); }

const bool repo_open_registered = register_command("repo_open", [](CommandContext& ctx, const Args& args) -> Reply {
  auto req = args.req<OpenRepoRequest>();
  if (!req) return std::unexpected(req.error());
  fs::path folder = trim_text(req->path);
  if (auto ok = git::validate_git_dir(folder); !ok) return std::unexpected(ok.error().to_json_text());
  // Every later run starts in this folder and hands git paths built from it (a backup's private
  // index among them), which a relative folder would have git resolve a second time.
  if (folder.is_relative()) {
    std::error_code ec;
    fs::path resolved = fs::canonical(folder, ec);
    folder = ec ? fs::absolute(folder, ec).lexically_normal() : resolved;
  }
  // The branch is read beside the location: the two runs are most of an open's wait before the
  // history can be asked for. A folder refused below waits for it and drops it.
  auto branch_read = std::async(std::launch::async, [folder] { return git::current_branch(folder); });
  auto location = locate_repository(folder);
  if (!location) return std::unexpected(location.error().to_json_text());
  if (location->git_dir) git::remove_stale_backup_folders(*location->git_dir);
  std::string branch = branch_read.get();
  bool bare = location->bare;
  git::allow_repo_asset_scope(ctx.app, folder);
  auto opened = git::with_repo_manager(repo_table(ctx.app), [&](RepoManager& t) { return t.open(folder); });
  if (!opened) return poisoned_reply();
  opened->branch = branch;
  opened->is_bare = bare;
  return Json(*opened);
});

const bool repo_activate_registered =
    register_command("repo_activate", [](CommandContext& ctx, const Args& args) -> Reply {
      auto req = args.req<ActivateRepoRequest>();
      if (!req) return std::unexpected(req.error());
      auto& table = repo_table(ctx.app);
      auto path = git::with_repo_manager(table, [&](RepoManager& t) -> std::expected<fs::path, CommandError> {
        auto handle = t.resolve(req->repo_id);
        if (!handle) return std::unexpected(handle.error());
        return (*handle)->path;
      });
      if (!path) return poisoned_reply();
      if (!*path) return std::unexpected(path->error().to_json_text());
      // The table may change between the two looks; a session closed meanwhile fails here.
      auto answer = git::with_repo_manager(table, [&](RepoManager& t) { return t.activate(req->repo_id); });
      if (!answer) return poisoned_reply();
      if (!*answer) return std::unexpected(answer->error().to_json_text());
      fs::path folder = **path;
      auto location = locate_repository(folder);
      if (!location) return std::unexpected(location.error().with_repo_id(req->repo_id).to_json_text());
      git::allow_repo_asset_scope(ctx.app, folder);
      git::OpenRepoResponse r = **answer;
      r.branch = git::current_branch(folder);
      r.is_bare = location->bare;
      return Json(r);
    });

const bool repo_close_registered = register_command("repo_close", [](CommandContext& ctx, const Args& args) -> Reply {
  auto req = args.req<CloseRepoRequest>();
  if (!req) return std::unexpected(req.error());
  auto closed = git::with_repo_manager(repo_table(ctx.app), [&](RepoManager& t) { return t.close(req->repo_id); });
  if (!closed) return poisoned_reply();
  if (!*closed) return std::unexpected(closed->error().to_json_text());
  return Json(git::MutationResponse{req->repo_id, true});
});

const bool git_init_registered = register_command("git_init", [](CommandContext&, const Args& args) -> Reply {
  auto req = args.req<InitRepoRequest>();
  if (!req) return std::unexpected(req.error());
  fs::path folder = trim_text(req->path);
  std::error_code ec;
  auto status = fs::status(folder, ec);
  if (!fs::exists(status)) {
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(CommandError(ErrorCode::Io, git::describe_os_error(ec)).to_json_text());
  }
  auto response = [&](bool created) { return Json(git::InitRepoResponse{git::display_path(folder), created}); };
  if (fs::exists(fs::status(folder / ".git", ec))) return response(false);
  std::string branch = req->initial_branch ? git::trimmed(*req->initial_branch) : std::string();
  if (!branch.empty()) {
    if (auto ok = git::reject_leading_dash(branch, "Branch name"); !ok)
      return std::unexpected(ok.error().to_json_text());
  }
  git::ArgList init{"init"};
  if (!branch.empty()) init.insert(init.end(), {"-b", branch});
  auto out = git::executor().exec(folder, init);
  if (!out) return std::unexpected(CommandError::from(out.error()).to_json_text());
  return response(true);
});

}  // namespace

}  // namespace dovrelan
