// Linked worktrees: listing, adding, removing after a safety snapshot, locking and unlocking.
#include "git/worktree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/guard.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "git/types.hpp"
#include "json_read.hpp"

namespace fs = std::filesystem;

namespace dovrelan {

template <> struct JsonReader<git::WorktreeListRequest> {
  static git::WorktreeListRequest read(const Json& j) {
    return {git::read_repo_id_record(j, "struct WorktreeListRequest")};
  }
};

template <> struct JsonReader<git::WorktreeAddRequest> {
  static git::WorktreeAddRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "branch"});
    Fields f(j, "struct WorktreeAddRequest");
    git::WorktreeAddRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    // May be missing; git then picks the branch from the last part of the path.
    f.opt("branch", r.branch);
    return r;
  }
};

template <> struct JsonReader<git::WorktreeRemoveRequest> {
  static git::WorktreeRemoveRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "force", "confirm", "expected"});
    Fields f(j, "struct WorktreeRemoveRequest");
    git::WorktreeRemoveRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    git::opt_not_null(f, "force", r.force);
    f.req("confirm", r.confirm);
    // The token of an earlier worktree_removal_preview. Without it, remove_worktree skips the
    // comparison with the present state.
    f.opt("expected", r.expected);
    return r;
  }
};

template <> struct JsonReader<git::WorktreeLockRequest> {
  static git::WorktreeLockRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "lock", "reason"});
    Fields f(j, "struct WorktreeLockRequest");
    git::WorktreeLockRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    // Required, because one command does both locking and unlocking and neither is a default.
    f.req("lock", r.lock);
    f.opt("reason", r.reason);
    return r;
  }
};

