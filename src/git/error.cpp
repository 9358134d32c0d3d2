/*
 * Turns the outcome of a failed git run into the error the command boundary reports, and that
 * error into JSON. A GitError enters through `from`, which picks a code and a message by the kind
 * of failure; for a run git ended with an unaccepted status, the code comes from matching known
 * phrases in its standard error. `from_commit_run` builds on that result and rewords it when the
 * commit is unknown. The phrase tests also stand alone for callers that must recognise one
 * situation, and they hold no state.
 */
#include "git/error.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "git/locks.hpp"

namespace dovrelan::git {

namespace {

// Indexed by the numeric value of ErrorCode, so the texts must stay in the enum's order.
constexpr std::array<std::string_view, 19> kCodeTexts = {
    "repo_not_found",  "not_a_git_repo", "git_command_failed", "timeout",          "invalid_path",
    "path_outside_repo", "invalid_argument", "io",             "not_found",        "auth_failed",
    "non_fast_forward", "merge_conflicts", "no_conflict_operation", "conflict_in_progress",
    "lock_held",       "lock_stale",     "worktree_changed",   "worktree_dirty",   "remote_has_replaced",
};
// Checks the size only, not the order: two swapped texts still compile. It counts from the last
// enumerator, so a code appended after RemoteHasReplaced must take its place here.
static_assert(kCodeTexts.size() == static_cast<size_t>(ErrorCode::RemoteHasReplaced) + 1);

// Only A to Z change; every other byte (UTF-8 included) stays as it is.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Matching is exact, so callers that pass lowered text must write their phrases in lower case too.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (auto p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

// The file git names in "Entry 'docs/guide.txt' not uptodate. Cannot merge." (a reset that keeps
// local changes, met by one): the name as git wrote it, quotes and all.
std::optional<std::string_view> local_change_in_the_way(std::string_view stderr_text) {
  constexpr std::string_view kStart = "Entry '";
  for (std::string_view end : {"' not uptodate. Cannot merge.", "' would be overwritten by merge. Cannot merge."}) {
    size_t stop = stderr_text.find(end);
    if (stop == std::string_view::npos) continue;
    // The search for the opening quote starts on the line that holds the ending, so an "Entry '"
    // of an earlier line cannot stretch the name across lines.
    size_t line = stderr_text.rfind('\n', stop);
    size_t start = stderr_text.find(kStart, line == std::string_view::npos ? 0 : line + 1);
    // Refuses an opening that is missing, or that lies behind or overlaps the ending; the
    // subtraction below would otherwise wrap around.
    if (start == std::string_view::npos || start + kStart.size() > stop) continue;
    start += kStart.size();
    // For "error: Entry 'docs/guide.txt' not uptodate. Cannot merge." start is 14 and stop 28,
    // giving the 14 characters of the name. The view points into the caller's text and must not
    // outlive it.
    return stderr_text.substr(start, stop - start);
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(ErrorCode code) { return kCodeTexts[static_cast<size_t>(code)]; }

std::string describe_os_error(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

ErrorCode classify_stderr(std::string_view stderr_text) {
  std::string text = ascii_lower(stderr_text);
  // The open parenthesis after "publickey" is left unclosed so that longer lists such as
  // "(publickey,password)" match as well.
  if (contains_any(text, {"could not read password", "terminal prompts disabled", "authentication failed",
                          "permission denied (publickey", "permission denied, please try again",
                          "host key verification failed", "does not exist or you do not have access",
                          "repository not found", "write access to repository not allowed"}))
    return ErrorCode::AuthFailed;
  if (text.find("non-fast-forward") != std::string::npos) return ErrorCode::NonFastForward;
  // Both phrases are needed: a push the server itself declines prints "[remote rejected]", which
  // does not contain "[rejected]", and stays a general failure.
  if (text.find("failed to push some refs") != std::string::npos && text.find("[rejected]") != std::string::npos)
    return ErrorCode::NonFastForward;
  // "fatal: 'wt' contains modified or untracked files, use --force to delete it"
  if (text.find("contains modified or untracked files") != std::string::npos) return ErrorCode::WorktreeDirty;
  return ErrorCode::GitCommandFailed;
}

bool is_no_upstream_stderr(std::string_view stderr_text) {
  return contains_any(ascii_lower(stderr_text), {"has no upstream branch", "no upstream branch"});
}

// The last phrase says 'head' because git's 'HEAD' has been lowered by the time it is compared.
bool is_empty_history_stderr(std::string_view stderr_text) {
  return contains_any(ascii_lower(stderr_text),
                      {"does not have any commits yet", "bad default revision", "ambiguous argument 'head'"});
}

bool is_unknown_revision_stderr(std::string_view stderr_text) {
  return contains_any(ascii_lower(stderr_text), {"unknown revision", "bad revision", "bad object",
                                                 "invalid object name", "expected commit type"});
}

std::vector<std::string> embedded_repos_in_stderr(std::string_view stderr_text) {
  constexpr std::string_view prefix = "warning: adding embedded git repository: ";
  std::vector<std::string> out;
  while (!stderr_text.empty()) {
    size_t end = stderr_text.find('\n');
    auto line = stderr_text.substr(0, end);
    // Without a final line break the rest of the text is the last line, and the emptied view ends
    // the loop.
    stderr_text = end == std::string_view::npos ? std::string_view() : stderr_text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(prefix) && line.size() > prefix.size()) out.emplace_back(line.substr(prefix.size()));
  }
  return out;
}

CommandError CommandError::from_commit_run(const GitError& e, std::string_view sha) {
  CommandError out = from(e);
  // Only the CommandFailed branch of `from` here fills git_stderr, so a time-out or an I/O error
  // keeps its own code and message. The raw text stays attached after the rewording.
  if (out.git_stderr && is_unknown_revision_stderr(*out.git_stderr)) {
    out.code = ErrorCode::NotFound;
    out.message = fmt::format("no commit {} in this repository", sha);
  }
  return out;
}

// One overload for each alternative of the variant: a new kind of failure does not compile until
// it is given a conversion.
CommandError CommandError::from(const GitError& e) {
  struct Convert {
    CommandError operator()(const GitError::Message& m) const { return {ErrorCode::GitCommandFailed, m.text}; }
    CommandError operator()(const GitError::Timeout& t) const {
      return {ErrorCode::Timeout, fmt::format("git timed out after {}s", t.seconds)};
    }
    CommandError operator()(const GitError::Io& io) const { return {ErrorCode::Io, describe_os_error(io.error)}; }
    CommandError operator()(const GitError::MissingFolder& f) const {
      return {ErrorCode::InvalidPath, fmt::format("path does not exist: {}", f.path)};
    }
    CommandError operator()(const GitError::InvalidArgument& a) const { return {ErrorCode::InvalidArgument, a.text}; }
    CommandError operator()(const GitError::CommandFailed& c) const {
      // A lock file in the way reads the same whichever command met it: which file, and the way out.
      if (auto lock = explain_lock(c.stderr_text, c.dir)) return std::move(*lock);
      // A blocking local change replaces only the message below; the code stays as classified.
      CommandError out(classify_stderr(c.stderr_text), c.message);
      if (auto path = local_change_in_the_way(c.stderr_text))
        out.message = fmt::format("Your changes to {} are in the way: commit or stash them first, then try again.", *path);
      out.git_stderr = c.stderr_text;
      return out;
    }
  };
  return std::visit(Convert{}, e.detail);
}

Json CommandError::to_json() const {
  Json j = Json::object();
  j["code"] = to_string(code);
  j["message"] = message;
  // An absent value is written as null, so the key is still there for the reader.
  j["git_stderr"] = git_stderr ? Json(*git_stderr) : Json(nullptr);
  j["repo_id"] = repo_id ? Json(*repo_id) : Json(nullptr);
  return j;
}

std::string CommandError::to_json_text() const {
  try {
    // Lossy decoding upstream keeps these texts valid UTF-8; replace rather than fail regardless.
    return to_json().dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    // The bare message is the last resort, and it is not JSON.
    return message;
  }
}

}  // namespace dovrelan::git
