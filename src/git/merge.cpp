// Merging and conflicts: conflict state, merge, abort, continue, taking a side, the merge tool.
#include "git/merge.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/guard.hpp"
#include "git/binary.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/difftool.hpp"
#include "git/executor.hpp"
#include "git/git_folders.hpp"
#include "git/locks.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/rebase.hpp"
#include "git/rebase_messages.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

// Runs merges and settles conflicts by calling git and reading back what it left behind. A
// registered command parses its JSON request into a struct, refuses bad input, and hands the work
// to a queued_ function, or to conflict_state for a plain read. No progress is kept in memory
// between commands: marker files in the git folder and the unmerged entries of the index say what
// is open, and they are read anew each time. Order matters throughout: backups come before the
// step that may overwrite files, and the state to compare with is recorded before git runs.
extern char** environ;

namespace dovrelan {

namespace git {
namespace {
struct RepoIdOnlyRequest {
  std::string repo_id;
};
}  // namespace
}  // namespace git

// A specialization has to sit in a namespace that encloses its primary template, so namespace git
// is closed before the readers and opened again after them.
template <> struct JsonReader<git::RepoIdOnlyRequest> {
  static git::RepoIdOnlyRequest read(const Json& j) {
    return {git::read_repo_id_record(j, "struct RepoIdOnlyRequest")};
  }
};

template <> struct JsonReader<git::MergeRequest> {
  static git::MergeRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "branch", "no_ff", "squash"});
    Fields f(j, "struct MergeRequest");
    git::MergeRequest r;
    f.req("repo_id", r.repo_id);
    f.req("branch", r.branch);
    git::opt_not_null(f, "no_ff", r.no_ff);
    git::opt_not_null(f, "squash", r.squash);
    return r;
  }
};

template <> struct JsonReader<git::MergeAbortRequest> {
  static git::MergeAbortRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "confirm"});
    Fields f(j, "struct MergeAbortRequest");
    git::MergeAbortRequest r;
    f.req("repo_id", r.repo_id);
    f.req("confirm", r.confirm);
    return r;
  }
};

template <> struct JsonReader<git::CheckoutConflictSideRequest> {
  static git::CheckoutConflictSideRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "stage"});
    Fields f(j, "struct CheckoutConflictSideRequest");
    git::CheckoutConflictSideRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    git::opt_not_null(f, "stage", r.stage);
    return r;
  }
};

template <> struct JsonReader<git::MergeToolMode> {
  static git::MergeToolMode read(const Json& j) {
    // The value read is cast to the enum unchecked, so the order of the names here has to match
    // the order of the enumerators.
    return static_cast<git::MergeToolMode>(git::read_unit_variant(j, "MergeToolMode", {"git_mergetool", "custom"}));
  }
};

template <> struct JsonReader<git::OpenMergeToolRequest> {
  static git::OpenMergeToolRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "mode", "custom_command"});
    Fields f(j, "struct OpenMergeToolRequest");
    git::OpenMergeToolRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.req("mode", r.mode);
    // Optional even for the custom mode: a missing command becomes an empty line in
    // queued_merge_tool and is refused there.
    f.opt("custom_command", r.custom_command);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

// ---- conflict state ----

namespace {

// Git answers with a path relative to the folder it ran in, or an absolute one, and ends it with a
// newline. With root "/w/app", ".git\n" gives "/w/app/.git", while "/w/main/.git/worktrees/app"
// stays as it is.
fs::path joined_to_root(const fs::path& root, std::string_view git_answer) {
  fs::path p{std::string(trim_unicode(git_answer))};
  return p.is_absolute() ? p : root / p;
}

// None means that the file could not be opened or read. An empty file gives an empty string, so
// callers can tell the two apart.
std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

}  // namespace

// Git is asked instead of joining ".git" to the root, because in a linked work tree ".git" is a
// file and the real folder lies elsewhere.
std::expected<fs::path, CommandError> git_dir(const fs::path& root) {
  auto out = executor().exec(root, {"rev-parse", "--git-dir"});
  if (!out) return std::unexpected(CommandError::from(out.error()));
  return joined_to_root(root, out->stdout_text);
}

