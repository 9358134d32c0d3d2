#include "git/executor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace dovrelan::git {

namespace {

// Subcommands whose own arguments are not pathspecs, that refuse the literal magic (check-ignore
// fails on every path with it), or that pass pathspecs on to other commands that must keep their
// usual matching.
constexpr std::array<std::string_view, 15> kNoLiteralPathspecs = {
    "pull", "push", "merge", "fetch", "clone", "stash", "commit", "rebase", "switch", "revert",
    "submodule", "worktree", "am", "cherry-pick", "check-ignore",
};

bool begins_with_dash(const std::string& s) { return !s.empty() && s[0] == '-'; }

// Length of the valid UTF-8 sequence at `p`, or 0 with `bad` set to how many bytes form the
// maximal invalid subpart to replace by one U+FFFD.
size_t utf8_sequence(const unsigned char* p, const unsigned char* end, size_t& bad) {
  unsigned char b = p[0];
  if (b < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
  else if (b == 0xED) need = 2, hi = 0x9F;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) need = 3, hi = 0x8F;
  else {
    bad = 1;
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (p + i >= end) {
      bad = i;
      return 0;
    }
    unsigned char c = p[i];
    bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) {
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

// The operating system ends every argument and environment value at its first NUL, so git would
// run on a shortened text ("a\0b" creating the branch "a").
bool holds_nul(const ArgList& args, const EnvPairs& env) {
  auto has = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  return std::ranges::any_of(args, has) ||
         std::ranges::any_of(env, [&](const auto& pair) { return has(pair.first) || has(pair.second); });
}

// What a failed run reports as its detail: standard error; when git said nothing there, what it
// wrote on standard output ("nothing to commit" comes that way); and how a signal ended it.
std::string failure_detail(std::string stderr_text, const std::string& stdout_bytes, int signal) {
  auto blank = [](std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; };
  if (blank(stderr_text) && !blank(stdout_bytes)) stderr_text = decode_lossy(stdout_bytes);
  if (signal != 0) {
    if (!stderr_text.empty() && stderr_text.back() != '\n') stderr_text += '\n';
    stderr_text += fmt::format("killed by signal {}", signal);
  }
  return stderr_text;
}

GitError spawn_failure(const std::error_code& ec, const std::filesystem::path& dir) {
  if (ec.value() == ENOENT) {
    struct stat st;
    if (!dir.empty() && ::stat(dir.c_str(), &st) != 0) return GitError::MissingFolder{dir.string()};
    return GitError::Message{"git executable not found on PATH (bundled git comes later)"};
  }
  return GitError::Io{ec};
}

}  // namespace

size_t valid_utf8_length(std::string_view bytes) {
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = begin + bytes.size();
  auto* p = begin;
  size_t bad = 0;
  while (p < end) {
    // Eight ASCII bytes at a time: most of git's output is ASCII.
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t n = utf8_sequence(p, end, bad);
    if (n == 0) break;
    p += n;
  }
  return static_cast<size_t>(p - begin);
}

std::string decode_lossy(std::string bytes) {
  size_t valid = valid_utf8_length(bytes);
  if (valid == bytes.size()) return bytes;
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = begin + bytes.size();
  auto* p = begin + valid;
  size_t bad = 0;

  std::string out(bytes.data(), static_cast<size_t>(p - begin));
  out.reserve(bytes.size() + 16);
  while (p < end) {
    size_t n = utf8_sequence(p, end, bad);
    if (n) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append("\xEF\xBF\xBD");
      p += bad;
    }
  }
  return out;
}

std::optional<std::string_view> git_subcommand(const ArgList& args) {
  if (args.empty()) return std::nullopt;
  if (!begins_with_dash(args[0])) return std::string_view(args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    if (begins_with_dash(args[i])) continue;
    if (args[i - 1] == "-c") continue;
    return std::string_view(args[i]);
  }
  return std::nullopt;
}

Environment git_run_environment(const std::string& program, GitBinarySource source, const ArgList& args,
                                const EnvPairs& env) {
  Environment out = Environment::inherit();
  apply_bundled_git_env(out, program, source);
  out.set("GIT_TERMINAL_PROMPT", "0");
  out.set("GIT_EDITOR", "true");
  out.set("GIT_OPTIONAL_LOCKS", "0");
  out.set("LANGUAGE", "en");
  // Without this git flushes its output after every record when it is not writing to a file,
  // which costs a pipe wake-up per commit of a long log.
  out.set("GIT_FLUSH", "0");
  // git's allocator takes huge pages where the system hands them out on request: a walk of a large
  // history touches tens of megabytes in small allocations, and where each four-kilobyte page costs
  // a fault of its own (a virtual machine's are slow) that was a fifth of the log of a default page.
  // A choice of the user's own stands.
  if (auto tunables = tunables_with_huge_pages(out.get("GLIBC_TUNABLES").value_or("")))
    out.set("GLIBC_TUNABLES", *tunables);
  auto sub = git_subcommand(args);
  if (!sub || std::ranges::find(kNoLiteralPathspecs, *sub) != kNoLiteralPathspecs.end())
    out.unset("GIT_LITERAL_PATHSPECS");
  else
    out.set("GIT_LITERAL_PATHSPECS", "1");
  for (const auto& [name, value] : env) out.set(name, value);
  return out;
}

GitResult<RawGitOutput> CliExecutor::exec_bytes(const std::filesystem::path& dir, const ArgList& args,
                                                std::optional<std::string> input, const EnvPairs& env,
                                                bool allow_exit_one, std::stop_token stop) const {
  return run(dir, args, std::move(input), env, allow_exit_one, std::move(stop), nullptr);
}

GitResult<GitOutput> CliExecutor::exec_streaming(const std::filesystem::path& dir, const ArgList& args,
                                                 const std::function<void(std::string_view)>& on_stdout) const {
  auto raw = run(dir, args, std::nullopt, {}, false, {}, on_stdout);
  if (!raw) return std::unexpected(std::move(raw.error()));
  return GitOutput{{}, std::move(raw->stderr_text), raw->exit_code};
}

GitResult<RawGitOutput> CliExecutor::run(const std::filesystem::path& dir, const ArgList& args,
                                         std::optional<std::string> input, const EnvPairs& env, bool allow_exit_one,
                                         std::stop_token stop, std::function<void(std::string_view)> on_stdout) const {
  if (holds_nul(args, env)) return std::unexpected(GitError::InvalidArgument{"argument contains a NUL byte"});
  ProcessSpec spec{
      .program = program_,
      .args = args,
      .cwd = dir.native(),
      .env = git_run_environment(program_, source_, args, env),
      .input = std::move(input),
      .output_cap = output_cap_,
      .deadline = std::nullopt,
      .stop = std::move(stop),
      .on_stdout = std::move(on_stdout),
  };
  // A time-out too large to add to the clock means no deadline.
  auto now = std::chrono::steady_clock::now();
  if (timeout_ && *timeout_ < std::chrono::steady_clock::time_point::max() - now) spec.deadline = now + *timeout_;

  auto run = run_process(spec);
  if (!run) {
    const auto& f = run.error();
    using Kind = ProcessFailure::Kind;
    switch (f.kind) {
      case Kind::SpawnFailed: return std::unexpected(spawn_failure(f.error, dir));
      case Kind::OutputCap:
        return std::unexpected(GitError::Message{fmt::format("git {} exceeded max output size", f.stream)});
      case Kind::Deadline:
        return std::unexpected(
            GitError::Timeout{static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*timeout_).count())});
      case Kind::Stopped: return std::unexpected(GitError::Message{"git run cancelled"});
      case Kind::Io: return std::unexpected(GitError::Io{f.error});
    }
  }

  RawGitOutput out{std::move(run->out), decode_lossy(std::move(run->err)), run->exit_code};
  bool accepted = out.exit_code && (*out.exit_code == 0 || (allow_exit_one && *out.exit_code == 1));
  if (!accepted) {
    auto sub = git_subcommand(args);
    return std::unexpected(GitError::CommandFailed{
        fmt::format("git {} failed", sub ? *sub : std::string_view("command")),
        failure_detail(std::move(out.stderr_text), out.stdout_bytes, run->signal), out.exit_code, dir});
  }
  if (run->input_error) return std::unexpected(GitError::Io{run->input_error});
  return out;
}

