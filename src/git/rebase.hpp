#pragma once
// Rebases: the plain rebase onto another commit, its abort, and the interactive plan edited in the
// interface. git never opens an editor: the plan becomes a todo file that our sequence editor
// copies over git's own, and new messages are applied by `exec` lines that amend the commit just
// built from files in the rebase message folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "json.hpp"

namespace dovrelan::git {

// ---- requests ----

struct RebaseRequest {
  std::string repo_id;
  std::string onto;
  bool interactive = false;
};

struct RebaseAbortRequest {
  std::string repo_id;
  bool confirm = false;
};

struct RebaseTodoItem {
  std::string action;  // "pick", "reword", "edit", "squash", "fixup" or "drop", exactly
  std::string sha;
  std::optional<std::string> new_message;
};

struct RebaseInteractiveRequest {
  std::string repo_id;
  std::string onto;
  std::vector<RebaseTodoItem> todo_list;  // oldest commit first
};

// {"repo_id", "ok": true, "completed"}: `completed` false when git stopped (conflicts, an edit
// step, a failed exec) and left the rebase open.
Json rebase_response(std::string_view repo_id, bool completed);

// ---- the plan ----

struct TodoPlan {
  std::string todo;                   // one instruction per line, each ended by a line feed
  std::vector<std::string> messages;  // message k goes to the file "msg-k" of the folder
};

// Checks the plan and renders it as git's todo text. Pure: `folder` is only copied into the exec
// lines that read the message files. Refusals are "invalid_argument" without `repo_id`.
std::expected<TodoPlan, CommandError> plan_todo(const std::vector<RebaseTodoItem>& items, std::string_view folder);

// `text` in single quotes for a POSIX shell; each ' inside becomes '\''. Any bytes may pass.
std::string sh_quote(std::string_view text);

// Abandons the rebase in progress with `rebase --abort` (the caller has taken its backup first).
// Untracked files in the way whose content git itself wrote from the rebased commits (a git killed
// half-way leaves the file of the commit it was picking) are removed so that the abort can go on;
// other untracked files in the way, and a lock file, refuse the abort with one sentence that
// names them and the way out.
std::expected<void, CommandError> abort_rebase(const std::filesystem::path& root, std::string_view repo_id);

// "rebase", "-i" when interactive, "--", the target.
std::vector<std::string> rebase_args(std::string_view onto, bool interactive);

}  // namespace dovrelan::git
