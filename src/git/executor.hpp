#pragma once
// CliExecutor: the one runner of git for repository operations. Each run is blocking (call it from
// a task, never from the main thread), starts git without a shell with the given argument list in
// `dir`, and gives it this environment on top of the inherited one:
//   GIT_TERMINAL_PROMPT=0, GIT_EDITOR=true, GIT_OPTIONAL_LOCKS=0, LANGUAGE=en, GIT_FLUSH=0,
//   GIT_LITERAL_PATHSPECS=1 (removed for pull, push, merge, fetch, clone, stash, commit, rebase,
//   switch, revert, submodule, worktree, am, cherry-pick, and for lists without a subcommand),
//   then the caller's pairs, which override all of these.
// Both output streams are capped (a stream that passes the cap fails the run and kills git and
// everything it started), and the run is killed at the time-out.
//
// An argument or environment value holding a NUL byte is refused before git starts. A failed run
// carries standard error as its detail, or standard output when git wrote nothing on standard
// error, followed by "killed by signal N" when a signal ended it.
//
// Failures are `GitError`; `CommandError::from` converts one for the command's reply.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/args.hpp"
#include "git/binary.hpp"
#include "git/error.hpp"

namespace dovrelan::git {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct GitOutput {
  std::string stdout_text;  // decoded as UTF-8, invalid sequences replaced by U+FFFD
  std::string stderr_text;  // decoded the same way
  std::optional<int> exit_code;
};

struct RawGitOutput {
  std::string stdout_bytes;  // exactly as git wrote them
  std::string stderr_text;
  std::optional<int> exit_code;
};

template <class T> using GitResult = std::expected<T, GitError>;

// 50 MiB per stream.
inline constexpr size_t kMaxGitOutput = 52'428'800;

class CliExecutor {
 public:
  // Made by the repository layer's `executor()` and `network_read_executor()`; `timeout` absent
  // means no deadline.
  CliExecutor(std::string program, std::optional<std::chrono::nanoseconds> timeout, size_t output_cap,
              GitBinarySource source)
      : program_(std::move(program)), timeout_(timeout), output_cap_(output_cap), source_(source) {}

  // Success only for exit code 0.
  GitResult<GitOutput> exec(const std::filesystem::path& dir, const ArgList& args) const;
  // Exit code 1 is also success (git diff, conflict listing, stash save may answer 1 normally).
  GitResult<GitOutput> exec_allow_diff(const std::filesystem::path& dir, const ArgList& args) const;
  // Like exec, with extra environment pairs applied last.
  GitResult<GitOutput> exec_with_env(const std::filesystem::path& dir, const ArgList& args,
                                     const EnvPairs& env) const;
  // Raw stdout bytes, optional standard input; success only for exit code 0.
  GitResult<RawGitOutput> exec_raw(const std::filesystem::path& dir, const ArgList& args, const EnvPairs& env,
                                   std::optional<std::string> input = std::nullopt) const;
  // The core run. A stop request kills git and fails the run with "git run cancelled".
  GitResult<RawGitOutput> exec_bytes(const std::filesystem::path& dir, const ArgList& args,
                                     std::optional<std::string> input, const EnvPairs& env, bool allow_exit_one,
                                     std::stop_token stop = {}) const;

  // Like exec, but standard output is handed to `on_stdout` in raw pieces while git still writes
  // (cap and time-out as usual), so that a long listing is parsed as it arrives; `stdout_text` of
  // the result is empty. See LogStreamParser.
  GitResult<GitOutput> exec_streaming(const std::filesystem::path& dir, const ArgList& args,
                                      const std::function<void(std::string_view)>& on_stdout) const;

  const std::string& program() const { return program_; }
  std::optional<std::chrono::nanoseconds> timeout() const { return timeout_; }
  size_t output_cap() const { return output_cap_; }
  GitBinarySource source() const { return source_; }

 private:
  GitResult<RawGitOutput> run(const std::filesystem::path& dir, const ArgList& args, std::optional<std::string> input,
                              const EnvPairs& env, bool allow_exit_one, std::stop_token stop,
                              std::function<void(std::string_view)> on_stdout) const;
  GitResult<GitOutput> exec_inner(const std::filesystem::path& dir, const ArgList& args, const EnvPairs& env,
                                  bool allow_exit_one) const;

  std::string program_;
  std::optional<std::chrono::nanoseconds> timeout_;
  size_t output_cap_;
  GitBinarySource source_;
};

// The subcommand of an argument list: the first argument that is not an option and not the value
// of a "-c"; nothing when there is none. {"-c", "x=y", "status"} gives "status".
std::optional<std::string_view> git_subcommand(const ArgList& args);

// The environment a run through CliExecutor gets (exposed for tests and for callers that must
// start git the same way outside the executor).
Environment git_run_environment(const std::string& program, GitBinarySource source, const ArgList& args,
                                const EnvPairs& env);

// Valid UTF-8 is returned unchanged; every invalid sequence becomes U+FFFD.
std::string decode_lossy(std::string bytes);
// How many leading bytes of `bytes` are valid UTF-8 (all of them for valid text).
size_t valid_utf8_length(std::string_view bytes);

}  // namespace dovrelan::git
