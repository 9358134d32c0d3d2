#pragma once
// A recursive, debounced watcher on inotify. One folder tree per watcher; every folder below the
// root gets its own watch (except those the caller skips), folders created later get one as they
// appear, and changes reach the handler in batches once the tree has been quiet for the debounce
// time. The reader and debouncer run on one thread of the watcher's own.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace dovrelan::watcher {

class RecursiveWatcher {
 public:
  // A batch of changed paths (under the root as watched), or an error of the running watch.
  using Handler = std::function<void(std::expected<std::vector<std::filesystem::path>, std::string>)>;
  struct Options {
    std::chrono::milliseconds debounce{800};
    std::chrono::milliseconds tick{200};
    // Folders (relative to the root) that get no watch.
    std::function<bool(const std::filesystem::path&)> skip_dir;
  };

  static std::expected<std::unique_ptr<RecursiveWatcher>, std::string> create(Options options, Handler handler);
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Watches `root` and every folder below it; fails when the root cannot be watched or the
  // system's limit of watches is reached.
  std::expected<void, std::string> watch(const std::filesystem::path& root);

  size_t watch_count() const;

 private:
  RecursiveWatcher(Options options, Handler handler, int inotify_fd, int stop_fd);
  // Adds watches for `dir` and the folders below it; with `report`, every entry found is recorded
  // as changed (files created before their folder's watch existed).
  std::expected<void, std::string> add_tree(const std::filesystem::path& dir, bool is_root, bool report);
  void run();
  void read_events();
  void record(const std::filesystem::path& path);

  Options options_;
  Handler handler_;
  int inotify_fd_;
  int stop_fd_;
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::unordered_map<int, std::filesystem::path> dirs_;  // watch descriptor → folder
  // Changes waiting for the quiet time, in order of first appearance.
  std::vector<std::filesystem::path> pending_;
  std::unordered_map<std::string, size_t> pending_index_;
  std::chrono::steady_clock::time_point first_change_, last_change_;
  std::thread thread_;
};

}  // namespace dovrelan::watcher
