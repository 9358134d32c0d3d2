// Rebases: rebase onto a commit, abort, and the interactive plan.
#include "git/rebase.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/merge.hpp"
#include "git/parsers.hpp"
#include "git/rebase_messages.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::RebaseRequest> {
  static git::RebaseRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "onto", "interactive"});
    Fields f(j, "struct RebaseRequest");
    git::RebaseRequest r;
    f.req("repo_id", r.repo_id);
    f.req("onto", r.onto);
    git::opt_not_null(f, "interactive", r.interactive);
    return r;
  }
};

template <> struct JsonReader<git::RebaseAbortRequest> {
  static git::RebaseAbortRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "confirm"});
    Fields f(j, "struct RebaseAbortRequest");
    git::RebaseAbortRequest r;
    f.req("repo_id", r.repo_id);
    git::opt_not_null(f, "confirm", r.confirm);
    return r;
  }
};

template <> struct JsonReader<git::RebaseTodoItem> {
  static git::RebaseTodoItem read(const Json& raw) {
    Json j = git::record_object(raw, {"action", "sha", "new_message"});
    Fields f(j, "struct RebaseTodoItem");
    git::RebaseTodoItem r;
    f.req("action", r.action);
    f.req("sha", r.sha);
    f.opt("new_message", r.new_message);
    return r;
  }
};

template <> struct JsonReader<git::RebaseInteractiveRequest> {
  static git::RebaseInteractiveRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "onto", "todo_list"});
    Fields f(j, "struct RebaseInteractiveRequest");
    git::RebaseInteractiveRequest r;
    f.req("repo_id", r.repo_id);
    f.req("onto", r.onto);
    f.req("todo_list", r.todo_list);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

Json rebase_response(std::string_view repo_id, bool completed) {
  Json j = Json::object();
  j["repo_id"] = repo_id;
  j["ok"] = true;
  j["completed"] = completed;
  return j;
}

std::vector<std::string> rebase_args(std::string_view onto, bool interactive) {
  return GitArgs().add("rebase").add_if(interactive, "-i").paths({onto});
}

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

// ---- the plan ----

namespace {

constexpr std::string_view kActions[] = {"pick", "reword", "edit", "squash", "fixup", "drop"};

bool is_meld(std::string_view action) { return action == "squash" || action == "fixup"; }

// A refused value in double quotes, with quotes, backslashes and control characters escaped, so
// that the message shows exactly what was sent.
std::string shown_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (b < 0x20 || b == 0x7f) out += fmt::format("\\u{{{:x}}}", b);
        else out += c;
    }
  }
  out += '"';
  return out;
}

