// Terminal output: 100 MB printed by `cat` in a terminal session, carried through the command layer
// as events, against the same `cat` on a pseudo-terminal drained by a plain read loop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "command_call.hpp"
#include "git/fs_io.hpp"
#include "git/process.hpp"
#include "host/headless.hpp"

namespace fs = std::filesystem;
using namespace dovrelan;

namespace dovrelan::bench {

// Source-like text: lines of varied length, as a build log or a large file would print.
fs::path terminal_output_file(size_t bytes) {
  auto file = cache_dir() / fmt::format("pty-output-{}.txt", bytes);
  // The exact size test also rejects a file cut short by an interrupted write, which is then
  // generated again.
  if (fs::exists(file) && fs::file_size(file) == bytes) return file;
  fs::create_directories(file.parent_path());
  std::string text;
  text.reserve(bytes);
  // Each line depends only on `i`, so every run prints the same bytes; the repeated letter runs
  // from 8 to 30 characters.
  for (size_t i = 0; text.size() < bytes; ++i)
    text += fmt::format("{:>6}  src/module_{:03}/file_{:04}.cpp:{}: note: {} {}\n", i, i % 997, i % 7919, i % 4000,
                        std::string(i % 23 + 8, "abcdefghijklmnopqrstuvwxyz"[i % 26]), i * 2654435761u % 100000);
  // The loop overshoots by part of a line; cutting to `bytes - 1` and adding a newline gives
  // exactly `bytes`, which the size test above relies on.
  text.resize(bytes - 1);
  text += '\n';
  std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
  return file;
}

// `cat FILE` on a fresh pseudo-terminal, read until the terminal hangs up; returns the bytes read.
size_t plain_pty_cat(const fs::path& file) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0)
    throw std::runtime_error("no pseudo-terminal");
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors made by dup2 lose close-on-exec, so cat keeps 0, 1 and 2 while the original
  // `slave` closes at exec.
  posix_spawn_file_actions_adddup2(&actions, slave, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  std::string prog = "/bin/cat", arg = file.string();
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid;
  int rc = ::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  if (rc != 0) throw std::runtime_error("cannot start cat");
  std::vector<char> buffer(16384);
  size_t total = 0;
  ssize_t n;
  // With the parent's slave end closed, cat holds the last ones; when it exits, Linux fails the
  // read with EIO, which ends the loop. EINTR alone is retried.
  while ((n = ::read(master, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) total += size_t(n);
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  // Under default terminal settings each newline arrives as "\r\n", so the total exceeds the
  // file's size and callers can only test for too few bytes.
  return total;
}

double plain_pty_cat_seconds(const fs::path& file) {
  return time_once([&] {
    if (plain_pty_cat(file) < fs::file_size(file)) throw std::runtime_error("cat printed less than the file");
  });
}

}  // namespace dovrelan::bench

namespace {

constexpr size_t kOutputBytes = 100'000'000;

fs::path empty_repo() {
  auto dir = bench::cache_dir() / "pty-repo";
  if (fs::exists(dir / ".git")) return dir;
  fs::create_directories(dir);
  git::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"init", "-q", "."};
  spec.cwd = dir.string();
  if (auto r = git::run_process(spec); !r || r->exit_code != 0) throw std::runtime_error("git init failed");
  return dir;
}

}  // namespace

BENCH(pty_output) {
  auto file = bench::terminal_output_file(kOutputBytes);
  auto repo = empty_repo();
  // Guards `received` and `exited`, which the event callback writes and the measured lambda resets
  // and reads.
  std::mutex m;
  std::condition_variable cv;
  size_t received = 0;
  bool exited = false;
  host::HeadlessApp app([&](std::string_view event, const Json& payload) {
    std::lock_guard lock(m);
    if (event == "pty-data") {
      const auto& text = payload["data_base64"].get_ref<const std::string&>();
      // Counts the decoded bytes without decoding: four characters carry three bytes, less one for
      // each "=" of padding, so "QUI=" gives 3 - 1 = 2.
      received += text.size() / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0);
    } else if (event == "pty-exit") {
      exited = true;
      cv.notify_all();
    }
  });
  create_shared_state(app.state());
  std::string repo_id = bench::call(app, "repo_open", Json{{"req", {{"path", repo.string()}}}})["repo_id"];

  auto ours = [&] {
    {
      // Must come before the spawn: a reset after it could wipe an exit already reported, and the
      // wait below would never end.
      std::lock_guard lock(m);
      received = 0;
      exited = false;
    }
    Json spawned = bench::call(app, "pty_spawn", Json{{"req", {{"repo_id", repo_id}, {"shell", "/bin/sh"}}}});
    // With `exec`, cat replaces the shell, so the session ends when cat does and no exit command
    // has to be sent.
    std::string command = fmt::format("exec cat '{}'\n", file.string());
    bench::call(app, "pty_write", Json{{"req", {{"session_id", spawned["session_id"]}, {"data_base64", git::encode_base64(command)}}}});
    std::unique_lock lock(m);
    // The predicate also covers an exit that came before the wait began. The count is read right
    // after, so output has to be delivered before "pty-exit".
    cv.wait(lock, [&] { return exited; });
    if (received < kOutputBytes) throw std::runtime_error(fmt::format("the session printed only {} bytes", received));
  };
  auto base = [&] {
    if (bench::plain_pty_cat(file) < kOutputBytes) throw std::runtime_error("cat printed less than the file");
  };
  return bench::compare(3, ours, base);
}