// The error_code overload keeps this from throwing: a path whose status cannot be read counts as
// absent. Links are followed, so one that points nowhere counts as absent too.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Tells the operation from the marker that git keeps while it is open. A stash conflict leaves no
// marker, so this never answers Stash; callers infer it from unmerged paths without a marker. A
// git folder that cannot be found also reads as no operation.
std::optional<ConflictOperation> detect_conflict_operation(const fs::path& root) {
  auto dir = git_dir(root);
  if (!dir) return std::nullopt;
  // The first match wins, so the order is a ranking. A rebase that stops on a commit can leave
  // CHERRY_PICK_HEAD beside its own folder; were that tested first, a rebase would be continued or
  // aborted as a cherry-pick.
  static const std::pair<const char*, ConflictOperation> markers[] = {
      {"rebase-merge", ConflictOperation::Rebase},         {"rebase-apply", ConflictOperation::Rebase},
      {"CHERRY_PICK_HEAD", ConflictOperation::CherryPick}, {"REVERT_HEAD", ConflictOperation::Revert},
      {"MERGE_HEAD", ConflictOperation::Merge},
  };
  for (const auto& [name, op] : markers)
    if (path_exists(*dir / name)) return op;
  return std::nullopt;
}

// The unmerged paths with the stages each has in the index. NUL-separated, so names with blanks,
// quotes or accents reach the editor exactly as git has them. The index alone says which paths are
// unmerged: no look at every file of the work tree, which on a large one costs as much as a status
// at every refresh.
static std::expected<std::map<std::string, unsigned>, CommandError> unmerged_stages(const fs::path& root) {
  auto out = executor().exec(root, build_conflict_paths_args());
  if (!out) return std::unexpected(CommandError::from(out.error()));
  return parse_unmerged_stages(out->stdout_text);
}

// The paths one side deleted, each with that side: a path with only one of stage 2 (ours) and 3 (theirs).
static std::map<std::string, std::string> sides_that_deleted(const std::map<std::string, unsigned>& stages) {
  std::map<std::string, std::string> sides;
  for (const auto& [path, has] : stages) {
    // Stage 2 is the bit of value 2 and stage 3 the bit of value 4. A path with ours but not
    // theirs is recorded as deleted by "theirs". With both bits set, or neither (both sides
    // deleted it), the path gets no entry.
    bool ours = has & 2u, theirs = has & 4u;
    if (ours != theirs) sides[path] = ours ? "theirs" : "ours";
  }
  return sides;
}

// Gives each path once, however many stages it has, in the sorted order of the map. An empty list
// means nothing is unmerged; a failed git call is an error, not an empty list.
std::expected<std::vector<std::string>, CommandError> list_unmerged_paths(const fs::path& root) {
  auto stages = unmerged_stages(root);
  if (!stages) return std::unexpected(stages.error());
  std::vector<std::string> paths;
  for (auto& [path, has] : *stages) paths.push_back(path);
  return paths;
}

bool merge_head_exists(const fs::path& root) {
  auto dir = git_dir(root);
  return dir && path_exists(*dir / "MERGE_HEAD");
}

// A snapshot taken before the merge, for drop_unstarted_merge to compare with afterwards. On a
// branch without a commit the rev-parse fails and head keeps its default, so two such snapshots
// still agree.
MergeStart merge_start(const fs::path& root) {
  MergeStart start;
  start.merge_open = merge_head_exists(root);
  if (auto head = executor().exec(root, {"rev-parse", "-q", "--verify", "HEAD"}))
    start.head = std::string(trim_unicode(head->stdout_text));
  if (auto dir = repository_folders(root).git_dir; !dir.empty()) start.index = file_stamp(dir / "index");
  return start;
}

