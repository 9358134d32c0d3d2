#pragma once
// Push: the queued push of a branch with an optional lease for a forced push and one retry with
// "-u" when git refuses for a missing upstream; and the small reads it is built from.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_bus.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"

namespace dovrelan::git {

struct PushRequest {
  std::string repo_id;
  std::optional<std::string> remote;
  std::optional<std::string> branch;
  bool force = false;
  bool set_upstream = false;
};

// The queued push; `remote` and `branch` are trimmed, checked and absent when not given.
Reply exec_push(const std::filesystem::path& dir, std::string_view repo_id, std::optional<std::string> remote,
                std::optional<std::string> branch, bool force, bool set_upstream);

// The lease of a forced push of `branch` (the current branch when none) to `remote`:
//   no branch known:        --force-with-lease --force-if-includes
//   tracking ref present:   --force-with-lease=refs/heads/M --force-if-includes
//   no tracking ref:        --force-with-lease=refs/heads/M:   (the remote must not have M yet)
// M is the upstream's branch name when the branch's upstream is on that remote, else the branch.
std::vector<std::string> force_lease_args(const CliExecutor& git, const std::filesystem::path& dir,
                                          const std::optional<std::string>& remote,
                                          const std::optional<std::string>& branch);

// The local branch named `wanted`: an exact match, else the first whose name matches in ASCII
// letter case; none when no branch matches or the listing fails.
std::optional<std::string> resolve_local_push_branch(const CliExecutor& git, const std::filesystem::path& dir,
                                                     std::string_view wanted);

// The trimmed value of a configuration key; none when unset, empty or unreadable.
std::optional<std::string> config_value(const CliExecutor& git, const std::filesystem::path& dir,
                                        std::string_view key);

// `branch.{branch}.remote` when set and not "." (a local upstream names no remote).
std::optional<std::string> branch_remote(const CliExecutor& git, const std::filesystem::path& dir,
                                         std::string_view branch);

// The remote a fetch-side default falls back to: "origin" when that remote exists, else the first
// one listed, else "origin". Never the first in name order alone: with remotes "fork" and
// "origin", "origin" is meant.
std::string fallback_remote(const CliExecutor& git, const std::filesystem::path& dir);

// The remote a push goes to when none is named: `remote.pushDefault` when set, else
// fallback_remote.
std::string default_push_remote(const CliExecutor& git, const std::filesystem::path& dir);

// The JSON text of the CommandError of a failed run, with `repo_id`.
std::string map_err(const GitError& error, std::string_view repo_id);

}  // namespace dovrelan::git
