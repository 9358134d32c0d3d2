#pragma once
// Finding repositories on disk without opening them: a bounded walk of a folder tree, and a check
// of remembered folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"

namespace dovrelan::git {

struct ScannedRepo {
  std::string path;
  std::string name;
  std::optional<std::string> remote_url;
  std::optional<std::string> default_branch;
};
Json to_json_value(const ScannedRepo& r);

// Depth-first, listing order; folders six levels down are not read, hidden folders and "dist",
// "target" and "node_modules" are skipped, and a found repository is not descended into.
void scan_dir_sync(const std::filesystem::path& dir, unsigned depth, std::vector<ScannedRepo>& found);

// One configuration read by the located git program in `dir`; nothing when it fails or is empty.
std::optional<std::string> git_config_sync(const std::filesystem::path& dir, const std::string& key);

// The branch a repository's HEAD names ("ref: refs/heads/X", also unborn); nothing when detached
// or unreadable.
std::optional<std::string> head_branch(const std::filesystem::path& git_dir);

}  // namespace dovrelan::git
