/*
 * Answers two questions about one commit: which files it changed against its first parent, and
 * what the change to one file was. The file list comes from two diff-tree runs with equal options,
 * one for statuses and one for line counts, joined by path in parse_commit_files. The single diff
 * first settles its base, the parent or the empty tree, and then parses a patch limited to the
 * path. Both handlers put the commit text through require_sha before it reaches a git argument.
 */
#include "git/show.hpp"

#include <charconv>
#include <unordered_map>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/args.hpp"
#include "git/commands.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan {

template <> struct JsonReader<git::ShowCommitFilesRequest> {
  static git::ShowCommitFilesRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "sha"});
    Fields f(j, "struct ShowCommitFilesRequest");
    git::ShowCommitFilesRequest r;
    f.req("repo_id", r.repo_id);
    f.req("sha", r.sha);
    return r;
  }
};

template <> struct JsonReader<git::DiffCommitFileRequest> {
  static git::DiffCommitFileRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "sha", "path"});
    Fields f(j, "struct DiffCommitFileRequest");
    git::DiffCommitFileRequest r;
    f.req("repo_id", r.repo_id);
    f.req("sha", r.sha);
    f.req("path", r.path);
    return r;
  }
};

namespace git {

// "old_path" is left out when there is none, not written as null; the counts are written even when
// they are 0.
Json CommitFileStatus::to_json() const {
  Json j = Json::object();
  j["path"] = path;
  if (old_path) j["old_path"] = *old_path;
  j["status"] = status;
  j["additions"] = additions;
  j["deletions"] = deletions;
  return j;
}

// Trimming comes first, so " -x" is refused like "-x", which git would read as an option. The text
// need not be hexadecimal: a branch name passes and is left for git to resolve.
std::expected<std::string, CommandError> require_sha(std::string_view value) {
  auto trimmed = trim_unicode(value);
  if (trimmed.empty()) return std::unexpected(CommandError(ErrorCode::InvalidArgument, "sha must not be empty"));
  if (auto ok = reject_leading_dash(trimmed, "sha"); !ok) return std::unexpected(ok.error());
  return std::string(trimmed);
}

namespace {
// The doubled braces are fmt's escape: "abc123" becomes "abc123^{commit}", which also leads from
// an annotated tag to its commit.
std::string commit_of(std::string_view sha) { return fmt::format("{}^{{commit}}", sha); }
}  // namespace

// Both listings are built here so that their paths match when joined. "-r" lists files inside
// folders rather than the folders, "--no-commit-id" drops the id that would otherwise come first
// in the output, and "--diff-merges=first-parent" gives a merge one plain listing.
std::vector<std::string> commit_files_args(std::string_view sha, std::string_view listing) {
  // Only a commit: a tree or blob id would list nothing and pass, and a text that is no revision
  // would be taken for a path, leaving git with nothing to show but its usage text.
  return GitArgs()
      .config("core.quotePath", "false")
      .add({"diff-tree", "--no-commit-id", "-r", "--root", "--diff-merges=first-parent", "--no-color",
            "--no-ext-diff", "-z"})
      .add(listing)
      .add(commit_of(sha));
}

namespace {

// Numstat writes "-" for a binary file, which does not parse and so counts as 0. The whole text
// must be a number that fits: "+7" gives 7, while "12x" and an overflowing value give 0.
uint32_t read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? n : 0;
}

// Empty fields in the middle are kept, since the rename form depends on them, but a closing NUL
// adds none: "a\0\0b\0" gives "a", "" and "b". The views point into `text`, which must outlive
// them.
std::vector<std::string_view> nul_fields(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nul = text.find('\0');
    out.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return out;
}

}  // namespace

