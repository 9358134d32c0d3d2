#include "git/locks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "git/git_folders.hpp"

namespace dovrelan::git {

namespace fs = std::filesystem;

namespace {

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

std::optional<FileStamp> file_stamp(const fs::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

bool lies_in_repository(const fs::path& lock, const fs::path& dir) {
  auto folders = repository_folders(dir);
  const fs::path file = canonical_or_same(lock);
  return std::ranges::any_of(std::initializer_list<const fs::path*>{&folders.worktree, &folders.git_dir, &folders.common_dir},
                             [&](const fs::path* f) { return !f->empty() && inside(file, *f); });
}

std::optional<std::string> lock_in_the_way(std::string_view git_stderr) {
  constexpr std::string_view kStart = "Unable to create '", kEnd = "': File exists";
  for (size_t at = 0; at < git_stderr.size();) {
    size_t line_end = std::min(git_stderr.find('\n', at), git_stderr.size());
    std::string_view line = git_stderr.substr(at, line_end - at);
    at = line_end + 1;
    // What the remote's side printed ("remote: ...") is about the remote's files, not these.
    if (line.starts_with("remote:")) continue;
    size_t start = line.find(kStart);
    if (start == std::string_view::npos) continue;
    start += kStart.size();
    // The last end marker of the line: the path itself may hold a quote.
    size_t end = line.rfind(kEnd);
    if (end == std::string_view::npos || end < start) continue;
    auto path = line.substr(start, end - start);
    if (path.ends_with(".lock")) return std::string(path);
  }
  return std::nullopt;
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
  // A lock elsewhere (a remote on this machine that a push or fetch reached) is not this
  // repository's to wait for or delete: git's own words tell that refusal.
  if (!worktree.empty() && !lies_in_repository(lock, worktree)) return std::nullopt;
  CommandError out = lock_error(lock, worktree);
  out.git_stderr = std::string(git_stderr);
  return out;
}

std::optional<CommandError> explain_lock(const GitError& error, const fs::path& worktree) {
  const auto* failed = error.as<GitError::CommandFailed>();
  if (!failed) return std::nullopt;
  return explain_lock(failed->stderr_text, worktree.empty() ? failed->dir : worktree);
}

CommandError lock_error(const fs::path& lock, const fs::path& worktree) {
  auto [dir, tree] = repository_of(lock);
  if (!worktree.empty()) tree = worktree;
  // Stale only when the very same file is there before and after a scan that found no holder: a
  // lock gone by now, or taken again by the next git, belongs to a git at work, and deleting that
  // one may break the index.
  auto before = file_stamp(lock);
  bool stale = before && !lock_may_be_held(lock, tree, dir) && file_stamp(lock) == before;
  return CommandError(stale ? ErrorCode::LockStale : ErrorCode::LockHeld,
                      !stale ? fmt::format("A git that is still running in this repository holds {}: wait for it to "
                                         "finish, then try again.",
                                         lock.string())
                           : fmt::format("A lock file left by a git that is no longer running blocks this step: "
                                         "delete {}, then try again.",
                                         lock.string()));
}

std::optional<CommandError> index_lock_in_the_way(const fs::path& root) {
  fs::path lock = index_lock_of(root);
  std::error_code ec;
  if (lock.empty() || !fs::exists(fs::symlink_status(lock, ec))) return std::nullopt;
  return lock_error(lock, root);
}

bool index_lock_failed(const fs::path& root, const GitError& error) {
  const auto* failed = error.as<GitError::CommandFailed>();
  if (!failed || !failed->code) return false;
  fs::path lock = index_lock_of(root);
  if (lock.empty()) return false;
  if (auto named = lock_in_the_way(failed->stderr_text)) {
    fs::path p(*named);
    return canonical_or_same(p.is_relative() ? root / p : p) == canonical_or_same(lock);
  }
  std::string text(failed->stderr_text);
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  // git says no more than this when it could not take the index's lock quietly: a merge's
  // "Unable to write index.", its "stash failed" over a dirty tree; a stash apply says nothing at
  // all, which is told so only while the lock is there (a refusing hook may say nothing either).
  if (text.find("unable to write index") != std::string::npos || text.find("stash failed") != std::string::npos)
    return true;
  std::error_code ec;
  return text.find_first_not_of(" \t\r\n") == std::string::npos && fs::exists(fs::symlink_status(lock, ec));
}

std::optional<CommandError> index_lock_refusal(const fs::path& root, const GitError& error) {
  if (auto named = explain_lock(error, root)) return named;
  if (!index_lock_failed(root, error)) return std::nullopt;
  // A lock gone by now was taken by a git that has finished since: the sentence says to try again.
  CommandError out = lock_error(index_lock_of(root), root);
  out.git_stderr = error.as<GitError::CommandFailed>()->stderr_text;
  return out;
}

// ---- holding the index ----

namespace {

CommandError os_failure(int err) { return CommandError(ErrorCode::Io, describe_os_error({err, std::system_category()})); }

}  // namespace

std::expected<HeldIndex, CommandError> HeldIndex::take(const fs::path& root) {
  HeldIndex held;
  held.lock_ = index_lock_of(root);
  if (held.lock_.empty()) return held;
  held.index_ = held.lock_.parent_path() / "index";
  struct stat index_stat {};
  // Without an index there is nothing another git could change under the step.
  if (::stat(held.index_.c_str(), &index_stat) != 0) {
    held.lock_.clear();
    return held;
  }
  held.fd_ = ::open(held.lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (held.fd_ < 0) {
    int err = errno;
    fs::path lock = std::exchange(held.lock_, {});
    if (err == EEXIST) return std::unexpected(lock_error(lock, root));
    return std::unexpected(os_failure(err));
  }
  // The copy keeps the index's time: git trusts an entry's file times only when the file is older
  // than the index, so a fresh time would hide a file rewritten in the second the index was written.
  held.copy_ = held.lock_.parent_path() / fmt::format("dovrelan-index-{}", ::getpid());
  std::error_code ec;
  fs::copy_file(held.index_, held.copy_, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::last_write_time(held.copy_, fs::last_write_time(held.index_, ec), ec);
  if (ec) return std::unexpected(CommandError(ErrorCode::Io, describe_os_error(ec)));
  held.env_ = {{"GIT_INDEX_FILE", held.copy_.string()}};
  return held;
}

HeldIndex::HeldIndex(HeldIndex&& other) noexcept
    : lock_(std::exchange(other.lock_, {})),
      index_(std::move(other.index_)),
      copy_(std::exchange(other.copy_, {})),
      fd_(std::exchange(other.fd_, -1)),
      env_(std::move(other.env_)) {}

HeldIndex::~HeldIndex() {
  if (!copy_.empty()) ::unlink(copy_.c_str());
  if (fd_ >= 0) ::close(fd_);
  // Ended without `commit`: the index stays as it was, and the lock goes.
  if (!lock_.empty()) ::unlink(lock_.c_str());
}

std::expected<void, CommandError> HeldIndex::commit() {
  if (lock_.empty()) return {};
  // git's own way: the new index takes the lock's name, then the index's, each in one step, so the
  // lock stands until the index is whole.
  if (::rename(copy_.c_str(), lock_.c_str()) != 0) return std::unexpected(os_failure(errno));
  copy_.clear();
  if (::rename(lock_.c_str(), index_.c_str()) != 0) return std::unexpected(os_failure(errno));
  lock_.clear();
  return {};
}

}  // namespace dovrelan::git
