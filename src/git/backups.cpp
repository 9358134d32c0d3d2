#include "git/backups.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "git/backup_labels.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "git/submodule.hpp"
#include "git/worktree.hpp"
#include "json_read.hpp"

namespace dovrelan::git {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool is_commit_id(std::string_view token) {
  if (token.size() != 40 && token.size() != 64) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string status_letter(std::string_view token) {
  char c = token.empty() ? 'M' : token.front();
  switch (c) {
    case 'A': case 'C': case 'D': case 'R': case 'U': case '?': case '!': return std::string(1, c);
    default: return "M";
  }
}

}  // namespace

Json to_json_value(const BackupEntry& e) {
  Json files = Json::array();
  for (const auto& f : e.files) {
    Json file{{"status", f.status}, {"path", f.path}};
    if (f.lossy) file["lossy"] = true;
    files.push_back(std::move(file));
  }
  Json out{{"ref_name", e.ref_name},
              {"sha", e.sha},
              {"timestamp", e.timestamp},
              {"reason", e.reason},
              {"kind", e.kind == BackupKind::Snapshot ? "snapshot" : "pinned"},
              {"worktree", e.worktree ? Json(*e.worktree) : Json(nullptr)},
              {"files", std::move(files)}};
  if (e.submodule) out["submodule"] = *e.submodule;
  out["parent"] = e.parent ? Json(*e.parent) : Json(nullptr);
  out["branch"] = e.branch ? Json(*e.branch) : Json(nullptr);
  return out;
}

std::pair<std::string, BackupKind> backup_reason(std::string_view ref_name, std::string_view subject) {
  constexpr std::string_view prefix = "dovrelan backup: ";
  if (subject.size() > 16 && subject.starts_with(prefix)) {
    auto rest = subject.substr(prefix.size());
    if (auto at = rest.rfind(" at "); at != std::string_view::npos)
      return {std::string(rest.substr(0, at)), BackupKind::Snapshot};
  }
  auto slash = ref_name.rfind('/');
  auto segment = slash == std::string_view::npos ? ref_name : ref_name.substr(slash + 1);
  auto dash = segment.find('-');
  return {std::string(dash == std::string_view::npos ? segment : segment.substr(dash + 1)), BackupKind::Pinned};
}

std::optional<std::string> backup_worktree(std::string_view body) { return backup_trailer(body, kWorktreeTrailer); }

std::optional<std::string> backup_branch(std::string_view body) { return backup_trailer(body, kBranchTrailer); }

std::optional<std::string> backup_trailer(std::string_view body, std::string_view name) {
  std::string key = fmt::format("{}: ", name);
  for (auto line : split(body, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(key)) return std::string(line.substr(key.size()));
  }
  return std::nullopt;
}

std::map<std::string, std::vector<BackupFile>> parse_diff_tree_stdin(std::string_view bytes) {
  std::map<std::string, std::vector<BackupFile>> out;
  std::vector<std::string_view> tokens;
  for (auto t : split(bytes, '\0'))
    if (!t.empty()) tokens.push_back(t);
  std::vector<BackupFile>* current = nullptr;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string text = decode_lossy(std::string(tokens[i]));
    if (is_commit_id(text)) {
      current = &out[text];
      continue;
    }
    std::string status = status_letter(text);
    if (status == "R" || status == "C") ++i;  // the source path
    if (++i >= tokens.size()) break;
    std::string raw(tokens[i]);
    std::string path = decode_lossy(raw);
    if (current) current->push_back(BackupFile{status, path, path != raw});
  }
  return out;
}