// The counts are gathered by path first, then the name-status entries are walked, so that listing
// alone decides which files appear and in what order.
std::vector<CommitFileStatus> parse_commit_files(std::string_view name_status, std::string_view numstat) {
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> counts;
  auto fields = nul_fields(numstat);
  for (size_t i = 0; i < fields.size(); ++i) {
    auto rec = fields[i];
    auto t1 = rec.find('\t');
    if (t1 == std::string_view::npos) continue;
    // "3\t1\tsrc/a.c" has its tabs at 1 and 3, giving "3", "1" and the path from 4 on. Only the
    // first two tabs split, so a path with a tab in it stays whole.
    auto t2 = rec.find('\t', t1 + 1);
    auto added = rec.substr(0, t1);
    auto deleted = t2 == std::string_view::npos ? std::string_view("0") : rec.substr(t1 + 1, t2 - t1 - 1);
    std::string_view path = t2 == std::string_view::npos ? std::string_view() : rec.substr(t2 + 1);
    // A rename is written with an empty path and then the old and new names as their own fields.
    if (path.empty() && i + 2 < fields.size()) {
      // For the fields "5\t2\t", "old.c", "new.c" the counts are filed under "new.c". Moving on by
      // 2 makes the loop's own step land on the next record instead of reading the names as
      // records.
      path = fields[i + 2];
      i += 2;
    }
    if (path.empty()) continue;
    counts[std::string(path)] = {read_count(added), read_count(deleted)};
  }

  std::vector<CommitFileStatus> out;
  for (auto& f : parse_name_status(name_status, false)) {
    CommitFileStatus c;
    c.path = std::move(f.path);
    // The status has to be compared before the next line moves it away. Only a rename keeps its
    // old path; for other statuses it is dropped.
    if (f.status == "R") c.old_path = std::move(f.old_path);
    c.status = std::move(f.status);
    if (auto it = counts.find(c.path); it != counts.end()) std::tie(c.additions, c.deletions) = it->second;
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

std::string failed(const GitError& e, std::string_view repo_id) {
  return CommandError::from(e).with_repo_id(repo_id).to_json_text();
}

// For runs that were given the commit text, so that the error can be worked out with that text at
// hand; `failed` serves the run that does not take it.
std::string failed_on_commit(const GitError& e, std::string_view sha, std::string_view repo_id) {
  return CommandError::from_commit_run(e, sha).with_repo_id(repo_id).to_json_text();
}

Reply show_commit_files_inner(const ResolvedRepo& repo, const std::string& sha) {
  auto ex = executor();
  // Two runs are needed because name-status has no line counts and numstat no status letters. If
  // either fails, the whole answer is an error, not a list with parts left out.
  auto names = ex.exec(repo.path, commit_files_args(sha, "--name-status"));
  if (!names) return std::unexpected(failed_on_commit(names.error(), sha, repo.repo_id));
  auto stats = ex.exec(repo.path, commit_files_args(sha, "--numstat"));
  if (!stats) return std::unexpected(failed_on_commit(stats.error(), sha, repo.repo_id));
  Json files = Json::array();
  for (const auto& f : parse_commit_files(names->stdout_text, stats->stdout_text)) files.push_back(f.to_json());
  Json answer = Json::object();
  answer["repo_id"] = repo.repo_id;
  answer["sha"] = sha;
  answer["files"] = std::move(files);
  return answer;
}

Reply diff_commit_file_inner(const ResolvedRepo& repo, const std::string& sha, const std::string& path) {
  auto ex = executor();
  std::string base = sha + "^";
  // A commit without a parent (or a text that names none) is compared with the empty tree.
  if (!ex.exec(repo.path, {"rev-parse", "-q", "--verify", base + "^{commit}"})) {
    // With empty input, mktree stores the empty tree and prints its id. Asking git keeps the id
    // right for the repository's own hash format.
    auto tree = ex.exec_raw(repo.path, {"mktree"}, {}, std::string());
    if (!tree) return std::unexpected(failed(tree.error(), repo.repo_id));
    base = std::string(trim_unicode(decode_lossy(std::move(tree->stdout_bytes))));
  }
  // A text that names no commit gets here too, with the empty tree as its base; commit_of then
  // makes this run fail, and the error is reported for that text.
  auto out = ex.exec_allow_diff(
      repo.path, patch_args("diff").add("--unified=3").add(base).add(commit_of(sha)).paths({path}));
  if (!out) return std::unexpected(failed_on_commit(out.error(), sha, repo.repo_id));
  auto files = parse_diff_output(out->stdout_text);
  // A path the commit did not change gives no patch. The answer still carries a file record, with
  // the requested path, status "M" and zero counts.
  FileDiff file = files.empty() ? FileDiff{path, "M", {}, false, 0, 0} : std::move(files.front());
  Json answer = Json::object();
  answer["repo_id"] = repo.repo_id;
  answer["sha"] = sha;
  answer["file"] = Json(file);
  return answer;
}

const bool registered_files =
    register_async_command("git_show_commit_files", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<ShowCommitFilesRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto sha = require_sha(req->sha);
      if (!sha) return respond(std::unexpected(sha.error().to_json_text()));
      run_read(
          ctx.app, req->repo_id,
          [sha = std::move(*sha)](const ResolvedRepo& repo) { return show_commit_files_inner(repo, sha); },
          std::move(respond));
    });

const bool registered_file_diff =
    register_async_command("git_diff_commit_file", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<DiffCommitFileRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto sha = require_sha(req->sha);
      if (!sha) return respond(std::unexpected(sha.error().to_json_text()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
      // A commit's tree is read, not the disk: a path it recorded answers what git answers.
      auto path = validate_history_path(req->path);
      if (!path) return respond(std::unexpected(path.error().to_json_text()));
      // Taken out before `repo` is moved into the callback, so that the wait is not called on a
      // member of a moved-from object.
      auto queue = repo->queue;
      queue.wait_for_idle([repo = std::move(*repo), sha = std::move(*sha), path = std::move(*path),
                           respond = std::move(respond)] { respond(diff_commit_file_inner(repo, sha, path)); });
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
