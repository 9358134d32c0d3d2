#include "git/locks.hpp"

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>


namespace dovrelan::git {

namespace fs = std::filesystem;

namespace {

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const auto& p = path.native();
  const auto& f = folder.native();
  return p == f || (p.starts_with(f) && (f.ends_with('/') || p[f.size()] == '/'));
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool has_open(const fs::path& process, const fs::path& file) {
  std::error_code ec;
  for (fs::directory_iterator it(process / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == file && !link_ec) return true;
  }
  return false;
}

bool is_git_working_in(const fs::path& process, const fs::path& worktree, const fs::path& git_dir) {
  std::string comm;
  std::getline(std::ifstream(process / "comm"), comm);
  // "git", and the programs git starts under its own name ("git-remote-https", ...).
  if (!comm.starts_with("git")) return false;
  std::error_code ec;
  fs::path cwd = fs::read_symlink(process / "cwd", ec);
  return !ec && (inside(cwd, worktree) || inside(cwd, git_dir));
}

// The git directory a lock lies in (the nearest folder above it that holds HEAD: a ref's lock lies
// deeper than the index's) and the work tree of a ".git" folder; the lock's own folder when none.
std::pair<fs::path, fs::path> repository_of(const fs::path& lock) {
  std::error_code ec;
  for (fs::path dir = lock.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "HEAD", ec)) continue;
    return {dir, dir.filename() == ".git" ? dir.parent_path() : dir};
  }
  return {lock.parent_path(), lock.parent_path()};
}

}  // namespace

std::optional<std::string> lock_in_the_way(std::string_view git_stderr) {
  constexpr std::string_view kStart = "Unable to create '", kEnd = "': File exists";
  size_t start = git_stderr.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  start += kStart.size();
  size_t line_end = std::min(git_stderr.find('\n', start), git_stderr.size());
  // The last end marker of the line: the path itself may hold a quote.
  size_t end = git_stderr.substr(0, line_end).rfind(kEnd);
  if (end == std::string_view::npos || end < start) return std::nullopt;
  auto path = git_stderr.substr(start, end - start);
  if (!path.ends_with(".lock")) return std::nullopt;
  return std::string(path);
}

bool lock_may_be_held(const fs::path& lock, const fs::path& worktree, const fs::path& git_dir) {
  const fs::path file = canonical_or_same(lock), tree = canonical_or_same(worktree), dir = canonical_or_same(git_dir);
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string pid = it->path().filename().native();
    if (!all_digits(pid) || pid == self) continue;
    if (has_open(it->path(), file) || is_git_working_in(it->path(), tree, dir)) return true;
  }
  return false;
}

std::optional<CommandError> explain_lock(std::string_view git_stderr, const fs::path& worktree) {
  auto named = lock_in_the_way(git_stderr);
  if (!named) return std::nullopt;
  fs::path lock(*named);
  if (lock.is_relative()) {
    // git names its locks with their whole path; a relative one can only be placed from the work tree.
    if (worktree.empty()) return std::nullopt;
    lock = worktree / lock;
  }
  CommandError out = lock_error(lock, worktree);
  out.git_stderr = std::string(git_stderr);
  return out;
}

std::optional<CommandError> explain_lock(const GitError& error, const fs::path& worktree) {
  const auto* failed = error.as<GitError::CommandFailed>();
  if (!failed) return std::nullopt;
  return explain_lock(failed->stderr_text, worktree);
}

CommandError lock_error(const fs::path& lock, const fs::path& worktree) {
  auto [dir, tree] = repository_of(lock);
  if (!worktree.empty()) tree = worktree;
  // A lock that is gone by now was held by a git that has since finished.
  std::error_code ec;
  bool held = !fs::exists(fs::symlink_status(lock, ec)) || lock_may_be_held(lock, tree, dir);
  return CommandError(ErrorCode::GitCommandFailed,
                      held ? fmt::format("A git that is still running in this repository holds {}: wait for it to "
                                         "finish, then try again.",
                                         lock.string())
                           : fmt::format("A lock file left by a git that is no longer running blocks this step: "
                                         "delete {}, then try again.",
                                         lock.string()));
}

}  // namespace dovrelan::git