namespace {

// In a submodule's repository, the backups the parent lists: the removal's, and those a restore of
// it took of what the folder held (named as restore_snapshot names them).
bool kept_for_the_parent(BackupKind kind, std::string_view reason) {
  return (kind == BackupKind::Snapshot && reason == backup_label::kSubmoduleRemove) || reason == backup_label::kRestoreBackup;
}

// The backups whose refs live in the repository at `dir` (a work tree or a git directory), unsorted,
// with the files each changed; for a submodule's repository only those the parent lists, marked.
std::expected<std::vector<BackupEntry>, CommandError> read_backups(const fs::path& dir,
                                                                   const std::optional<std::string>& submodule) {
  CliExecutor git = executor();
  auto refs = git.exec(dir, {"for-each-ref",
                             "--format=%(refname)%00%(objectname)%00%(parent)%00%(contents:subject)%00%(contents:body)%00",
                             std::string(kBackupRefPrefix)});
  if (!refs) return std::unexpected(CommandError::from(refs.error()));
  auto pieces = split(refs->stdout_text, '\0');
  std::vector<BackupEntry> entries;
  // The commit a backup's files are counted against, where it is not its first parent.
  std::map<std::string, std::string> bases;
  for (size_t i = 0; i + 5 <= pieces.size(); i += 5) {
    auto name = pieces[i];
    while (!name.empty() && name.front() == '\n') name.remove_prefix(1);
    BackupEntry e;
    e.ref_name = std::string(name);
    e.sha = std::string(pieces[i + 1]);
    auto parents = split(pieces[i + 2], ' ');
    if (!parents[0].empty()) e.parent = std::string(parents[0]);
    auto [reason, kind] = backup_reason(name, pieces[i + 3]);
    e.reason = std::move(reason);
    e.kind = kind;
    if (submodule && !kept_for_the_parent(kind, e.reason)) continue;
    // Without a second parent the index was the snapshot's tree (or unreadable): HEAD is the base.
    if (kind == BackupKind::Snapshot && parents.size() > 1 && backup_label::saves_work_tree_files(e.reason))
      bases[e.sha] = std::string(parents[1]);
    if (kind == BackupKind::Snapshot) {
      e.worktree = backup_worktree(pieces[i + 4]);
      e.branch = backup_branch(pieces[i + 4]);
    }
    e.timestamp = backup_ms(name).value_or(0);
    e.submodule = submodule;
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return entries;

  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.sha);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // A line "commit base" makes git compare the commit with that base alone.
  std::string input;
  for (const auto& id : ids) {
    auto base = bases.find(id);
    input += base == bases.end() ? id + "\n" : fmt::format("{} {}\n", id, base->second);
  }
  auto diff = git.exec_raw(
      dir, {"diff-tree", "--stdin", "-r", "-z", "--name-status", "--root", "--always", "--diff-merges=first-parent"},
      {}, input);
  if (!diff) return std::unexpected(CommandError::from(diff.error()));
  auto files = parse_diff_tree_stdin(diff->stdout_bytes);
  for (auto& e : entries) {
    if (auto it = files.find(e.sha); it != files.end()) e.files = it->second;
  }
  return entries;
}

// The git directory that holds the "modules" folder: the repository's own, or for a linked
// worktree the common one, as git itself finds it.
fs::path common_git_dir(const fs::path& root) {
  auto out = executor().exec(root, {"rev-parse", "--git-common-dir"});
  if (!out) return {};
  fs::path dir(std::string(trim_unicode(out->stdout_text)));
  return dir.is_relative() ? root / dir : dir;
}

// Whether the git directory has refs under the backup namespace, loose or packed, without a git run.
bool holds_backup_refs(const fs::path& git_dir) {
  std::error_code ec;
  fs::path loose = git_dir / std::string(kBackupRefPrefix);
  if (fs::is_directory(loose, ec) && !fs::is_empty(loose, ec)) return true;
  std::ifstream packed(git_dir / "packed-refs");
  std::string line;
  std::string wanted = fmt::format(" {}/", kBackupRefPrefix);
  while (std::getline(packed, line))
    if (line.find(wanted) != std::string::npos) return true;
  return false;
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> submodule_git_dirs(const fs::path& root) {
  std::vector<std::pair<std::string, fs::path>> out;
  fs::path common = common_git_dir(root);
  if (common.empty()) return out;
  // A name with slashes ("libs/a") is a folder below "modules"; a git directory ends the descent,
  // so that the submodules of a submodule (its own "modules") are not taken for this one's.
  std::vector<std::pair<std::string, fs::path>> pending{{"", common / "modules"}};
  while (!pending.empty()) {
    auto [prefix, dir] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      if (it->symlink_status(sec).type() != fs::file_type::directory) continue;
      std::string name = prefix.empty() ? it->path().filename().string()
                                        : prefix + "/" + it->path().filename().string();
      if (fs::is_regular_file(it->path() / "HEAD", sec)) out.emplace_back(std::move(name), it->path());
      else pending.emplace_back(std::move(name), it->path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<std::vector<BackupEntry>, CommandError> list_backups_inner(const fs::path& root) {
  auto entries = read_backups(root, std::nullopt);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& [name, git_dir] : submodule_git_dirs(root)) {
    if (!holds_backup_refs(git_dir)) continue;
    // A submodule repository that git cannot read hides its own backups, not the parent's.
    auto more = read_backups(git_dir, name);
    if (!more) continue;
    entries->insert(entries->end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
  }
  std::stable_sort(entries->begin(), entries->end(), [](const BackupEntry& a, const BackupEntry& b) {
    return a.timestamp != b.timestamp ? a.timestamp > b.timestamp : a.ref_name > b.ref_name;
  });
  return entries;
}

namespace {

const EnvPairs kLiteralPathspecs{{"GIT_LITERAL_PATHSPECS", "1"}};

std::expected<GitOutput, CommandError> run_in(const fs::path& dir, const ArgList& args, const EnvPairs& env = {}) {
  auto out = executor().exec_with_env(dir, args, env);
  if (!out) return std::unexpected(CommandError::from(out.error()));
  return std::move(*out);
}

// Where a backup of the submodule whose git directory is `git_dir` comes back, relative to `root`:
// the place the backup recorded (relative to the repository, or in older backups the whole path,
// then only while the repository has not moved), or for a backup that records none (one a restore
// took before writing over the folder) where the git directory says its work tree is.
std::expected<fs::path, CommandError> backup_folder(const fs::path& root, const fs::path& git_dir,
                                                    const std::optional<std::string>& recorded) {
  fs::path inside;
  std::string shown;
  if (recorded) {
    fs::path place(*recorded);
    inside = place.is_absolute() ? place.lexically_normal().lexically_relative(root.lexically_normal())
                                 : place.lexically_normal();
    shown = *recorded;
  } else {
    auto worktree = run_in(git_dir, {"config", "--get", "core.worktree"});
    if (!worktree) return std::unexpected(invalid_argument("the backup names no folder"));
    fs::path place = git_dir / std::string(trim_unicode(worktree->stdout_text));
    inside = place.lexically_normal().lexically_relative(root.lexically_normal());
    shown = display_path(place.lexically_normal());
  }
  if (!inside.empty() && inside.filename().empty()) inside = inside.parent_path();  // "libs/a/"
  bool outside = inside.empty() || inside == "." || inside.is_absolute();
  for (const auto& part : inside)
    if (part == ".." || is_dot_git_component(part.string())) outside = true;
  if (outside)
    return std::unexpected(invalid_argument(fmt::format("the backup's folder is not inside this repository: {}", shown)));
  return inside;
}

// `config -z --list` output: "key\nvalue" records ended by NUL; a key without a value has no "\n".
std::vector<std::pair<std::string, std::string>> config_entries(std::string_view listing) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto record : split(listing, '\0')) {
    if (record.empty()) continue;
    auto nl = record.find('\n');
    if (nl == std::string_view::npos) out.emplace_back(std::string(record), std::string());
    else out.emplace_back(std::string(record.substr(0, nl)), std::string(record.substr(nl + 1)));
  }
  return out;
}

// The entries of the .gitmodules that `source` names ("--blob" and a blob, or "-f" and a file);
// none when there is no such file.
std::vector<std::pair<std::string, std::string>> gitmodules_entries(const fs::path& root, std::string_view flag,
                                                                    std::string_view source) {
  auto out = run_in(root, {"config", "-z", std::string(flag), std::string(source), "--list"});
  return out ? config_entries(out->stdout_text) : std::vector<std::pair<std::string, std::string>>{};
}

// Splits `entries` into the section of the submodule `name` and the rest.
std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::pair<std::string, std::string>>>
take_section(const std::vector<std::pair<std::string, std::string>>& entries, std::string_view name) {
  std::string prefix = fmt::format("submodule.{}.", name);
  std::vector<std::pair<std::string, std::string>> section, rest;
  for (const auto& e : entries) {
    // A variable name holds no dot, so "submodule.a.b.url" is not a's.
    bool mine = e.first.starts_with(prefix) && e.first.find('.', prefix.size()) == std::string::npos;
    (mine ? section : rest).push_back(e);
  }
  return {std::move(section), std::move(rest)};
}

// Registers the restored submodule `name` at `path` again as HEAD registers it, so that a removal
// not yet committed is undone to the byte: its gitlink back in the index, its section back in
// .gitmodules (index and file), its URL in this repository's configuration. Answers what is left
// for the user to do where that cannot be done.
std::expected<std::optional<std::string>, CommandError> register_again(const fs::path& root, std::string_view name,
                                                                       const std::string& path,
                                                                       const fs::path& git_dir) {
  auto listed = run_in(root, {"ls-files", "-s", "-z", "--", path}, kLiteralPathspecs);
  if (!listed) return std::unexpected(listed.error());
  if (lists_gitlink(listed->stdout_text, path)) return std::nullopt;  // still registered

  auto tree = run_in(root, {"ls-tree", "-z", "HEAD", "--", path}, kLiteralPathspecs);
  std::string gitlink;
  if (tree && tree->stdout_text.starts_with("160000 commit ")) gitlink = tree->stdout_text.substr(14, tree->stdout_text.find('\t') - 14);
  auto head = gitmodules_entries(root, "--blob", "HEAD:.gitmodules");
  auto [section, head_rest] = take_section(head, name);
  bool same_place = std::any_of(section.begin(), section.end(), [&](const auto& e) {
    return e.first == fmt::format("submodule.{}.path", name) && e.second == path;
  });
  if (gitlink.empty() || !same_place) {
    auto url = run_in(git_dir, {"config", "--get", "remote.origin.url"});
    std::string shown_url = url ? std::string(trim_unicode(url->stdout_text)) : std::string("<url>");
    return fmt::format("{} is back, but HEAD does not register it as a submodule; to register it again, run: "
                       "git submodule add {} {}",
                       path, shown_url, path);
  }

  std::optional<std::string> left;
  // The index: HEAD's .gitmodules again when the removal is its only change there.
  auto [index_section, index_rest] = take_section(gitmodules_entries(root, "--blob", ":.gitmodules"), name);
  if (index_section.empty() && index_rest == head_rest) {
    auto blob = run_in(root, {"rev-parse", "HEAD:.gitmodules"});
    if (!blob) return std::unexpected(blob.error());
    std::string info = fmt::format("100644,{},.gitmodules", trim_unicode(blob->stdout_text));
    if (auto r = run_in(root, {"update-index", "--add", "--cacheinfo", info}); !r) return std::unexpected(r.error());
  } else if (index_section.empty()) {
    left = fmt::format("the section of {} is back in .gitmodules, which holds other changes: stage .gitmodules", path);
  }
  // The file: the same, or the section added to the user's other changes. A .gitmodules that is a
  // link is not written through.
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(root / ".gitmodules", ec))) {
    auto [file_section, file_rest] = take_section(gitmodules_entries(root, "-f", ".gitmodules"), name);
    if (file_section.empty() && file_rest == head_rest) {
      auto bytes = executor().exec_raw(root, {"cat-file", "blob", "HEAD:.gitmodules"}, {});
      if (!bytes) return std::unexpected(CommandError::from(bytes.error()));
      std::ofstream out(root / ".gitmodules", std::ios::binary | std::ios::trunc);
      out << bytes->stdout_bytes;
      out.close();
      if (!out) return std::unexpected(CommandError(ErrorCode::Io, fmt::format("cannot write {}", display_path(root / ".gitmodules"))));
    } else if (file_section.empty()) {
      for (const auto& [key, value] : section)
        if (auto r = run_in(root, {"config", "-f", ".gitmodules", "--add", key, value}); !r) return std::unexpected(r.error());
    }
  }
  std::string info = fmt::format("160000,{},{}", gitlink, path);
  if (auto r = run_in(root, {"update-index", "--add", "--cacheinfo", info}); !r) return std::unexpected(r.error());
  if (auto r = run_in(root, {"submodule", "init", "--", path}, kLiteralPathspecs); !r) return std::unexpected(r.error());
  // Only the index's file times are stale now; status works them out either way.
  (void)executor().exec_raw(root, {"update-index", "-q", "--refresh"}, {});
  return left;
}

}  // namespace

std::expected<std::optional<std::string>, CommandError> restore_submodule_backup(const fs::path& root,
                                                                                 std::string_view name,
                                                                                 std::string_view ref,
                                                                                 std::string_view expected_head) {
  // Only a git directory found under "modules" is used, so the name cannot lead anywhere else.
  fs::path git_dir;
  for (const auto& [found, dir] : submodule_git_dirs(root))
    if (found == name) git_dir = dir;
  if (git_dir.empty()) return std::unexpected(invalid_argument(fmt::format("no submodule named {}", name)));

  auto body = executor().exec(git_dir, {"log", "-1", "--format=%B", fmt::format("{}^{{commit}}", ref), "--"});
  if (!body) return std::unexpected(CommandError::from(body.error()));
  auto inside = backup_folder(root, git_dir, backup_worktree(body->stdout_text));
  if (!inside) return std::unexpected(inside.error());
  fs::path folder = root / *inside;
  // Checked here, right before writing, since the disk may have changed since the request came:
  // folders are created and .git is written through every existing name on the way, so as git
  // refuses a path beyond a symbolic link, the restore refuses a folder whose way down passes one
  // (the folder itself included).
  std::vector<std::string> names;
  for (const auto& part : *inside) names.push_back(part.string());
  if (first_link_on_the_way(root, names)) return std::unexpected(beyond_link_error(inside->generic_string()));

  std::error_code ec;
  if (fs::exists(folder / ".git", ec)) {
    // A checkout there already must be this submodule's, or the restore would write over another.
    auto found = run_in(folder, {"rev-parse", "--absolute-git-dir"});
    if (!found || !fs::equivalent(fs::path(std::string(trim_unicode(found->stdout_text))), git_dir, ec))
      return std::unexpected(invalid_argument(fmt::format("a folder is in the way: {}", display_path(folder))));
  } else {
    if (fs::exists(folder, ec) && !fs::is_empty(folder, ec))
      return std::unexpected(invalid_argument(fmt::format("a folder is in the way: {}", display_path(folder))));
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(CommandError(ErrorCode::Io, describe_os_error(ec)));
    // Linked to its git directory as git links a submodule: both ways, by relative paths.
    std::ofstream link(folder / ".git", std::ios::binary | std::ios::trunc);
    link << "gitdir: " << git_dir.lexically_normal().lexically_relative(folder.lexically_normal()).string() << "\n";
    link.close();
    if (!link) return std::unexpected(CommandError(ErrorCode::Io, fmt::format("cannot write {}", display_path(folder / ".git"))));
    auto set = executor().exec(git_dir, {"config", "core.worktree",
                                         folder.lexically_normal().lexically_relative(git_dir.lexically_normal()).string()});
    if (!set) return std::unexpected(CommandError::from(set.error()));
  }
  if (auto restored = restore_snapshot(folder, ref, expected_head); !restored) return std::unexpected(restored.error());
  auto registered = register_again(root, name, inside->generic_string(), git_dir);
  if (!registered)
    return std::unexpected(CommandError(
        registered.error().code, fmt::format("{} is back, but registering it as a submodule failed: {}",
                                             inside->generic_string(), registered.error().message)));
  return registered;
}

}  // namespace dovrelan::git

