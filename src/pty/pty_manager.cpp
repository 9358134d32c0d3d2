// Terminal sessions: starting login shells on pseudo-terminals, the reader thread of each, input,
// resizing and ending them.
#include "pty/pty_manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "git/executor.hpp"
#include "git/repo_manager.hpp"

extern char** environ;

namespace dovrelan {

namespace fs = std::filesystem;

namespace pty {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// Through the system calls themselves: this C library's header declares them without C linkage.
int pidfd_open(pid_t pid, unsigned flags) { return int(::syscall(SYS_pidfd_open, pid, flags)); }
int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned flags) {
  return int(::syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

std::expected<void, std::string> check_size(uint16_t cols, uint16_t rows) {
  if (cols < kMinCols || cols > kMaxCols || rows < kMinRows || rows > kMaxRows)
    return std::unexpected(fmt::format("invalid PTY size {}x{}; max is {}x{}", cols, rows, kMaxCols, kMaxRows));
  return {};
}

const std::string kUnknownSession = "unknown PTY session";

// A path's components as the ordering sees them: a root first, "." only at the start, no empty
// ones (so a doubled separator changes nothing).
enum class Kind { Root, Cur, Parent, Normal };
struct Component {
  Kind kind;
  std::string_view text;
};

std::vector<Component> components(std::string_view p) {
  std::vector<Component> out;
  if (p.starts_with('/')) out.push_back({Kind::Root, {}});
  size_t i = 0;
  bool first = true;
  while (i <= p.size()) {
    size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(i, end - i);
    if (!part.empty()) {
      if (part == ".") {
        if (first && out.empty()) out.push_back({Kind::Cur, part});
      } else {
        out.push_back({part == ".." ? Kind::Parent : Kind::Normal, part});
      }
      first = false;
    } else if (i > 0) {
      first = false;
    }
    i = end + 1;
  }
  return out;
}

int compare_paths(std::string_view a, std::string_view b) {
  auto ca = components(a), cb = components(b);
  for (size_t i = 0; i < ca.size() && i < cb.size(); ++i) {
    if (ca[i].kind != cb[i].kind) return ca[i].kind < cb[i].kind ? -1 : 1;
    if (int c = ca[i].text.compare(cb[i].text); c != 0) return c < 0 ? -1 : 1;
  }
  return ca.size() == cb.size() ? 0 : (ca.size() < cb.size() ? -1 : 1);
}

ShellInfo shell_info(const std::string& path) {
  auto parts = components(path);
  std::string name;
  if (!parts.empty() && parts.back().kind == Kind::Normal) {
    std::string_view file = parts.back().text;
    size_t dot = file.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot);
    if (git::valid_utf8_length(stem) == stem.size()) name = std::string(stem);
  }
  if (name.empty()) name = "Shell";
  return ShellInfo{std::move(name), path};
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool path_less(std::string_view a, std::string_view b) { return compare_paths(a, b) < 0; }
bool path_equal(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }

Json PtySpawnResponse::to_json() const {
  Json shells = Json::array();
  for (const auto& s : available_shells) shells.push_back(s.to_json());
  return Json{{"session_id", session_id}, {"shell", shell}, {"available_shells", std::move(shells)}};
}

std::vector<ShellInfo> available_shells() {
  std::vector<std::string> paths;
  if (const char* shell = std::getenv("SHELL"); shell && *shell) paths.emplace_back(shell);
  for (const char* fixed : {"/bin/zsh", "/bin/bash", "/bin/sh"}) paths.emplace_back(fixed);
  std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return path_less(a, b); });
  paths.erase(std::unique(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return path_equal(a, b); }),
              paths.end());
  std::vector<ShellInfo> out;
  for (const auto& p : paths) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(shell_info(p));
  }
  return out;
}

std::optional<std::string> decode_base64_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + size_t(k)];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Bits that no output byte carries must be zero, so each byte string has one text.
    if ((pad == 2 && (v[1] & 0x0F) != 0) || (pad == 1 && (v[2] & 0x03) != 0)) return std::nullopt;
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(char(n >> 16));
    if (pad < 2) out.push_back(char(n >> 8));
    if (pad < 1) out.push_back(char(n));
  }
  return out;
}

ShellProcess::~ShellProcess() {
  if (pidfd >= 0) ::close(pidfd);
}

