// Start-up, the shared state and the command table.
#include "lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "command_bus.hpp"
#include "distribution.hpp"
#include "git/repo_manager.hpp"
#include "mcp/mcp.hpp"
#include "net.hpp"
#include "pty/pty_manager.hpp"
#include "splash.hpp"
#include "watcher/watcher_manager.hpp"
#include "window_behavior.hpp"

namespace dovrelan {

namespace {

// One fixed row of the table, without a handler: rows are compile-time constants, while handlers
// arrive at run time and are matched to them by name in `command_table`.
struct TableRow {
  // Must equal the registered name exactly, since it is the lookup key. A handler whose name has
  // no row here is accepted at registration but never reaches the table.
  const char* name;
  // Passed on unchanged to `CommandTable::add`. Several rows may share a number; `git_clone` and
  // `ssh_keygen` both carry 7.
  int subsystem;
  Mode mode;
};

// Every command of the program in its fixed order; an entry joins the table once its handler is
// registered by its area.
constexpr TableRow kTable[] = {
    {"repo_open", 2, Mode::Task},
    {"repo_close", 2, Mode::Task},
    {"repo_activate", 2, Mode::Task},
    {"git_status", 3, Mode::Task},
    {"git_log", 4, Mode::Task},
    {"git_log_file", 4, Mode::Task},
    {"git_diff", 4, Mode::Task},
    {"git_diff_file", 3, Mode::Task},
    {"git_apply_lines", 3, Mode::Task},
    {"git_composer_begin", 12, Mode::Task},
    {"git_composer_pending", 12, Mode::Task},
    {"git_composer_discard", 12, Mode::Task},
    {"git_composer_plan_trees", 12, Mode::Task},
    {"git_composer_apply_card", 12, Mode::Task},
    {"git_composer_finish", 12, Mode::Task},
    {"git_composer_keep", 12, Mode::Task},
    {"git_composer_restore", 12, Mode::Task},
    {"fs_read_repo_file", 3, Mode::Task},
    {"fs_write_repo_file", 3, Mode::Task},
    {"fs_delete_repo_file", 3, Mode::Task},
    {"fs_scan_repos", 2, Mode::Task},
    {"fs_repo_paths_exist", 2, Mode::Task},
    {"git_read_blob", 3, Mode::Task},
    {"git_init", 2, Mode::Task},
    {"git_clone", 7, Mode::Task},
    {"git_search", 4, Mode::Task},
    {"git_rebase", 6, Mode::Task},
    {"git_rebase_interactive", 6, Mode::Task},
    {"git_rebase_abort", 6, Mode::Task},
    {"git_blame", 4, Mode::Task},
    {"git_reflog", 4, Mode::Task},
    {"git_backup_list", 2, Mode::Task},
    {"git_backup_restore", 2, Mode::Task},
    {"git_removal_preview", 2, Mode::Task},
    {"git_bisect_start", 4, Mode::Task},
    {"git_bisect_good", 4, Mode::Task},
    {"git_bisect_bad", 4, Mode::Task},
    {"git_bisect_skip", 4, Mode::Task},
    {"git_bisect_reset", 4, Mode::Task},
    {"git_worktree_list", 8, Mode::Task},
    {"git_worktree_add", 8, Mode::Task},
    {"git_worktree_remove", 8, Mode::Task},
    {"git_worktree_lock", 8, Mode::Task},
    {"git_sparse_checkout_status", 8, Mode::Task},
    {"git_sparse_checkout_set", 8, Mode::Task},
    {"git_sparse_checkout_action", 8, Mode::Task},
    {"git_open_diff_tool", 4, Mode::Task},
    {"git_repo_hooks", 8, Mode::Task},
    {"git_repo_hook_toggle", 8, Mode::Task},
    {"git_repo_set_hooks_path", 8, Mode::Task},
    {"git_maintenance_run", 8, Mode::Task},
    {"git_commit_template_get", 8, Mode::Task},
    {"git_commit_template_set", 8, Mode::Task},
    {"repo_pr_templates", 8, Mode::Task},
    {"git_flow_status", 6, Mode::Task},
    {"git_flow_init", 6, Mode::Task},
    {"git_flow_start", 6, Mode::Task},
    {"git_flow_finish", 6, Mode::Task},
    {"git_resolve_ref", 5, Mode::Task},
    {"git_submodule_list", 8, Mode::Task},
    {"git_submodule_init", 8, Mode::Task},
    {"git_submodule_update", 8, Mode::Task},
    {"git_submodule_add", 8, Mode::Task},
    {"git_submodule_remove", 8, Mode::Task},
    {"git_submodule_sync", 8, Mode::Task},
    {"git_stage", 3, Mode::Task},
    {"git_unstage", 3, Mode::Task},
    {"git_commit", 3, Mode::Task},
    {"git_discard", 3, Mode::Task},
    {"git_branch_list", 5, Mode::Task},
    {"git_branch_create", 5, Mode::Task},
    {"git_checkout", 5, Mode::Task},
    {"git_detached_commits", 5, Mode::Task},
    {"git_branch_rename", 5, Mode::Task},
    {"git_branch_delete", 5, Mode::Task},
    {"git_remote_list", 7, Mode::Task},
    {"git_remote_add", 7, Mode::Task},
    {"git_remote_remove", 7, Mode::Task},
    {"git_remote_set_url", 7, Mode::Task},
    {"git_fetch", 7, Mode::Task},
    {"git_pull", 7, Mode::Task},
    {"git_push", 7, Mode::Task},
    {"git_tag_push", 7, Mode::Task},
    {"git_remote_branch_delete", 7, Mode::Task},
    {"git_branch_cleanup_candidates", 5, Mode::Task},
    {"git_merge", 5, Mode::Task},
    {"git_merge_abort", 5, Mode::Task},
    {"git_merge_continue", 5, Mode::Task},
    {"git_conflicts", 5, Mode::Task},
    {"git_checkout_ours", 5, Mode::Task},
    {"git_checkout_theirs", 5, Mode::Task},
    {"git_open_merge_tool", 5, Mode::Task},
    {"git_stash_list", 6, Mode::Task},
    {"git_stash_save", 6, Mode::Task},
    {"git_stash_pop", 6, Mode::Task},
    {"git_stash_apply", 6, Mode::Task},
    {"git_stash_drop", 6, Mode::Task},
    {"git_tag_list", 8, Mode::Task},
    {"git_tag_create", 8, Mode::Task},
    {"git_tag_delete", 8, Mode::Task},
    {"git_reset", 5, Mode::Task},
    {"git_cherry_pick", 5, Mode::Task},
    {"git_revert", 5, Mode::Task},
    {"git_show_commit_files", 4, Mode::Task},
    {"git_diff_commit_file", 4, Mode::Task},
    {"pty_spawn", 13, Mode::Task},
    {"pty_write", 13, Mode::InCall},
    {"pty_resize", 13, Mode::Task},
    {"pty_kill", 13, Mode::Task},
    {"pty_ack", 13, Mode::Task},
    {"watcher_start", 2, Mode::Task},
    {"watcher_stop", 2, Mode::Task},
    {"credential_store", 9, Mode::InCall},
    {"credential_get", 9, Mode::InCall},
    {"credential_delete", 9, Mode::InCall},
    {"credential_exists", 9, Mode::InCall},
    {"git_credential_helper_get", 9, Mode::InCall},
    {"git_credential_helper_set", 9, Mode::InCall},
    {"oauth_start", 9, Mode::Task},
    {"oauth_github_device_start", 9, Mode::Task},
    {"oauth_bitbucket_authorize", 9, Mode::Task},
    {"oauth_atlassian_authorize", 9, Mode::Task},
    {"oauth_github_device_finish", 9, Mode::Task},
    {"oauth_cancel", 9, Mode::InCall},
    {"oauth_refresh", 9, Mode::Task},
    {"provider_list_repos", 10, Mode::Task},
    {"ssh_detect_keys", 7, Mode::Task},
    {"ssh_dir", 7, Mode::InCall},
    {"ssh_read_text_file", 7, Mode::Task},
    {"ssh_write_text_file", 7, Mode::Task},
    {"ssh_test_connection", 7, Mode::Task},
    {"ssh_keygen", 7, Mode::Task},
    {"ssh_write_config", 7, Mode::Task},
    {"git_lfs_env", 8, Mode::Task},
    {"git_lfs_install", 8, Mode::Task},
    {"git_lfs_ls_files", 8, Mode::Task},
    {"git_lfs_track", 8, Mode::Task},
    {"git_lfs_untrack", 8, Mode::Task},
    {"git_gpg_list_keys", 8, Mode::Task},
    {"git_gpg_set_signing_key", 8, Mode::Task},
    {"git_create_patch", 3, Mode::Task},
    {"save_patch_file", 3, Mode::Task},
    {"git_apply_patch", 3, Mode::Task},
    {"git_diff_branches", 3, Mode::Task},
    {"ssh_agent_add", 7, Mode::Task},
    {"git_set_identity", 8, Mode::Task},
    {"git_config_get", 8, Mode::Task},
    {"http_fetch", 11, Mode::Task},
    {"splash_progress", 1, Mode::InCall},
    {"splash_finish", 1, Mode::Task},
    {"app_distribution", 1, Mode::InCall},
    {"mcp_reply", 13, Mode::InCall},
    {"mcp_window_ready", 13, Mode::InCall},
    {"mcp_configure", 13, Mode::InCall},
    {"set_close_to_background", 1, Mode::InCall},
    {"telemetry_screen", 1, Mode::Task},
    {"telemetry_configure", 1, Mode::Task},
    {"set_menu_locale", 1, Mode::InCall},
    {"biometric_delete", 9, Mode::Task},
    {"biometric_load", 9, Mode::Task},
    {"biometric_store", 9, Mode::Task},
    {"biometric_available", 9, Mode::InCall},
};

// Handlers by command name, filled by the two register functions and read once by `command_table`.
// Hold `handlers_mutex` around each use of the map, including the use of iterators into it,
// because an insertion can rehash and invalidate them.
std::unordered_map<std::string, AsyncHandler>& handlers() {
  // A local static is built on the first call. Registrations run while namespace-scope constants
  // are being initialised, and the order of that between source files is not fixed, so a plain
  // global map could be used before it was constructed.
  static std::unordered_map<std::string, AsyncHandler> map;
  return map;
}

// Guards the map returned by `handlers`. It is not recursive: code that already holds it must not
// register a command, or it would block on itself.
std::mutex& handlers_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Stores the handler under its name and returns true, so that a namespace-scope constant can be
// initialised with the call and the registration happens at start-up. The name is copied into the
// map, so the view need not outlive the call.
bool register_async_command(std::string_view name, AsyncHandler handler) {
  std::lock_guard lock(handlers_mutex());
  // `emplace` leaves an existing entry in place and reports false. Two handlers for one name would
  // make the winner depend on initialisation order, so the program stops instead of picking one.
  if (!handlers().emplace(std::string(name), std::move(handler)).second) {
    // A `string_view` need not end in a null character, so its length is passed as the precision,
    // which `printf` expects to be an int.
    std::fprintf(stderr, "command %.*s has two handlers\n", int(name.size()), name.data());
    std::abort();
  }
  return true;
}

// Adapts a handler that returns its reply to the form that is given a responder. The lock and the
// duplicate check are those of `register_async_command`, so both kinds share one set of names.
bool register_command(std::string_view name, SyncHandler handler) {
  // The wrapper owns the handler by move, since it runs long after this function has returned.
  return register_async_command(name, [h = std::move(handler)](CommandContext& c, const Args& a, Responder r) {
    // The handler runs to its end on the calling thread, and its reply, whether a value or an
    // error, is then passed to the responder once.
    r(h(c, a));
  });
}

// Joins the fixed rows with the registered handlers on the first call and returns that same table
// from then on. The first call must come after all registrations: a handler added later stays in
// the map but is missing from the table.
const CommandTable& command_table() {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // others wait until the table is complete.
  static const CommandTable table = [] {
    CommandTable t;
    std::lock_guard lock(handlers_mutex());
    // Walking the rows and not the map gives the table the fixed order of `kTable`; an unordered
    // map has no stable order to offer.
    for (const auto& row : kTable) {
      auto it = handlers().find(row.name);
      // A row without a handler is left out, so the finished table holds no entry that cannot be
      // run.
      if (it == handlers().end()) continue;
      t.add(row.name, row.subsystem, row.mode, nullptr);
      // The row goes in with a null handler and gets the real one here. This relies on `add`
      // placing the new entry last, so keep the two statements together. The handler is copied,
      // which leaves the map intact.
      const_cast<CommandEntry&>(t.entries().back()).handler = it->second;
    }
    return t;
  }();
  return table;
}

// Creates one instance of each shared object and hands it to the registry, keeping no pointer
// here. `RepoManager` and `WatcherManager` go in wrapped, so the managed type is
// `host::Mutex<...>` and not the manager itself; the other three go in as they are.
void create_shared_state(host::StateRegistry& state) {
  state.manage(std::make_shared<host::Mutex<RepoManager>>());
  state.manage(std::make_shared<PtyManager>());
  state.manage(std::make_shared<CloseToBackground>());
  state.manage(std::make_shared<Mcp>());
  state.manage(std::make_shared<host::Mutex<WatcherManager>>());
}

// The application's own commands: the splash window's progress and swap, and how it was installed.
namespace {

// The constant exists only so that its initialiser registers the command at start-up; the lambda
// itself runs later, when the command is called.
const bool splash_progress_registered = register_command(
    "splash_progress", [](CommandContext& ctx, const Args& args) -> Reply {
      // Arguments are read in turn and the first failure is returned, so if both are bad only the
      // error for `percent` is reported. The splash window is not touched until both have been
      // read.
      auto percent = args.get<uint8_t>("percent");
      if (!percent) return std::unexpected(percent.error());
      auto message = args.get<std::string>("message");
      if (!message) return std::unexpected(message.error());
      return to_reply(splash::splash_progress(ctx.app, *percent, *message));
    });

// Takes no arguments and answers with JSON null, as there is no value to give back.
const bool splash_finish_registered = register_command("splash_finish", [](CommandContext& ctx, const Args&) -> Reply {
  splash::splash_finish(ctx.app);
  return Json(nullptr);
});

const bool app_distribution_registered = register_command(
    "app_distribution", [](CommandContext&, const Args&) -> Reply { return Json(distribution::app_distribution()); });

}  // namespace

}  // namespace dovrelan