// Clears the MERGE_HEAD of a merge that git gave up before touching the index, and says whether it
// did. Each test rules out a state worth keeping: a merge that was open before, a git that was
// killed, a moved HEAD, or conflicts waiting to be resolved. In doubt it returns false and changes
// nothing.
bool drop_unstarted_merge(const fs::path& root, const MergeStart& start, const GitError& error) {
  if (start.merge_open || !error.git_exited() || !merge_head_exists(root)) return false;
  // A different HEAD means that something else committed or switched since the snapshot, so the
  // MERGE_HEAD found now cannot be put down to this run.
  if (merge_start(root).head != start.head) return false;
  auto paths = list_unmerged_paths(root);
  if (!paths || !paths->empty()) return false;
  // Another git may have written the index in the meantime; git's own words then say ours did not.
  auto dir = repository_folders(root).git_dir;
  // A git folder that cannot be found counts as a touched index; the merge is then dropped only if
  // git's error reports the failed lock.
  bool index_untouched = !dir.empty() && file_stamp(dir / "index") == start.index;
  if (!index_untouched && !index_lock_failed(root, error)) return false;
  // "merge --quit" forgets the merge but leaves the index and the files as they are, unlike
  // "--abort", which would reset them.
  return executor().exec(root, {"merge", "--quit"}).has_value();
}

// An index lock is looked for first, as its refusal explains more than git's raw error; other
// failures pass through unchanged.
CommandError merge_run_error(const fs::path& root, const GitError& error) {
  if (auto lock = index_lock_refusal(root, error)) return std::move(*lock);
  return CommandError::from(error);
}

std::optional<std::string> read_squash_message(const fs::path& root) {
  // "--git-path" gives the place that holds for this work tree, which need not be directly under
  // the main git folder.
  auto out = executor().exec(root, {"rev-parse", "--git-path", "SQUASH_MSG"});
  if (!out) return std::nullopt;
  auto text = read_text_file(joined_to_root(root, out->stdout_text));
  // Text that decoding would alter is not valid as it stands, so no message is given rather than a
  // changed one.
  if (!text || decode_lossy(*text) != *text) return std::nullopt;
  return text;
}

std::optional<ConflictOperation> active_conflict_operation(const fs::path& root) {
  // A failed listing lets the merge go on: git itself still refuses a merge over conflicts.
  auto paths = list_unmerged_paths(root);
  // A merge that is resolved but not yet committed has no unmerged paths and so passes here;
  // queued_merge catches it through MergeStart::merge_open.
  if (!paths || paths->empty()) return std::nullopt;
  // Unmerged paths without a marker file are what a conflicting stash leaves behind.
  return detect_conflict_operation(root).value_or(ConflictOperation::Stash);
}

std::expected<std::map<std::string, std::string>, CommandError> deleted_sides(const fs::path& root) {
  auto stages = unmerged_stages(root);
  if (!stages) return std::unexpected(stages.error());
  return sides_that_deleted(*stages);
}

std::expected<ConflictState, CommandError> conflict_state(const fs::path& root) {
  ConflictState state;
  // Reported even when no conflicts are left: a resolved merge or rebase still has to be continued
  // or aborted, and the caller learns that from here.
  state.operation = detect_conflict_operation(root);
  // One listing gives both the paths and the sides that deleted some of them.
  auto stages = unmerged_stages(root);
  if (!stages) return std::unexpected(stages.error());
  for (const auto& [path, has] : *stages) state.conflicts.push_back(path);
  state.deleted_by = sides_that_deleted(*stages);
  if (!state.operation && !state.conflicts.empty()) state.operation = ConflictOperation::Stash;
  return state;
}

std::expected<void, CommandError> backup_before_abort(const fs::path& root, std::string_view label,
                                                      std::string_view repo_id) {
  // No path list is given, unlike in queued_take_side, because an abort can rewrite any number of
  // files.
  auto b = backup_snapshot(root, label, std::nullopt);
  if (!b) return std::unexpected(b.error().with_repo_id(repo_id));
  return {};
}

// Reads where the rebase began from the files git keeps for it; none when no rebase is open. The
// two folders belong to git's two ways of rebasing, and the first one that has an orig-head
// answers.
std::optional<FinishedRebase> rebase_start_point(const fs::path& root) {
  auto dir = git_dir(root);
  if (!dir) return std::nullopt;
  for (const char* folder : {"rebase-merge", "rebase-apply"}) {
    auto orig = read_text_file(*dir / folder / "orig-head");
    if (!orig) continue;
    auto head_name = read_text_file(*dir / folder / "head-name").value_or("");
    FinishedRebase start{std::string(trim_unicode(*orig)), std::nullopt};
    auto name = trim_unicode(head_name);
    // Eleven is the length of "refs/heads/", so "refs/heads/topic" gives "topic". A rebase begun
    // on a detached HEAD has no such name, and branch stays empty, as it does when head-name is
    // missing.
    if (name.starts_with("refs/heads/")) start.branch = std::string(name.substr(11));
    return start;
  }
  return std::nullopt;
}

