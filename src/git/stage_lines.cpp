#include "git/stage_lines.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/fs_io.hpp"
#include "git/guard.hpp"
#include "git/parsers.hpp"
#include "git/parsers_util.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan {

template <> struct JsonReader<git::DiffFileRequest> {
  static git::DiffFileRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "path", "staged"});
    Fields f(o, "struct DiffFileRequest");
    git::DiffFileRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    git::opt_not_null(f, "staged", r.staged);
    return r;
  }
};

template <> struct JsonReader<git::ApplyLinesRequest> {
  static git::ApplyLinesRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "path", "patch", "reverse", "worktree", "confirm"});
    Fields f(o, "struct ApplyLinesRequest");
    git::ApplyLinesRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.req("patch", r.patch);
    git::opt_not_null(f, "reverse", r.reverse);
    git::opt_not_null(f, "worktree", r.worktree);
    git::opt_not_null(f, "confirm", r.confirm);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

std::vector<std::string> patch_numstat_paths(std::string_view numstat) {
  std::vector<std::string> paths;
  size_t pos = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    if (pos >= numstat.size()) return std::nullopt;
    size_t end = numstat.find('\0', pos);
    if (end == std::string_view::npos) end = numstat.size();
    std::string_view field = numstat.substr(pos, end - pos);
    pos = end + 1;
    return field;
  };
  while (auto record = next()) {
    // "added TAB deleted TAB path"; a rename or copy leaves the path empty and gives both names after.
    size_t first_tab = record->find('\t');
    size_t second_tab = first_tab == std::string_view::npos ? first_tab : record->find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos) continue;
    std::string_view name = record->substr(second_tab + 1);
    if (!name.empty()) {
      paths.emplace_back(name);
      continue;
    }
    for (int i = 0; i < 2; ++i)
      if (auto renamed = next()) paths.emplace_back(*renamed);
  }
  return paths;
}

FileDiff empty_file_diff(std::string_view path) {
  FileDiff d;
  d.path = std::string(path);
  d.status = "M";
  return d;
}

