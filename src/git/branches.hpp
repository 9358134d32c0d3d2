#pragma once
// Branches: listing, clean-up candidates, creation, switching, renaming and deletion. Also the
// request checks that the branch, merge and history-rewrite commands share.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "json.hpp"

namespace dovrelan::git {

// ---- shared request checks ----

inline constexpr std::string_view kConfirmRequired = "destructive operation requires confirm: true";

CommandError invalid_argument(std::string_view message);

// The value trimmed of white space; refused when empty (`empty_message`) or when git would read
// it as an option (`{label} must not start with "-"`).
std::expected<std::string, CommandError> checked_name(std::string_view value, std::string_view empty_message,
                                                      std::string_view label);

// The one reader of request enumerations: the variant's name, or an object with that single key
// (and a null value). Returns the variant's position in `names`; throws ArgError with the reader's
// text otherwise ("unknown variant `x`, expected `a` or `b`", or "expected one of `a`, `b`, `c`").
size_t read_unit_variant(const Json& j, std::string_view type_name, std::initializer_list<std::string_view> names);

// ---- records ----

struct BranchListRequest {
  std::string repo_id;
  bool include_remotes = false;
};

struct BranchCreateRequest {
  std::string repo_id;
  std::string name;
  std::optional<std::string> start_point;
  bool checkout = false;
  bool force = false;
  bool confirm = false;
};

struct DetachedCommitsRequest {
  std::string repo_id;
};

struct CheckoutRequest {
  std::string repo_id;
  std::string ref;
  bool detach = false;
  bool force = false;
  bool confirm = false;
};

struct BranchRenameRequest {
  std::string repo_id;
  std::string old_name;
  std::string new_name;
};

struct BranchDeleteRequest {
  std::string repo_id;
  std::string name;
  bool confirm = false;
  bool force = false;
};

struct CleanupCandidatesRequest {
  std::string repo_id;
  std::string base;
};

struct CleanupCandidate {
  std::string name;
  int64_t last_commit_unix = 0;
  std::optional<std::string> upstream;
  bool merged = false;
  // The upstream's remote and its branch name there, so that a caller never has to split
  // `upstream` at a "/" (remote names may hold one). Both null for a local upstream.
  std::optional<std::string> upstream_remote;
  std::optional<std::string> upstream_branch;
};
Json to_json_value(const CleanupCandidate& c);

// ---- pure helpers ----

// Lines split at line feeds, a carriage return before each dropped; no empty last line.
std::vector<std::string_view> text_lines(std::string_view text);

// Trimmed; empty gives none; "(1a2b3c)" (a detached HEAD as the current branch shows it) gives
// the bare commit id; anything else stays as trimmed.
std::optional<std::string> normalize_start_point(std::string_view text);

// The branch table listing of `refs/heads` read by parse_cleanup_candidates: five fields per line
// separated by NUL bytes.
std::vector<std::string> cleanup_table_args();

// Joins the branch table and the merged listing into candidates, in table order; the base and the
// current branch are left out. Never fails: unreadable lines are skipped.
std::vector<CleanupCandidate> parse_cleanup_candidates(std::string_view table, std::string_view merged,
                                                       std::string_view base, std::string_view current);

// "symbolic-ref" probe aside, the argument lists of the queued steps.
std::vector<std::string> checkout_args(std::string_view ref, bool detach, bool force);
std::vector<std::string> create_switch_args(std::string_view name, const std::optional<std::string>& start_point,
                                            bool force);

}  // namespace dovrelan::git
