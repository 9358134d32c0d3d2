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
#include "git/backup_labels.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/guard.hpp"
#include "git/locks.hpp"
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

// An abbreviated id, or a whole one of either object format (40 digits for SHA-1, 64 for SHA-256).
bool valid_sha(std::string_view sha) {
  return ((sha.size() >= 7 && sha.size() <= 40) || sha.size() == 64) && std::ranges::all_of(sha, [](char c) {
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
  // Git writes the new base's files over ignored ones without a word: those are kept first.
  if (auto b = backup_in_the_way(root, backup_label::kRebase, onto); !b) return fail(b.error().with_repo_id(repo_id));
  auto run = executor().exec_with_env(root, rebase_args(onto, interactive), kNoEditors);
  // A stop on conflicts is a failure too; the conflict views continue or abort it.
  if (!run) return fail(CommandError::from(run.error()).with_repo_id(repo_id));
  return mutation_response(repo_id);
}

Reply queued_abort(const fs::path& root, const std::string& repo_id) {
  if (auto b = backup_before_abort(root, backup_label::kRebaseAbort, repo_id); !b) return fail(b.error());
  if (auto aborted = abort_rebase(root, repo_id); !aborted) return fail(aborted.error());
  clear_rebase_messages(root);
  return mutation_response(repo_id);
}

// git replaces its own todo with ours and silently loses every commit of the range that ours
// leaves out, and stops on a picked merge; so the plan must name each commit of onto..HEAD once.
std::expected<void, CommandError> check_plan_covers_range(const fs::path& root, const std::string& repo_id,
                                                          const std::string& onto,
                                                          const std::vector<RebaseTodoItem>& items) {
  CliExecutor git = executor();
  // Every id of the plan in one run: git answers a line per id, the commit's full id, or the id
  // followed by "missing" or "ambiguous".
  std::string asked;
  for (const auto& item : items) asked += item.sha + "^{commit}\n";
  auto named = git.exec_raw(root, {"cat-file", "--batch-check=%(objectname)"}, {}, asked);
  if (!named) return std::unexpected(CommandError::from(named.error()).with_repo_id(repo_id));
  auto answers = text_lines(named->stdout_bytes);
  std::vector<std::optional<std::string>> resolved;
  for (size_t i = 0; i < items.size(); ++i) {
    bool found = i < answers.size() && !answers[i].empty() &&
                 answers[i].find_first_not_of("0123456789abcdef") == std::string_view::npos;
    resolved.push_back(found ? std::optional(std::string(answers[i])) : std::nullopt);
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
  if (auto b = backup_in_the_way(root, backup_label::kRebase, onto); !b) return fail(b.error().with_repo_id(repo_id));
  auto run = executor().exec_with_env(root, rebase_args(onto, true), env);
  bool open = detect_conflict_operation(root) == ConflictOperation::Rebase;
  // A git that was killed half-way left the rebase open without stopping anywhere: a failure.
  if (open && (run || run.error().git_exited())) return rebase_response(repo_id, false);
  // An open rebase still needs its message files, for a continue or an abort.
  if (!open) clear_rebase_messages(root);
  if (!run) return fail(CommandError::from(run.error()).with_repo_id(repo_id));
  return rebase_response(repo_id, true);
}

// An abbreviated or full object id, of either hash.
bool object_id(std::string_view text) {
  return text.size() >= 7 && text.size() <= 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Items of git's list of done steps that name a commit ("pick 1a2b3c4 subject").
std::vector<std::string> done_commits(std::string_view done) {
  std::vector<std::string> out;
  for (auto line : text_lines(done)) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    auto rest = line.substr(space + 1);
    auto sha = rest.substr(0, rest.find(' '));
    if (object_id(sha)) out.emplace_back(sha);
  }
  return out;
}

// The untracked files that `rebase --abort` would overwrite are those of the branch's own tip.
// Each one whose content equals that path in the tip, in HEAD or in a commit the rebase took up
// was written by git from the user's commits (a git killed half-way leaves the file of the commit
// it was picking): it is removed, nothing being lost. So is an empty regular file: a git killed
// between creating a file and writing it leaves one, and the abort puts the tip's content there.
// Any other file may be the user's own and refuses the abort. The backup taken before already
// holds every one of them.
std::expected<void, CommandError> clear_files_git_wrote(const fs::path& root) {
  auto dir = git_dir(root);
  if (!dir) return std::unexpected(dir.error());
  std::optional<std::string> orig;
  std::string done;
  for (const char* state : {"rebase-merge", "rebase-apply"}) {
    std::ifstream head(*dir / state / "orig-head");
    std::string line;
    if (!std::getline(head, line)) continue;
    orig = std::string(trim_unicode(line));
    std::ifstream list(*dir / state / "done", std::ios::binary);
    done.assign(std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>());
    break;
  }
  // Without the branch's tip git's own refusal is the answer.
  if (!orig || !object_id(*orig)) return {};

  CliExecutor git = executor();
  auto untracked = git.exec_raw(root, {"ls-files", "-z", "--others", "--exclude-standard"}, {});
  if (!untracked) return std::unexpected(CommandError::from(untracked.error()));
  auto tracked_there = git.exec_raw(root, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", *orig}, {});
  if (!tracked_there) return std::unexpected(CommandError::from(tracked_there.error()));
  auto loose = parse_nul_paths(untracked->stdout_bytes);
  std::set<std::string, std::less<>> loose_set(loose.begin(), loose.end());
  std::vector<std::string> in_the_way;
  for (auto& path : parse_nul_paths(tracked_there->stdout_bytes))
    if (loose_set.contains(path)) in_the_way.push_back(std::move(path));
  if (in_the_way.empty()) return {};

  // A name with a line feed cannot be asked about below; it counts as the user's.
  std::vector<std::string> asked, foreign;
  for (auto& path : in_the_way) (path.find('\n') == std::string::npos ? asked : foreign).push_back(path);
  std::vector<std::string> removable;
  if (!asked.empty()) {
    auto hashed = git.exec(root, GitArgs().add("hash-object").paths(asked));
    if (!hashed) return std::unexpected(CommandError::from(hashed.error()));
    auto content = text_lines(hashed->stdout_text);
    std::vector<std::string> commits = {*orig, "HEAD"};
    for (auto& c : done_commits(done)) commits.push_back(std::move(c));
    std::string input;
    for (const auto& path : asked)
      for (const auto& commit : commits) input += commit + ":" + path + "\n";
    auto known = git.exec_raw(root, {"cat-file", "--batch-check=%(objectname)"}, {}, input);
    if (!known) return std::unexpected(CommandError::from(known.error()));
    auto answers = text_lines(known->stdout_bytes);
    for (size_t i = 0; i < asked.size(); ++i) {
      bool same = false;
      for (size_t k = 0; k < commits.size(); ++k) {
        size_t at = i * commits.size() + k;
        same |= i < content.size() && at < answers.size() && answers[at] == content[i];
      }
      if (!same) {
        std::error_code ec;
        auto file = fs::symlink_status(root / fs::path(asked[i]), ec);
        same = !ec && fs::is_regular_file(file) && fs::file_size(root / fs::path(asked[i]), ec) == 0 && !ec;
      }
      (same ? removable : foreign).push_back(asked[i]);
    }
  }
  if (!foreign.empty()) {
    std::string names;
    for (size_t i = 0; i < foreign.size() && i < 5; ++i) names += (i ? ", " : "") + foreign[i];
    if (foreign.size() > 5) names += fmt::format(" and {} more", foreign.size() - 5);
    return std::unexpected(CommandError(
        ErrorCode::GitCommandFailed,
        fmt::format("Untracked files are in the way of the abort: move {} out of the repository, then try again.", names)));
  }
  for (const auto& path : removable) {
    std::error_code ec;
    fs::remove(root / fs::path(path), ec);
    if (ec) return std::unexpected(io_error("failed to remove a file the rebase wrote", ec));
  }
  return {};
}

// A git killed while it made or removed its state folder leaves the folder without one of the
// three files it starts with ("head-name", "onto", "orig-head", written in that order, or "head"
// by an older git), or with one made but still empty, which git itself then cannot abort. The
// branch was not touched yet (made) or already holds the rebased commits (removed), and the backup
// taken before pins HEAD: the leftover goes. Only the folder of the rebases this program starts;
// "rebase-apply" may be an `am` of the user's. True when such a leftover was removed.
std::expected<bool, CommandError> clear_half_written_state(const fs::path& root) {
  auto dir = git_dir(root);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  auto folder = *dir / "rebase-merge";
  if (!fs::is_directory(folder, ec)) return false;
  auto has = [&](const char* name) {
    auto size = fs::file_size(folder / name, ec);
    return !ec && size > 0;
  };
  if (has("head-name") && has("onto") && (has("orig-head") || has("head"))) return false;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(io_error("failed to remove the state a stopped rebase left", ec));
  return true;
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

std::expected<void, CommandError> abort_rebase(const fs::path& root, std::string_view repo_id) {
  CliExecutor git = executor();
  auto run = git.exec(root, {"rebase", "--abort"});
  auto blocked_by_untracked = [&] {
    const auto* failed = run ? nullptr : run.error().as<GitError::CommandFailed>();
    return failed && failed->stderr_text.find("untracked working tree files would be overwritten") != std::string::npos;
  };
  if (blocked_by_untracked()) {
    if (auto cleared = clear_files_git_wrote(root); !cleared) return std::unexpected(cleared.error().with_repo_id(repo_id));
    run = git.exec(root, {"rebase", "--abort"});
  }
  if (run) return {};
  if (auto lock = explain_lock(run.error(), root)) return std::unexpected(std::move(*lock).with_repo_id(repo_id));
  if (const auto* failed = run.error().as<GitError::CommandFailed>();
      failed && failed->stderr_text.find("No rebase in progress") != std::string::npos) {
    CommandError none(ErrorCode::GitCommandFailed, "There is no rebase to abort.");
    none.git_stderr = failed->stderr_text;
    return std::unexpected(std::move(none).with_repo_id(repo_id));
  }
  // Whatever git says of a half-written folder ("could not read", "invalid onto"), the folder
  // itself tells whether it is one.
  if (run.error().as<GitError::CommandFailed>()) {
    auto cleared = clear_half_written_state(root);
    if (!cleared) return std::unexpected(cleared.error().with_repo_id(repo_id));
    if (*cleared) return {};
  }
  return std::unexpected(CommandError::from(run.error()).with_repo_id(repo_id));
}

}  // namespace git
}  // namespace dovrelan
