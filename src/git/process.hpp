#pragma once
// The one place that starts child programs for the git layer: no shell, an argument list, pipes for
// the output streams, a deadline and an output cap, and the whole process group killed when either
// is passed. Children run in a new session (no controlling terminal, so no ssh or credential prompt
// can wait on one), with standard input from /dev/null unless bytes are given, SIGPIPE at its
// default and an empty signal mask.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace dovrelan::git {

// A child's environment as "NAME=value" entries, in order.
class Environment {
 public:
  // A copy of this process's environment.
  static Environment inherit();

  // Replaces an existing value of `name` or appends it.
  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// GLIBC_TUNABLES with malloc asked for huge pages where the system gives them on request: `current`
// with the setting added, or nothing when `current` already makes a choice of its own.
std::optional<std::string> tunables_with_huge_pages(std::string_view current);

struct ProcessSpec {
  std::string program;             // a path, or a bare name looked up on this process's PATH
  std::vector<std::string> args;   // without the program name
  std::string cwd;                 // empty: this process's working folder
  Environment env = Environment::inherit();
  std::optional<std::string> input;  // standard input bytes; absent: /dev/null
  std::optional<size_t> output_cap;  // most bytes each of stdout and stderr may deliver
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::stop_token stop;            // a stop request kills the child like a passed deadline
  // When set, standard output is handed over in pieces as it arrives (the cap still counts every
  // byte) and ProcessOutput::out stays empty, so a reader can parse while the child still writes.
  std::function<void(std::string_view)> on_stdout;
};

struct ProcessOutput {
  std::string out;                 // standard output bytes
  std::string err;                 // standard error bytes
  std::optional<int> exit_code;    // absent when a signal ended the child
  int signal = 0;
  std::error_code input_error;     // a failed standard-input write (for example a broken pipe)
};

struct ProcessFailure {
  enum class Kind {
    SpawnFailed,  // `error` holds the reason (ENOENT for a missing program or working folder)
    OutputCap,    // `stream` is "stdout" or "stderr"
    Deadline,
    Stopped,
    Io,
  };
  Kind kind;
  std::error_code error;
  std::string_view stream;
};

// Runs one child to its end. On a cap, deadline or stop the child's whole process group is
// killed and reaped before returning.
std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec);

}  // namespace dovrelan::git
