#pragma once
// Every label a safety backup is taken under, in one place. A label is stored in the backup's ref
// name and commit message, so it never changes once written; the interface gives each one a title
// in the user's words (ui/repository/backupTitles.ts), and its test reads this file to be sure that
// none is left without one.
#include <string_view>

namespace dovrelan::git::backup_label {

// Snapshots of the work tree, before a step that may lose what it holds.
inline constexpr std::string_view kDiscard = "discard";
inline constexpr std::string_view kDiscardLines = "discard-lines";
inline constexpr std::string_view kDeleteFile = "delete-file";
inline constexpr std::string_view kCheckout = "checkout";
inline constexpr std::string_view kCheckoutDiscard = "checkout-discard";
inline constexpr std::string_view kMerge = "merge";
inline constexpr std::string_view kMergeAbort = "merge-abort";
inline constexpr std::string_view kRebase = "rebase";
inline constexpr std::string_view kRebaseAbort = "rebase-abort";
inline constexpr std::string_view kCherryPick = "cherry-pick";
inline constexpr std::string_view kCherryPickAbort = "cherry-pick-abort";
inline constexpr std::string_view kRevert = "revert";
inline constexpr std::string_view kRevertAbort = "revert-abort";
inline constexpr std::string_view kConflictAbort = "conflict-abort";
inline constexpr std::string_view kAcceptOurs = "accept-ours";
inline constexpr std::string_view kAcceptTheirs = "accept-theirs";
inline constexpr std::string_view kStashApply = "stash-apply";
inline constexpr std::string_view kResetHard = "reset-hard";
inline constexpr std::string_view kResetKeep = "reset-keep";
inline constexpr std::string_view kSparseCheckout = "sparse-checkout";
inline constexpr std::string_view kWorktreeRemove = "worktree-remove";
inline constexpr std::string_view kSubmoduleRemove = "submodule-remove";
inline constexpr std::string_view kRestoreBackup = "restore-backup";

// Commits kept before they lose their last ref.
inline constexpr std::string_view kStashDrop = "stash-drop";
// Followed by the branch's name; the remote one by the remote's name, "-" and the branch's.
inline constexpr std::string_view kBranchDeletePrefix = "branch-delete-";
inline constexpr std::string_view kRemoteBranchDeletePrefix = "remote-branch-delete-";

// Steps that only write named files of the work tree and leave the index as it is: what their
// backup saved is what it recorded differently from that index (its second parent), not from HEAD,
// since the staged changes the step left alone are in the snapshot's tree too.
inline bool saves_work_tree_files(std::string_view label) {
  return label == kDiscard || label == kDiscardLines || label == kDeleteFile;
}

}  // namespace dovrelan::git::backup_label
