#pragma once
// Finds the git programs that this test process started (its direct children, whichever thread
// started them) and kills one with SIGKILL, as a user's `kill -9` or a crash would, at a chosen
// moment of its run.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dovrelan::testing {

struct GitChild {
  pid_t pid = 0;
  std::vector<std::string> args;  // without the program
};

// The running (not yet reaped, not a zombie) git children of this process.
inline std::vector<GitChild> git_children() {
  namespace fs = std::filesystem;
  std::vector<GitChild> out;
  std::error_code ec;
  for (fs::directory_iterator task("/proc/self/task", ec), end; !ec && task != end; task.increment(ec)) {
    std::ifstream list(task->path() / "children");
    pid_t pid;
    while (list >> pid) {
      std::string stat;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
      auto close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      std::vector<std::string> argv;
      for (std::string arg; std::getline(cmdline, arg, '\0');) argv.push_back(arg);
      if (argv.empty() || fs::path(argv[0]).filename() != "git") continue;
      out.push_back({pid, std::vector<std::string>(argv.begin() + 1, argv.end())});
    }
  }
  return out;
}

// The first git child whose arguments include `word`.
inline std::optional<GitChild> git_child_with(const std::string& word) {
  for (auto& child : git_children())
    for (const auto& arg : child.args)
      if (arg == word) return child;
  return std::nullopt;
}

// On a thread of its own: waits for a git child whose arguments include `word`, lets it run for
// `delay` from the moment it is first seen, and kills it. Stops looking once `stop` is called.
class GitChildKiller {
 public:
  GitChildKiller(std::string word, std::chrono::microseconds delay)
      : thread_([this, word = std::move(word), delay] {
          std::optional<std::chrono::steady_clock::time_point> seen;
          while (!stop_) {
            auto child = git_child_with(word);
            auto now = std::chrono::steady_clock::now();
            if (child && !seen) seen = now;
            if (child && now - *seen >= delay) {
              if (::kill(child->pid, SIGKILL) == 0) killed_ = true;
              return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~GitChildKiller() { stop(); }
  GitChildKiller(const GitChildKiller&) = delete;
  GitChildKiller& operator=(const GitChildKiller&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Whether a kill was sent (the child may still have ended on its own just before).
  bool killed() const { return killed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> killed_{false};
  std::thread thread_;
};

}  // namespace dovrelan::testing
