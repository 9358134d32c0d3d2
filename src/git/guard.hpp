#pragma once
// Safety backups: before a step that can lose work, HEAD, the index and the working tree (or a
// commit about to lose its last ref) are pinned under refs/dovrelan/backup. Nothing the user sees
// changes: staging happens in a private index inside the git directory.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/error.hpp"
#include "git/executor.hpp"

namespace dovrelan::git {

inline constexpr std::string_view kBackupRefPrefix = "refs/dovrelan/backup";
inline constexpr std::string_view kBackupAuthor = "Dovrelan Backup";
inline constexpr std::string_view kBackupEmail = "backup@dovrelan.invalid";
inline constexpr std::string_view kBackupReflog = "dovrelan backup";
inline constexpr std::string_view kWorktreeTrailer = "Dovrelan-Worktree";
// The branch HEAD was on when a snapshot was taken; absent when detached (and in older backups).
inline constexpr std::string_view kBranchTrailer = "Dovrelan-Branch";
// A snapshot's private index lives in a folder of this prefix inside the git directory.
inline constexpr std::string_view kBackupFolderPrefix = "dovrelan-backup-";
inline constexpr std::string_view kBackupOwnerFile = "owner";
// A private folder without an owner file that is older than this is taken for a killed run's.
inline constexpr auto kStaleBackupAge = std::chrono::hours(1);

// A snapshot before `label`; no backup (success) when the folder does not exist, or when nothing
// differs from HEAD and (without `paths`) no small ignored file is there to keep. A failure reads
// "backup before {label} failed, nothing was changed: {why}". `writes_from`: the commit whose
// tracked files the guarded step writes into the work tree; an untracked (ignored) file or folder
// in the way of one of them is kept whole, whatever its size, or the backup fails.
std::expected<std::optional<std::string>, CommandError> backup_snapshot(
    const std::filesystem::path& worktree, std::string_view label,
    const std::optional<std::vector<std::string>>& paths, std::string_view writes_from = {});

// A snapshot whose trees are written and whose commit and ref are still to come. Dropped, it
// leaves no ref and no private folder, only objects that no ref holds.
class PreparedSnapshot {
 public:
  struct State;
  explicit PreparedSnapshot(std::unique_ptr<State> state);
  PreparedSnapshot(PreparedSnapshot&&) noexcept;
  PreparedSnapshot& operator=(PreparedSnapshot&&) noexcept;
  ~PreparedSnapshot();
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// `backup_snapshot` in two halves, for a step whose own checks run beside its backup: the first
// writes what the backup records, the second commits and pins it once the step goes ahead (its
// failure reads as `backup_snapshot`'s). `stop` kills the first half's git runs when the step
// will not go ahead after all.
std::expected<PreparedSnapshot, CommandError> prepare_backup(const std::filesystem::path& worktree,
                                                             std::string_view label,
                                                             const std::optional<std::vector<std::string>>& paths,
                                                             std::string_view writes_from = {},
                                                             std::stop_token stop = {});
std::expected<std::optional<std::string>, CommandError> finish_backup(
    std::expected<PreparedSnapshot, CommandError> prepared);

// Before a step that writes the tracked files of `target` into the work tree without a backup of
// its own (a checkout, a merge, a cherry-pick): a snapshot when an untracked file is in the way of
// one of them, since git replaces an ignored one without a word; nothing otherwise.
std::expected<std::optional<std::string>, CommandError> backup_in_the_way(const std::filesystem::path& worktree,
                                                                          std::string_view label,
                                                                          std::string_view target);

// The untracked entries of the work tree that writing `target`'s tracked files would replace:
// files at their paths (or folders there) and files where they need a folder. Read with the
// index named by `index_env` (the repository's own when empty); a target git cannot read gives
// none, the step itself then fails.
std::vector<std::string> untracked_in_the_way(const std::filesystem::path& worktree, std::string_view target,
                                              const EnvPairs& index_env = {});

// Pins an existing commit (a branch tip, a stash entry) before it loses its last ref.
std::expected<std::string, CommandError> backup_ref(const std::filesystem::path& worktree, std::string_view commit,
                                                    std::string_view label);

// Why ignored files were not kept by a snapshot.
enum class IgnoredLossReason : uint8_t {
  TooLarge,    // a file of 1 MiB or more
  Unreadable,  // a file or folder that could not be read (or added)
  Generated,   // inside a folder of downloaded or generated files, or a repository of its own
  Bulk,        // inside an ignored folder with too many files to look through
  OverLimit,   // beyond the snapshot's 500 files or 20 MiB of ignored files in all
};

std::string_view to_string(IgnoredLossReason reason);

// One entry of the ignored-file listing (a file, or a wholly ignored folder ending in "/") and
// what of it a snapshot leaves out for one reason: that many files of that many bytes.
struct IgnoredLoss {
  std::string path;
  uint64_t files = 0;
  uint64_t bytes = 0;
  IgnoredLossReason reason = IgnoredLossReason::TooLarge;
};

struct SnapshotResult {
  std::optional<std::string> ref;
  uint64_t ignored_left_out = 0;
  uint64_t ignored_kept = 0;             // ignored files the snapshot holds
  std::vector<IgnoredLoss> ignored_lost;  // what the count above left out, by entry and reason
};

// The snapshot itself, failures unwrapped; `trailer` records the worktree in the message and marks
// a work tree about to go away, whose HEAD commit is then kept even when nothing else differs.
std::expected<SnapshotResult, CommandError> snapshot(const std::filesystem::path& worktree, std::string_view label,
                                                     const std::optional<std::vector<std::string>>& paths,
                                                     const std::optional<std::filesystem::path>& trailer,
                                                     std::string_view writes_from = {});

// Whether a ref other than `except` holds `commit` (points at it or at a descendant).
std::expected<bool, CommandError> held_by_ref(const std::filesystem::path& worktree, std::string_view commit,
                                              std::string_view except = {});

// Before a step that moves HEAD, and the branch it is on, to `target` (a hard reset): pins HEAD's
// commit under `label` when neither the target nor another ref holds it, since the step would
// leave it to the reflog alone. No backup either when the repository has no commit.
std::expected<std::optional<std::string>, CommandError> keep_head_commit(const std::filesystem::path& worktree,
                                                                         std::string_view label,
                                                                         std::string_view target);

std::expected<std::string, CommandError> pin(const std::filesystem::path& worktree, std::string_view commit,
                                             std::string_view label);

CommandError backup_failed(std::string_view label, const CommandError& error);

// Puts HEAD, the index and the working tree back as the snapshot `ref` recorded them, after a
// backup of what they hold now. The snapshot must have been taken on `expected_head`.
std::expected<void, CommandError> restore_snapshot(const std::filesystem::path& worktree, std::string_view ref,
                                                   std::string_view expected_head);

// Removes the private folders of snapshots that no running process owns any more (a run killed
// during a backup leaves its folder behind). Folders in use are left alone; nothing fails.
void remove_stale_backup_folders(const std::filesystem::path& git_dir);

// The millisecond stamp of a backup ref name, or nothing.
std::optional<int64_t> backup_ms(std::string_view ref_name);

// Helpers exposed for their tests.
std::string backup_slug(std::string_view label);
std::string utc_rfc3339(int64_t ms);
uint8_t ignored_rank(std::string_view path);

struct IgnoredPlan {
  std::vector<std::string> selected;  // the paths to keep, small ones and likely secrets first
  uint64_t left_out = 0;              // the files of `lost` together
  std::vector<IgnoredLoss> lost;      // listed entries that lose files, in listing order, by reason
};

// What a snapshot keeps of the ignored files git listed (`ls-files --others --ignored --directory
// -z` output). `folders_go`: the work tree is about to be deleted, so wholly ignored folders are
// looked into as well, and each of their files is either kept or counted.
IgnoredPlan plan_ignored(const std::filesystem::path& worktree, std::string_view listing, bool folders_go);

struct IgnoredCapture {
  uint64_t left_out = 0;
  uint64_t kept = 0;
  std::vector<IgnoredLoss> lost;
  std::optional<std::string> tree;  // the new worktree tree, when some were added
};

// Ignored files captured into a snapshot: what was kept and what was left out, and why.
IgnoredCapture add_small_ignored(const std::filesystem::path& worktree, const EnvPairs& index_env,
                                 bool folders_go = false);

// The ignored files that removing the work tree at `worktree` would delete without a backup,
// grouped by the entry git lists; nothing when the folder does not exist.
std::expected<std::vector<IgnoredLoss>, CommandError> ignored_lost_on_removal(const std::filesystem::path& worktree);

}  // namespace dovrelan::git
