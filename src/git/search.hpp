#pragma once
// Commit search over all refs: by message, author, changed files, or commit id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

struct SearchRequest {
  std::string repo_id;
  std::string query;
  std::optional<std::string> search_type;
  std::optional<uint32_t> max_count;
  std::optional<std::string> after;
  std::optional<std::string> before;
};

// 4 to 64 hexadecimal digits: a query that may be (a prefix of) a commit id.
bool is_commit_id_query(std::string_view query);

// The log arguments of a search of `n` commits. Message and author queries are plain text, as
// the panel filters by substring; a "file" query is a pathspec (the caller lets it glob).
std::vector<std::string> search_log_args(std::string_view search_type, std::string_view query, uint32_t n,
                                         const std::optional<std::string>& after,
                                         const std::optional<std::string>& before);

}  // namespace dovrelan::git