PtySession::~PtySession() {
  if (master >= 0) ::close(master);
  if (closed_event >= 0) ::close(closed_event);
  if (ack_event >= 0) ::close(ack_event);
}

void PtySession::acknowledge(uint64_t bytes) {
  // Never below zero: a window cannot acknowledge more than it was sent.
  uint64_t now = unacknowledged.load();
  while (!unacknowledged.compare_exchange_weak(now, now - std::min(now, bytes))) {
  }
  paced = true;
  uint64_t one = 1;
  (void)!::write(ack_event, &one, sizeof one);
}

void PtySession::mark_closed(bool by_kill) {
  if (by_kill) killed = true;
  if (!closed.exchange(true)) {
    uint64_t one = 1;
    // The counter cannot overflow on one write; a failure leaves waiters to the flag on their next wake.
    (void)!::write(closed_event, &one, sizeof one);
  }
}

namespace {

bool has_exited(const ShellProcess& child) {
  pollfd p{child.pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The session id of a process from /proc/PID/stat, or -1.
pid_t session_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  char* close_paren = std::strrchr(buf, ')');
  if (!close_paren) return -1;
  char state;
  int ppid, pgrp, session;
  if (std::sscanf(close_paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) return -1;
  return pid_t(session);
}

// Hangs up the shell's whole session, as closing a terminal does: the shell and every process that
// stayed in its session (background jobs included) get the hang-up signal. Only the shell's own
// signal can fail the call.
std::expected<void, std::string> hang_up_session(ShellProcess& child) {
  if (pidfd_send_signal(child.pidfd, SIGHUP, nullptr, 0) != 0 && errno != ESRCH) return std::unexpected(os_error(errno));
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != 0 || pid == child.pid) continue;
    if (session_of(pid_t(pid)) != child.pid) continue;
    int fd = pidfd_open(pid_t(pid), 0);
    if (fd < 0) continue;
    // Checked again through the pidfd's own process: the pid cannot be reused from here on.
    if (session_of(pid_t(pid)) == child.pid) {
      pidfd_send_signal(fd, SIGHUP, nullptr, 0);
      // A stopped job acts on the hang-up only once continued, as the kernel's own hang-up does.
      pidfd_send_signal(fd, SIGCONT, nullptr, 0);
    }
    ::close(fd);
  }
  ::closedir(proc);
  return {};
}

// Hangs up every shell's session, gives the shells 200 ms (checks at once and every 50 ms) to end,
// then kills the shells still running. Failures are reported for the first shell only (`kill` ends one).
std::expected<void, std::string> terminate(const std::vector<std::shared_ptr<ShellProcess>>& children) {
  std::expected<void, std::string> result;
  for (const auto& child : children) {
    std::lock_guard lock(child->mutex);
    if (child->reaped) continue;
    if (auto r = hang_up_session(*child); !r && result) result = r;
  }
  for (int check = 0; check < 5; ++check) {
    bool all_ended = true;
    for (const auto& child : children) all_ended = all_ended && (child->reaped || has_exited(*child));
    if (all_ended) return result;
    if (check < 4) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& child : children) {
    std::lock_guard lock(child->mutex);
    if (child->reaped || has_exited(*child)) continue;
    if (pidfd_send_signal(child->pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH && result)
      result = std::unexpected(os_error(errno));
  }
  return result;
}

// Waits for the shell outside its lock, then reaps it under the lock.
std::optional<uint32_t> wait_for_exit(ShellProcess& child) {
  pollfd p{child.pidfd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(child.mutex);
  if (!child.reaped) {
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, id_t(child.pid), &info, WEXITED);
    while (r < 0 && errno == EINTR);
    child.reaped = true;
    if (r == 0) child.exit_code = info.si_code == CLD_EXITED ? uint32_t(info.si_status) : 1u;
  }
  return child.exit_code;
}

struct ReaderArgs {
  int fd;
  std::string session_id;
  PtyHandlers handlers;
  std::shared_ptr<ShellProcess> child;
  // Its flags and event tell the reader of a kill; holding it keeps the master open until the
  // reader ends, so the terminal is hung up only once the output has been passed on.
  std::shared_ptr<PtySession> session_signals;
  std::chrono::milliseconds join_wait;
};

}  // namespace

}  // namespace pty

