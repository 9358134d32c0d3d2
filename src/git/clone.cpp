// Clone: the one command that makes a repository from a remote.
#include "git/clone.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/args.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/paths.hpp"
#include "git/remotes.hpp"
#include "json_read.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan {

template <> struct JsonReader<git::CloneRequest> {
  static git::CloneRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"url", "dir", "shallow", "single_branch"});
    Fields f(j, "struct CloneRequest");
    git::CloneRequest r;
    f.req("url", r.url);
    f.req("dir", r.dir);
    f.req("shallow", r.shallow);
    f.req("single_branch", r.single_branch);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

CloneTarget clone_target(const fs::path& dir) {
  // "P/app/" has an empty last component and "P/app" as its parent: drop the separators first.
  std::string text = dir.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path target(text);
  fs::path name = target.filename();
  bool normal = !name.empty() && name != "." && name != "..";
  fs::path parent = target.parent_path();
  return {parent.empty() ? fs::path(".") : parent, normal ? name.native() : std::string("repo")};
}

std::vector<std::string> clone_args(const std::string& url, const std::string& folder, std::optional<uint32_t> shallow,
                                    bool single_branch) {
  GitArgs args;
  args.add("clone");
  if (shallow && *shallow > 0) args.add({"--depth", std::to_string(*shallow)});
  return args.add_if(single_branch, "--single-branch").add({"--", url, folder});
}

namespace {

Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

CommandError io_error(const std::error_code& ec) { return CommandError(ErrorCode::Io, describe_os_error(ec)); }

// The destination, held by this clone alone from before git runs until the answer: a folder this
// clone made or an empty one it found, opened and locked (flock), so that a second clone into the
// same place is refused instead of running beside it, and a failed clone takes back only what it
// made itself.
class ClaimedTarget {
 public:
  ClaimedTarget(fs::path dest, int fd, bool created) : dest_(std::move(dest)), fd_(fd), created_(created) {}
  ClaimedTarget(ClaimedTarget&& o) noexcept
      : dest_(std::move(o.dest_)), fd_(std::exchange(o.fd_, -1)), created_(o.created_) {}
  ClaimedTarget(const ClaimedTarget&) = delete;
  ClaimedTarget& operator=(const ClaimedTarget&) = delete;
  ClaimedTarget& operator=(ClaimedTarget&&) = delete;
  ~ClaimedTarget() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Removes what the failed clone left, so that a retry into the same place is not refused; a
  // folder that was there before stays. Everything goes through the descriptor held since the
  // claim, never the path: another process may have put a link in the folder's place meanwhile,
  // and what that link points to is not the clone's. The lock is let go only afterwards.
  void take_back() {
    if (fd_ < 0) return;
    remove_below(fd_);
    // The folder itself only while its name is still this folder (not a link or another one).
    struct stat held {}, named {};
    if (created_ && ::fstat(fd_, &held) == 0 && ::lstat(dest_.c_str(), &named) == 0 && S_ISDIR(named.st_mode) &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      ::rmdir(dest_.c_str());
  }

 private:
  // Removes every entry of the folder open as `dir`, links removed and never followed.
  static void remove_below(int dir) {
    int listing = ::dup(dir);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
      ::close(listing);
      return;
    }
    ::rewinddir(d);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) {
      if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      remove_below(sub);
      ::close(sub);
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
  }

