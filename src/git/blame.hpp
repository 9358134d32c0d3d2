#pragma once
// Blame of one file, at the working tree or at a revision.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

struct BlameRequest {
  std::string repo_id;
  std::string path;
  std::optional<std::string> git_ref;
};

}  // namespace dovrelan::git
