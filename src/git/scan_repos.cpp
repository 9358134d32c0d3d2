/*
 * Walks a folder tree for repositories and answers one JSON record for each one found; a second
 * command reports which remembered folders still hold a ".git" entry. In the walk, a folder with a
 * ".git" directory ends its branch: git is first asked whether it can read the repository, and the
 * remote and branch are looked up only when it gave no refusal. A refusal becomes one sentence in
 * unreadable_repository, which works from the disk and from git's stderr text. Both commands
 * register through constants set during static initialisation, check their arguments at once, and
 * leave the disk work to a blocking task that calls the responder.
 */
#include "git/scan_repos.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "command_bus.hpp"
#include "git/binary.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/git_folders.hpp"
#include "git/locks.hpp"
#include "git/paths.hpp"
#include "git/process.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan::git {

namespace fs = std::filesystem;

namespace {

std::string trim_ws(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(b, e - b + 1));
}

}  // namespace

namespace {

// The main repository that the linked worktree at `folder` names in its ".git" file ("gitdir:
// <main>/.git/worktrees/<name>"), when that is gone; none otherwise.
std::optional<fs::path> missing_main_repository(const fs::path& folder) {
  // The error-code form of exists keeps a bad path from throwing here. A folder with no linked git
  // directory, or one whose directory is still there, has nothing missing to report.
  auto gitdir = git::linked_git_dir(folder);
  std::error_code ec;
  if (!gitdir || fs::exists(*gitdir, ec)) return std::nullopt;
  // "<main>/.git/worktrees/<name>": the main repository is <main>, or the bare folder itself.
  fs::path common = gitdir->parent_path();
  // The order of the two steps matters: "/w/app/.git/worktrees/fix" goes to
  // "/w/app/.git/worktrees", then "/w/app/.git", then "/w/app". A bare "/w/app.git/worktrees/fix"
  // stops at "/w/app.git", as that last part is not exactly ".git".
  if (common.filename() == "worktrees") common = common.parent_path();
  if (common.filename() == ".git") common = common.parent_path();
  return common;
}

}  // namespace

