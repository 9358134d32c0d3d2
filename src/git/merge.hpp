#pragma once
// Merging and conflicts: the one reading of which operation left a repository half-way and which
// paths are unmerged, the merge itself, abort and continue of any stopped operation, taking one
// side of a conflicted file and the external merge tool.
//
// Nothing here is stored: the operation is read from git's marker files each time, the paths from
// git's index.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/error.hpp"
#include "git/locks.hpp"
#include "git/types.hpp"
#include "json.hpp"

namespace dovrelan::git {

// ---- requests ----

struct MergeRequest {
  std::string repo_id;
  std::string branch;
  bool no_ff = false;
  bool squash = false;
};

struct MergeAbortRequest {
  std::string repo_id;
  bool confirm = false;
};

struct CheckoutConflictSideRequest {
  std::string repo_id;
  std::string path;
  bool stage = true;
};

enum class MergeToolMode { GitMergetool, Custom };

struct OpenMergeToolRequest {
  std::string repo_id;
  std::string path;
  MergeToolMode mode = MergeToolMode::GitMergetool;
  std::optional<std::string> custom_command;
};

// ---- conflict state ----

// The git directory of the working tree at `root` (absolute).
std::expected<std::filesystem::path, CommandError> git_dir(const std::filesystem::path& root);

// Whether the file system knows the entry (links followed); every failure counts as absent.
bool path_exists(const std::filesystem::path& path);

// The operation named by the first marker under the git directory: rebase-merge, rebase-apply,
// CHERRY_PICK_HEAD, REVERT_HEAD, MERGE_HEAD. Never "stash"; none when nothing is found.
std::optional<ConflictOperation> detect_conflict_operation(const std::filesystem::path& root);

// The unmerged paths in git's order, exactly as git has them (a NUL-separated listing: no
// trimming, no quoting); a failed run is the converted error without `repo_id`.
std::expected<std::vector<std::string>, CommandError> list_unmerged_paths(const std::filesystem::path& root);

bool merge_head_exists(const std::filesystem::path& root);

// HEAD and the index as a merge run (a merge, or a pull's) found them. git writes MERGE_HEAD
// before it takes the index's lock, so a run that cannot take it fails with a merge state around
// a merge that never began.
struct MergeStart {
  bool merge_open = false;
  std::optional<std::string> head;
  std::optional<FileStamp> index;
};
MergeStart merge_start(const std::filesystem::path& root);

// After a failed run from `start`: when git left a MERGE_HEAD that was not there, moved no HEAD,
// left nothing unmerged and wrote no index (it could not take its lock), nothing of the merge
// reached the repository; git forgets its merge state ("merge --quit", which leaves index and files
// as they are). Whether it did.
bool drop_unstarted_merge(const std::filesystem::path& root, const MergeStart& start, const GitError& error);

// The failure of a merge run: the lock in its way, or git's own failure; no `repo_id`.
CommandError merge_run_error(const std::filesystem::path& root, const GitError& error);

// The whole prepared squash message, unchanged; none when it cannot be read.
std::optional<std::string> read_squash_message(const std::filesystem::path& root);

// The merge gate: an operation (or "stash") only while unmerged paths exist; none when the
// listing fails or is empty.
std::optional<ConflictOperation> active_conflict_operation(const std::filesystem::path& root);

struct ConflictState {
  std::optional<ConflictOperation> operation;
  std::vector<std::string> conflicts;
  // The unmerged paths that one side deleted, each with that side: "ours" or "theirs".
  std::map<std::string, std::string> deleted_by;
};
std::expected<ConflictState, CommandError> conflict_state(const std::filesystem::path& root);
// Unmerged paths that one side deleted, each with that side: "ours" or "theirs".
std::expected<std::map<std::string, std::string>, CommandError> deleted_sides(const std::filesystem::path& root);

// A whole-repository snapshot before an abort; its failure carries `repo_id`.
std::expected<void, CommandError> backup_before_abort(const std::filesystem::path& root, std::string_view label,
                                                      std::string_view repo_id);

// Where the rebase in progress started, read from git's rebase folders.
std::optional<FinishedRebase> rebase_start_point(const std::filesystem::path& root);

// ---- merge ----

// "merge", then "--squash" (which wins) or "--no-ff", then "--" and the branch.
std::vector<std::string> merge_args(std::string_view branch, bool no_ff, bool squash);

// ---- merge tool ----

struct ToolExit {
  int code;  // -1 when a signal ended the program
};

// Starts `program` without a shell in `cwd`, standard input from /dev/null (a prompt reads end of
// file instead of waiting on a terminal), output streams inherited, this process's environment;
// waits for it to end however long that takes. A program that cannot be started is an "io" error.
std::expected<ToolExit, CommandError> run_tool_and_wait(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::filesystem::path& cwd);

}  // namespace dovrelan::git
