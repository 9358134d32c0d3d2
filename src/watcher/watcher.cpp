// The repository watcher's commands and its rule of which changes matter.
#include <algorithm>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"
#include "runtime/task_runtime.hpp"
#include "watcher/ignore.hpp"
#include "watcher/watcher_manager.hpp"

namespace dovrelan {

namespace fs = std::filesystem;

namespace watcher {

std::vector<fs::path> repo_roots(const fs::path& path) {
  std::vector<fs::path> roots;
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (!ec) roots.push_back(canonical);
  if (roots.empty() || !(git::path_is_within(roots[0], path) && git::path_is_within(path, roots[0])))
    roots.push_back(path);
  return roots;
}

Relevance relevant_change(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const auto& root : roots) {
    if (!git::path_is_within(path, root)) continue;
    fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty() || rel == ".") return Relevance::None;
    if (should_ignore_rel(rel)) return Relevance::None;
    return rel.begin()->native() == ".git" ? Relevance::GitDir : Relevance::Worktree;
  }
  return Relevance::None;
}

bool root_went_away(const std::vector<fs::path>& roots, const fs::path& path) {
  if (roots.empty()) return false;
  bool is_root = std::ranges::any_of(roots, [&](const fs::path& root) {
    return path.lexically_normal() == root.lexically_normal();
  });
  if (!is_root) return false;
  std::error_code ec;
  // The folder the watch was given: gone, or no longer a folder, under the name the user opened.
  return !fs::is_directory(roots.back(), ec);
}

std::expected<std::shared_ptr<WatchSession>, std::string> start_session(const std::string& repo_id, const fs::path& path,
                                                                        host::App& app) {
  auto roots = repo_roots(path);
  RecursiveWatcher::Options options;
  options.debounce = std::chrono::milliseconds(800);
  options.tick = std::chrono::milliseconds(200);
  options.skip_dir = [](const fs::path& rel) { return is_unwatched_dir(rel); };
  auto handler = [&app, roots, repo_id](std::expected<std::vector<fs::path>, std::string> batch) {
    // Errors of a running watch are dropped; the watch goes on.
    if (!batch) return;
    bool any = false, worktree = false;
    for (const auto& p : *batch) {
      auto r = relevant_change(roots, p);
      // The root's own watch reports it moved or deleted; nothing below it changes when the whole
      // folder is moved away, so this is the only word of it: the page refreshes and finds it gone.
      if (r == Relevance::None && root_went_away(roots, p)) r = Relevance::Worktree;
      if (r == Relevance::None) continue;
      any = true;
      worktree = worktree || r == Relevance::Worktree;
    }
    if (!any) return;
    Json payload = Json::object();
    payload["repo_id"] = repo_id;
    payload["worktree"] = worktree;
    // A page that cannot take the event misses one refresh; nothing to undo here.
    (void)app.emit("repo_changed", payload);
  };
  auto created = RecursiveWatcher::create(std::move(options), std::move(handler));
  if (!created) return std::unexpected(fmt::format("watcher start failed: {}", created.error()));
  auto session = std::make_shared<WatchSession>();
  session->watcher = std::move(*created);
  if (auto ok = session->watcher->watch(path); !ok)
    return std::unexpected(fmt::format("watcher watch failed: {}", ok.error()));
  return session;
}

}  // namespace watcher

struct WatcherRepoRequest {
  std::string repo_id;
};
template <> struct JsonReader<WatcherRepoRequest> {
  static WatcherRepoRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct WatcherRepoRequest")}; }
};

namespace {

Json ok_response() { return Json{{"ok", true}}; }

const bool watcher_start_registered =
    register_async_command("watcher_start", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<WatcherRepoRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = git::resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
      auto& table = ctx.app.state().get<host::Mutex<WatcherManager>>();
      if (table.with([&](WatcherManager& m) { return m.sessions.contains(req->repo_id); }))
        return respond(ok_response());
      host::App* app = &ctx.app;
      // Setting up walks the whole tree: on the blocking pool, outside both locks.
      TaskRuntime::global().spawn_blocking([app, &table, repo_id = req->repo_id, path = repo->path,
                                            respond = std::move(respond)] {
        std::expected<std::shared_ptr<watcher::WatchSession>, std::string> session =
            std::unexpected(std::string("watcher start failed: task did not complete"));
        try {
          session = watcher::start_session(repo_id, path, *app);
        } catch (const std::exception& e) {
          session = std::unexpected(fmt::format("watcher start failed: {}", e.what()));
        }
        if (!session) return respond(std::unexpected(session.error()));
        std::shared_ptr<watcher::WatchSession> loser;
        table.with([&](WatcherManager& m) {
          // Two starts raced: the first stored wins; the other watch ends when dropped below.
          auto [it, inserted] = m.sessions.emplace(repo_id, *session);
          if (!inserted) loser = std::move(*session);
        });
        loser.reset();
        respond(ok_response());
      });
    });

const bool watcher_stop_registered =
    register_async_command("watcher_stop", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<WatcherRepoRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto& table = ctx.app.state().get<host::Mutex<WatcherManager>>();
      table.with([&](WatcherManager& m) { m.sessions.erase(req->repo_id); });
      respond(ok_response());
    });

}  // namespace

}  // namespace dovrelan