bool valid_sha(std::string_view sha) {
  return sha.size() >= 7 && sha.size() <= 40 && std::ranges::all_of(sha, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Only a message with more than white space replaces the commit's own.
bool has_new_message(const RebaseTodoItem& item) {
  return item.new_message && !trim_unicode(*item.new_message).empty();
}

std::expected<void, CommandError> validate_plan(const std::vector<RebaseTodoItem>& items) {
  if (items.empty()) return std::unexpected(invalid_argument("rebase todo list must not be empty"));
  bool kept = false;
  for (const auto& item : items) {
    if (std::ranges::find(kActions, item.action) == std::end(kActions))
      return std::unexpected(invalid_argument(fmt::format("unsupported rebase action: {}", shown_quoted(item.action))));
    if (!valid_sha(item.sha))
      return std::unexpected(invalid_argument(fmt::format("invalid commit id in rebase todo: {}", shown_quoted(item.sha))));
    if (is_meld(item.action) && !kept)
      return std::unexpected(invalid_argument("the first kept commit can't be squash or fixup"));
    if (is_meld(item.action) && has_new_message(item))
      return std::unexpected(invalid_argument("set the new message on the first commit of a squash chain"));
    if (item.action == "drop" && has_new_message(item))
      return std::unexpected(invalid_argument("a dropped commit can't get a new message"));
    if (item.action != "drop") kept = true;
  }
  if (!kept) return std::unexpected(invalid_argument("at least one commit must be kept"));
  return {};
}

}  // namespace

std::expected<TodoPlan, CommandError> plan_todo(const std::vector<RebaseTodoItem>& items, std::string_view folder) {
  if (auto valid = validate_plan(items); !valid) return std::unexpected(valid.error());
  TodoPlan plan;
  auto line = [&](std::string_view action, std::string_view sha) {
    plan.todo += action;
    plan.todo += ' ';
    plan.todo += sha;
    plan.todo += '\n';
  };
  size_t i = 0;
  while (i < items.size()) {
    const auto& head = items[i];
    if (head.action == "drop") {
      line("drop", head.sha);
      ++i;
      continue;
    }
    // The head's chain: the melds after it and the drops between them; drops after the last meld
    // are not part of it.
    size_t end = i + 1;
    while (end < items.size() && (is_meld(items[end].action) || items[end].action == "drop")) ++end;
    while (end > i + 1 && items[end - 1].action == "drop") --end;

    if (!has_new_message(head)) {
      line(head.action == "reword" ? "pick" : head.action, head.sha);
      for (size_t m = i + 1; m < end; ++m) line(items[m].action, items[m].sha);
    } else {
      // Every meld becomes a fixup, so that only the new message survives the chain.
      line(head.action == "edit" ? "edit" : "pick", head.sha);
      for (size_t m = i + 1; m < end; ++m) line(items[m].action == "drop" ? "drop" : "fixup", items[m].sha);
      std::string file = fmt::format("{}/msg-{}", folder, plan.messages.size());
      std::string message = *head.new_message;
      if (!message.ends_with('\n')) message += '\n';
      plan.messages.push_back(std::move(message));
      plan.todo += "exec git commit --amend --no-verify --allow-empty --cleanup=whitespace -F " + sh_quote(file) + "\n";
    }
    i = end;
  }
  return plan;
}

namespace {

Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

CommandError io_error(std::string_view context, const std::error_code& ec) {
  return CommandError(ErrorCode::Io, fmt::format("{}: {}", context, describe_os_error(ec)));
}

const EnvPairs kNoEditors = {{"GIT_SEQUENCE_EDITOR", "true"}, {"GIT_EDITOR", "true"}, {"EDITOR", "true"}};

Reply queued_rebase(const fs::path& root, const std::string& repo_id, const std::string& onto, bool interactive) {
  auto run = executor().exec_with_env(root, rebase_args(onto, interactive), kNoEditors);
  // A stop on conflicts is a failure too; the conflict views continue or abort it.
  if (!run) return fail(CommandError::from(run.error()).with_repo_id(repo_id));
  return mutation_response(repo_id);
}

Reply queued_abort(const fs::path& root, const std::string& repo_id) {
  if (auto b = backup_before_abort(root, "rebase-abort", repo_id); !b) return fail(b.error());
  auto out = exec_mapped(root, {"rebase", "--abort"}, repo_id);
  if (!out) return std::unexpected(out.error());
  clear_rebase_messages(root);
  return mutation_response(repo_id);
}

// git replaces its own todo with ours and silently loses every commit of the range that ours
// leaves out, and stops on a picked merge; so the plan must name each commit of onto..HEAD once.
std::expected<void, CommandError> check_plan_covers_range(const fs::path& root, const std::string& repo_id,
                                                          const std::string& onto,
                                                          const std::vector<RebaseTodoItem>& items) {
  CliExecutor git = executor();
  std::vector<std::optional<std::string>> resolved;
  for (const auto& item : items) {
    auto out = git.exec(root, {"rev-parse", "--verify", "-q", item.sha + "^{commit}"});
    resolved.push_back(out ? std::optional(std::string(trim_unicode(out->stdout_text))) : std::nullopt);
  }
  auto range = git.exec(root, {"rev-list", "--parents", onto + "..HEAD", "--"});
  if (!range) return std::unexpected(CommandError::from(range.error()).with_repo_id(repo_id));

  std::set<std::string, std::less<>> in_range;
  // Each line: the commit, then its parents.
  for (auto line : text_lines(range->stdout_text)) {
    if (line.empty()) continue;
    if (std::ranges::count(line, ' ') > 1)
      return std::unexpected(
          invalid_argument(fmt::format("a merge commit lies between {} and HEAD; an interactive plan cannot keep it", onto))
              .with_repo_id(repo_id));
    in_range.emplace(line.substr(0, line.find(' ')));
  }
  auto refuse = [&] {
    return std::unexpected(
        invalid_argument(fmt::format("the rebase plan must list each commit between {} and HEAD exactly once", onto))
            .with_repo_id(repo_id));
  };
  std::set<std::string, std::less<>> listed;
  for (const auto& id : resolved) {
    if (!id || !in_range.contains(*id) || !listed.insert(*id).second) return refuse();
  }
  if (listed.size() != in_range.size()) return refuse();
  return {};
}

// The prepared todo in the system temporary folder, deleted on every way out.
class TodoFile {
 public:
  static std::expected<TodoFile, CommandError> create(std::string_view text) {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(io_error("failed to create rebase todo file", ec));
    std::string name = (folder / "dovrelan-rebase-todo-XXXXXX").native();
    int fd = ::mkstemp(name.data());
    if (fd < 0) return std::unexpected(io_error("failed to create rebase todo file", {errno, std::system_category()}));
    TodoFile file(name);
    size_t written = 0;
    while (written < text.size()) {
      ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ec.assign(errno, std::system_category());
        ::close(fd);
        return std::unexpected(CommandError(
            ErrorCode::Io, fmt::format("failed to write rebase todo file: {} at path {}", describe_os_error(ec),
                                       shown_quoted(name))));
      }
      written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
      ec.assign(errno, std::system_category());
      return std::unexpected(CommandError(
          ErrorCode::Io,
          fmt::format("failed to write rebase todo file: {} at path {}", describe_os_error(ec), shown_quoted(name))));
    }
    return file;
  }
  TodoFile(TodoFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TodoFile(const TodoFile&) = delete;
  TodoFile& operator=(const TodoFile&) = delete;
  TodoFile& operator=(TodoFile&&) = delete;
  ~TodoFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit TodoFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

std::expected<void, CommandError> write_messages(const fs::path& dir, const std::vector<std::string>& messages) {
  if (messages.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error("failed to create rebase message folder", ec));
  for (size_t k = 0; k < messages.size(); ++k) {
    fs::path file = dir / fmt::format("msg-{}", k);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(messages[k].data(), static_cast<std::streamsize>(messages[k].size()));
    if (out) out.close();
    if (!out) {
      int err = errno ? errno : EIO;
      return std::unexpected(io_error("failed to write rebase message", {err, std::system_category()}));
    }
  }
  return {};
}

Reply queued_interactive(const fs::path& root, const std::string& repo_id, const std::string& onto,
                         const std::vector<RebaseTodoItem>& items) {
  // A stopped operation still needs its own message files; git would refuse to start anyway.
  if (detect_conflict_operation(root))
    return fail(CommandError(ErrorCode::ConflictInProgress,
                             "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress")
                    .with_repo_id(repo_id));
  if (auto covered = check_plan_covers_range(root, repo_id, onto, items); !covered) return fail(covered.error());

  auto dir = message_dir(root);
  if (!dir) return fail(dir.error().with_repo_id(repo_id));
  // Files of an earlier plan: no rebase is open, so nothing reads them any more.
  std::error_code ignored;
  fs::remove_all(*dir, ignored);

  // The path's own bytes: git's exec line must name this very folder.
  auto plan = plan_todo(items, dir->native());
  if (!plan) return fail(plan.error().with_repo_id(repo_id));
  if (auto written = write_messages(*dir, plan->messages); !written) return fail(written.error());
  auto todo = TodoFile::create(plan->todo);
  if (!todo) return fail(todo.error());

  // git appends the path of its own todo file to this command.
  EnvPairs env = {{"GIT_SEQUENCE_EDITOR", "cp " + sh_quote(todo->path()) + " "}, {"GIT_EDITOR", "true"}, {"EDITOR", "true"}};
  auto run = executor().exec_with_env(root, rebase_args(onto, true), env);
  if (detect_conflict_operation(root) == ConflictOperation::Rebase) return rebase_response(repo_id, false);
  clear_rebase_messages(root);
  if (!run) return fail(CommandError::from(run.error()).with_repo_id(repo_id));
  return rebase_response(repo_id, true);
}

// ---- commands ----

const bool rebase_registered =
    register_async_command("git_rebase", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RebaseRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto onto = checked_name(req->onto, "rebase target must not be empty", "Rebase target");
      if (!onto) return respond(fail(onto.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [onto = *onto, interactive = req->interactive](const ResolvedRepo& repo) {
            return queued_rebase(repo.path, repo.repo_id, onto, interactive);
          },
          std::move(respond));
    });

const bool abort_registered =
    register_async_command("git_rebase_abort", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RebaseAbortRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      if (!req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      run_mutation(
          ctx.app, req->repo_id, [](const ResolvedRepo& repo) { return queued_abort(repo.path, repo.repo_id); },
          std::move(respond));
    });

const bool interactive_registered =
    register_async_command("git_rebase_interactive", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RebaseInteractiveRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto onto = checked_name(req->onto, "rebase onto must not be empty", "Rebase onto");
      if (!onto) return respond(fail(onto.error()));
      if (auto plan = plan_todo(req->todo_list, "dovrelan-rebase"); !plan) return respond(fail(plan.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [onto = *onto, items = std::move(req->todo_list)](const ResolvedRepo& repo) {
            return queued_interactive(repo.path, repo.repo_id, onto, items);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