GitResult<GitOutput> CliExecutor::exec_inner(const std::filesystem::path& dir, const ArgList& args,
                                             const EnvPairs& env, bool allow_exit_one) const {
  auto raw = exec_bytes(dir, args, std::nullopt, env, allow_exit_one);
  if (!raw) return std::unexpected(std::move(raw.error()));
  return GitOutput{decode_lossy(std::move(raw->stdout_bytes)), std::move(raw->stderr_text), raw->exit_code};
}

GitResult<GitOutput> CliExecutor::exec(const std::filesystem::path& dir, const ArgList& args) const {
  return exec_inner(dir, args, {}, false);
}

GitResult<GitOutput> CliExecutor::exec_allow_diff(const std::filesystem::path& dir, const ArgList& args) const {
  return exec_inner(dir, args, {}, true);
}

GitResult<GitOutput> CliExecutor::exec_with_env(const std::filesystem::path& dir, const ArgList& args,
                                                const EnvPairs& env) const {
  return exec_inner(dir, args, env, false);
}

GitResult<RawGitOutput> CliExecutor::exec_raw(const std::filesystem::path& dir, const ArgList& args,
                                              const EnvPairs& env, std::optional<std::string> input) const {
  return exec_bytes(dir, args, std::move(input), env, false);
}

}  // namespace dovrelan::git