// ---- merge ----

std::vector<std::string> merge_args(std::string_view branch, bool no_ff, bool squash) {
  // Git refuses "--squash" together with "--no-ff", so squash wins: with both set, only "--squash"
  // is passed.
  return GitArgs().add("merge").add_if(squash, "--squash").add_if(!squash && no_ff, "--no-ff").paths({branch});
}

// ---- merge tool ----

std::expected<ToolExit, CommandError> run_tool_and_wait(const std::string& program,
                                                        const std::vector<std::string>& args, const fs::path& cwd) {
  // Standard input comes from /dev/null, so a tool that asks a question reads end of file instead
  // of waiting for an answer nobody can type. The folder is changed in the child alone; changing
  // it here would move every thread of this process.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The program gets default signal handling whatever this process ignores or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, and so does the signal mask, hence both are set
  // explicitly for the child.
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The pointers borrow from `program` and `args`, which must stay unchanged until the spawn
  // returns. The null at the end marks where the list stops.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // Returns the error number itself and does not report through errno. A program name without a
  // slash is looked up in PATH.
  int err = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0)
    return std::unexpected(CommandError(ErrorCode::Io, describe_os_error(std::error_code(err, std::system_category()))));

  int status = 0;
  // A signal handled by this process can interrupt the wait while the tool still runs; only other
  // errors end it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(
          CommandError(ErrorCode::Io, describe_os_error(std::error_code(errno, std::system_category()))));
  }
  // A tool that exits with 3 gives 3; one ended by a signal has no exit code and gives -1, which
  // callers treat as a failure like any other non-zero value.
  return ToolExit{WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

namespace {

Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

// "ok" is true even when "completed" is false: a merge that stopped on conflicts is an answer the
// caller acts on, not an error.
Json merge_response(std::string_view repo_id, bool completed, const std::vector<std::string>& conflicts, bool squashed,
                    const std::optional<std::string>& squash_message) {
  Json j = Json::object();
  j["repo_id"] = repo_id;
  j["ok"] = true;
  j["completed"] = completed;
  j["conflicts"] = conflicts;
  j["squashed"] = squashed;
  j["squash_message"] = squash_message ? Json(*squash_message) : Json(nullptr);
  return j;
}

// git names the merged ref in the merge commit's message as it was given. A full name becomes
// git's own short form, which it makes unambiguous ("heads/x" beside a tag "x", else "x"), so the
// message reads as a merge typed by hand; a name git cannot shorten stays as given.
std::string merge_name(const fs::path& root, const std::string& ref) {
  if (!ref.starts_with("refs/")) return ref;
  auto out = executor().exec(root, {"rev-parse", "--verify", "-q", "--abbrev-ref", ref});
  auto shortened = out ? std::string(trim_unicode(out->stdout_text)) : std::string();
  // A short name that begins with "-" would be read as an option: "refs/heads/-x" is therefore
  // merged under its full name.
  return shortened.empty() || shortened.starts_with('-') ? ref : shortened;
}

Reply queued_merge(const fs::path& root, const std::string& repo_id, const std::string& branch, bool no_ff,
                   bool squash) {
  if (active_conflict_operation(root))
    return fail(CommandError(ErrorCode::ConflictInProgress,
                             "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress")
                    .with_repo_id(repo_id));
  // git would write MERGE_HEAD and then fail on the lock: refuse before it starts.
  if (auto lock = index_lock_in_the_way(root)) return fail(std::move(*lock).with_repo_id(repo_id));
  // Git writes the merged branch's files over ignored ones without a word: those are kept first.
  if (auto b = backup_in_the_way(root, backup_label::kMerge, branch); !b) return fail(b.error().with_repo_id(repo_id));
  // A merge that is resolved but not committed still has its MERGE_HEAD: git refuses a new merge
  // then, and that refusal must not read as a fresh stop on conflicts.
  MergeStart start = merge_start(root);
  auto run = executor().exec(root, merge_args(merge_name(root, branch), no_ff, squash));
  // Called only after the run, because the merge itself writes the squash message.
  auto message = [&] { return squash ? read_squash_message(root) : std::nullopt; };
  // Success means git exited with 0, which includes a branch that was already merged. With squash
  // the changes are staged but not committed.
  if (run) return merge_response(repo_id, true, {}, squash, message());

  auto failure = [&] { return fail(merge_run_error(root, run.error()).with_repo_id(repo_id)); };
  // Nor is a merge whose git was killed: it stopped nowhere on purpose, whatever it left.
  if (start.merge_open || !run.error().git_exited()) return failure();
  // A lock taken by another git after the look above: git stopped before the index, on nothing.
  if (drop_unstarted_merge(root, start, run.error())) return failure();
  // A listing that fails here counts as no paths; the merge's own failure then decides.
  auto paths = list_unmerged_paths(root).value_or(std::vector<std::string>{});
  // A squash merge writes no MERGE_HEAD, so there only unmerged paths show that it stopped. For an
  // ordinary merge MERGE_HEAD is enough: when a hook refuses the merge commit, the answer is an
  // unfinished merge with an empty conflict list. This has to follow drop_unstarted_merge, or a
  // leftover MERGE_HEAD would count as a stop.
  bool stopped = merge_head_exists(root) || (squash && !paths.empty());
  if (!stopped) return failure();
  return merge_response(repo_id, false, paths, squash, message());
}

// Pairs the label of the backup taken before an abort with the git command that does the abort.
struct AbortStep {
  std::string_view label;
  std::vector<std::string> args;
};

AbortStep abort_step(ConflictOperation op) {
  switch (op) {
    case ConflictOperation::Merge: return {backup_label::kMergeAbort, {"merge", "--abort"}};
    case ConflictOperation::Rebase: return {backup_label::kRebaseAbort, {"rebase", "--abort"}};
    case ConflictOperation::CherryPick: return {backup_label::kCherryPickAbort, {"cherry-pick", "--abort"}};
    case ConflictOperation::Revert: return {backup_label::kRevertAbort, {"revert", "--abort"}};
    case ConflictOperation::Stash: break;
  }
  // A stash conflict has no abort command of its own. "reset --merge" clears the unmerged entries
  // and resets the files they touch, but keeps changes that were never staged in other files.
  return {backup_label::kConflictAbort, {"reset", "--merge"}};
}

// Needs either a marker or unmerged paths. The marker alone will do, so an operation whose
// conflicts are all resolved can still be aborted; unmerged paths alone are taken as a stash
// conflict.
Reply queued_abort(const fs::path& root, const std::string& repo_id) {
  auto op = detect_conflict_operation(root);
  if (!op) {
    auto paths = list_unmerged_paths(root);
    if (!paths) return fail(paths.error());
    if (paths->empty())
      return fail(CommandError(ErrorCode::NoConflictOperation,
                               "no merge, rebase, cherry-pick, revert, or stash conflicts in progress")
                      .with_repo_id(repo_id));
  }
  auto step = abort_step(op.value_or(ConflictOperation::Stash));
  // A backup that fails ends the abort here, before anything is thrown away.
  if (auto b = backup_before_abort(root, step.label, repo_id); !b) return fail(b.error());
  if (op == ConflictOperation::Rebase) {
    // The stored rebase messages are cleared only once the abort went through; after a failure the
    // rebase is still open.
    if (auto aborted = abort_rebase(root, repo_id); !aborted) return fail(aborted.error());
    clear_rebase_messages(root);
    return mutation_response(repo_id);
  }
  auto out = executor().exec(root, step.args);
  if (!out) {
    if (auto lock = explain_lock(out.error(), root)) return fail(std::move(*lock).with_repo_id(repo_id));
    return fail(CommandError::from(out.error()).with_repo_id(repo_id));
  }
  return mutation_response(repo_id);
}

// "true" is a command that succeeds without touching the file, so git takes the message it
// prepared and never waits for an editor.
const EnvPairs kNoEditor = {{"GIT_EDITOR", "true"}};

// Concludes whichever operation is open once nothing is unmerged. With no marker, as after a
// resolved stash conflict, no git command follows the checks and the answer is simply completed.
Reply queued_continue(const fs::path& root, const std::string& repo_id) {
  // Read first: git removes its rebase folders when the rebase completes.
  auto start = rebase_start_point(root);
  auto paths = list_unmerged_paths(root);
  if (!paths) return fail(paths.error());
  if (!paths->empty())
    return fail(CommandError(ErrorCode::MergeConflicts,
                             fmt::format("cannot continue: {} unmerged path(s) remain", paths->size()))
                    .with_repo_id(repo_id));

  CliExecutor git = executor();
  bool completed = true;
  auto op = detect_conflict_operation(root);
  if (op == ConflictOperation::Merge) {
    // `merge --continue` refuses in some states where a plain commit still concludes the merge.
    if (!git.exec_with_env(root, {"merge", "--continue"}, kNoEditor)) {
      // If this fails as well, its error is the one reported, not that of the refused
      // "--continue". "--no-edit" keeps the message git prepared for the merge.
      auto commit = exec_mapped(root, {"commit", "--no-edit"}, repo_id);
      if (!commit) return std::unexpected(commit.error());
    }
  } else if (op) {
    // Only a revert is left for the last case: a merge was handled above, and
    // detect_conflict_operation never returns Stash.
    std::string_view verb = *op == ConflictOperation::Rebase ? "rebase"
                            : *op == ConflictOperation::CherryPick ? "cherry-pick"
                                                                    : "revert";
    // An index equal to HEAD leaves a cherry-pick or revert nothing to commit, so it is refused
    // here with a message that says what to do. A rebase is let through, since git itself moves on
    // past such a step.
    if (*op != ConflictOperation::Rebase) {
      auto staged = git.exec(root, {"diff", "--cached", "--name-only", "HEAD"});
      if (!staged) return fail(CommandError::from(staged.error()).with_repo_id(repo_id));
      if (trim_unicode(staged->stdout_text).empty())
        return fail(CommandError(ErrorCode::GitCommandFailed,
                                 fmt::format("The resolution matches the current commit, so the {} has nothing to "
                                             "commit. Resolve differently, or abort the {}.",
                                             verb, verb))
                        .with_repo_id(repo_id));
    }
    auto run = git.exec_with_env(root, {std::string(verb), "--continue"}, kNoEditor);
    // The marker is looked at again because exit code 0 does not prove the end: a rebase that
    // halts at an "edit" step also exits with 0, and is then answered as not completed.
    bool still_open = detect_conflict_operation(root).has_value();
    if (run) {
      completed = !still_open;
    } else if (*op == ConflictOperation::Rebase && still_open && run.error().git_exited()) {
      // The rebase stopped again at a later step: the caller shows the conflicts, not an error.
      // A git killed half-way stopped nowhere; that is its failure.
      completed = false;
    } else {
      return fail(CommandError::from(run.error()).with_repo_id(repo_id));
    }
  }

  Json finished = nullptr;
  // `start` is set only if a rebase was open at the beginning, so other operations answer null for
  // "finished_rebase". A rebase that merely reached its next stop keeps its messages.
  if (completed && start) {
    clear_rebase_messages(root);
    finished = Json::object();
    finished["orig_head"] = start->orig_head;
    finished["branch"] = start->branch ? Json(*start->branch) : Json(nullptr);
  }
  Json j = Json::object();
  j["repo_id"] = repo_id;
  j["ok"] = true;
  j["completed"] = completed;
  j["finished_rebase"] = std::move(finished);
  return j;
}

// Resolves one path by taking a whole side of it. In a rebase git's sides are the reverse of what
// one may expect: "ours" is the branch being rebased onto, "theirs" the commit being replayed.
Reply queued_take_side(const fs::path& root, const std::string& repo_id, const std::string& path, bool theirs,
                       bool stage) {
  // Only this path goes into the backup, taken first because the chosen side replaces whatever was
  // edited in the file.
  if (auto b = backup_snapshot(root, theirs ? backup_label::kAcceptTheirs : backup_label::kAcceptOurs, std::vector<std::string>{path}); !b)
    return fail(b.error().with_repo_id(repo_id));
  auto sides = deleted_sides(root);
  if (!sides) return fail(sides.error().with_repo_id(repo_id));
  // For a file that they deleted and we changed, taking theirs goes in here, while taking ours
  // falls through to the checkout below, where stage 2 exists.
  if (auto it = sides->find(path); it != sides->end() && it->second == (theirs ? "theirs" : "ours")) {
    // That side deleted the file, so taking it deletes the file too: git has no version to check out.
    if (stage) {
      // Removes the file and its index entries together, which settles the conflict. "-f" is
      // needed because git otherwise refuses to remove a file with changes.
      auto removed = exec_mapped(root, GitArgs().add({"rm", "-q", "-f"}).paths({path}), repo_id);
      if (!removed) return std::unexpected(removed.error());
    } else if (std::error_code ec; fs::exists(fs::symlink_status(root / fs::path(path), ec))) {
      // Removed from its folder as walked now, never through a link put in since the path check.
      auto folder = open_parent_folder(root, path, false);
      if (!folder) return fail(folder.error().with_repo_id(repo_id));
      // Only the last name is given, relative to the opened folder, so the rest of the path is not
      // walked again. A file that vanished in the meantime is the wanted result, hence ENOENT is
      // no error. The index is untouched here, and the path stays unmerged.
      if (::unlinkat(folder->fd(), std::string(last_name(path)).c_str(), 0) != 0 && errno != ENOENT)
        return fail(CommandError(ErrorCode::Io, describe_os_error(std::error_code(errno, std::generic_category())))
                        .with_repo_id(repo_id));
    }
    return mutation_response(repo_id);
  }
  // Writes that side's version into the work tree but leaves all stages in the index, so the path
  // is still listed as a conflict unless it is staged next.
  auto out = exec_mapped(root, GitArgs().add({"checkout", theirs ? "--theirs" : "--ours"}).paths({path}), repo_id);
  if (!out) return std::unexpected(out.error());
  if (stage) {
    if (auto staged = stage_paths(root, {path}, repo_id); !staged) return std::unexpected(staged.error());
  }
  return mutation_response(repo_id);
}

// Runs the tool to its end and judges it by its exit code alone. Whether the path is still
// unmerged is not looked at here; git_conflicts tells.
Reply queued_merge_tool(const fs::path& root, const std::string& repo_id, const std::string& path, MergeToolMode mode,
                        const std::optional<std::string>& custom_command) {
  auto refuse = [&](std::string_view message) { return fail(invalid_argument(message).with_repo_id(repo_id)); };
  std::string program;
  std::vector<std::string> args;
  std::string_view label;
  if (mode == MergeToolMode::GitMergetool) {
    program = resolve_git_binary_with_source().path;
    // "--no-prompt" matters because the tool has no input to answer from, and "--" keeps a path
    // that begins with a dash from being read as an option.
    args = {"mergetool", "--no-prompt", "--", path};
    label = "git mergetool";
  } else {
    std::string line = custom_command.value_or("");
    auto command = trim_unicode(line);
    if (command.empty()) return refuse("custom merge tool command is empty");
    // The command is split into arguments here and started directly, with no shell in between;
    // that is why shell operators are refused instead of being passed on as plain text.
    auto argv = parse_tool_argv(command, {{"{repo}", display_path(root)}, {"{path}", path}});
    if (!argv) {
      switch (argv.error()) {
        case ToolArgvError::ShellOperator: return refuse("custom merge tool command must not contain shell operators");
        case ToolArgvError::UnclosedQuote: return refuse("custom merge tool command has an unclosed quote");
        case ToolArgvError::Empty: return refuse("custom merge tool command is empty");
      }
    }
    program = argv->front();
    args.assign(argv->begin() + 1, argv->end());
    label = "custom merge tool";
  }
  auto exit = run_tool_and_wait(program, args, root);
  if (!exit) return fail(exit.error().with_repo_id(repo_id));
  // Also reached when a signal ended the tool; the message then reads "(exit -1)".
  if (exit->code != 0)
    return fail(CommandError(ErrorCode::GitCommandFailed, fmt::format("{} failed (exit {})", label, exit->code))
                    .with_repo_id(repo_id));
  return mutation_response(repo_id);
}

// ---- commands ----

const bool merge_registered =
    register_async_command("git_merge", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<MergeRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Refused before anything is queued, so a bad name costs no wait behind other work.
      auto branch = checked_name(req->branch, "branch must not be empty", "Branch");
      if (!branch) return respond(fail(branch.error()));
      // The values are captured as copies, because the work may run after this handler has
      // returned and `req` is gone.
      run_mutation(
          ctx.app, req->repo_id,
          [branch = *branch, no_ff = req->no_ff, squash = req->squash](const ResolvedRepo& repo) {
            return queued_merge(repo.path, repo.repo_id, branch, no_ff, squash);
          },
          std::move(respond));
    });

// The command is registered while this constant is initialised, as the program starts. The
// constant exists for that effect; its value is not used here, and the same holds for the others
// around it.
const bool conflicts_registered =
    register_async_command("git_conflicts", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RepoIdOnlyRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_read(
          ctx.app, req->repo_id,
          [](const ResolvedRepo& repo) -> Reply {
            auto state = conflict_state(repo.path);
            if (!state) return fail(state.error());
            Json j = Json::object();
            j["repo_id"] = repo.repo_id;
            j["operation"] = state->operation ? Json(to_string(*state->operation)) : Json(nullptr);
            j["conflicts"] = state->conflicts;
            // A file one side deleted and the other changed: the editor says which side deleted it.
            // The key is left out when there is none, as the answer always was.
            if (!state->deleted_by.empty()) j["deleted_by"] = state->deleted_by;
            return j;
          },
          std::move(respond));
    });

