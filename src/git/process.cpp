/*
 * Starts one child process with its standard streams on pipes and gathers its output, exit status
 * or reason for failure. run_process builds the pipes and spawn settings, closes its own copies of
 * the child's ends, then runs a single poll loop that feeds input and drains both output streams
 * until all three pipes are closed. A stop request is turned into a readable eventfd, so the same
 * poll wakes for it. After the loop it waits for the child to end and reaps it; failures met while
 * polling kill the process group and reap the child first. Environment supplies the entries handed
 * to the child.
 */
#include "git/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace dovrelan::git {

namespace {

// Also the most that one write hands to the child, and the stdout total from which the batch pause
// applies.
constexpr size_t kReadChunk = 256 * 1024;
constexpr int kPipeSize = 1 << 20;
// A writer that produces output in many small writes would wake the reader for each one; a short
// pause after a partial read lets the pipe collect a larger batch, which matters where context
// switches are costly (virtual machines) and the output is long (a log of many commits). Only runs
// that have already written a lot pause, so short answers come back at once.
constexpr auto kBatchPause = std::chrono::microseconds(1000);

// Call this straight after the failing call, since a later system call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // A copy would close the same descriptor twice, the second time perhaps one that another thread
  // has just opened.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Closes the held descriptor before taking the new one, so never pass the descriptor it already
  // holds.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Close-on-exec keeps a child started at the same moment by another thread from inheriting a
  // write end, which would hold back end of stream here.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// Needed because drain may read again after a full read, and a write may be larger than the free
// room in the pipe; either would otherwise block outside poll, deaf to deadline and stop.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writing standard input to a child that has stopped reading must give EPIPE, not end the backend.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Frees the spawn settings on every return path of run_process.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The child is a session leader, so its pid is also its process group: killing the group reaches
// everything it started that stayed in the group. It is not reaped yet, so the id cannot be reused.
void kill_group(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// Blocks until the child ends; a signal that interrupts the wait only restarts it.
std::error_code reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

void kill_and_reap(pid_t pid) {
  kill_group(pid);
  int status = 0;
  reap(pid, status);
}

int poll_timeout_ms(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so that 0.4 ms left gives 1 rather than 0, which would make the poll loop spin
  // until the deadline. With 90 s left the result is capped at 60000, so callers must check the
  // deadline again after a timeout.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

bool deadline_passed(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

}  // namespace

std::optional<std::string> tunables_with_huge_pages(std::string_view current) {
  // A choice found anywhere in the list wins. Otherwise the setting joins with a colon: "a=1"
  // becomes "a=1:glibc.malloc.hugetlb=1", and an empty list becomes the setting alone.
  if (current.find("glibc.malloc.hugetlb=") != std::string_view::npos) return std::nullopt;
  std::string out(current);
  if (!out.empty()) out.push_back(':');
  out.append("glibc.malloc.hugetlb=1");
  return out;
}

Environment Environment::inherit() {
  Environment env;
  for (char** e = environ; e && *e; ++e) env.entries_.emplace_back(*e);
  return env;
}

static bool names_entry(const std::string& entry, std::string_view name) {
  // The size test comes first so that the index stays in range. For the name "PATH", "PATH="
  // matches with an empty value, while "PATHEXT=x" does not, its fifth character being "E".
  return entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name);
}

void Environment::set(std::string_view name, std::string_view value) {
  // Built in full before any entry changes, so `value` may be a view that get returned from this
  // same object.
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).push_back('=');
  entry.append(value);
  for (auto& e : entries_) {
    if (names_entry(e, name)) {
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void Environment::unset(std::string_view name) {
  // Removes every entry of that name, whereas set and get stop at the first one.
  std::erase_if(entries_, [&](const std::string& e) { return names_entry(e, name); });
}

// The view points into the stored entry, so a later set or unset may invalidate it.
std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const auto& e : entries_)
    if (names_entry(e, name)) return std::string_view(e).substr(name.size() + 1);
  return std::nullopt;
}

std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec) {
  using Kind = ProcessFailure::Kind;
  ignore_sigpipe();

  Fd out_read, out_write, err_read, err_write, in_read, in_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
    return std::unexpected(ProcessFailure{Kind::Io, last_error(), {}});
  if (spec.input && !make_pipe(in_read, in_write)) return std::unexpected(ProcessFailure{Kind::Io, last_error(), {}});

  SpawnSetup setup;
  if (spec.input) posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), 0);
  else posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive the exec while the pipe
  // originals do not.
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd.c_str());
  // Must follow the dup2 actions, which still need the pipe descriptors that this closes.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  sigset_t defaults, mask;
  // Ignored signals stay ignored across exec, so the SIGPIPE setting made above would otherwise
  // pass to the child.
  sigfillset(&defaults);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &mask);
  // The signal sets given above take effect only through their flags here.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  // The argument and environment arrays borrow the strings of `spec`, which outlives the spawn
  // call; the casts only satisfy its signature.
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(spec.env.entries().size() + 1);
  for (const auto& e : spec.env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  bool search_path = spec.program.find('/') == std::string::npos;
  int rc = search_path ? ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())
                       : ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // The error arrives as the return value, not in errno.
  if (rc != 0) return std::unexpected(ProcessFailure{Kind::SpawnFailed, {rc, std::system_category()}, {}});
  // While this process held a write end open, the reads would never see end of stream; with the
  // read end of the input held, a write would not fail once the child is gone.
  out_write.reset();
  err_write.reset();
  in_read.reset();

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd stopfd;
  // Declared after stopfd and so destroyed first; its destructor waits for a callback running on
  // another thread, so the descriptor is not closed under that write.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (spec.stop.stop_possible()) {
    stopfd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    int fd = stopfd.get();
    // Runs at once if the stop was already requested. The counter is never read back, so the
    // descriptor stays readable for each later poll.
    on_stop.emplace(spec.stop, std::function<void()>([fd] {
                      uint64_t one = 1;
                      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                    }));
  }

  // Callers pass last_error() as an argument, so errno is captured before the kill and the wait
  // can change it.
  auto fail = [&](Kind kind, std::error_code ec = {}, std::string_view stream = {}) {
    kill_and_reap(pid);
    return std::unexpected(ProcessFailure{kind, ec, stream});
  };

  // A large pipe lets git write on without waiting for each read; fails harmlessly above the
  // system's limit.
  ::fcntl(out_read.get(), F_SETPIPE_SZ, kPipeSize);
  set_nonblocking(out_read.get());
  set_nonblocking(err_read.get());
  if (in_write.open()) set_nonblocking(in_write.get());

  ProcessOutput result;
  std::string_view pending = spec.input ? std::string_view(*spec.input) : std::string_view();
  // Closing gives the child its end of input. An empty write returns 0, which the loop below
  // treats as no progress, so the pipe would never be closed there.
  if (in_write.open() && pending.empty()) in_write.reset();

  // Reads what is there; false at end of stream. A cap or read failure is reported through `failure`.
  std::optional<ProcessFailure> failure;
  // Counted apart from the buffers, since a streamed buffer is emptied after each piece.
  size_t out_total = 0, err_total = 0;
  // A streamed output is handed on after every read, so its buffer stays one read long and is
  // reused instead of growing onto fresh memory.
  auto drain = [&](Fd& fd, std::string& buffer, size_t& total, std::string_view stream, bool streamed) {
    for (;;) {
      size_t want = kReadChunk;
      // Asks for one byte more than the cap still allows, to tell reaching it from passing it.
      // With a cap of 100 and 100 bytes read, `want` is 1: end of stream succeeds, one more byte
      // fails.
      if (spec.output_cap) want = std::min(want, *spec.output_cap - std::min(*spec.output_cap, total) + 1);
      size_t old = buffer.size();
      // At least doubling the capacity keeps the copying low when a long output is collected.
      if (buffer.capacity() < old + want) buffer.reserve(std::max(old + want, buffer.capacity() * 2));
      ssize_t n = 0;
      // Reads straight into the string without zeroing it first; a failed read or end of stream
      // leaves the old length.
      buffer.resize_and_overwrite(old + want, [&](char* data, size_t) {
        n = ::read(fd.get(), data + old, want);
        return old + static_cast<size_t>(std::max<ssize_t>(n, 0));
      });
      if (n > 0) {
        total += static_cast<size_t>(n);
        if (spec.output_cap && total > *spec.output_cap) {
          failure = ProcessFailure{Kind::OutputCap, {}, stream};
          return;
        }
        if (streamed) {
          spec.on_stdout(buffer);
          buffer.clear();
        }
        if (static_cast<size_t>(n) < want) return;  // the pipe is empty for now
        continue;
      }
      if (n == 0) {
        // Closing the descriptor takes the stream out of the next poll and lets the outer loop
        // end.
        fd.reset();
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) failure = ProcessFailure{Kind::Io, last_error(), {}};
      return;
    }
  };

  while (out_read.open() || err_read.open() || in_write.open()) {
    pollfd fds[4];
    int count = 0;
    // Gives the index in `fds`, or -1 for a closed descriptor. The indexes shift as streams close,
    // so they are worked out anew each round.
    auto watch = [&](const Fd& fd, short events) {
      int slot = -1;
      if (fd.open()) {
        fds[count] = {fd.get(), events, 0};
        slot = count++;
      }
      return slot;
    };
    int out_slot = watch(out_read, POLLIN);
    int err_slot = watch(err_read, POLLIN);
    int in_slot = watch(in_write, POLLOUT);
    int stop_slot = watch(stopfd, POLLIN);

    int ready = ::poll(fds, count, poll_timeout_ms(spec.deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(Kind::Io, last_error());
    }
    if (ready == 0) {
      // A timeout may be just the 60 s limit of one poll, hence the second look at the clock.
      if (deadline_passed(spec.deadline)) return fail(Kind::Deadline);
      continue;
    }
    if (stop_slot >= 0 && fds[stop_slot].revents) return fail(Kind::Stopped);
    if (out_slot >= 0 && fds[out_slot].revents) {
      size_t before = out_total;
      drain(out_read, result.out, out_total, "stdout", bool(spec.on_stdout));
      // For example, 4096 bytes read this round with 300000 in total pauses; a round that brought
      // 262144 or more does not.
      if (out_read.open() && out_total >= kReadChunk && out_total - before < kReadChunk)
        std::this_thread::sleep_for(kBatchPause);
    }
    // Skipped after a stdout failure, so that the first failure is the one reported.
    if (!failure && err_slot >= 0 && fds[err_slot].revents) drain(err_read, result.err, err_total, "stderr", false);
    if (failure) return fail(failure->kind, failure->error, failure->stream);
    if (in_slot >= 0 && fds[in_slot].revents) {
      // At most one chunk per round, so that output is drained between writes and a child blocked
      // on its own output can go on reading.
      ssize_t n = ::write(in_write.get(), pending.data(), std::min(pending.size(), kReadChunk));
      if (n > 0) {
        pending.remove_prefix(static_cast<size_t>(n));
        if (pending.empty()) in_write.reset();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // A child may rightly stop reading early, so this is noted in the result and its output is
        // still collected.
        result.input_error = last_error();
        in_write.reset();
      }
    }
  }

  // Both streams are closed; the child has ended or is about to. The wait still honours the
  // deadline and a stop request.
  if (spec.deadline || stopfd.open()) {
    if (pidfd.open()) {
      for (;;) {
        pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {stopfd.get(), POLLIN, 0}};
        int ready = ::poll(fds, stopfd.open() ? 2 : 1, poll_timeout_ms(spec.deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(Kind::Io, last_error());
        // The exit is looked at before the stop, so a child that ended by itself counts as
        // finished even when both arrive together.
        if (ready > 0 && fds[0].revents) break;
        if (ready > 0) return fail(Kind::Stopped);
        if (deadline_passed(spec.deadline)) return fail(Kind::Deadline);
      }
    } else {
      for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so its pid stays valid for a kill and its status is
        // still there for reap. While it runs, the call also returns 0 but si_pid stays 0, hence
        // the second test.
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        if (deadline_passed(spec.deadline)) return fail(Kind::Deadline);
        if (spec.stop.stop_requested()) return fail(Kind::Stopped);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  int status = 0;
  if (auto ec = reap(pid, status)) return std::unexpected(ProcessFailure{Kind::Io, ec, {}});
  // Just one of the two is set, so an absent exit code means that a signal ended the child.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace dovrelan::git
