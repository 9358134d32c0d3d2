#pragma once
// Ref resolution: a branch, tag or commit name to the full commit id it names, for links into
// the history. Not finding anything is an answer (null), not an error.
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

enum class RefKind { Branch, Tag, Commit };

struct ResolveRefRequest {
  std::string repo_id;
  RefKind kind = RefKind::Branch;
  std::string name;
};

// The full names to try, in order: a local branch before the remote-tracking ones (remotes in
// the order given), a tag only as a tag, a commit only as itself.
std::vector<std::string> ref_candidates(RefKind kind, std::string_view name, const std::vector<std::string>& remotes);

// The name rule of the command: not empty, no leading "-", no "..", and hexadecimal for a commit.
bool is_valid_ref_name(RefKind kind, std::string_view trimmed_name);

}  // namespace dovrelan::git