  fs::path dest_;
  int fd_;
  bool created_;
};

// Removes the folders a failed clone made above its target, innermost first. Only empty ones go:
// whatever someone else has put in one meanwhile keeps it (and, being non-empty, its ancestors).
void remove_made_folders(const std::vector<fs::path>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

// Creates `dir` with its missing ancestors, one component at a time, and records each folder it
// made by its resolved form: a ".." on the way ("new/../other") steps out of a folder that had to
// be made first, and only the resolved name lets it be removed again. On failure what was made
// is removed and the system's error returned.
std::expected<std::vector<fs::path>, std::error_code> make_folders(const fs::path& dir) {
  std::vector<fs::path> made;
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (part == "." || part == ".." || part == at.root_path() || part.empty()) continue;
    if (::mkdir(at.c_str(), 0777) == 0) {
      std::error_code ec;
      auto resolved = fs::canonical(at, ec);
      made.push_back(ec ? fs::absolute(at).lexically_normal() : resolved);
      continue;
    }
    std::error_code ec{errno, std::system_category()};
    std::error_code st;
    if (ec.value() == EEXIST && fs::is_directory(at, st)) continue;
    if (ec.value() == EEXIST) ec = std::make_error_code(std::errc::not_a_directory);
    remove_made_folders(made);
    return std::unexpected(ec);
  }
  return made;
}

// A folder that can be listed and has no entry, hidden ones included.
bool is_empty_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  fs::directory_iterator it(dir, ec);
  return !ec && it == fs::directory_iterator();
}

std::expected<ClaimedTarget, CommandError> claim(const fs::path& dest) {
  const auto not_empty = [] { return invalid_argument("target directory already exists and is not empty"); };
  // A folder removed between the steps below (by the clean-up of a clone that failed) is claimed
  // afresh.
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool created = ::mkdir(dest.c_str(), 0777) == 0;
    if (!created && errno != EEXIST) return std::unexpected(io_error({errno, std::system_category()}));
    int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      if (errno == ENOTDIR) return std::unexpected(not_empty());
      return std::unexpected(io_error({errno, std::system_category()}));
    }
    ClaimedTarget held(dest, fd, created);
    // A file system without locks is cloned into as before.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      return std::unexpected(invalid_argument("another clone into this folder is still running"));
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::stat(dest.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev)
      continue;
    // An earlier clone may have filled it between the first look and the lock.
    if (!is_empty_folder(dest)) return std::unexpected(not_empty());
    return held;
  }
  return std::unexpected(not_empty());
}

Reply clone(const CloneRequest& req) {
  std::string url(trim_unicode(req.url));
  if (url.empty()) return fail(invalid_argument("clone url must not be empty"));
  if (auto ok = reject_leading_dash(url, "Clone URL"); !ok) return fail(ok.error());
  std::string dir_text(trim_unicode(req.dir));
  if (dir_text.empty()) return fail(invalid_argument("clone target directory must not be empty"));
  fs::path dir(dir_text);

  std::error_code ec;
  auto target = clone_target(dir);
  std::vector<fs::path> made;
  if (fs::exists(fs::symlink_status(dir, ec))) {
    if (!is_empty_folder(dir)) return fail(invalid_argument("target directory already exists and is not empty"));
  } else if (target.workdir != ".") {
    auto created = make_folders(target.workdir);
    if (!created) return fail(io_error(created.error()));
    made = std::move(*created);
  }

  auto dest = claim(target.workdir / target.folder);
  if (!dest) {
    remove_made_folders(made);
    return fail(dest.error());
  }
  // A clone may take as long as the transfer needs; the stall guard stops a dead one.
  const auto& binary = git_binary();
  CliExecutor git(binary.path, std::nullopt, kMaxGitOutput, binary.source);
  auto args = clone_args(url, target.folder, req.shallow, req.single_branch.value_or(false));
  auto out = git.exec_with_env(target.workdir, args, network_env(git, target.workdir));
  if (!out) {
    dest->take_back();
    remove_made_folders(made);
    return fail(CommandError::from(out.error()));
  }
  return Json(CloneRepoResponse{dir_text, true});
}

const bool clone_registered =
    register_async_command("git_clone", [](CommandContext&, const Args& a, Responder respond) {
      auto req = a.req<CloneRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // A clone may run for a long time: off the command workers.
      TaskRuntime::global().spawn_blocking([req = std::move(*req), respond = std::move(respond)] { respond(clone(req)); });
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
