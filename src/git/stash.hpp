#pragma once
// Stashes: the list, saving the current changes, and applying, popping and dropping one entry.
// git keeps the stack; entries are addressed by their position in the list the caller saw,
// guarded by the entry's commit id, so that a list changed by another program is caught.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "git/types.hpp"

namespace dovrelan::git {

// ---- requests ----

struct StashListRequest {
  std::string repo_id;
};

struct StashSaveRequest {
  std::string repo_id;
  std::optional<std::string> message;
  bool include_untracked = false;
  bool staged_only = false;
  std::vector<std::string> paths;
};

struct StashIndexRequest {
  std::string repo_id;
  uint32_t index = 0;
  std::optional<std::string> sha;
};

struct StashDropRequest {
  std::string repo_id;
  uint32_t index = 0;
  std::string sha;
  bool confirm = false;
};

// ---- save ----

// The paths to shelve as literal pathspecs, in order; empty and blank-only paths are dropped, the
// others kept exactly as given (a name may begin or end with a blank).
std::vector<std::string> stash_pathspecs(const std::vector<std::string>& paths);

// "stash", "push", then "-m" and the message, "--staged" or else "-u", then "--" and the pathspecs.
std::vector<std::string> stash_push_args(const std::optional<std::string>& message, bool staged_only,
                                         bool include_untracked, const std::vector<std::string>& pathspecs);

// The staged changes, then the unstaged ones, then the untracked files ("?").
std::expected<std::vector<FileStatus>, CommandError> collect_file_statuses(const std::filesystem::path& root);

// ---- apply, pop, drop ----

// "stash@{N}".
std::string stash_ref(uint32_t index);

// The entry at `index` exists and, when `sha` is given, has exactly that id (blanks around it
// aside): its id. Failures are the JSON text of the CommandError, with `repo_id`.
std::expected<std::string, std::string> ensure_stash_exists(const std::filesystem::path& root, std::string_view repo_id,
                                                            uint32_t index, const std::optional<std::string>& sha);

// Applies the entry `commit` (its id, so that a list moved by another program cannot put another
// entry in its place), with the index of `env` (a held index's private copy): true when it went
// back cleanly, false when it left conflicts. Refused while unmerged paths already exist, since
// git applies nothing then.
std::expected<bool, std::string> apply_stash_ref(const std::filesystem::path& root, std::string_view repo_id,
                                                 std::string_view commit,
                                                 const std::vector<std::pair<std::string, std::string>>& env = {});

// Drops the entry whose id is `sha`, wherever it stands in the list now. An entry of another id
// that went in its place (the list moved between the look and the drop) is stored again, so a
// drop never takes work that was not applied.
std::expected<void, std::string> drop_stash_entry(const std::filesystem::path& root, std::string_view repo_id,
                                                  std::string_view sha);

// The error of an apply that failed without conflicts: git's telling line of standard error.
std::string map_stash_apply_error(const GitError& error, std::string_view repo_id);

}  // namespace dovrelan::git