std::optional<CommandError> unreadable_repository(const fs::path& folder, const git::GitError& error) {
  // Only CommandFailed brings the stderr text that everything below reads, and `err` is a view
  // into it, so `error` has to outlive this call.
  const auto* failed = error.as<git::GitError::CommandFailed>();
  if (!failed) return std::nullopt;
  std::string_view err = failed->stderr_text;
  auto refusal = [&](std::string message) {
    CommandError e(ErrorCode::NotAGitRepo, std::move(message));
    e.git_stderr = failed->stderr_text;
    return e;
  };
  std::string shown = git::display_path(folder);
  // The disk is asked before the message is searched: otherwise git's own "fatal:" line would be
  // taken by the last fallback and the missing folder would not be named.
  if (auto main = missing_main_repository(folder))
    return refusal(fmt::format("the main repository of the linked worktree at {} is missing at {}", shown,
                               git::display_path(*main)));
  constexpr std::string_view kExtension = "unknown repository extension found:";
  if (auto at = err.find(kExtension); at != std::string_view::npos) {
    // git lists the extensions one a line, each after a tab.
    std::vector<std::string> names;
    // The remainder of the marker's own line is read first, then following lines for as long as
    // they begin with a tab. With "found:\n\tabc\nfatal: x" the first piece is empty and skipped,
    // "abc" is kept, and the loop stops at "fatal", which has no tab.
    for (auto rest = err.substr(at + kExtension.size()); !rest.empty();) {
      auto end = rest.find('\n');
      auto line = std::string(trim_unicode(rest.substr(0, end)));
      if (!line.empty()) names.push_back(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      if (!rest.starts_with('\t')) break;
    }
    return refusal(fmt::format("this git cannot read the repository at {}: it is stored in a format this git does "
                               "not know ({}); a newer git can open it",
                               shown, fmt::join(names, ", ")));
  }
  // Any other refusal in git's own words: its first "fatal:" line.
  auto fatal = err.find("fatal: ");
  if (fatal == std::string_view::npos) return std::nullopt;
  // The 7 is the length of "fatal: ". For "fatal: bad config\n" the newline is at 17, so 17 - 0 -
  // 7 = 10 characters are kept. Without a newline the count stays huge and substr cuts it at the
  // end of the text.
  auto reason = std::string(trim_unicode(err.substr(fatal + 7, err.find('\n', fatal) - fatal - 7)));
  if (reason.empty()) return std::nullopt;
  return refusal(fmt::format("git cannot read the repository at {}: {}", shown, reason));
}

// Absent values are written as null, so a record has the same five keys whether or not git could
// read the repository.
Json to_json_value(const ScannedRepo& r) {
  return Json{{"path", r.path},
              {"name", r.name},
              {"remote_url", r.remote_url ? Json(*r.remote_url) : Json(nullptr)},
              {"default_branch", r.default_branch ? Json(*r.default_branch) : Json(nullptr)},
              {"unreadable", r.unreadable ? Json(*r.unreadable) : Json(nullptr)}};
}

// The process result is repacked as a CommandFailed error so that the scan gets its wording from
// unreadable_repository. A failure which that function cannot explain also ends as nothing.
std::optional<std::string> unreadable_by_git(const fs::path& dir) {
  ProcessSpec spec;
  spec.program = resolve_git_binary_with_source().path;
  spec.args = {"rev-parse", "--git-dir"};
  spec.cwd = dir.string();
  auto out = run_process(spec);
  if (!out || out->exit_code == 0) return std::nullopt;
  GitError failed(GitError::CommandFailed{"git rev-parse failed", decode_lossy(std::move(out->err)), out->exit_code, dir});
  auto why = unreadable_repository(dir, failed);
  if (!why) return std::nullopt;
  return why->message;
}

// "config --get" exits non-zero for an unset key, so unset and failed look the same to the caller.
// The working directory decides which repository's configuration is read.
std::optional<std::string> git_config_sync(const fs::path& dir, const std::string& key) {
  ProcessSpec spec;
  spec.program = resolve_git_binary_with_source().path;
  spec.args = {"config", "--get", key};
  spec.cwd = dir.string();
  auto out = run_process(spec);
  if (!out || out->exit_code != 0) return std::nullopt;
  auto value = trim_ws(decode_lossy(std::move(out->out)));
  if (value.empty()) return std::nullopt;
  return value;
}

// Reads the HEAD file itself, with no git process. "ref: refs/heads/feature/x" gives "feature/x",
// slashes kept; a bare commit id lacks the prefix and gives nothing.
std::optional<std::string> head_branch(const fs::path& git_dir) {
  std::ifstream in(git_dir / "HEAD");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  line = trim_ws(line);
  constexpr std::string_view prefix = "ref: refs/heads/";
  if (!line.starts_with(prefix) || line.size() == prefix.size()) return std::nullopt;
  return decode_lossy(line.substr(prefix.size()));
}

void scan_dir_sync(const fs::path& dir, unsigned depth, std::vector<ScannedRepo>& found) {
  // Depth is 0 at the root, so root/a/b/c/d/e is still read at depth 5 and its subfolders are not.
  // This also bounds the recursion.
  if (depth >= 6) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  bool is_repo = false;
  std::vector<fs::path> subdirs;
  while (dirent* e = ::readdir(d)) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not fill in the type in the listing. Where they do, a link is DT_LNK
    // and fails the directory test as well, so links cannot lead the walk in circles.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      // The entry's own type: a link to a folder is not walked.
      if (::lstat((dir / raw).c_str(), &st) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (!is_dir) continue;
    std::string name = decode_lossy(std::string(raw));
    // This has to come before the hidden-folder test below, which would otherwise swallow ".git"
    // and leave no repository to find. Only a directory gets this far; a ".git" file was dropped
    // above.
    if (name == ".git") {
      is_repo = true;
      continue;
    }
    if (name.starts_with(".") || name == "dist" || name == "target" || name == "node_modules") continue;
    // The raw name is joined, not the decoded one: decoding can change bytes that are not valid
    // text, and the altered path would not open.
    subdirs.push_back(dir / raw);
  }
  ::closedir(d);
  // Decided after the whole listing, because ".git" may come after its sibling folders; the
  // subfolders gathered so far are then dropped.
  if (is_repo) {
    ScannedRepo r;
    r.path = display_path(dir);
    auto last = dir.filename();
    // A path ending in a slash, such as "/src/app/", has an empty last part, so the full path
    // serves as the name.
    r.name = last.empty() ? r.path : display_path(last);
    // A repository this git cannot read names a branch of its format's own (".invalid" in a
    // reftable repository) and no configuration: it is told as opening it would tell it.
    r.unreadable = unreadable_by_git(dir);
    if (!r.unreadable) {
      r.remote_url = git_config_sync(dir, "remote.origin.url");
      r.default_branch = head_branch(dir / ".git");
    }
    found.push_back(std::move(r));
    return;
  }
  // The directory handle is already closed here, so the walk holds one open at a time however deep
  // it goes.
  for (const auto& sub : subdirs) scan_dir_sync(sub, depth + 1, found);
}

}  // namespace dovrelan::git

