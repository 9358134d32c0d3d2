#pragma once
// The change composer: staged changes split into planned commits, committed card by card through
// the repository's own hooks, and finished, kept, discarded or undone as a whole run.
//
// A run keeps nothing in memory. Its pins are refs under a per-worktree namespace (the commit and
// staged tree it began from, the branch, each card's planned tree and created commit) and its
// scratch files sit in a run folder under the git directory. The work tree is never touched; the
// commands write new objects, their own refs and folder, and (apply, keep, restore) HEAD and the
// index. Every git run of the composer goes through git_raw.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/composer_diff.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"
#include "json.hpp"

namespace dovrelan::git {

template <class T> using Composed = std::expected<T, CommandError>;

inline constexpr std::string_view kComposerNamespace = "refs/worktree/dovrelan/composer";

// ---- the run store ----

struct ComposerPendingRun {
  std::string run_id;
  uint32_t created = 0;  // refs under the run's "created" prefix
  bool done = false;  // the "done" pin exists
};

void to_json(Json& j, const ComposerPendingRun& r);

// git's standard output as bytes; standard error only travels inside the error.
Composed<std::string> git_raw(const std::filesystem::path& cwd, const ArgList& args, const EnvPairs& env = {},
                              std::optional<std::string> input = std::nullopt);
// Output decoded leniently and trimmed at both ends.
Composed<std::string> git_text(const std::filesystem::path& cwd, const ArgList& args);
// Whether the run succeeded; a failure is an answer here, not an error.
bool git_ok(const std::filesystem::path& cwd, const ArgList& args);
// `rev-parse --git-path NAME`, joined to `cwd` when git prints a relative path.
Composed<std::filesystem::path> git_path(const std::filesystem::path& cwd, std::string_view name);

// 32 lowercase hexadecimal digits, else "invalid composer run id".
Composed<void> check_run_id(std::string_view run);
// "{namespace}/{run}/{name}".
std::string pin(std::string_view run, std::string_view name);
// The object the pin holds, not peeled; any failure is "Composer snapshot is gone".
Composed<std::string> read_pin(const std::filesystem::path& cwd, std::string_view run, std::string_view name);
// A refusal the user has to resolve.
CommandError blocked(std::string message);
// A regular file (symbolic links followed) with an execute bit.
bool is_executable(const std::filesystem::path& path);
// The run ids of a ref listing, each once, in listing order.
std::vector<std::string> run_ids(std::string_view text);
// The run's folder (not created here).
Composed<std::filesystem::path> run_dir(const std::filesystem::path& cwd, std::string_view run);

Composed<std::vector<ComposerPendingRun>> pending_inner(const std::filesystem::path& cwd);
// The run's refs, then its folder; repeating it on a removed run is no error.
Composed<void> discard_inner(const std::filesystem::path& cwd, std::string_view run);
// The index is the snapshot, HEAD's tree, or one of the run's planned trees.
Composed<bool> index_is_from_run(const std::filesystem::path& cwd, std::string_view run, std::string_view index_tree);

// ---- begin ----

struct ComposerHooks {
  bool pre_commit = false;
  bool prepare_commit_msg = false;
  bool commit_msg = false;
  bool post_commit = false;
};

struct ComposerStart {
  std::string head;  // the commit HEAD resolves to
  std::string branch;  // the full ref name HEAD is attached to
};

struct ComposerBeginResponse {
  std::string run_id;
  std::string head_sha;
  std::string index_tree;
  std::string branch;
  ComposerHooks hooks;
  std::vector<UnitData> units;  // only their public part crosses the boundary
};

void to_json(Json& j, const ComposerBeginResponse& r);

// The first refusal, in a fixed order, or the head and branch to start from.
Composed<ComposerStart> check_preconditions(const std::filesystem::path& cwd);
// The units between the head commit and the staged tree.
Composed<std::vector<UnitData>> load_units(const std::filesystem::path& cwd, std::string_view head_sha,
                                           std::string_view index_tree);
Composed<ComposerHooks> detect_hooks(const std::filesystem::path& cwd);
Composed<ComposerBeginResponse> begin_inner(const std::filesystem::path& cwd);

// ---- planning ----

// Appends one "-z" line of index input: "MODE OBJECT\tPATH\0".
void index_info_line(std::string& out, std::string_view mode, std::string_view object, std::string_view path);
// One tree per card: the head tree plus every unit of that card and the cards before it; the
// last must be the run's staged tree. Built in a private index inside the run folder.
Composed<std::vector<std::string>> plan_trees_inner(const std::filesystem::path& cwd, std::string_view run,
                                                    const std::vector<std::vector<std::string>>& cards);

// ---- card commit ----

struct ComposerCard {
  uint32_t k = 0;
  std::string expected_head;
  std::string expected_pre_tree;
  std::string tree;
  std::string message;
};

// Commits one planned card with git's own commit (hooks and signing apply) and checks what came
// out; gives the new commit.
Composed<std::string> apply_card_inner(const std::filesystem::path& cwd, std::string_view run,
                                       const ComposerCard& card);

// ---- run end and undo ----

Composed<void> finish_inner(const std::filesystem::path& cwd, std::string_view run);
Composed<void> keep_inner(const std::filesystem::path& cwd, std::string_view run);
Composed<void> restore_inner(const std::filesystem::path& cwd, std::string_view run);

}  // namespace dovrelan::git
