#pragma once
// Repository sessions as the commands use them: the session lookup, the two ways of making a git
// runner, and the small operations many commands share.
//
// A repository command walks: read the request, validate it, `resolve_repo`, then either
// `run_mutation` (queued, one at a time per repository, no time-out) or `run_read` (waits until no
// mutation runs, then holds nothing).
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command_bus.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"
#include "git/paths.hpp"
#include "git/queue.hpp"
#include "git/repo_manager.hpp"
#include "host/app.hpp"
#include "host/state.hpp"

namespace dovrelan::git {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

struct PoisonedLock {};

// Runs `f(RepoManager&)` under the table's mutex. A failure that escapes `f` poisons the table,
// and every later call answers PoisonedLock instead of using a possibly half-changed table.
template <class F>
auto with_repo_manager(host::Mutex<RepoManager>& manager, F&& f)
    -> std::expected<std::invoke_result_t<F, RepoManager&>, PoisonedLock> {
  using R = std::invoke_result_t<F, RepoManager&>;
  return manager.with([&](RepoManager& table) -> std::expected<R, PoisonedLock> {
    if (table.poisoned) return std::unexpected(PoisonedLock{});
    try {
      if constexpr (std::is_void_v<R>) {
        f(table);
        return {};
      } else {
        return f(table);
      }
    } catch (...) {
      table.poisoned = true;
      throw;
    }
  });
}

struct ResolvedRepo {
  std::filesystem::path path;
  OperationQueue queue;
  std::string repo_id;
};

// Copies the session's folder, queue and id out of the table and releases it at once.
std::expected<ResolvedRepo, CommandError> resolve_repo(host::Mutex<RepoManager>& manager, std::string_view repo_id);
std::expected<ResolvedRepo, CommandError> resolve_repo(host::App& app, std::string_view repo_id);

// 50 MiB per stream; 120 s, or no time-out inside a queued mutation.
CliExecutor executor();
// 300 s always, also inside a queued mutation (fetch).
CliExecutor network_read_executor();

// One `exec` with a fresh executor; a failure is the JSON text of the CommandError with `repo_id`.
std::expected<GitOutput, std::string> exec_mapped(const std::filesystem::path& dir, const ArgList& args,
                                                  std::string_view repo_id);
// `git add -f -- paths...`.
std::expected<void, std::string> stage_paths(const std::filesystem::path& dir, const std::vector<std::string>& paths,
                                             std::string_view repo_id);
// The branch name, "(abc1234)" on a detached HEAD, or empty text; never fails.
std::string current_branch(const std::filesystem::path& dir);

// Resolves `repo_id` and runs `work` as a queued mutation of that repository; the reply goes to
// `respond`. A failed resolution answers at once.
void run_mutation(host::App& app, std::string_view repo_id, std::function<Reply(const ResolvedRepo&)> work,
                  Responder respond);
// The same for a repository resolved already, for commands that check a request value between
// the look-up and the queue.
void run_mutation(const ResolvedRepo& repo, std::function<Reply(const ResolvedRepo&)> work, Responder respond);
// Resolves `repo_id`, waits until no mutation of that repository runs, then runs `work`.
void run_read(host::App& app, std::string_view repo_id, std::function<Reply(const ResolvedRepo&)> work,
              Responder respond);

// Lets the host's local asset protocol serve files of an opened repository folder.
void allow_repo_asset_scope(host::App& app, const std::filesystem::path& folder);

// The one reader of request records that hold only `repo_id`: {"repo_id": "…"} (other keys
// ignored) or ["…"]. `record` names the record in refusals ("struct WatcherRepoRequest").
std::string read_repo_id_record(const Json& j, std::string_view record);

}  // namespace dovrelan::git
