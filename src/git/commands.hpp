#pragma once
// The working tree's everyday commands: status, staging and unstaging whole files, discarding
// them, and committing. Also the small text and request helpers that the other working-tree areas
// (line staging, patches, file access) share.
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_bus.hpp"
#include "git/error.hpp"
#include "git/repo.hpp"
#include "git/types.hpp"
#include "json.hpp"
#include "json_read.hpp"

namespace dovrelan::git {

// ---- text rules ----

bool is_unicode_space(char32_t c);
// Removes Unicode white space at both ends; bytes that are not valid UTF-8 are never removed.
std::string_view trim_unicode(std::string_view text);
bool contains_unicode_space(std::string_view text);

// ---- command frame ----

// The JSON text of an error answer.
inline std::string error_text(const CommandError& e) { return e.to_json_text(); }
// {"repo_id": …, "ok": true}
Json mutation_response(std::string_view repo_id);
// Runs one git line; its success is the mutation answer.
Reply exec_mutation(const std::filesystem::path& dir, const ArgList& args, std::string_view repo_id);
// Queues one git line as a mutation of `repo_id`.
void run_git_mutation(host::App& app, std::string_view repo_id, ArgList args, Responder respond);
// Runs `work` after the repository's running mutation has finished, holding nothing; an
// exception that escapes `work` still answers, with its text.
void read_when_idle(const ResolvedRepo& repo, std::string_view command, std::function<Reply()> work,
                    Responder respond);
// Runs `work` as a queued mutation of the repository (no time-out, one at a time).
void run_queued(const ResolvedRepo& repo, std::string_view command, std::function<Reply()> work, Responder respond);

// ---- requests ----

// A request record may arrive as an object or as an array of its values in declaration order;
// this gives the object form of either (an array longer than `keys` keeps its first values).
Json record_object(const Json& j, std::initializer_list<std::string_view> keys);

// An optional key that may be left out but not given as null (booleans and lists).
template <class T> void opt_not_null(const Fields& f, std::string_view key, T& out) {
  if (f.has(key)) out = read_json<T>(f.raw().at(std::string(key)));
}

struct RepoIdRequest {
  std::string repo_id;
};

struct StageRequest {
  std::string repo_id;
  std::vector<std::string> paths;
};

struct DiscardRequest {
  std::string repo_id;
  std::vector<std::string> paths;
  bool confirm = false;
};

struct CommitRequest {
  std::string repo_id;
  std::string message;
  bool amend = false;
  bool no_verify = false;
  std::vector<std::string> co_authors;
};

// ---- status ----

// The branch text (the branch name, or for a detached HEAD what `current_branch` gives) and the
// status records: staged, then unstaged, then untracked.
std::expected<std::pair<std::string, std::vector<FileStatus>>, CommandError> read_status(
    const std::filesystem::path& root);

// ---- identity and configuration reads ----

// The repository's own value of `key` (`config --local --get`), trimmed; nothing when git fails
// or prints nothing.
std::optional<std::string> local_config(const std::filesystem::path& root, std::string_view key);

// Writes the trimmed name and e-mail and the profile id into the repository's configuration; with
// an empty name, removes the repository's own `user.name` only while it still equals `stale_name`
// and no own `user.email` is set. Stops at the first failed write (earlier writes stay).
std::expected<void, CommandError> apply_identity(const std::filesystem::path& root, std::string_view name,
                                                 std::string_view email, const std::optional<std::string>& profile_id,
                                                 const std::optional<std::string>& stale_name);

// The keys `git_config_get` may read, case-sensitive on the trimmed key.
bool is_allowed_config_get_key(std::string_view key);

// ---- commit ----

// The commit's argument list for an already trimmed message, or the first refused co-author's
// message: `co-author must be "Name <email>": {entry}`.
std::expected<std::vector<std::string>, std::string> commit_args(std::string_view message, bool amend,
                                                                 bool no_verify,
                                                                 const std::vector<std::string>& co_authors);

}  // namespace dovrelan::git
