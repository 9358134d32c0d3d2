#include "git/backups.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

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

std::optional<std::string> backup_worktree(std::string_view body) {
  std::string key = fmt::format("{}: ", kWorktreeTrailer);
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

// The backups whose refs live in the repository at `dir` (a work tree or a git directory), unsorted,
// with the files each changed; for a submodule's repository only its removal's backups, marked.
std::expected<std::vector<BackupEntry>, CommandError> read_backups(const fs::path& dir,
                                                                   const std::optional<std::string>& submodule) {
  CliExecutor git = executor();
  auto refs = git.exec(dir, {"for-each-ref",
                             "--format=%(refname)%00%(objectname)%00%(parent)%00%(contents:subject)%00%(contents:body)%00",
                             std::string(kBackupRefPrefix)});
  if (!refs) return std::unexpected(CommandError::from(refs.error()));
  auto pieces = split(refs->stdout_text, '\0');
  std::vector<BackupEntry> entries;
  for (size_t i = 0; i + 5 <= pieces.size(); i += 5) {
    auto name = pieces[i];
    while (!name.empty() && name.front() == '\n') name.remove_prefix(1);
    BackupEntry e;
    e.ref_name = std::string(name);
    e.sha = std::string(pieces[i + 1]);
    auto parents = pieces[i + 2];
    if (!parents.empty()) e.parent = std::string(parents.substr(0, parents.find(' ')));
    auto [reason, kind] = backup_reason(name, pieces[i + 3]);
    e.reason = std::move(reason);
    e.kind = kind;
    if (submodule && (kind != BackupKind::Snapshot || e.reason != kSubmoduleRemoveLabel)) continue;
    if (kind == BackupKind::Snapshot) e.worktree = backup_worktree(pieces[i + 4]);
    e.timestamp = backup_ms(name).value_or(0);
    e.submodule = submodule;
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return entries;

  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.sha);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string input;
  for (const auto& id : ids) input += id + "\n";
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

std::expected<void, CommandError> restore_submodule_backup(const fs::path& root, std::string_view name,
                                                           std::string_view ref, std::string_view expected_head) {
  // Only a git directory found under "modules" is used, so the name cannot lead anywhere else.
  fs::path git_dir;
  for (const auto& [found, dir] : submodule_git_dirs(root))
    if (found == name) git_dir = dir;
  if (git_dir.empty()) return std::unexpected(invalid_argument(fmt::format("no submodule named {}", name)));

  auto body = executor().exec(git_dir, {"log", "-1", "--format=%B", fmt::format("{}^{{commit}}", ref), "--"});
  if (!body) return std::unexpected(CommandError::from(body.error()));
  auto recorded = backup_worktree(body->stdout_text);
  if (!recorded) return std::unexpected(invalid_argument(fmt::format("the backup {} names no folder", ref)));
  // The folder comes back where the backup found it, and only inside this repository.
  fs::path inside = fs::path(*recorded).lexically_normal().lexically_relative(root.lexically_normal());
  if (inside.empty() || inside == "." || *inside.begin() == "..")
    return std::unexpected(
        invalid_argument(fmt::format("the backup's folder is not inside this repository: {}", *recorded)));
  fs::path folder = root / inside;

  std::error_code ec;
  if (!fs::exists(folder / ".git", ec)) {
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
  return restore_snapshot(folder, ref, expected_head);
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
            auto done = submodule ? git::restore_submodule_backup(repo.path, *submodule, ref, head)
                                  : git::restore_snapshot(repo.path, ref, head);
            if (!done)
              return std::unexpected(done.error().with_repo_id(repo.repo_id).to_json_text());
            return git::mutation_response(repo.repo_id);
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
              folder = *listed;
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
            for (const auto& l : *lost) entries.push_back(Json{{"path", l.path}, {"files", l.files}, {"bytes", l.bytes}});
            return Json{{"repo_id", repo.repo_id}, {"ignored_lost", std::move(entries)}};
          },
          std::move(respond));
    });

}  // namespace

}  // namespace dovrelan
