#pragma once
// Cherry-pick and revert of one commit onto HEAD. A run stopped by conflicts fails as a command
// and leaves git's own state for the conflict commands to continue or abort.
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

struct ShaRequest {
  std::string repo_id;
  std::string sha;
  bool confirm = false;
};

std::vector<std::string> cherry_pick_args(std::string_view sha);
// "--no-edit" keeps git's proposed message; no editor can open.
std::vector<std::string> revert_args(std::string_view sha);

}  // namespace dovrelan::git
