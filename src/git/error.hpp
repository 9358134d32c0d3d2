#pragma once
// The error model of repository commands: `CommandError` crosses the command boundary as its JSON
// text; `GitError` is the failure of one git run, converted with the one stderr classification.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "json.hpp"

namespace dovrelan::git {

// Order fixed: the numeric values follow it. The codes after ConflictInProgress name the refusals
// the interface answers with a step of its own (wait and retry, ask again, offer a forced removal).
enum class ErrorCode : uint8_t {
  RepoNotFound,
  NotAGitRepo,
  GitCommandFailed,
  Timeout,
  InvalidPath,
  PathOutsideRepo,
  InvalidArgument,
  Io,
  NotFound,
  AuthFailed,
  NonFastForward,
  MergeConflicts,
  NoConflictOperation,
  ConflictInProgress,
  // A lock file of this repository is held by a git that may still be running: wait, then retry.
  LockHeld,
  // A lock file left by a git that is gone: it must be deleted first.
  LockStale,
  // A worktree removal whose worktree no longer holds what the question showed.
  WorktreeChanged,
  // git's refusal to remove a worktree with modified or untracked files without force.
  WorktreeDirty,
  // A push refused while the remote still has the commit the pushed branch replaced.
  RemoteHasReplaced,
};

std::string_view to_string(ErrorCode code);

// The failure of one git run.
struct GitError {
  // The executor failed in a described way (git not found, an output cap, ...).
  struct Message {
    std::string text;
  };
  // The run passed its deadline; whole seconds of the executor's time-out.
  struct Timeout {
    uint64_t seconds;
  };
  // git exited with a status the run does not accept; `code` is absent when a signal ended it.
  struct CommandFailed {
    std::string message;  // "git {subcommand} failed"
    std::string stderr_text;
    std::optional<int> code;
    // The folder git ran in: a lock git names is told only when it lies in that repository.
    std::filesystem::path dir = {};
  };
  // Spawning, reading, writing or waiting failed.
  struct Io {
    std::error_code error;
  };
  // The working folder of the run does not exist (a repository folder that has disappeared).
  struct MissingFolder {
    std::string path;
  };
  // The run was refused before git started (an argument git would see cut short).
  struct InvalidArgument {
    std::string text;
  };

  std::variant<Message, Timeout, CommandFailed, Io, MissingFolder, InvalidArgument> detail;

  GitError(Message m) : detail(std::move(m)) {}
  GitError(Timeout t) : detail(t) {}
  GitError(CommandFailed c) : detail(std::move(c)) {}
  GitError(Io i) : detail(i) {}
  GitError(MissingFolder f) : detail(std::move(f)) {}
  GitError(InvalidArgument a) : detail(std::move(a)) {}

  template <class T> const T* as() const { return std::get_if<T>(&detail); }

  // Whether git ended by itself with an exit status. Only then may what it left in the repository
  // be read as a stop (conflicts, an edit step): a git killed by a signal, at a time-out, at an
  // output cap or by a cancelled run stopped nowhere on purpose, and that is a failure.
  bool git_exited() const {
    const auto* failed = as<CommandFailed>();
    return failed && failed->code.has_value();
  }
};

// "No such file or directory (os error 2)".
std::string describe_os_error(const std::error_code& ec);

// Classifies the standard error of a failed run: "auth_failed", "non_fast_forward",
// "worktree_dirty" or "git_command_failed". ASCII-only case folding; plain substrings anywhere in
// the text.
ErrorCode classify_stderr(std::string_view stderr_text);

// A push of a branch without upstream.
bool is_no_upstream_stderr(std::string_view stderr_text);
// A log of a repository without commits.
bool is_empty_history_stderr(std::string_view stderr_text);
// A revision that names no object, or no object of the kind asked for ("x^{commit}" of a tree).
bool is_unknown_revision_stderr(std::string_view stderr_text);
// The folders an add warned of as git repositories of their own ("adding embedded git repository").
std::vector<std::string> embedded_repos_in_stderr(std::string_view stderr_text);

struct CommandError {
  ErrorCode code = ErrorCode::GitCommandFailed;
  std::string message;
  std::optional<std::string> git_stderr;
  std::optional<std::string> repo_id;

  CommandError(ErrorCode c, std::string m) : code(c), message(std::move(m)) {}
  // The conversion of a failed run, with stderr classified; `repo_id` is attached by the caller.
  static CommandError from(const GitError& e);
  // The same for a run that was given `sha` as a commit: git's complaint that there is no such
  // commit (several lines, or its usage text) becomes one sentence that names it.
  static CommandError from_commit_run(const GitError& e, std::string_view sha);

  // Replaces any earlier id.
  CommandError with_repo_id(std::string_view id) && {
    repo_id = std::string(id);
    return std::move(*this);
  }
  CommandError with_repo_id(std::string_view id) const& { return CommandError(*this).with_repo_id(id); }

  // {"code":..,"message":..,"git_stderr":..,"repo_id":..}, compact, all four keys always present.
  Json to_json() const;
  std::string to_json_text() const;
};

}  // namespace dovrelan::git