namespace dovrelan {

namespace fs = std::filesystem;

struct BackupListRequest {
  std::string repo_id;
};
template <> struct JsonReader<BackupListRequest> {
  static BackupListRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct BackupListRequest")}; }
};

struct BackupRestoreRequest {
  std::string repo_id;
  std::string ref_name;
  std::string head;
  bool confirm = false;
  std::optional<std::string> submodule;
};
template <> struct JsonReader<BackupRestoreRequest> {
  static BackupRestoreRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "ref_name", "head", "confirm", "submodule"});
    Fields f(j, "struct BackupRestoreRequest");
    BackupRestoreRequest r;
    f.req("repo_id", r.repo_id);
    f.req("ref_name", r.ref_name);
    f.req("head", r.head);
    f.req("confirm", r.confirm);
    f.opt("submodule", r.submodule);
    return r;
  }
};

struct RemovalPreviewRequest {
  std::string repo_id;
  std::string path;
  std::string kind;
};
template <> struct JsonReader<RemovalPreviewRequest> {
  static RemovalPreviewRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "kind"});
    Fields f(j, "struct RemovalPreviewRequest");
    RemovalPreviewRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.req("kind", r.kind);
    return r;
  }
};

namespace {

// Puts a repository back as one of its snapshots recorded it: the undo of a hard reset, or a
// removed submodule's folder from the removal's backup.
const bool git_backup_restore_registered =
    register_async_command("git_backup_restore", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<BackupRestoreRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      if (!req->confirm) return respond(std::unexpected(git::invalid_argument(git::kConfirmRequired).to_json_text()));
      std::string ref(git::trim_unicode(req->ref_name));
      std::string head(git::trim_unicode(req->head));
      if (!ref.starts_with(fmt::format("{}/", git::kBackupRefPrefix)))
        return respond(std::unexpected(git::invalid_argument(fmt::format("not a backup ref: {}", ref)).to_json_text()));
      if (auto ok = git::reject_leading_dash(head, "Head"); !ok) return respond(std::unexpected(ok.error().to_json_text()));
      git::run_mutation(
          ctx.app, req->repo_id,
          [ref, head, submodule = req->submodule](const git::ResolvedRepo& repo) -> Reply {
            if (!submodule) {
              if (auto done = git::restore_snapshot(repo.path, ref, head); !done)
                return std::unexpected(done.error().with_repo_id(repo.repo_id).to_json_text());
              return git::mutation_response(repo.repo_id);
            }
            auto done = git::restore_submodule_backup(repo.path, *submodule, ref, head);
            if (!done) return std::unexpected(done.error().with_repo_id(repo.repo_id).to_json_text());
            Json reply = git::mutation_response(repo.repo_id);
            if (*done) reply["left_to_do"] = **done;
            return reply;
          },
          std::move(respond));
    });

