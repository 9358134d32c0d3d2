#pragma once
// Finding repositories on disk without opening them: a bounded walk of a folder tree, and a check
// of remembered folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/error.hpp"
#include "json.hpp"

namespace dovrelan::git {

struct ScannedRepo {
  std::string path;
  std::string name;
  std::optional<std::string> remote_url;
  std::optional<std::string> default_branch;
  // Why this git cannot read the repository (a format it does not know), as opening it would say;
  // absent for a readable one.
  std::optional<std::string> unreadable;
};
Json to_json_value(const ScannedRepo& r);

// Depth-first, listing order; folders six levels down are not read, hidden folders and "dist",
// "target" and "node_modules" are skipped, and a found repository is not descended into.
void scan_dir_sync(const std::filesystem::path& dir, unsigned depth, std::vector<ScannedRepo>& found);

// Why git cannot read the repository at `folder`, as one sentence (code "not_a_git_repo"), from
// git's refusal to look at it (a format this git does not know, a linked worktree whose main
// repository is gone); none when the run failed for another cause (no git, no folder). Opening a
// repository and the scan tell it alike.
std::optional<CommandError> unreadable_repository(const std::filesystem::path& folder, const GitError& error);

// The same for the located git program run in `dir` by the scan; nothing when it reads it (or
// cannot be run at all).
std::optional<std::string> unreadable_by_git(const std::filesystem::path& dir);

// One configuration read by the located git program in `dir`; nothing when it fails or is empty.
std::optional<std::string> git_config_sync(const std::filesystem::path& dir, const std::string& key);

// The branch a repository's HEAD names ("ref: refs/heads/X", also unborn); nothing when detached
// or unreadable.
std::optional<std::string> head_branch(const std::filesystem::path& git_dir);

}  // namespace dovrelan::git