const bool abort_registered =
    register_async_command("git_merge_abort", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<MergeAbortRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // An abort discards work, so a request without a true "confirm" is refused before the
      // repository is looked at.
      if (!req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      run_mutation(
          ctx.app, req->repo_id, [](const ResolvedRepo& repo) { return queued_abort(repo.path, repo.repo_id); },
          std::move(respond));
    });

const bool continue_registered =
    register_async_command("git_merge_continue", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RepoIdOnlyRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_mutation(
          ctx.app, req->repo_id, [](const ResolvedRepo& repo) { return queued_continue(repo.path, repo.repo_id); },
          std::move(respond));
    });

// The path is checked against the resolved root before the queue is entered.
void run_with_checked_path(CommandContext& ctx, const std::string& repo_id, const std::string& raw_path,
                           std::function<Reply(const ResolvedRepo&, const std::string&)> work, Responder respond) {
  // Every way out answers once: a refused repository or path directly, anything else through the
  // queue. `work` can therefore count on a resolved repository and a validated path.
  auto repo = resolve_repo(ctx.app, repo_id);
  if (!repo) return respond(fail(repo.error()));
  auto path = validate_repo_relative_path(repo->path, raw_path);
  if (!path) return respond(fail(path.error()));
  // The queue is copied out first, because the repository is moved into the closure in the same
  // call that enqueues it.
  auto queue = repo->queue;
  queue.enqueue<Reply>([repo = std::move(*repo), path = std::move(*path), work = std::move(work)]() {
    return work(repo, path);
  },
                       std::move(respond));
}

