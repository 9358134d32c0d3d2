/*
 * Turns repository changes into patch text, saves such text to a file, applies it with git, and
 * summarises how two revisions differ. Four handlers register themselves while the program's
 * static objects are initialised. Each reads its request, replies at once when a check fails, and
 * otherwise passes the responder on with the work. Creating and comparing go through
 * read_when_idle, applying through run_queued, and saving to the blocking pool. The installed save
 * dialog is the state they share with the rest of the program, and a mutex guards it.
 */
#include "git/patch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/fs_io.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan::git {

// A log of "a1 Fix\n" and a stat of " f | 2 +-\n" give "Commits:\na1 Fix\n\nDiff stat:\nf | 2 +-".
// Trimming takes the indent off the first stat line only; later lines keep theirs. Empty outputs
// still leave both headings in place.
std::string diff_branches_summary(std::string_view log_output, std::string_view stat_output) {
  return fmt::format("Commits:\n{}\n\nDiff stat:\n{}", trim_unicode(log_output), trim_unicode(stat_output));
}

namespace {

// A function-local static is built on first use, so a dialog can be installed during static
// initialisation of another source file too.
std::mutex& dialog_mutex() {
  static std::mutex m;
  return m;
}

// Hands out a bare reference, so callers must hold dialog_mutex() for as long as they use it.
SaveDialog& dialog_slot() {
  static SaveDialog dialog;
  return dialog;
}

// Returns a copy, so the lock is released before the dialog is called. A dialog left open for
// minutes therefore doesn't hold up set_save_dialog.
SaveDialog current_dialog() {
  std::lock_guard lock(dialog_mutex());
  return dialog_slot();
}

}  // namespace

// A save that has already taken its copy goes on with the old dialog; the next save sees the new
// one.
void set_save_dialog(SaveDialog dialog) {
  std::lock_guard lock(dialog_mutex());
  dialog_slot() = std::move(dialog);
}

std::expected<void, std::string> write_file_in_place(const std::filesystem::path& file, std::string_view content) {
  // O_TRUNC empties an existing file here, before any new byte is written. The 0666 is narrowed by
  // the process's creation mask.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  size_t done = 0;
  // write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the 6 from
  // offset 4. Empty content skips the loop and leaves an empty file.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept aside because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace dovrelan::git

// ---- commands ----

namespace dovrelan {

// The keys listed for record_object are the same ones read below, so a new field has to be added
// in both places. The other three readers follow the same pattern.
template <> struct JsonReader<git::CreatePatchRequest> {
  static git::CreatePatchRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "staged"});
    Fields f(o, "struct CreatePatchRequest");
    git::CreatePatchRequest r;
    f.req("repo_id", r.repo_id);
    git::opt_not_null(f, "staged", r.staged);
    return r;
  }
};

template <> struct JsonReader<git::SavePatchRequest> {
  static git::SavePatchRequest read(const Json& j) {
    Json o = git::record_object(j, {"content", "file_name"});
    Fields f(o, "struct SavePatchRequest");
    git::SavePatchRequest r;
    f.req("content", r.content);
    f.req("file_name", r.file_name);
    return r;
  }
};

template <> struct JsonReader<git::ApplyPatchRequest> {
  static git::ApplyPatchRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "content", "check_only"});
    Fields f(o, "struct ApplyPatchRequest");
    git::ApplyPatchRequest r;
    f.req("repo_id", r.repo_id);
    f.req("content", r.content);
    git::opt_not_null(f, "check_only", r.check_only);
    return r;
  }
};

template <> struct JsonReader<git::DiffBranchesRequest> {
  static git::DiffBranchesRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "base", "head"});
    Fields f(o, "struct DiffBranchesRequest");
    git::DiffBranchesRequest r;
    f.req("repo_id", r.repo_id);
    f.req("base", r.base);
    f.req("head", r.head);
    return r;
  }
};

namespace git {

namespace {

namespace fs = std::filesystem;

// --binary puts the content of binary files into the patch, so that git apply can use it. With
// --cached the diff is index against HEAD, otherwise working tree against index. The output is
// passed on untrimmed, since its last newline belongs to the patch.
Reply create_patch(const ResolvedRepo& repo, bool staged) {
  auto out = exec_mapped(repo.path, patch_args("diff").add("--binary").add_if(staged, "--cached"), repo.repo_id);
  if (!out) return std::unexpected(out.error());
  return Json(std::move(out->stdout_text));
}

// The patch file of one apply, in the system's temporary folder, readable by the owner only and
// removed when the apply ends.
class TempPatchFile {
 public:
  static std::expected<TempPatchFile, std::string> create(std::string_view content) {
    fs::path folder = fs::temp_directory_path();
    TempPatchFile file;
    int fd = -1;
    // O_EXCL refuses a name that already exists, so another file is never opened or overwritten.
    // Such a clash draws a new name, up to 100 times; other errors end the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      file.path_ = folder / temp_file_name();
      fd = ::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      // The name was not created here, so it is cleared to keep the destructor from unlinking a
      // file that belongs to someone else.
      file.path_.clear();
      return std::unexpected(os_error_text(errno));
    }
    for (size_t done = 0; done < content.size();) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        // From here on the file exists, and returning early destroys `file`, which unlinks it.
        return std::unexpected(fmt::format("{} at path \"{}\"", os_error_text(err), display_path(file.path_)));
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
      return std::unexpected(fmt::format("{} at path \"{}\"", os_error_text(errno), display_path(file.path_)));
    return file;
  }
  // The exchange leaves the source's path empty, so just one object unlinks the file. Without it,
  // the local in create would delete the file on return.
  TempPatchFile(TempPatchFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempPatchFile& operator=(TempPatchFile&&) = delete;
  ~TempPatchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }

 private:
  TempPatchFile() = default;
  fs::path path_;
};

// `file` must live until git has finished, as its destructor removes the patch on every way out.
// With --check git only tests whether the patch applies, yet success gives the same mutation
// response.
Reply apply_patch(const ResolvedRepo& repo, const ApplyPatchRequest& req) {
  auto file = TempPatchFile::create(req.content);
  if (!file) return std::unexpected(file.error());
  auto out = exec_mapped(repo.path, GitArgs().add("apply").add_if(req.check_only, "--check").add(display_path(file->path())),
                         repo.repo_id);
  if (!out) return std::unexpected(out.error());
  return mutation_response(repo.repo_id);
}

// Recognised by git's wording in stderr; errors other than CommandFailed give false.
bool is_no_merge_base(const GitError& e) {
  auto failed = e.as<GitError::CommandFailed>();
  return failed && failed->stderr_text.find("no merge base") != std::string::npos;
}

Reply diff_branches(const ResolvedRepo& repo, const std::string& base, const std::string& head) {
  // What head adds since it left base; unrelated histories have no merge base, and then the two
  // tips are compared directly.
  auto stat_of = [&](std::string_view separator) {
    // For "main" and "topic" this asks for "main...topic" first and "main..topic" on the second
    // try. It calls the executor directly because the fallback has to inspect the GitError itself.
    return executor().exec(repo.path, patch_args("diff").add("--stat").add(base + std::string(separator) + head).add("--"));
  };
  auto stat = stat_of("...");
  if (!stat && is_no_merge_base(stat.error())) stat = stat_of("..");
  if (!stat) return std::unexpected(error_text(CommandError::from(stat.error()).with_repo_id(repo.repo_id)));
  // Two dots in a log mean the commits reachable from head but not from base, which needs no merge
  // base. The list stops at 20 while the stat covers the whole difference.
  auto log = exec_mapped(repo.path,
                         GitArgs()
                             .add({"log", "--no-color", "--no-decorate", "--no-show-signature", "--oneline", "-n", "20"})
                             .add(base + ".." + head)
                             .add("--"),
                         repo.repo_id);
  if (!log) return std::unexpected(log.error());
  return Json(diff_branches_summary(log->stdout_text, stat->stdout_text));
}

const bool create_registered = register_async_command(
    "git_create_patch", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<CreatePatchRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(error_text(repo.error())));
      // The job owns copies of what it needs, so it doesn't depend on this handler's locals.
      read_when_idle(*repo, args.command(), [repo = *repo, staged = req->staged] { return create_patch(repo, staged); },
                     std::move(respond));
    });

const bool save_registered = register_async_command(
    "save_patch_file", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<SavePatchRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Only a pointer goes to the pool thread, so the app must outlive the task.
      host::App* app = &ctx.app;
      TaskRuntime::global().spawn_blocking([app, req = std::move(*req), respond = std::move(respond)]() -> void {
        try {
          SaveDialog dialog = current_dialog();
          if (!dialog) return respond(std::unexpected(std::string("the save dialog is not available")));
          auto chosen = dialog(*app, SaveDialogOptions{"Save patch", req.file_name, "Patch", {"patch", "diff"}});
          if (!chosen) return respond(std::unexpected(chosen.error()));
          // A cancelled dialog is a success with null, distinct from both the saved path and an
          // error.
          if (!*chosen) return respond(Json(nullptr));
          if (auto written = write_file_in_place(**chosen, req.content); !written)
            return respond(std::unexpected(written.error()));
          respond(Json(display_path(**chosen)));
        } catch (const std::exception& e) {
          respond(std::unexpected(std::string(e.what())));
        }
      });
    });

const bool apply_registered = register_async_command(
    "git_apply_patch", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<ApplyPatchRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Trimming serves this test only; the patch itself is applied as received.
      if (trim_unicode(req->content).empty())
        return respond(std::unexpected(error_text(CommandError(ErrorCode::InvalidArgument, "patch content is empty"))));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(error_text(repo.error())));
      run_queued(*repo, args.command(), [repo = *repo, req = std::move(*req)] { return apply_patch(repo, req); },
                 std::move(respond));
    });

const bool diff_branches_registered = register_async_command(
    "git_diff_branches", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<DiffBranchesRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      std::string base(trim_unicode(req->base));
      std::string head(trim_unicode(req->head));
      // git reads a missing side of a range as HEAD, so "..topic" would quietly compare something
      // the caller never named.
      if (base.empty() || head.empty())
        return respond(
            std::unexpected(error_text(CommandError(ErrorCode::InvalidArgument, "base and head branches are required"))));
      // The base opens the range argument, so a base of "-x" would reach git as an option; the
      // "--" comes too late to prevent that.
      if (auto ok = reject_leading_dash(base, "Base branch"); !ok) return respond(std::unexpected(error_text(ok.error())));
      if (auto ok = reject_leading_dash(head, "Head branch"); !ok) return respond(std::unexpected(error_text(ok.error())));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(error_text(repo.error())));
      read_when_idle(*repo, args.command(), [repo = *repo, base, head] { return diff_branches(repo, base, head); },
                     std::move(respond));
    });

}  // namespace

}  // namespace git

}  // namespace dovrelan
