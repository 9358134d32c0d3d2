#pragma once
// The table of repository watches (kept behind a mutex in the shared state): one running watch
// per `repo_id`; dropping a session ends its watch.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "watcher/recursive_watcher.hpp"

namespace dovrelan {

namespace watcher {

struct WatchSession {
  std::unique_ptr<RecursiveWatcher> watcher;
};

// [canonical, given] when the two differ, [given] when the path cannot be resolved.
std::vector<std::filesystem::path> repo_roots(const std::filesystem::path& path);

enum class Relevance { None, GitDir, Worktree };
Relevance relevant_change(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);
// Whether `path` is the watched root itself and its folder is no longer there (moved or deleted).
bool root_went_away(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);

// Creates and starts the watch of one repository folder; events go out as `repo_changed`.
std::expected<std::shared_ptr<WatchSession>, std::string> start_session(const std::string& repo_id,
                                                                        const std::filesystem::path& path,
                                                                        host::App& app);

}  // namespace watcher

class WatcherManager {
 public:
  std::map<std::string, std::shared_ptr<watcher::WatchSession>> sessions;
};

}  // namespace dovrelan