namespace git {

namespace {

constexpr std::string_view kPathEmpty = "worktree path must not be empty";
constexpr std::string_view kNotLinked = "worktree path is not a registered linked worktree";

Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

// The components of a path, without the empty ones of repeated or trailing separators and
// without ".".
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  // "/a/b/" and "/a//./b" both give "/", "a", "b". A ".." is kept, because dropping it together
  // with the name before it could point elsewhere when that name is a symbolic link.
  for (const auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}

}  // namespace

// Tells add_worktree whether git can start from this name or has to create a branch. Despite the
// parameter's name, a tag or a commit id counts too, since whatever resolves to a commit passes
// the first test.
bool ref_exists(const fs::path& root, std::string_view branch) {
  auto ex = executor();
  if (ex.exec(root, {"rev-parse", "--verify", "--quiet", std::string(branch) + "^{commit}"})) return true;
  // Finds a branch known only from a remote: "topic" matches refs/remotes/origin/topic. One hit is
  // enough, and a failed command counts as no hit.
  auto remote = ex.exec(root, {"for-each-ref", "--count=1", "--format=%(refname)", "refs/remotes/*/" + std::string(branch)});
  return remote && !trim_unicode(remote->stdout_text).empty();
}

// Returns the path as git lists it, not the candidate's own spelling; later steps compare it with
// fresh listings by plain equality. An empty listing, or one with just the main worktree, ends in
// the refusal.
std::expected<std::string, CommandError> verify_linked_worktree(const fs::path& root, const fs::path& candidate) {
  auto out = executor().exec(root, build_worktree_list_args());
  if (!out) return std::unexpected(CommandError::from(out.error()));
  auto entries = parse_worktree_output(out->stdout_text);
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  // A folder that is gone has no canonical path. That is not an error here: such a worktree can
  // still be matched by its components, and so be removed or unlocked.
  bool has_canonical = !ec;
  auto wanted = components(candidate);
  // The first entry is the main worktree (or the bare repository): never a linked one.
  for (size_t i = 1; i < entries.size(); ++i) {
    fs::path listed(entries[i].path);
    // The comparison by components comes first because it needs nothing on disk.
    if (components(listed) == wanted) return entries[i].path;
    if (!has_canonical) continue;
    std::error_code lec;
    fs::path listed_canonical = fs::canonical(listed, lec);
    // Catches spellings that differ through symbolic links: if /tmp links to /private/tmp, the
    // candidate /tmp/wt matches the listed /private/tmp/wt.
    if (!lec && listed_canonical == canonical) return entries[i].path;
  }
  return std::unexpected(invalid_argument(kNotLinked));
}

// False also covers a missing folder and a status that failed. In remove_worktree, false leads to
// the snapshot step, so an unknown state gets the backup attempt instead of skipping it.
bool worktree_dirty(const fs::path& worktree) {
  std::error_code ec;
  if (!fs::is_directory(worktree, ec)) return false;
  // Makes changes inside submodules count, whatever the repository's configuration says about
  // ignoring them.
  auto out = executor().exec(worktree, {"status", "--porcelain", "--ignore-submodules=none"});
  return out && !trim_unicode(out->stdout_text).empty();
}

Json to_json_value(const IgnoredLoss& loss) {
  return Json{{"path", loss.path}, {"files", loss.files}, {"bytes", loss.bytes}, {"reason", to_string(loss.reason)}};
}

// Collects what a removal would take: changed files, ignored files that would be lost, and a token
// over both. remove_worktree computes it again and compares tokens. A missing folder is no error
// and gives the default preview, with no token computed.
std::expected<WorktreeRemovalPreview, CommandError> worktree_removal_preview(const fs::path& worktree) {
  WorktreeRemovalPreview out;
  std::error_code ec;
  if (!fs::is_directory(worktree, ec)) return out;
  // The same status git's own refusal of an unforced removal looks at.
  ArgList args = build_status_args();
  args.push_back("--ignore-submodules=none");
  auto status = executor().exec(worktree, args);
  if (!status) return std::unexpected(CommandError::from(status.error()));
  std::set<std::string> seen;
  for (auto& file : parse_porcelain_v2_status(status->stdout_text).files)
    if (seen.insert(file.path).second) out.changes.push_back(std::move(file));
  auto lost = ignored_lost_on_removal(worktree);
  if (!lost) return std::unexpected(lost.error());
  out.ignored_lost = std::move(*lost);
  // FNV-1a over both: equal exactly when the removal would take what the question named.
  uint64_t hash = 0xcbf29ce484222325ULL;
  auto mix = [&hash](std::string_view text) {
    // The unsigned char matters: a signed one would extend bytes above 0x7f into the upper bits
    // and make the token depend on the platform. The multiplication wraps at 64 bits by design of
    // the hash.
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    // An end mark after each text, using a byte that UTF-8 does not contain. Without it, "ab" then
    // "c" would feed the same bytes as "a" then "bc".
    hash = (hash ^ 0xff) * 0x100000001b3ULL;
  };
  mix(status->stdout_text);
  for (const auto& l : out.ignored_lost) {
    mix(l.path);
    mix(fmt::format("{}:{}:{}", l.files, l.bytes, to_string(l.reason)));
  }
  // Padded to 16 hex digits, so a hash of 0x1f becomes 000000000000001f and the token has a fixed
  // length.
  out.token = fmt::format("{:016x}", hash);
  return out;
}

// Trimming first removes line breaks at the ends, so only inner ones turn into spaces: "a\r\nb"
// becomes "a", two spaces, "b". The result is either absent or a single line with text in it.
std::optional<std::string> normalize_lock_reason(const std::optional<std::string>& reason) {
  if (!reason) return std::nullopt;
  std::string text(trim_unicode(*reason));
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  if (text.empty()) return std::nullopt;
  return text;
}

namespace {

// With no branch, git chooses one from the path. With a name that ref_exists knows, git checks it
// out; for a tag or commit id that means a detached HEAD, and for a branch found on just one
// remote, a new local branch tracking it. Otherwise -b creates the branch from the current HEAD. A
// relative path counts from the repository's folder, where the command runs.
Reply add_worktree(const ResolvedRepo& repo, const std::string& path, const std::optional<std::string>& branch) {
  GitArgs args;
  args.add({"worktree", "add"});
  if (!branch) args.paths({path});
  else if (ref_exists(repo.path, *branch)) args.paths({path, *branch});
  else args.add({"-b", *branch}).paths({path});
  return exec_mutation(repo.path, args, repo.repo_id);
}

// A worktree whose folder is gone still holds its HEAD in git's records until it is removed; a
// commit that no ref holds is pinned before the removal lets go of it.
std::expected<void, CommandError> keep_listed_head(const fs::path& root, const std::string& listed) {
  // Every failure in here is returned as a failed backup, and remove_worktree then stops before
  // git forgets the HEAD.
  auto out = executor().exec(root, build_worktree_list_args());
  if (!out) return std::unexpected(backup_failed(backup_label::kWorktreeRemove, CommandError::from(out.error())));
  for (const auto& entry : parse_worktree_output(out->stdout_text)) {
    // `listed` must be the exact text from verify_linked_worktree, since nothing is normalized
    // here.
    if (entry.path != listed || entry.head.empty()) continue;
    auto held = held_by_ref(root, entry.head);
    if (!held) return std::unexpected(backup_failed(backup_label::kWorktreeRemove, held.error()));
    // Some ref already keeps the commit, so a further one is not needed.
    if (*held) return {};
    if (auto pinned = backup_ref(root, entry.head, backup_label::kWorktreeRemove); !pinned)
      return std::unexpected(pinned.error());
    return {};
  }
  return {};
}

// Files under the folder open as `dir` (taken over and closed), reached through descriptors so that
// a path longer than the system's limit, the usual reason a removal stops, is still counted.
uint64_t count_files_at(int dir) {
  // On success the listing owns the descriptor and closedir closes it; only the failure path has
  // to close it by hand.
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    // An unreadable folder adds nothing, so the total is what could be counted and may be too low.
    return 0;
  }
  uint64_t files = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    // Following these would recurse into the same folder or climb out of it.
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Whatever is not a folder counts as one file, including an entry that can't be examined. A
    // symbolic link counts itself and is not followed. Folders do not count: one file, one link
    // and an empty folder give 2.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      ++files;
      continue;
    }
    // O_NOFOLLOW makes the open fail if the entry has become a link since the check above. Each
    // level keeps its descriptor open until its subfolders are done, so very deep trees can run
    // out of descriptors; the folders that then fail to open are left out of the count.
    int sub = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) files += count_files_at(sub);
  }
  ::closedir(listing);
  return files;
}

