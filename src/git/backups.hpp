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
};

Json to_json_value(const BackupEntry& e);

std::pair<std::string, BackupKind> backup_reason(std::string_view ref_name, std::string_view subject);
std::optional<std::string> backup_worktree(std::string_view body);
std::map<std::string, std::vector<BackupFile>> parse_diff_tree_stdin(std::string_view bytes);

// Every backup of the repository at `root`, newest first, with the files each changed.
std::expected<std::vector<BackupEntry>, CommandError> list_backups_inner(const std::filesystem::path& root);

}  // namespace dovrelan::git