std::expected<std::optional<FileDiff>, CommandError> synthetic_new_file_diff(const fs::path& root,
                                                                             std::string_view path) {
  const bool link = is_worktree_link(root, path);
  auto text = read_worktree_file(root, path, kMaxReadBytes, LastLink::AsText);
  if (!text && text.error().refusal) return std::unexpected(*text.error().refusal);
  if (!text || utf8_error(*text)) return std::nullopt;
  if (text->empty() && !link) return empty_file_diff(path);
  DiffHunk hunk;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    DiffLine line;
    line.type = DiffLineType::Add;
    if (end == std::string_view::npos) {
      line.content = std::string(rest);
      line.no_newline = true;
      rest = {};
    } else {
      line.content = std::string(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    hunk.lines.push_back(std::move(line));
  }
  auto n = static_cast<uint32_t>(hunk.lines.size());
  hunk.header = fmt::format("@@ -0,0 +1,{} @@ (new file)", n);
  hunk.old_start = 0;
  hunk.old_lines = 0;
  hunk.new_start = 1;
  hunk.new_lines = n;
  FileDiff d;
  d.path = std::string(path);
  d.status = "A";
  d.additions = n;
  d.hunks.push_back(std::move(hunk));
  if (link) d.new_mode = "120000";
  return d;
}

std::optional<std::string> whole_entry_refusal(const FileDiff& d) {
  auto say = [&](std::string_view what) { return fmt::format("{} {}", d.path, what); };
  if (d.conflicted) return say("is in conflict; resolve the conflict before staging or discarding its lines");
  if (d.old_mode && d.new_mode && kind_of_mode(*d.old_mode) != kind_of_mode(*d.new_mode))
    return say("changed its type (file, link or submodule); stage, unstage or discard it whole");
  if (d.deleted) return say("is deleted; stage, unstage or restore it whole");
  switch (d.kind) {
    case EntryKind::Link: return say("is a symbolic link; stage, unstage or discard it whole");
    case EntryKind::Submodule: return say("is a submodule; stage or unstage its commit whole");
    case EntryKind::LargeFile: return say("is stored in large-file storage; stage, unstage or discard it whole");
    case EntryKind::File: break;
  }
  if (d.is_binary) return say("is a binary file; stage, unstage or discard it whole");
  return std::nullopt;
}

ArgList apply_lines_args(bool reverse, bool worktree) {
  if (worktree) return GitArgs().add({"apply", "--recount", "--reverse", "-"});
  return GitArgs().add({"apply", "--cached", "--recount"}).add_if(reverse, "--reverse").add("-");
}

std::vector<PatchHunkShape> patch_hunk_shapes(std::string_view patch) {
  std::vector<PatchHunkShape> hunks;
  bool in_hunk = false;
  auto number_after = [](std::string_view s, char sign) -> uint64_t {
    size_t at = s.find(sign);
    uint64_t n = 0;
    if (at == std::string_view::npos) return 0;
    for (size_t i = at + 1; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + uint64_t(s[i] - '0');
    return n;
  };
  while (!patch.empty()) {
    size_t end = patch.find('\n');
    std::string_view line = patch.substr(0, end);
    patch = end == std::string_view::npos ? std::string_view() : patch.substr(end + 1);
    if (line.starts_with("@@ -")) {
      size_t close = line.find(" @@", 4);
      std::string_view range = line.substr(0, close);
      hunks.push_back({number_after(range, '-'), 0, number_after(range, '+'), 0});
      in_hunk = true;
    } else if (line.starts_with("diff ")) {
      in_hunk = false;
    } else if (in_hunk && !line.empty()) {
      if (line[0] == ' ' || line[0] == '-') ++hunks.back().old_count;
      if (line[0] == ' ' || line[0] == '+') ++hunks.back().new_count;
    }
  }
  return hunks;
}

bool joins_last_line(const std::vector<PatchHunkShape>& hunks, bool reverse, std::string_view target) {
  if (target.empty() || target.back() == '\n') return false;
  auto lines = static_cast<uint64_t>(std::count(target.begin(), target.end(), '\n')) + 1;
  for (const auto& h : hunks) {
    uint64_t start = reverse ? h.new_start : h.old_start;
    uint64_t count = reverse ? h.new_count : h.old_count;
    if (count == 0 && start >= lines) return true;
  }
  return false;
}

namespace {

// The path a staged file was renamed from, as `git diff --cached -M` pairs them. A diff limited
// to the new path alone would show the file as new.
std::optional<std::string> staged_rename_source(const fs::path& root, const std::string& path) {
  ArgList args = build_name_status_args(true);
  args.push_back("-M");
  auto out = executor().exec_allow_diff(root, args);
  // Without the pairing the diff of the path alone still shows the change.
  if (!out) return std::nullopt;
  for (auto& f : parse_name_status(out->stdout_text, true))
    if (f.status == "R" && f.path == path && f.old_path) return f.old_path;
  return std::nullopt;
}

// Whether the index has an entry for exactly this path.
std::expected<bool, std::string> in_index(const ResolvedRepo& repo, const std::string& path) {
  auto out = exec_mapped(repo.path, GitArgs().add({"ls-files", "-z", "--cached"}).paths({path}), repo.repo_id);
  if (!out) return std::unexpected(out.error());
  std::string_view rest = out->stdout_text;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    if (rest.substr(0, end) == path) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Whether the attributes route the path through large-file storage ("filter=lfs").
std::expected<bool, std::string> large_file_attribute(const ResolvedRepo& repo, const std::string& path) {
  auto out = exec_mapped(repo.path, GitArgs().add({"check-attr", "-z", "filter"}).paths({path}), repo.repo_id);
  if (!out) return std::unexpected(out.error());
  // "PATH NUL filter NUL VALUE NUL"
  auto fields = detail::split_nul(out->stdout_text);
  return fields.size() >= 3 && fields[2] == "lfs";
}

// An untracked path as git will take it: a link is its target text (git stores nothing else of
// it), a file that large-file storage will keep is only named with its size, any other file is
// its text as added lines.
std::expected<std::optional<FileDiff>, std::string> untracked_entry(const ResolvedRepo& repo, const std::string& path) {
  std::error_code ec;
  auto status = fs::symlink_status(repo.path / path, ec);
  if (!ec && fs::is_symlink(status)) {
    auto target = fs::read_symlink(repo.path / path, ec);
    if (ec) return std::nullopt;
    FileDiff d = empty_file_diff(path);
    d.status = "A";
    d.kind = EntryKind::Link;
    d.new_mode = "120000";
    d.additions = 1;
    d.hunks.push_back(DiffHunk{"@@ -0,0 +1 @@", 0, 0, 1, 1, {DiffLine{DiffLineType::Add, target.string(), true}}});
    return d;
  }
  if (!ec && fs::is_regular_file(status)) {
    auto large = large_file_attribute(repo, path);
    if (!large) return std::unexpected(large.error());
    if (*large) {
      FileDiff d = empty_file_diff(path);
      d.status = "A";
      d.kind = EntryKind::LargeFile;
      d.large_file_size = fs::file_size(repo.path / path, ec);
      if (ec) d.large_file_size.reset();
      return d;
    }
  }
  auto made = synthetic_new_file_diff(repo.path, path);
  if (!made) return std::unexpected(error_text(made.error().with_repo_id(repo.repo_id)));
  return std::move(*made);
}

// The one record of `path` that the diff pane shows and line actions are judged by: git's diff of
// the side, or for a path git does not know, what it will be once added.
std::expected<FileDiff, std::string> working_entry(const ResolvedRepo& repo, const std::string& path, bool staged) {
  std::optional<std::string> renamed_from = staged ? staged_rename_source(repo.path, path) : std::nullopt;
  std::vector<std::string> paths{path};
  if (renamed_from) paths.insert(paths.begin(), *renamed_from);
  // Exit status 1 only says that there are differences.
  auto out = executor().exec_allow_diff(
      repo.path, patch_args("diff").add("--unified=3").add_if(staged, "--cached").add_if(!!renamed_from, "-M").paths(paths));
  if (!out) return std::unexpected(error_text(CommandError::from(out.error())));
  std::optional<FileDiff> taken;
  for (auto& d : parse_diff_output(out->stdout_text)) {
    if (d.path == path) {
      taken = std::move(d);
      break;
    }
  }
  // Only a file git knows nothing of gets a diff made from its text: for a tracked file git's own
  // answer stands, even an empty one, or line actions would run on lines that are no change.
  if (!taken && !staged) {
    auto known = in_index(repo, path);
    if (!known) return std::unexpected(known.error());
    if (!*known) {
      auto made = untracked_entry(repo, path);
      if (!made) return std::unexpected(made.error());
      taken = std::move(*made);
    }
  }
  if (!taken) taken = empty_file_diff(path);
  return std::move(*taken);
}

Reply diff_file(const ResolvedRepo& repo, const std::string& path, bool staged) {
  auto entry = working_entry(repo, path, staged);
  if (!entry) return std::unexpected(entry.error());
  return Json(DiffResponse{repo.repo_id, {std::move(*entry)}});
}

Reply fail(const CommandError& e) { return std::unexpected(error_text(e)); }

// The files a patch names, as git itself reads its headers (old and new name of a rename both).
std::expected<std::vector<std::string>, std::string> patch_files(const ResolvedRepo& repo, const std::string& patch) {
  auto listed = executor().exec_raw(repo.path, {"apply", "--numstat", "-z", "--recount", "-"}, {}, patch);
  if (!listed) return std::unexpected(error_text(CommandError::from(listed.error()).with_repo_id(repo.repo_id)));
  return patch_numstat_paths(listed->stdout_bytes);
}

Reply apply_lines(const ResolvedRepo& repo, const std::string& path, const ApplyLinesRequest& req) {
  // The patch is judged by the diff it was picked from: unstaging reads the index against HEAD,
  // staging and discarding the work tree against the index.
  auto entry = working_entry(repo, path, req.reverse && !req.worktree);
  if (!entry) return std::unexpected(entry.error());
  if (auto refusal = whole_entry_refusal(*entry))
    return fail(CommandError(ErrorCode::InvalidArgument, *refusal).with_repo_id(repo.repo_id));
  // The backup and the checks below cover `path` alone, so the patch may change nothing else.
  auto files = patch_files(repo, req.patch);
  if (!files) return std::unexpected(files.error());
  if (std::ranges::any_of(*files, [&](const std::string& f) { return f != path; }))
    return fail(CommandError(ErrorCode::InvalidArgument, fmt::format("patch touches files other than {}", path))
                    .with_repo_id(repo.repo_id));
  // A pure insertion after a last line without a final line feed would be glued onto that line;
  // the selection must then carry that line's own change, which ends it properly.
  auto shapes = patch_hunk_shapes(req.patch);
  bool reverse = req.reverse || req.worktree;
  bool pure_insertion = std::any_of(shapes.begin(), shapes.end(), [&](const PatchHunkShape& h) {
    return (reverse ? h.new_count : h.old_count) == 0;
  });
  if (pure_insertion) {
    std::string target;
    if (req.worktree) {
      target = read_worktree_file(repo.path, path).value_or(std::string());
    } else if (auto blob = executor().exec_raw(repo.path, GitArgs().add({"cat-file", "blob", ":" + path}), {})) {
      target = std::move(blob->stdout_bytes);
    }  // a path without an index entry has nothing to join onto
    if (joins_last_line(shapes, reverse, target))
      return fail(CommandError(ErrorCode::InvalidArgument,
                               fmt::format("{}: the selected lines follow a last line without a final newline; "
                                           "select that line's change too",
                                           path))
                      .with_repo_id(repo.repo_id));
  }
  if (req.worktree) {
    auto backup = backup_snapshot(repo.path, backup_label::kDiscardLines, std::vector<std::string>{path});
    if (!backup) return fail(backup.error().with_repo_id(repo.repo_id));
  }
  // Staging lines of a file the index does not know needs an entry to apply to; an intent-to-add
  // entry is empty, and it is taken out again when the apply fails so that a failure changes
  // nothing.
  bool added_intent = false;
  if (!req.worktree && !req.reverse) {
    auto known = in_index(repo, path);
    if (!known) return std::unexpected(known.error());
    if (!*known) {
      auto added = exec_mapped(repo.path, GitArgs().add({"add", "--intent-to-add"}).paths({path}), repo.repo_id);
      if (!added) return std::unexpected(added.error());
      added_intent = true;
    }
  }
  auto applied = executor().exec_raw(repo.path, apply_lines_args(req.reverse, req.worktree), {}, req.patch);
  if (!applied) {
    if (added_intent) {
      // The apply's failure is the answer; a failed removal cannot be reported beside it.
      (void)executor().exec(repo.path, GitArgs().add({"rm", "--cached", "--quiet"}).paths({path}));
    }
    return std::unexpected(error_text(CommandError::from(applied.error()).with_repo_id(repo.repo_id)));
  }
  return mutation_response(repo.repo_id);
}

const bool diff_file_registered = register_async_command(
    "git_diff_file", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<DiffFileRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(error_text(repo.error())));
      auto path = validate_repo_relative_path(repo->path, req->path);
      if (!path) return respond(std::unexpected(error_text(path.error())));
      read_when_idle(*repo, args.command(),
                     [repo = *repo, path = *path, staged = req->staged] { return diff_file(repo, path, staged); },
                     std::move(respond));
    });

const bool apply_lines_registered = register_async_command(
    "git_apply_lines", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<ApplyLinesRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The confirmation comes first, as for every destructive command.
      if (req->worktree && !req->confirm)
        return respond(std::unexpected(
            error_text(CommandError(ErrorCode::InvalidArgument, "destructive operation requires confirm: true"))));
      if (trim_unicode(req->patch).empty())
        return respond(std::unexpected(error_text(CommandError(ErrorCode::InvalidArgument, "patch must not be empty"))));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(error_text(repo.error())));
      auto path = validate_repo_relative_path(repo->path, req->path);
      if (!path) return respond(std::unexpected(error_text(path.error())));
      run_queued(*repo, args.command(),
                 [repo = *repo, path = *path, req = std::move(*req)] { return apply_lines(repo, path, req); },
                 std::move(respond));
    });

}  // namespace

}  // namespace git

}  // namespace dovrelan