const bool git_backup_list_registered =
    register_async_command("git_backup_list", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<BackupListRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      git::run_read(
          ctx.app, req->repo_id,
          [](const git::ResolvedRepo& repo) -> Reply {
            auto list = git::list_backups_inner(repo.path);
            if (!list) return std::unexpected(list.error().with_repo_id(repo.repo_id).to_json_text());
            Json backups = Json::array();
            for (const auto& e : *list) backups.push_back(git::to_json_value(e));
            return Json{{"repo_id", repo.repo_id}, {"backups", std::move(backups)}};
          },
          std::move(respond));
    });

// What removing a linked worktree or a submodule would delete with no backup: the ignored files
// its backup cannot keep, by the folder (or file) git lists, for the confirmation to name.
const bool git_removal_preview_registered =
    register_async_command("git_removal_preview", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<RemovalPreviewRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto fail = [](const git::CommandError& e) { return std::unexpected(e.to_json_text()); };
      if (req->kind != "worktree" && req->kind != "submodule")
        return respond(fail(git::invalid_argument("removal kind must be worktree or submodule")));
      std::string path(git::trim_unicode(req->path));
      if (path.empty()) return respond(fail(git::invalid_argument("path must not be empty")));
      git::run_read(
          ctx.app, req->repo_id,
          [path, worktree = req->kind == "worktree"](const git::ResolvedRepo& repo) -> Reply {
            fs::path folder;
            if (worktree) {
              auto listed = git::verify_linked_worktree(repo.path, repo.path / path);
              if (!listed) return std::unexpected(listed.error().with_repo_id(repo.repo_id).to_json_text());
              // A worktree's question also names its changes, and its answer carries the
              // fingerprint the removal checks.
              auto preview = git::worktree_removal_preview(*listed);
              if (!preview) return std::unexpected(preview.error().with_repo_id(repo.repo_id).to_json_text());
              Json changes = Json::array(), entries = Json::array();
              for (const auto& c : preview->changes) changes.push_back(Json{{"status", c.status}, {"path", c.path}});
              for (const auto& l : preview->ignored_lost) entries.push_back(git::to_json_value(l));
              return Json{{"repo_id", repo.repo_id},
                          {"ignored_lost", std::move(entries)},
                          {"changes", std::move(changes)},
                          {"token", preview->token}};
            } else {
              auto valid = git::validate_repo_relative_path(repo.path, path);
              if (!valid) return std::unexpected(valid.error().with_repo_id(repo.repo_id).to_json_text());
              folder = repo.path / *valid;
              // As the removal: a folder that holds no checkout of the submodule gets no backup.
              std::error_code ec;
              if (!fs::exists(folder / ".git", ec)) return Json{{"repo_id", repo.repo_id}, {"ignored_lost", Json::array()}};
            }
            auto lost = git::ignored_lost_on_removal(folder);
            if (!lost) return std::unexpected(lost.error().with_repo_id(repo.repo_id).to_json_text());
            Json entries = Json::array();
            for (const auto& l : *lost) entries.push_back(git::to_json_value(l));
            return Json{{"repo_id", repo.repo_id}, {"ignored_lost", std::move(entries)}};
          },
          std::move(respond));
    });

}  // namespace

}  // namespace dovrelan
