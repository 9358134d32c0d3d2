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

#include "git/backup_labels.hpp"
#include "git/error.hpp"

namespace dovrelan::git {

inline constexpr std::string_view kWorktreeRemoveLabel = backup_label::kWorktreeRemove;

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
};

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

// Trimmed, each carriage return and line feed made a space; nothing when empty.
std::optional<std::string> normalize_lock_reason(const std::optional<std::string>& reason);

}  // namespace dovrelan::git