// Shared by the two checkout commands: the side comes from the command's name, never from the
// request.
void take_side(CommandContext& ctx, const Args& a, Responder respond, bool theirs) {
  auto req = a.req<CheckoutConflictSideRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  run_with_checked_path(
      ctx, req->repo_id, req->path,
      [theirs, stage = req->stage](const ResolvedRepo& repo, const std::string& path) {
        return queued_take_side(repo.path, repo.repo_id, path, theirs, stage);
      },
      std::move(respond));
}

const bool ours_registered = register_async_command(
    "git_checkout_ours", [](CommandContext& ctx, const Args& a, Responder r) { take_side(ctx, a, std::move(r), false); });
const bool theirs_registered = register_async_command(
    "git_checkout_theirs", [](CommandContext& ctx, const Args& a, Responder r) { take_side(ctx, a, std::move(r), true); });

// The reply is sent only after the tool has closed, since its run blocks the queued work.
const bool merge_tool_registered =
    register_async_command("git_open_merge_tool", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<OpenMergeToolRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The tool holds the repository's queue while it is open, so nothing changes under it.
      run_with_checked_path(
          ctx, req->repo_id, req->path,
          [mode = req->mode, command = req->custom_command](const ResolvedRepo& repo, const std::string& path) {
            return queued_merge_tool(repo.path, repo.repo_id, path, mode, command);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
