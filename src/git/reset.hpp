#pragma once
// Reset: moves the current branch to a target in git's soft, mixed or hard mode; a hard reset
// pins a backup of everything first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

enum class ResetMode { Soft, Mixed, Hard };

struct ResetRequest {
  std::string repo_id;
  ResetMode mode = ResetMode::Mixed;
  std::optional<std::string> target;
  bool confirm = false;
};

// "reset", the mode's flag, the target and a closing "--", so that a file named like the target
// can never make the revision ambiguous.
std::vector<std::string> reset_args(ResetMode mode, std::string_view target);

}  // namespace dovrelan::git
