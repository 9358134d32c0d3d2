#pragma once
// Linked worktrees: listing the worktrees git has registered, adding one (with a new branch when
// the branch does not exist yet), removing a linked one after a safety snapshot, and locking or
// unlocking one. (The working tree's own commands live in commands.*.)
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "git/error.hpp"
#include "git/guard.hpp"
#include "git/types.hpp"
#include "json.hpp"

namespace dovrelan::git {

struct WorktreeListRequest {
  std::string repo_id;
};

struct WorktreeAddRequest {
  std::string repo_id;
  std::string path;
  std::optional<std::string> branch;
};

struct WorktreeRemoveRequest {
  std::string repo_id;
  std::string path;
  bool force = false;
  bool confirm = false;
  // The fingerprint of the removal question the user answered: the removal goes ahead only while
  // the worktree still holds what that question named.
  std::optional<std::string> expected;
};

// Answer to a removal whose worktree no longer holds what the user was shown.
inline constexpr std::string_view kWorktreeChangedSinceAsked =
    "the worktree changed since you were asked; nothing was removed";

struct WorktreeLockRequest {
  std::string repo_id;
  std::string path;
  bool lock = false;
  std::optional<std::string> reason;
};

// Whether `branch` names something a new worktree can start from: anything that resolves to a
// commit, or a remote-tracking branch of that name on some remote. Otherwise the add creates it.
bool ref_exists(const std::filesystem::path& root, std::string_view branch);

// The path, as git lists it, of the linked worktree that `candidate` names (equal component by
// component, or the same folder once links are resolved). The main worktree never matches.
std::expected<std::string, CommandError> verify_linked_worktree(const std::filesystem::path& root,
                                                                const std::filesystem::path& candidate);

// The test by which git refuses an unforced removal: a folder whose status lists anything.
// A missing folder or a failed status counts as clean.
bool worktree_dirty(const std::filesystem::path& worktree);

// What removing the worktree at `worktree` takes with it: the files git's status lists (modified,
// staged, deleted and untracked, which the removal's backup keeps) and the ignored files that
// backup cannot keep, with a fingerprint of both. Nothing when the folder does not exist.
struct WorktreeRemovalPreview {
  std::vector<FileStatus> changes;  // one per path, in status order
  std::vector<IgnoredLoss> ignored_lost;
  std::string token;
};
std::expected<WorktreeRemovalPreview, CommandError> worktree_removal_preview(const std::filesystem::path& worktree);

Json to_json_value(const IgnoredLoss& loss);

// Trimmed, each carriage return and line feed made a space; nothing when empty.
std::optional<std::string> normalize_lock_reason(const std::optional<std::string>& reason);

}  // namespace dovrelan::git
