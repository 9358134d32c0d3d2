#pragma once
// Deep links that reach the running instance: a launch whose arguments hold a "dovrelan:" link
// hands the links to the instance that listens on the per-user socket and exits; the listening
// instance gets them as a list. Only a process of the same user may talk to the socket.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dovrelan::host {

// The "dovrelan:" links among the program's arguments (the scheme in any letter case).
std::vector<std::string> deep_links_in(int argc, const char* const* argv);

// The socket of this user's running instance: in $XDG_RUNTIME_DIR, else a private folder under
// the temporary directory. None when no folder private to this user can be had.
std::optional<std::filesystem::path> instance_socket_path();

// Gives the links to the instance listening at `socket`; true when it took them.
bool hand_over(const std::filesystem::path& socket, const std::vector<std::string>& links);

class InstanceListener {
 public:
  using OnLinks = std::function<void(std::vector<std::string>)>;
  // Listens at `socket` unless another instance already does (then null). A file left by an
  // instance that is gone is replaced. `on_links` runs on the listener's thread.
  static std::unique_ptr<InstanceListener> start(const std::filesystem::path& socket, OnLinks on_links);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(int fd, std::filesystem::path socket, OnLinks on_links);
  void serve();
  int fd_;
  std::filesystem::path socket_;
  OnLinks on_links_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The links the program was started with, for the deep-link service's "get_current".
void set_launch_links(std::vector<std::string> links);
std::vector<std::string> launch_links();

}  // namespace dovrelan::host
