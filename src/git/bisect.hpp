#pragma once
// Bisect: git's binary search for the commit that introduced a fault. Every step is a queued
// mutation that answers git's own report; the search state lives in the repository.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

struct BisectStartRequest {
  std::string repo_id;
  std::optional<std::string> bad;
  std::optional<std::string> good;
};

struct BisectRefRequest {
  std::string repo_id;
  std::optional<std::string> git_ref;
};

// "bisect", "start", then the refs (already trimmed; none when empty). A good ref without a bad
// one puts "HEAD" in the bad position.
std::vector<std::string> bisect_start_args(const std::optional<std::string>& bad, const std::optional<std::string>& good);

// Both streams trimmed; joined by one line feed when both have text.
std::string combine_git_output(std::string_view stdout_text, std::string_view stderr_text);

}  // namespace dovrelan::git
