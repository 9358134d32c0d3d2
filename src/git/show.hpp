#pragma once
// The contents of one commit: the files it changed against its first parent, and one file's diff.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "json.hpp"

namespace dovrelan::git {

struct ShowCommitFilesRequest {
  std::string repo_id;
  std::string sha;
};

struct DiffCommitFileRequest {
  std::string repo_id;
  std::string sha;
  std::string path;
};

struct CommitFileStatus {
  std::string path;
  std::optional<std::string> old_path;
  std::string status;
  uint32_t additions = 0;
  uint32_t deletions = 0;

  Json to_json() const;
};

// The trimmed commit text; empty, or a leading "-", is refused.
std::expected<std::string, CommandError> require_sha(std::string_view value);

}  // namespace dovrelan::git

namespace dovrelan::git {

// The two listings of a commit against its first parent ("-z", names exactly as stored; a root
// commit lists its files against the empty tree).
std::vector<std::string> commit_files_args(std::string_view sha, std::string_view listing);

// Joins the "-z" name-status and numstat listings: one record per name-status entry, in its
// order, with the line counts of the same path (0 for binary files or when numstat has none).
std::vector<CommitFileStatus> parse_commit_files(std::string_view name_status, std::string_view numstat);

}  // namespace dovrelan::git
