#pragma once
// Submodules: listing them from git's status, initialising, updating, synchronising their URLs,
// adding one, and removing one that holds no uncommitted work.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

struct SubmoduleListRequest {
  std::string repo_id;
};

struct SubmodulePathRequest {
  std::string repo_id;
  std::optional<std::string> path;
};

struct SubmoduleAddRequest {
  std::string repo_id;
  std::string url;
  std::string path;
  std::optional<std::string> branch;
};

struct SubmoduleRemoveRequest {
  std::string repo_id;
  std::string path;
  bool confirm = false;
};

// "submodule", "add", ["-b", branch], "--", url, path.
std::vector<std::string> submodule_add_args(std::string_view url, std::string_view path,
                                            const std::optional<std::string>& branch);

// Whether `ls-files -s -z` output holds a gitlink (mode 160000) whose path is exactly `path`.
bool lists_gitlink(std::string_view ls_files_output, std::string_view path);

}  // namespace dovrelan::git