namespace dovrelan {

namespace {

const bool fs_scan_repos_registered =
    register_async_command("fs_scan_repos", [](CommandContext&, const Args& args, Responder respond) {
      auto root_arg = args.get<std::string>("rootPath");
      if (!root_arg) return respond(std::unexpected(root_arg.error()));
      std::string root = git::decode_lossy(*root_arg);
      size_t b = root.find_first_not_of(" \t\r\n\v\f");
      // For "  /src \n" the first kept character is at 2 and the last at 5, so 5 - 2 + 1 = 4
      // characters remain. Blank input becomes empty and is refused next.
      root = b == std::string::npos ? std::string() : root.substr(b, root.find_last_not_of(" \t\r\n\v\f") - b + 1);
      if (root.empty()) return respond(std::unexpected(std::string("root path is required")));
      std::error_code ec;
      if (!std::filesystem::is_directory(root, ec))
        return respond(std::unexpected(fmt::format("not a directory: {}", root)));
      TaskRuntime::global().spawn_blocking([root, respond = std::move(respond)] {
        std::vector<git::ScannedRepo> found;
        try {
          // An exception answers with an error alone; repositories already gathered in `found` are
          // not sent.
          git::scan_dir_sync(root, 0, found);
        } catch (const std::exception& e) {
          return respond(std::unexpected(fmt::format("scan task failed: {}", e.what())));
        }
        Json out = Json::array();
        for (const auto& r : found) out.push_back(git::to_json_value(r));
        respond(std::move(out));
      });
    });

// Answers one boolean for each path, in the order given, so the caller can match them by position;
// a blank path therefore yields false instead of being left out.
const bool fs_repo_paths_exist_registered =
    register_async_command("fs_repo_paths_exist", [](CommandContext&, const Args& args, Responder respond) {
      auto paths = args.get<std::vector<std::string>>("paths");
      if (!paths) return respond(std::unexpected(paths.error()));
      TaskRuntime::global().spawn_blocking([paths = std::move(*paths), respond = std::move(respond)] {
        Json out = Json::array();
        try {
          for (const auto& p : paths) {
            size_t b = p.find_first_not_of(" \t\r\n\v\f");
            if (b == std::string::npos) {
              out.push_back(false);
              continue;
            }
            std::string folder = p.substr(b, p.find_last_not_of(" \t\r\n\v\f") - b + 1);
            std::error_code ec;
            // Any kind of ".git" entry counts, including the file of a linked worktree, whereas
            // the scan accepts only a directory. With the error code, a path that cannot be
            // checked does not throw.
            out.push_back(std::filesystem::exists(std::filesystem::status(std::filesystem::path(folder) / ".git", ec)));
          }
        } catch (const std::exception&) {
          // The walk could not complete: an empty list, as the interface expects, not an error.
          out = Json::array();
        }
        respond(std::move(out));
      });
    });

}  // namespace

}  // namespace dovrelan
