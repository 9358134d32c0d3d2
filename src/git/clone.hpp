#pragma once
// Clone: copies a remote repository into a new folder. No repository is open yet, so nothing is
// queued; the reply names the folder, which the interface then opens like any other.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrelan::git {

struct CloneRequest {
  std::string url;
  std::string dir;
  std::optional<uint32_t> shallow;  // 0 or none: a full clone
  std::optional<bool> single_branch;
};

// Where git runs and the folder name it clones into, for a trimmed target: trailing separators
// do not count, so "P/app/" is ("P", "app"); a bare name runs in "."; a target without a normal
// last component ("P/..") clones into "repo".
struct CloneTarget {
  std::filesystem::path workdir;
  std::string folder;
};
CloneTarget clone_target(const std::filesystem::path& dir);

// "clone" ["--depth" N] ["--single-branch"] "--" URL FOLDER
std::vector<std::string> clone_args(const std::string& url, const std::string& folder,
                                    std::optional<uint32_t> shallow, bool single_branch);

}  // namespace dovrelan::git
