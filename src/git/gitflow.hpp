#pragma once
// Git-flow: a main and a develop branch, and short-lived feature, release and hotfix branches
// named by a prefix. The settings are the repository's own six configuration keys, the ones the
// git-flow command-line tool uses, so both see the same model; nothing is kept between commands.
//
// A finish that stops (a conflict, a failing hook, a change in the way) leaves the repository as
// git left it; running the same finish again after the user has resolved and committed repeats
// every step, and the steps whose work is done succeed without changing anything.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace dovrelan::git {

// ---- configuration ----

struct GitFlowConfig {
  std::string master = "main";
  std::string develop = "develop";
  std::string feature = "feature/";
  std::string release = "release/";
  std::string hotfix = "hotfix/";
  std::string version_tag;

  bool operator==(const GitFlowConfig&) const = default;
};
Json to_json_value(const GitFlowConfig& config);

struct FlowKey {
  std::string_view key;
  std::string GitFlowConfig::* field;
};

// In the order init writes them. Note "versiontag" against the field `version_tag`.
inline constexpr std::array<FlowKey, 6> KEYS = {{
    {"gitflow.branch.master", &GitFlowConfig::master},
    {"gitflow.branch.develop", &GitFlowConfig::develop},
    {"gitflow.prefix.feature", &GitFlowConfig::feature},
    {"gitflow.prefix.release", &GitFlowConfig::release},
    {"gitflow.prefix.hotfix", &GitFlowConfig::hotfix},
    {"gitflow.prefix.versiontag", &GitFlowConfig::version_tag},
}};

enum class FlowKind { Feature, Release, Hotfix };

// The kind's prefix in `config`: a branch of that kind is the prefix followed by its name.
const std::string& prefix_of(const GitFlowConfig& config, FlowKind kind);

// ---- requests ----

struct GitFlowRequest {
  std::string repo_id;
};

struct GitFlowInitRequest {
  std::string repo_id;
  GitFlowConfig config;
};

struct GitFlowStartRequest {
  std::string repo_id;
  FlowKind kind = FlowKind::Feature;
  std::string name;
};

struct GitFlowFinishRequest {
  std::string repo_id;
  FlowKind kind = FlowKind::Feature;
  std::string name;
  bool delete_branch = true;
  bool rebase = false;
  std::optional<std::string> tag_message;
};

// ---- shared reads and checks ----
// None of these fails: a failed git run, whatever its cause, is "no value", "absent" or "not
// valid", and the callers turn that into their own refusals.

// The key's value trimmed of white space; a key set to the empty text is the empty text.
std::optional<std::string> get(const std::filesystem::path& root, std::string_view key);

// The settings, or none while `gitflow.branch.master` or `gitflow.branch.develop` has no value.
// Values are taken as read: an empty prefix stays empty.
std::optional<GitFlowConfig> read_config(const std::filesystem::path& root);

// A local branch (under refs/heads) of that name exists.
bool branch_exists(const std::filesystem::path& root, std::string_view name);

// The name is acceptable as a new branch name; an empty one or one that starts with "-" never
// reaches git.
bool valid_branch_name(const std::filesystem::path& root, std::string_view name);

// A prefix is empty, or starts with no "-" and holds no white space anywhere.
bool valid_prefix(std::string_view prefix);

// The JSON text of an "invalid_argument" CommandError with `repo_id` set.
std::string invalid(std::string_view message, std::string_view repo_id);

// Checks out `target` and merges `branch` into it with a merge commit (nothing new when it is
// merged already). A merge that leaves unmerged paths answers the text that asks the user to
// resolve and finish again; any other failed merge answers git's own error.
std::expected<void, std::string> merge_into(const std::filesystem::path& root, std::string_view target,
                                            std::string_view branch, std::string_view repo_id);

}  // namespace dovrelan::git
