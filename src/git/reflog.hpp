#pragma once
// The reflog of HEAD, newest first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/types.hpp"

namespace dovrelan::git {

struct ReflogRequest {
  std::string repo_id;
  std::optional<uint32_t> max_count;
};

// "reflog" with NUL-separated fields and NUL-ended records, so a reflog subject (which carries
// commit text) can never shift a field or forge an entry.
std::vector<std::string> reflog_args(uint32_t max_count);

// Reads the output of reflog_args: four fields per entry (id, short id, subject, selector).
std::vector<ReflogEntry> parse_reflog(std::string_view output);

namespace reflog {
// One entry from its fields; missing fields read as empty.
ReflogEntry parse_fields(std::string_view sha, std::string_view short_sha, std::string_view subject,
                         std::string_view selector);
}  // namespace reflog

}  // namespace dovrelan::git
