#pragma once
// Reset: moves the current branch to a target in git's soft, mixed, hard or keep mode; a hard or
// keep reset pins a backup of everything first. Keep brings the working files to the target as hard
// does, but refuses (changing nothing) where a local change would be overwritten: what undo uses to
// take back an operation that brought files in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

enum class ResetMode { Soft, Mixed, Hard, Keep };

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
