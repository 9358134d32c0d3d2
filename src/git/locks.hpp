#pragma once
// Lock files in the way of a git run (".git/index.lock", ".git/HEAD.lock", a ref's lock): git
// refuses to work while one exists, and one stays behind when a git is killed. The program never
// removes one itself, because a git that is still running may hold it; it tells the user which
// file blocks the step, whether a running git may hold it, and the way out.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/error.hpp"

namespace dovrelan::git {

// The lock file named by git's "Unable to create '….lock': File exists." in `git_stderr`, or
// nothing. Pure.
std::optional<std::string> lock_in_the_way(std::string_view git_stderr);

// Whether a process that is still running may hold `lock`: one that has it open, or a git
// program working in the repository at `worktree` or in its git directory `git_dir`. Processes
// that cannot be looked at (another user's) are not counted.
bool lock_may_be_held(const std::filesystem::path& lock, const std::filesystem::path& worktree,
                      const std::filesystem::path& git_dir);

// Which file a path is at a moment: a file deleted and made again (a lock taken by the next git,
// an index written anew) is another file, even when the file system hands it the same inode.
struct FileStamp {
  dev_t device;
  ino_t inode;
  int64_t mtime_sec;
  int64_t mtime_nsec;
  off_t size;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);

// Whether `lock` lies in one of the folders of the repository at `dir`.
bool lies_in_repository(const std::filesystem::path& lock, const std::filesystem::path& dir);

// The failure of a run refused by a lock file, told in one sentence with the way out; nothing
// when `error` is not such a refusal, or the lock lies outside the repository at `worktree` (a
// remote's). `git_stderr` is kept. `worktree` places a lock that git named by a relative path and
// is looked at for a git working there; empty, the run's own folder stands for it.
std::optional<CommandError> explain_lock(const GitError& error, const std::filesystem::path& worktree = {});
std::optional<CommandError> explain_lock(std::string_view git_stderr, const std::filesystem::path& worktree = {});

// The sentence for `lock` in the way: held by a git that may still be running (wait), or left by
// one that is gone (delete it). Stale only when no holder was found and the lock is the same file
// before and after the look for one. No `git_stderr`.
CommandError lock_error(const std::filesystem::path& lock, const std::filesystem::path& worktree = {});

// The lock sentence when the index's lock is there now; nothing otherwise. For a step that would
// otherwise start and leave half a state behind (a merge's MERGE_HEAD) when git cannot take it.
std::optional<CommandError> index_lock_in_the_way(const std::filesystem::path& root);

// Whether a run that exited failed for the index's lock of the repository at `root`: git named it,
// or said no more than that it could not write the index (or nothing at all while the lock is
// there). Such a run wrote nothing to the index or the files.
bool index_lock_failed(const std::filesystem::path& root, const GitError& error);

// The failure of a run that changes the index, told as a lock in the way when it was one: a lock
// git named, or the index's lock when `index_lock_failed`. `git_stderr` is kept.
std::optional<CommandError> index_lock_refusal(const std::filesystem::path& root, const GitError& error);

// The index of the repository at `root`, held the way a git holds it while it writes: its lock
// file made exclusively, so that no other git (another window, a terminal) changes the index while
// a step of several git runs works on it. The runs use a private copy of the index (`env`);
// `commit` makes that copy the index and ends the hold, and a hold ended without it leaves the
// index as it was. A repository without an index file is not held (`env` is empty).
class HeldIndex {
 public:
  // Refused with the lock sentence when another git holds the lock.
  static std::expected<HeldIndex, CommandError> take(const std::filesystem::path& root);
  HeldIndex(HeldIndex&& other) noexcept;
  HeldIndex& operator=(HeldIndex&&) = delete;
  ~HeldIndex();

  // GIT_INDEX_FILE naming the private copy, for every run of the held step.
  const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }
  std::expected<void, CommandError> commit();

 private:
  HeldIndex() = default;
  std::filesystem::path lock_, index_, copy_;
  int fd_ = -1;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace dovrelan::git
