#pragma once
// Repository settings: the hooks of a repository (listed, switched off and on by renaming), its own
// hooks directory, the commit-message template the program manages under the git directory, the
// pull-request templates kept in the working files, and git's maintenance run.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dovrelan::git {

// A hook is switched off by this suffix on its file name, so that git no longer finds it.
inline constexpr std::string_view kDisabledHookSuffix = ".dovrelan-disabled";
// The managed commit template, as named to `rev-parse --git-path`.
inline constexpr std::string_view kManagedTemplate = "dovrelan/commit-template.txt";
inline constexpr uint64_t kMaxPrTemplateBytes = 262'144;

// The hooks that are listed and may be toggled, in ascending byte order.
inline constexpr std::array<std::string_view, 19> kKnownHooks = {
    "applypatch-msg",   "commit-msg",         "fsmonitor-watchman", "post-applypatch",       "post-checkout",
    "post-commit",      "post-index-change",  "post-merge",         "post-rewrite",          "pre-applypatch",
    "pre-auto-gc",      "pre-commit",         "pre-merge-commit",   "pre-push",              "pre-rebase",
    "prepare-commit-msg", "push-to-checkout", "reference-transaction", "sendemail-validate",
};

bool is_known_hook(std::string_view name);

struct HookEntry {
  std::string name;
  bool enabled = false;
};

struct PrTemplate {
  std::string name;
  std::string path;
  std::string content;
};

void to_json(Json& j, const HookEntry& v);
void to_json(Json& j, const PrTemplate& v);

struct RepoRequest {
  std::string repo_id;
};

struct HookToggleRequest {
  std::string repo_id;
  std::string name;
  bool enable = false;
};

struct HooksPathRequest {
  std::string repo_id;
  std::optional<std::string> path;
};

struct CommitTemplateSetRequest {
  std::string repo_id;
  std::optional<std::string> content;
};

// A path printed by git, trimmed: as it stands when absolute, else joined to the repository path.
std::filesystem::path abs(const std::filesystem::path& repo, std::string_view printed);

// The known hooks present in `dir`, enabled (the hook's own file is a regular file) or disabled
// (only the suffixed file is), by name. A missing folder lists nothing; no folder is read.
std::vector<HookEntry> list_hooks(const std::filesystem::path& dir);

// Whether the hooks folder lies in the repository's working files: both canonicalise, the hooks
// folder is the repository folder or below it, and no component of it is ".git".
bool inside_worktree(const std::filesystem::path& hooks_dir, const std::filesystem::path& repo);

// The path of `location` ("a/b/c") below `repo` with each component matched ignoring ASCII case,
// spelled as on disk; nothing when a folder cannot be read or has no match.
std::optional<std::filesystem::path> resolve_ci(const std::filesystem::path& repo, std::string_view location);

// One template file: a regular file of at most 262,144 bytes, UTF-8, whose real location lies in
// the repository's working files (not behind a link out of it, not in a git folder).
std::optional<PrTemplate> read_template(const std::filesystem::path& repo, const std::filesystem::path& file);

// The pull-request and merge-request templates of the fixed locations, in their order.
std::vector<PrTemplate> find_pr_templates(const std::filesystem::path& repo);

}  // namespace dovrelan::git
