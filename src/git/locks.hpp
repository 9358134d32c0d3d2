#pragma once
// Lock files in the way of a git run (".git/index.lock", ".git/HEAD.lock", a ref's lock): git
// refuses to work while one exists, and one stays behind when a git is killed. The program never
// removes one itself, because a git that is still running may hold it; it tells the user which
// file blocks the step, whether a running git may hold it, and the way out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The failure of a run refused by a lock file, told in one sentence with the way out; nothing
// when `error` is not such a refusal. `git_stderr` is kept. `worktree` places a lock that git named
// by a relative path and is looked at for a git working there; empty, the lock's own repository is.
std::optional<CommandError> explain_lock(const GitError& error, const std::filesystem::path& worktree);
std::optional<CommandError> explain_lock(std::string_view git_stderr, const std::filesystem::path& worktree = {});

// The sentence for `lock` in the way: held by a git that may still be running (wait), or left by
// one that is gone (delete it). No `git_stderr`.
CommandError lock_error(const std::filesystem::path& lock, const std::filesystem::path& worktree = {});

}  // namespace dovrelan::git
