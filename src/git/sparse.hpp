#pragma once
// Sparse checkout: reading whether it is on (and in cone mode, with which entries), setting the
// folders of a cone-mode checkout, and reapplying or switching it off. The program keeps no sparse
// state of its own; git's configuration and rules are the only record.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/backup_labels.hpp"
#include "git/error.hpp"

namespace dovrelan::git {

inline constexpr std::string_view kSparseBackupLabel = backup_label::kSparseCheckout;

struct SparseRequest {
  std::string repo_id;
};

struct SparseSetRequest {
  std::string repo_id;
  std::vector<std::string> paths;
};

struct SparseActionRequest {
  std::string repo_id;
  std::string action;
};

// The folders as the user typed them, made into distinct repository-relative folder texts in the
// order they first appear: trimmed, leading "./" and trailing "/" removed, empty entries dropped.
// The first entry that is absolute, option-like, climbs out with "..", holds a backslash, a line
// break or a pattern character refuses the whole list: "invalid sparse checkout path: {entry}".
std::expected<std::vector<std::string>, CommandError> normalize_sparse_paths(const std::vector<std::string>& paths);

namespace sparse {
// `config --bool key` through the executor prints "true"; an unset key (git fails) is false.
bool is_true(const std::filesystem::path& repo, std::string_view key);
}  // namespace sparse

}  // namespace dovrelan::git
