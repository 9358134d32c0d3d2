#include "git/backups.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/repo.hpp"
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
  return Json{{"ref_name", e.ref_name},
              {"sha", e.sha},
              {"timestamp", e.timestamp},
              {"reason", e.reason},
              {"kind", e.kind == BackupKind::Snapshot ? "snapshot" : "pinned"},
              {"worktree", e.worktree ? Json(*e.worktree) : Json(nullptr)},
              {"files", std::move(files)}};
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

std::expected<std::vector<BackupEntry>, CommandError> list_backups_inner(const fs::path& root) {
  CliExecutor git = executor();
  auto refs = git.exec(root, {"for-each-ref",
                              "--format=%(refname)%00%(objectname)%00%(contents:subject)%00%(contents:body)%00",
                              std::string(kBackupRefPrefix)});
  if (!refs) return std::unexpected(CommandError::from(refs.error()));
  auto pieces = split(refs->stdout_text, '\0');
  std::vector<BackupEntry> entries;
  for (size_t i = 0; i + 4 <= pieces.size(); i += 4) {
    auto name = pieces[i];
    while (!name.empty() && name.front() == '\n') name.remove_prefix(1);
    BackupEntry e;
    e.ref_name = std::string(name);
    e.sha = std::string(pieces[i + 1]);
    auto [reason, kind] = backup_reason(name, pieces[i + 2]);
    e.reason = std::move(reason);
    e.kind = kind;
    if (kind == BackupKind::Snapshot) e.worktree = backup_worktree(pieces[i + 3]);
    e.timestamp = backup_ms(name).value_or(0);
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
    return a.timestamp != b.timestamp ? a.timestamp > b.timestamp : a.ref_name > b.ref_name;
  });
  if (entries.empty()) return entries;

  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.sha);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string input;
  for (const auto& id : ids) input += id + "\n";
  auto diff = git.exec_raw(
      root, {"diff-tree", "--stdin", "-r", "-z", "--name-status", "--root", "--always", "--diff-merges=first-parent"},
      {}, input);
  if (!diff) return std::unexpected(CommandError::from(diff.error()));
  auto files = parse_diff_tree_stdin(diff->stdout_bytes);
  for (auto& e : entries) {
    if (auto it = files.find(e.sha); it != files.end()) e.files = it->second;
  }
  return entries;
}

}  // namespace dovrelan::git

namespace dovrelan {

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
};
template <> struct JsonReader<BackupRestoreRequest> {
  static BackupRestoreRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "ref_name", "head", "confirm"});
    Fields f(j, "struct BackupRestoreRequest");
    BackupRestoreRequest r;
    f.req("repo_id", r.repo_id);
    f.req("ref_name", r.ref_name);
    f.req("head", r.head);
    f.req("confirm", r.confirm);
    return r;
  }
};

namespace {

// Puts a repository back as one of its snapshots recorded it: the undo of a hard reset.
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
          [ref, head](const git::ResolvedRepo& repo) -> Reply {
            if (auto done = git::restore_snapshot(repo.path, ref, head); !done)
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

}  // namespace

}  // namespace dovrelan
