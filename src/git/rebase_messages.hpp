#pragma once
// The rebase message folder: "dovrelan-rebase" in the git directory, where the interactive rebase
// planner leaves one file per rewritten commit message while its rebase runs. Both helpers run git
// and so belong inside a queued operation.
#include <expected>
#include <filesystem>

#include "git/error.hpp"

namespace dovrelan::git {

// The folder's path as git places it (a linked worktree has its own git directory).
std::expected<std::filesystem::path, CommandError> message_dir(const std::filesystem::path& root);

// Removes the folder and everything in it. Never fails: a missing folder or an I/O error is left
// alone, since stale message files only take disk space.
void clear_rebase_messages(const std::filesystem::path& root);

}  // namespace dovrelan::git