namespace {

using namespace pty;

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

std::expected<std::shared_ptr<PtySession>, std::string> PtyManager::owned_session(std::string_view owner,
                                                                                  std::string_view session_id) {
  std::lock_guard lock(table_->mutex);
  auto it = table_->sessions.find(std::string(session_id));
  if (it == table_->sessions.end() || it->second->owner != owner) return std::unexpected(kUnknownSession);
  return it->second;
}

size_t PtyManager::session_count() const {
  std::lock_guard lock(table_->mutex);
  return table_->sessions.size();
}

std::expected<PtySpawnResponse, std::string> PtyManager::spawn(std::string_view owner, const fs::path& cwd,
                                                              const std::optional<std::string>& shell, uint16_t cols,
                                                              uint16_t rows, PtyHandlers handlers) {
  if (auto ok = check_size(cols, rows); !ok) return std::unexpected(ok.error());
  {
    std::lock_guard lock(table_->mutex);
    size_t count = 0;
    for (const auto& [id, s] : table_->sessions) count += s->owner == owner;
    if (count >= kMaxSessionsPerWindow)
      return std::unexpected(fmt::format("maximum {} PTY sessions per window", kMaxSessionsPerWindow));
  }
  auto shells = available_shells();
  std::vector<std::string> candidates;
  if (shell) {
    bool offered = std::any_of(shells.begin(), shells.end(), [&](const ShellInfo& s) { return path_equal(*shell, s.path); });
    if (!offered) return std::unexpected(std::string("requested shell is not available"));
    candidates.push_back(*shell);
  } else {
    if (shells.empty()) return std::unexpected(std::string("no supported shell found"));
    for (const auto& s : shells) candidates.push_back(s.path);
  }
  std::vector<std::string> reasons;
  for (const auto& candidate : candidates) {
    auto started = spawn_with_shell(owner, cwd, candidate, cols, rows, handlers);
    if (started) {
      started->available_shells = std::move(shells);
      return started;
    }
    reasons.push_back(fmt::format("{}: {}", candidate, started.error()));
  }
  return std::unexpected(fmt::format("failed to spawn terminal: {}", fmt::join(reasons, "; ")));
}

namespace {

// The reader thread's body: forwards what each wake-up finds as one chunk; after a kill, stops once the shell is
// gone even when another process still holds the terminal open.
void read_session(ReaderArgs args, const std::function<void(const std::string&)>& remove_from_table) {
  std::vector<uint8_t> buffer(kMaxEventBytes);
  bool killed = false;
  PtySession& session = *args.session_signals;
  auto forward = [&](ssize_t n) {
    session.unacknowledged += uint64_t(n);
    args.handlers.on_output(args.session_id, std::span(buffer.data(), size_t(n)));
  };
  for (;;) {
    // While the window is behind, only an acknowledgement or the session's end is waited for; a
    // killed session is no longer paced, as its window has stopped drawing it.
    bool held = !killed && session.paced && session.unacknowledged >= kMaxUnacknowledged;
    pollfd fds[2] = {{held ? session.ack_event : args.fd, POLLIN, 0},
                     {killed ? args.child->pidfd : session.closed_event, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (held && fds[0].revents != 0) {
      uint64_t count;
      (void)!::read(session.ack_event, &count, sizeof count);
      continue;
    }
    if (fds[0].revents != 0) {
      ssize_t n = ::read(args.fd, buffer.data(), kReadChunk);
      if (n > 0) {
        // The kernel passes a terminal's output on a few KiB at a time; what is already waiting
        // joins the same chunk, so a burst reaches the window in fewer, fuller events, while a
        // keystroke's echo still goes alone and at once. Only while the window still has much to
        // take does the chunk wait a little for more: what it would carry could not be shown sooner.
        // What is waiting is simply read (the terminal does not block): a burst costs one call per
        // read, not a poll beside each.
        auto deadline = std::chrono::steady_clock::now() + args.join_wait;
        while (size_t(n) < buffer.size()) {
          ssize_t m = ::read(args.fd, buffer.data() + n, std::min(kReadChunk, buffer.size() - size_t(n)));
          if (m > 0) {
            n += m;
            continue;
          }
          if (m == 0 || errno != EAGAIN) break;  // the end, or an interruption, shows again at the next read
          if (killed || !session.paced || session.unacknowledged + uint64_t(n) < kBehindBytes) break;
          auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          pollfd more{args.fd, POLLIN, 0};
          if (::poll(&more, 1, int(left.count())) != 1 || (more.revents & POLLIN) == 0) break;
        }
        forward(n);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // end of output: on Linux a hung-up terminal reads as an error
    }
    if (fds[1].revents != 0) {
      if (!killed) {
        killed = true;  // the session was killed: from now on the shell's end ends the output
        continue;
      }
      // The killed shell has exited: pass on what is already buffered, bounded so that a process
      // that keeps printing cannot hold the session open.
      for (int i = 0; i < 64; ++i) {
        ssize_t n = ::read(args.fd, buffer.data(), buffer.size());
        if (n > 0) forward(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
      }
      break;
    }
  }
  ::close(args.fd);
  buffer = {};
  auto code = wait_for_exit(*args.child);
  remove_from_table(args.session_id);
  args.session_signals->mark_closed(false);
  args.handlers.on_exit(args.session_id, code);
}

}  // namespace

std::expected<PtySpawnResponse, std::string> PtyManager::spawn_with_shell(std::string_view owner, const fs::path& cwd,
                                                                         const std::string& shell, uint16_t cols,
                                                                         uint16_t rows, const PtyHandlers& handlers) {
  auto session = std::make_shared<PtySession>();
  session->owner = std::string(owner);
  session->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (session->master < 0) return std::unexpected(os_error(errno));
  char slave_name[128];
  if (::grantpt(session->master) != 0 || ::unlockpt(session->master) != 0 ||
      ::ptsname_r(session->master, slave_name, sizeof slave_name) != 0)
    return std::unexpected(os_error(errno));
  winsize size{rows, cols, 0, 0};
  if (::ioctl(session->master, TIOCSWINSZ, &size) != 0) return std::unexpected(os_error(errno));
  session->closed_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->closed_event < 0) return std::unexpected(os_error(errno));
  session->ack_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->ack_event < 0) return std::unexpected(os_error(errno));

  // Everything the child needs is built here: between fork and exec only the spawn's own steps run.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("TERM=") || entry.starts_with("COLORTERM=")) continue;
    env_text.emplace_back(entry);
  }
  env_text.emplace_back("TERM=xterm-256color");
  env_text.emplace_back("COLORTERM=truecolor");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = shell, arg1 = "-l";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  std::error_code ec;
  std::string folder = fs::is_directory(cwd, ec) ? cwd.string() : home_folder();

  // Held open until the shell has started, so the terminal never looks hung up to the reader.
  int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return std::unexpected(os_error(errno));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The new session has no controlling terminal, so opening the slave makes it the shell's.
  posix_spawn_file_actions_addopen(&actions, 0, slave_name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, shell.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(slave);
  if (rc != 0) return std::unexpected(os_error(rc));

  auto child = std::make_shared<ShellProcess>();
  child->pid = pid;
  child->pidfd = pidfd_open(pid, 0);
  auto abandon = [&](int err) {
    // The shell runs but cannot be served: end it and reap it here.
    if (child->pidfd >= 0) pidfd_send_signal(child->pidfd, SIGKILL, nullptr, 0);
    else ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child->reaped = true;
    return std::unexpected(os_error(err));
  };
  if (child->pidfd < 0) return abandon(errno);
  session->child = child;
  int flags = ::fcntl(session->master, F_GETFL);
  int reader_fd = -1;
  if (flags < 0 || ::fcntl(session->master, F_SETFL, flags | O_NONBLOCK) != 0 ||
      (reader_fd = ::fcntl(session->master, F_DUPFD_CLOEXEC, 0)) < 0)
    return abandon(errno);

  std::string id = "pty-" + git::new_repo_id();
  {
    std::lock_guard lock(table_->mutex);
    table_->sessions.emplace(id, session);
  }
  auto remove = [table = table_](const std::string& session_id) {
    std::lock_guard lock(table->mutex);
    table->sessions.erase(session_id);
  };
  ReaderArgs args{reader_fd, id, handlers, child, session, join_wait_.load()};
  try {
    std::thread reader([args = std::move(args), remove]() mutable {
      std::string name = "pty-reader-" + args.session_id;
      name.resize(15);  // the kernel keeps 15 bytes of a thread's name
      pthread_setname_np(pthread_self(), name.c_str());
      read_session(std::move(args), remove);
    });
    reader.detach();
  } catch (const std::system_error& e) {
    remove(id);
    ::close(reader_fd);
    return abandon(e.code().value());
  }
  return PtySpawnResponse{id, shell, {}};
}

std::expected<void, std::string> PtyManager::write(std::string_view owner, std::string_view session_id,
                                                   std::string_view bytes) {
  if (bytes.size() > kMaxWrite) return std::unexpected(std::string("PTY write exceeds 1 MiB"));
  auto session = owned_session(owner, session_id);
  if (!session) return std::unexpected(session.error());
  PtySession& s = **session;
  std::lock_guard lock(s.write_mutex);
  size_t done = 0;
  while (done < bytes.size()) {
    if (s.closed) return std::unexpected(kUnknownSession);
    ssize_t n = ::write(s.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(os_error(errno));
    // The shell is not reading: wait for room or for the session to end, holding no shared lock.
    pollfd fds[2] = {{s.master, POLLOUT, 0}, {s.closed_event, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::unexpected(os_error(errno));
  }
  return {};
}

void PtyManager::write_in_order(std::string_view owner, std::string_view session_id, std::string bytes,
                                WriteDone done, const std::function<void(std::function<void()>)>& start) {
  std::string key = fmt::format("{}\n{}", owner, session_id);
  {
    std::lock_guard lock(queues_mutex_);
    auto& queue = queues_[key];
    queue.push_back({std::move(bytes), std::move(done)});
    if (queue.size() > 1) return;  // the running drainer takes it after the writes before it
  }
  start([this, owner = std::string(owner), id = std::string(session_id), key = std::move(key)] {
    for (;;) {
      const std::string* bytes;
      {
        // Only the drainer removes entries, and adding to a deque moves none.
        std::lock_guard lock(queues_mutex_);
        bytes = &queues_[key].front().bytes;
      }
      auto result = write(owner, id, *bytes);
      WriteDone done;
      bool last;
      {
        std::lock_guard lock(queues_mutex_);
        auto it = queues_.find(key);
        done = std::move(it->second.front().done);
        it->second.pop_front();
        last = it->second.empty();
        if (last) queues_.erase(it);
      }
      // Once the last write is answered, its caller may end the manager: nothing here touches it after.
      done(std::move(result));
      if (last) return;
    }
  });
}

std::expected<void, std::string> PtyManager::resize(std::string_view owner, std::string_view session_id, uint16_t cols,
                                                    uint16_t rows) {
  if (auto ok = check_size(cols, rows); !ok) return std::unexpected(ok.error());
  auto session = owned_session(owner, session_id);
  if (!session) return std::unexpected(session.error());
  winsize size{rows, cols, 0, 0};
  if (::ioctl((*session)->master, TIOCSWINSZ, &size) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::string> PtyManager::acknowledge(std::string_view owner, std::string_view session_id,
                                                         uint64_t bytes) {
  auto session = owned_session(owner, session_id);
  if (!session) return std::unexpected(session.error());
  (*session)->acknowledge(bytes);
  return {};
}

std::expected<void, std::string> PtyManager::kill(std::string_view owner, std::string_view session_id) {
  std::shared_ptr<PtySession> session;
  {
    std::lock_guard lock(table_->mutex);
    auto it = table_->sessions.find(std::string(session_id));
    if (it == table_->sessions.end() || it->second->owner != owner) return std::unexpected(kUnknownSession);
    session = std::move(it->second);
    table_->sessions.erase(it);
  }
  session->mark_closed(true);
  return terminate({session->child});
}

void PtyManager::kill_owner(std::string_view owner) {
  std::vector<std::shared_ptr<PtySession>> removed;
  {
    std::lock_guard lock(table_->mutex);
    for (auto it = table_->sessions.begin(); it != table_->sessions.end();) {
      if (it->second->owner == owner) {
        removed.push_back(std::move(it->second));
        it = table_->sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (removed.empty()) return;
  std::vector<std::shared_ptr<ShellProcess>> children;
  for (auto& s : removed) {
    s->mark_closed(true);
    children.push_back(s->child);
  }
  // Nothing to report: the window is gone.
  (void)terminate(children);
}

}  // namespace dovrelan