// A forced removal that git could not finish: git lets go of the worktree before it knows, so the
// folder stays half-deleted and unregistered. Says so, with what is left and where the work is;
// none when the worktree is still registered or its folder is gone (git's own answer stands).
std::optional<CommandError> partial_removal(const fs::path& root, const fs::path& worktree, const std::string& listed,
                                            const std::optional<std::string>& backup, const GitError& failure) {
  std::error_code ec;
  // Looks at the path itself without following it, so even a dangling link there counts as
  // something left on disk.
  if (!fs::exists(fs::symlink_status(worktree, ec))) return std::nullopt;
  auto list = executor().exec(root, build_worktree_list_args());
  // Without a listing there is no telling whether git let go of the worktree, so git's own error
  // is kept.
  if (!list) return std::nullopt;
  for (const auto& entry : parse_worktree_output(list->stdout_text))
    if (entry.path == listed) return std::nullopt;
  int dir = ::open(worktree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // count_files_at takes over `dir`, so it isn't closed here. A folder that can't be opened is
  // reported with 0 files.
  uint64_t left = dir >= 0 ? count_files_at(dir) : 0;
  std::string shown = display_path(worktree);
  // Starts from git's failure and replaces only the message, so the rest of the error stays as
  // git's failure gave it.
  CommandError out = CommandError::from(failure);
  std::string files_left = fmt::format("{} {} left", left, left == 1 ? "file" : "files");
  out.message =
      backup ? fmt::format("the worktree was removed only in part: git no longer lists it, but {} is still on disk "
                           "with {}; the backup {} holds its tracked and untracked files; delete the folder by hand",
                           shown, files_left, *backup)
             : fmt::format("the worktree was removed only in part: git no longer lists it, but {} is still on disk "
                           "with {}; nothing in it differed from its commit; delete the folder by hand",
                           shown, files_left);
  return out;
}

// The order protects the user's work: identify the worktree, compare the token, make the backup,
// and only then let git delete. A failure in an earlier step returns before the removal.
Reply remove_worktree(const ResolvedRepo& repo, const std::string& path, bool force,
                     const std::optional<std::string>& expected) {
  // An absolute request path replaces the repository's path in this join, and a relative one is
  // resolved under it, which matches how git reads `path` when run from there.
  auto listed = verify_linked_worktree(repo.path, repo.path / path);
  if (!listed) return fail(listed.error().with_repo_id(repo.repo_id));
  fs::path worktree(*listed);
  // The user agreed to lose what the question named; anything new since then is asked about again.
  std::optional<bool> dirty;
  if (expected) {
    auto now = worktree_removal_preview(worktree);
    if (!now) return fail(now.error().with_repo_id(repo.repo_id));
    if (now->token != *expected)
      return fail(CommandError(ErrorCode::WorktreeChanged, std::string(kWorktreeChangedSinceAsked)).with_repo_id(repo.repo_id));
    // The preview's status is the one git's refusal looks at: no second run for it.
    dirty = !now->changes.empty();
  }
  // These stay 0, and the list empty, when no snapshot is made; the answer has the same keys
  // either way.
  uint64_t ignored_skipped = 0;
  uint64_t ignored_kept = 0;
  Json ignored_lost = Json::array();
  std::optional<std::string> backup;
  // An unforced removal of a dirty worktree is refused by git itself, so nothing needs keeping.
  if (force || !(dirty ? *dirty : worktree_dirty(worktree))) {
    std::error_code ec;
    // With the folder present, its files and HEAD are covered by the snapshot. With it gone, the
    // HEAD in git's records is what is left to keep.
    if (fs::is_directory(worktree, ec)) {
      auto made = snapshot(worktree, backup_label::kWorktreeRemove, std::nullopt, worktree);
      // A failed backup ends the request with the folder still untouched by the removal.
      if (!made) return fail(backup_failed(backup_label::kWorktreeRemove, made.error()).with_repo_id(repo.repo_id));
      ignored_skipped = made->ignored_left_out;
      ignored_kept = made->ignored_kept;
      for (const auto& l : made->ignored_lost) ignored_lost.push_back(to_json_value(l));
      backup = made->ref;
    } else if (auto kept = keep_listed_head(repo.path, *listed); !kept) {
      return fail(kept.error().with_repo_id(repo.repo_id));
    }
  }
  // A locked worktree is refused even with `force`: git wants --force twice for that, and it is
  // passed once.
  auto out = executor().exec(repo.path, GitArgs().add({"worktree", "remove"}).add_if(force, "--force").paths({path}));
  if (!out) {
    // Asked only after a failure. When it finds no half-finished removal, git's own error is
    // returned.
    auto partial = partial_removal(repo.path, worktree, *listed, backup, out.error());
    return fail((partial ? *partial : CommandError::from(out.error())).with_repo_id(repo.repo_id));
  }
  return Json{{"repo_id", repo.repo_id},
              {"ok", true},
              {"ignored_skipped", ignored_skipped},
              {"ignored_kept", ignored_kept},
              {"ignored_lost", std::move(ignored_lost)}};
}

Reply lock_worktree(const ResolvedRepo& repo, const std::string& path, bool lock,
                    const std::optional<std::string>& reason) {
  // Serves as a check only: the main worktree and unknown paths are refused, and git then gets the
  // request's own `path`.
  if (auto listed = verify_linked_worktree(repo.path, repo.path / path); !listed)
    return fail(listed.error().with_repo_id(repo.repo_id));
  GitArgs args;
  // A reason sent along with an unlock is ignored.
  if (!lock) args.add({"worktree", "unlock"});
  else if (reason) args.add({"worktree", "lock", "--reason", *reason});
  else args.add({"worktree", "lock"});
  return exec_mutation(repo.path, args.paths({path}), repo.repo_id);
}

// The trimmed request path; refused when empty.
std::expected<std::string, CommandError> request_path(std::string_view path) {
  // Trimming comes before the empty test, so a path of blanks is refused too.
  auto trimmed = trim_unicode(path);
  if (trimmed.empty()) return std::unexpected(invalid_argument(kPathEmpty));
  return std::string(trimmed);
}

const bool list_registered =
    register_async_command("git_worktree_list", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<WorktreeListRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [](const ResolvedRepo& repo) -> Reply {
            auto out = exec_mapped(repo.path, build_worktree_list_args(), repo.repo_id);
            if (!out) return std::unexpected(out.error());
            // The main worktree is part of this list, as its first entry, although
            // verify_linked_worktree would refuse it for removal or locking.
            return Json(WorktreeListResponse{repo.repo_id, parse_worktree_output(out->stdout_text)});
          },
          std::move(respond));
    });

