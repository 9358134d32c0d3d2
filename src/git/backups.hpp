#pragma once
// The list of safety backups a repository holds (the backups themselves are taken by guard).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/guard.hpp"
#include "json.hpp"

namespace dovrelan::git {

enum class BackupKind { Snapshot, Pinned };

struct BackupFile {
  std::string status;
  std::string path;
  bool lossy = false;
};

struct BackupEntry {
  std::string ref_name;
  std::string sha;
  int64_t timestamp = 0;
  std::string reason;
  BackupKind kind = BackupKind::Pinned;
  std::optional<std::string> worktree;
  std::vector<BackupFile> files;
  // Set for a backup kept in a submodule's own repository (a removal's): the submodule's name,
  // its folder under the git directory's "modules".
  std::optional<std::string> submodule;
  // The commit the backup was taken on (its first parent), which a restore names to be sure of it.
  std::optional<std::string> parent;
  // The branch HEAD was on when a snapshot was taken (its trailer); none when detached, for a
  // pinned commit and for backups written before the trailer.
  std::optional<std::string> branch;
};

Json to_json_value(const BackupEntry& e);

std::pair<std::string, BackupKind> backup_reason(std::string_view ref_name, std::string_view subject);
std::optional<std::string> backup_worktree(std::string_view body);
std::optional<std::string> backup_branch(std::string_view body);
// The value of the first body line that begins with `name` and ": ", unchanged.
std::optional<std::string> backup_trailer(std::string_view body, std::string_view name);
std::map<std::string, std::vector<BackupFile>> parse_diff_tree_stdin(std::string_view bytes);

// Every backup of the repository at `root`, newest first, with the files each changed; the backups
// that removing a submodule, and restoring it, left in that submodule's repository are among them.
std::expected<std::vector<BackupEntry>, CommandError> list_backups_inner(const std::filesystem::path& root);

// The git directories of the submodules of the repository at `root` that git keeps under its
// "modules" folder, by name; nested submodules' are not among them.
std::vector<std::pair<std::string, std::filesystem::path>> submodule_git_dirs(const std::filesystem::path& root);

// Puts a removed submodule's folder back as the removal's backup `ref` recorded it (files,
// ignored ones included, and HEAD), from the submodule's git directory, which the removal left, and
// registers the submodule again as HEAD does. Answers what is left for the user to do, if anything.
std::expected<std::optional<std::string>, CommandError> restore_submodule_backup(const std::filesystem::path& root,
                                                                                 std::string_view name,
                                                                                 std::string_view ref,
                                                                                 std::string_view expected_head);

}  // namespace dovrelan::git