const bool add_registered =
    register_async_command("git_worktree_add", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<WorktreeAddRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto path = request_path(req->path);
      if (!path) return respond(fail(path.error()));
      std::optional<std::string> branch;
      // A blank branch is treated as none, so git chooses the name instead of getting an empty
      // argument.
      if (req->branch && !trim_unicode(*req->branch).empty()) {
        branch = std::string(trim_unicode(*req->branch));
        // Needed because add_worktree passes the name to git as an argument, where a leading dash
        // could be read as an option.
        if (auto ok = reject_leading_dash(*branch, "Branch"); !ok) return respond(fail(ok.error()));
      }
      run_mutation(
          ctx.app, req->repo_id,
          [path = *path, branch](const ResolvedRepo& repo) { return add_worktree(repo, path, branch); },
          std::move(respond));
    });

const bool remove_registered =
    register_async_command("git_worktree_remove", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<WorktreeRemoveRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Comes before the path check and any work on the repository.
      if (!req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      auto path = request_path(req->path);
      if (!path) return respond(fail(path.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [path = *path, force = req->force, expected = req->expected](const ResolvedRepo& repo) {
            // Path, flag and token are captured by value, so the callback doesn't depend on the
            // handler's locals still existing.
            return remove_worktree(repo, path, force, expected);
          },
          std::move(respond));
    });

const bool lock_registered =
    register_async_command("git_worktree_lock", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<WorktreeLockRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto path = request_path(req->path);
      if (!path) return respond(fail(path.error()));
      // Done once here, so lock_worktree sees either no reason or a non-empty single line and can
      // choose --reason by presence alone.
      auto reason = normalize_lock_reason(req->reason);
      run_mutation(
          ctx.app, req->repo_id,
          [path = *path, lock = req->lock, reason](const ResolvedRepo& repo) {
            return lock_worktree(repo, path, lock, reason);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
