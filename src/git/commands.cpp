#include "git/commands.hpp"

#include <algorithm>
#include <future>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "git/backup_labels.hpp"
#include "git/beside.hpp"
#include "git/executor.hpp"
#include "git/guard.hpp"
#include "git/parsers.hpp"
#include "git/parsers_util.hpp"
#include "git/paths.hpp"
#include "json_read.hpp"
#include "request_paths.hpp"

namespace dovrelan::git {

// ---- text rules ----

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the character that starts at `at`; nullopt for a byte that does not start valid UTF-8.
std::optional<std::pair<char32_t, size_t>> decode_at(std::string_view s, size_t at) {
  auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return std::pair<char32_t, size_t>{b, 1};
  size_t width = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (width == 0 || at + width > s.size()) return std::nullopt;
  char32_t c = b & (0xFF >> (width + 1));
  for (size_t k = 1; k < width; ++k) {
    auto n = static_cast<unsigned char>(s[at + k]);
    if ((n & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (n & 0x3F);
  }
  return std::pair<char32_t, size_t>{c, width};
}

// The character that ends just before `end`, with its width.
std::optional<std::pair<char32_t, size_t>> decode_before(std::string_view s, size_t end) {
  size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  auto d = decode_at(s, start);
  if (!d || start + d->second != end) return std::nullopt;
  return d;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!d || !is_unicode_space(d->first)) break;
    begin += d->second;
  }
  size_t end = text.size();
  while (end > begin) {
    auto d = decode_before(text, end);
    if (!d || !is_unicode_space(d->first)) break;
    end -= d->second;
  }
  return text.substr(begin, end - begin);
}

bool contains_unicode_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!d) {
      ++i;
      continue;
    }
    if (is_unicode_space(d->first)) return true;
    i += d->second;
  }
  return false;
}

// ---- command frame ----

Json mutation_response(std::string_view repo_id) {
  Json j;
  j["repo_id"] = repo_id;
  j["ok"] = true;
  return j;
}

Reply exec_mutation(const std::filesystem::path& dir, const ArgList& args, std::string_view repo_id) {
  auto out = exec_mapped(dir, args, repo_id);
  if (!out) return std::unexpected(std::move(out.error()));
  return mutation_response(repo_id);
}

void run_git_mutation(host::App& app, std::string_view repo_id, ArgList args, Responder respond) {
  run_mutation(
      app, repo_id, [args = std::move(args)](const ResolvedRepo& repo) { return exec_mutation(repo.path, args, repo.repo_id); },
      std::move(respond));
}

namespace {

Reply guarded(std::string_view command, const std::function<Reply()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("command {} failed: {}", command, e.what()));
  }
}

}  // namespace

void read_when_idle(const ResolvedRepo& repo, std::string_view command, std::function<Reply()> work,
                    Responder respond) {
  repo.queue.wait_for_idle([command = std::string(command), work = std::move(work), respond = std::move(respond)] {
    respond(guarded(command, work));
  });
}

void run_queued(const ResolvedRepo& repo, std::string_view command, std::function<Reply()> work, Responder respond) {
  repo.queue.enqueue<Reply>([command = std::string(command), work = std::move(work)] { return guarded(command, work); },
                            std::move(respond));
}

// ---- requests ----

Json record_object(const Json& j, std::initializer_list<std::string_view> keys) {
  if (!j.is_array()) return j;
  Json out = Json::object();
  size_t i = 0;
  for (auto key : keys) {
    if (i >= j.size()) break;
    out[std::string(key)] = j[i++];
  }
  // Only now are the values of a record given as a list known by name.
  if (auto refusal = refuse_nul_texts(out)) throw ArgError(*refusal);
  return out;
}

// ---- commit ----

namespace {

bool has_any_of(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

bool valid_co_author(std::string_view v) {
  size_t sep = v.find(" <");
  if (sep == std::string_view::npos) return false;
  std::string_view name = v.substr(0, sep);
  std::string_view rest = v.substr(sep + 2);
  if (rest.empty() || !v.ends_with('>')) return false;
  std::string_view email = rest.substr(0, rest.size() - 1);
  if (email.empty()) return false;
  if (trim_unicode(name).empty() || has_any_of(name, "<>\r\n")) return false;
  if (trim_unicode(name) != name) return false;
  if (has_any_of(email, "<>\r\n") || contains_unicode_space(email)) return false;
  return email.find('@') != std::string_view::npos;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> commit_args(std::string_view message, bool amend,
                                                                 bool no_verify,
                                                                 const std::vector<std::string>& co_authors) {
  std::vector<std::string> args{"commit", "-m", std::string(message)};
  if (amend) args.emplace_back("--amend");
  if (no_verify) args.emplace_back("--no-verify");
  for (const auto& entry : co_authors) {
    std::string_view v = trim_unicode(entry);
    if (!valid_co_author(v)) return std::unexpected(fmt::format("co-author must be \"Name <email>\": {}", v));
    args.emplace_back("--trailer");
    args.push_back(fmt::format("Co-authored-by: {}", v));
  }
  return args;
}

}  // namespace dovrelan::git

namespace dovrelan::git {

std::optional<std::string> local_config(const std::filesystem::path& root, std::string_view key) {
  auto out = executor().exec(root, GitArgs().add({"config", "--local", "--get"}).paths({key}));
  // An unset key makes git exit 1; for this read that is simply "no value".
  if (!out) return std::nullopt;
  auto value = trim_unicode(out->stdout_text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::expected<void, CommandError> apply_identity(const std::filesystem::path& root, std::string_view name,
                                                 std::string_view email, const std::optional<std::string>& profile_id,
                                                 const std::optional<std::string>& stale_name) {
  auto run = [&](const ArgList& args) -> std::expected<void, CommandError> {
    if (auto out = executor().exec(root, args); !out) return std::unexpected(CommandError::from(out.error()));
    return {};
  };
  name = trim_unicode(name);
  email = trim_unicode(email);
  if (!name.empty()) {
    if (auto ok = run(GitArgs().add("config").paths({"user.name", name})); !ok) return ok;
  } else if (stale_name && !trim_unicode(*stale_name).empty()) {
    // A profile without an e-mail takes back only the name it wrote itself: the repository's own
    // name must still be that name, and no own e-mail may have been set beside it.
    auto local_name = local_config(root, "user.name");
    if (local_name && *local_name == trim_unicode(*stale_name) && !local_config(root, "user.email")) {
      if (auto ok = run(GitArgs().add({"config", "--local", "--unset"}).paths({"user.name"})); !ok) return ok;
    }
  }
  if (!email.empty()) {
    if (auto ok = run(GitArgs().add("config").paths({"user.email", email})); !ok) return ok;
  }
  if (profile_id && !trim_unicode(*profile_id).empty()) {
    if (auto ok = run(GitArgs().add("config").paths({"dovrelan.profileId", trim_unicode(*profile_id)})); !ok)
      return ok;
  }
  return {};
}

bool is_allowed_config_get_key(std::string_view key) {
  for (std::string_view prefix : {"dovrelan.", "user.", "branch."})
    if (key.starts_with(prefix)) return true;
  for (std::string_view exact :
       {"lfs.url", "merge.tool", "pull.rebase", "core.autocrlf", "commit.gpgsign", "init.defaultBranch"})
    if (key == exact) return true;
  return false;
}

struct SetIdentityRequest {
  std::string repo_id;
  std::string name;
  std::string email;
  std::optional<std::string> profile_id;
  std::optional<std::string> stale_name;
};

struct ConfigGetRequest {
  std::string repo_id;
  std::string key;
};

}  // namespace dovrelan::git

// ---- commands ----

namespace dovrelan {

template <> struct JsonReader<git::SetIdentityRequest> {
  static git::SetIdentityRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "name", "email", "profile_id", "stale_name"});
    Fields f(o, "struct SetIdentityRequest");
    git::SetIdentityRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    f.req("email", r.email);
    f.opt("profile_id", r.profile_id);
    f.opt("stale_name", r.stale_name);
    return r;
  }
};

template <> struct JsonReader<git::ConfigGetRequest> {
  static git::ConfigGetRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "key"});
    Fields f(o, "struct ConfigGetRequest");
    git::ConfigGetRequest r;
    f.req("repo_id", r.repo_id);
    f.req("key", r.key);
    return r;
  }
};

template <> struct JsonReader<git::RepoIdRequest> {
  static git::RepoIdRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct RepoIdRequest")}; }
};

template <> struct JsonReader<git::StageRequest> {
  static git::StageRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "paths"});
    Fields f(o, "struct StageRequest");
    git::StageRequest r;
    f.req("repo_id", r.repo_id);
    f.req("paths", r.paths);
    return r;
  }
};

template <> struct JsonReader<git::DiscardRequest> {
  static git::DiscardRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "paths", "confirm"});
    Fields f(o, "struct DiscardRequest");
    git::DiscardRequest r;
    f.req("repo_id", r.repo_id);
    f.req("paths", r.paths);
    f.req("confirm", r.confirm);
    return r;
  }
};

template <> struct JsonReader<git::CommitRequest> {
  static git::CommitRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "message", "amend", "no_verify", "co_authors"});
    Fields f(o, "struct CommitRequest");
    git::CommitRequest r;
    f.req("repo_id", r.repo_id);
    f.req("message", r.message);
    git::opt_not_null(f, "amend", r.amend);
    git::opt_not_null(f, "no_verify", r.no_verify);
    git::opt_not_null(f, "co_authors", r.co_authors);
    return r;
  }
};

namespace git {

std::expected<std::pair<std::string, std::vector<FileStatus>>, CommandError> read_status(
    const std::filesystem::path& root) {
  auto out = executor().exec(root, build_status_args());
  if (!out) return std::unexpected(CommandError::from(out.error()));
  auto status = parse_porcelain_v2_status(out->stdout_text);
  std::string branch = status.branch ? std::move(*status.branch) : current_branch(root);
  return std::pair{std::move(branch), std::move(status.files)};
}

namespace {

Reply fail(const CommandError& e) { return std::unexpected(error_text(e)); }

Reply status(const ResolvedRepo& repo) {
  auto read = read_status(repo.path);
  if (!read) return fail(read.error());
  return Json(StatusResponse{repo.repo_id, std::move(read->first), std::move(read->second)});
}

Reply unstage(const ResolvedRepo& repo, const std::vector<std::string>& paths) {
  return exec_mutation(repo.path, GitArgs().add({"reset", "HEAD"}).paths(paths), repo.repo_id);
}

using DiscardPlan = std::vector<std::pair<std::string, bool>>;  // path, untracked only


// Whether `path` has a change in the work tree (not only a staged one) in these status records.
bool worktree_change(const std::vector<FileStatus>& records, const std::string& path, bool untracked_only) {
  return std::any_of(records.begin(), records.end(), [&](const FileStatus& r) {
    return r.path == path && !r.staged && (r.status == "?") == untracked_only;
  });
}

// What git would refuse of a discard, found before anything is written, so that a refusal leaves
// every file as it was: an unmerged path and a path the index no longer holds (its deletion or
// rename is staged), both read from the status records the plan was made from; and a path whose
// checkout filter fails. None when git would take them all.
std::optional<CommandError> discard_refusal(const std::filesystem::path& root, const DiscardPlan& plan,
                                            const std::vector<FileStatus>& records) {
  std::unordered_set<std::string> tracked, unmerged, not_in_index;
  for (const auto& [path, untracked_only] : plan)
    if (!untracked_only) tracked.insert(path);
  if (tracked.empty()) return std::nullopt;
  for (const auto& r : records) {
    if (r.status == "U" && tracked.contains(r.path)) unmerged.insert(r.path);
    if (!r.staged) continue;
    if (r.status == "D" && tracked.contains(r.path)) not_in_index.insert(r.path);
    if (r.status == "R" && r.old_path && tracked.contains(*r.old_path)) not_in_index.insert(*r.old_path);
  }
  std::vector<std::string> conflicted, gone;
  for (const auto& [path, untracked_only] : plan) {
    if (untracked_only) continue;
    if (unmerged.contains(path)) conflicted.push_back(path);
    else if (not_in_index.contains(path)) gone.push_back(path);
  }
  if (!conflicted.empty())
    return CommandError(ErrorCode::InvalidArgument,
                        fmt::format("nothing was discarded, these paths are unmerged: {}; resolve their conflicts first",
                                    fmt::join(conflicted, ", ")));
  if (!gone.empty())
    return CommandError(ErrorCode::InvalidArgument,
                        fmt::format("nothing was discarded, the index no longer holds these paths (a deletion or rename "
                                    "is staged): {}; unstage them first",
                                    fmt::join(gone, ", ")));

  // A checkout filter that fails makes git delete the file it was to write, so every filter the
  // paths use is tried once first, on empty content: no file is smudged (nothing is fetched from
  // large-file storage) and nothing is written. A filter that fails only on some content is left
  // to the run, whose outcome is then read back path by path.
  std::string input;
  for (const auto& [path, untracked_only] : plan)
    if (!untracked_only) input.append(path).push_back('\0');
  const CliExecutor git = executor();
  auto attrs = git.exec_raw(root, {"check-attr", "-z", "--stdin", "filter"}, {}, std::move(input));
  if (!attrs) return CommandError::from(attrs.error());
  auto fields = detail::split_nul(attrs->stdout_bytes);
  std::unordered_set<std::string> drivers;
  std::vector<std::string> tried;
  for (size_t i = 0; i + 2 < fields.size(); i += 3) {
    const std::string& path = fields[i];
    const std::string& value = fields[i + 2];
    // A name with a line break cannot go on cat-file's line; its filter is left to the run itself.
    if (value == "unspecified" || value == "unset" || !tracked.contains(path) || path.find('\n') != std::string::npos)
      continue;
    if (drivers.insert(value).second) tried.push_back(path);
  }
  if (tried.empty()) return std::nullopt;
  auto empty = git.exec_raw(root, {"hash-object", "-w", "--stdin"}, {}, std::string());
  if (!empty) return CommandError::from(empty.error());
  std::string blob(trim_unicode(empty->stdout_bytes));
  std::string batch;
  for (const auto& path : tried) batch += fmt::format("{} {}\n", blob, path);
  auto smudged = git.exec_raw(root, {"cat-file", "--batch", "--filters"}, {}, std::move(batch));
  // Only a run git ended on a path says which filter fails.
  if (smudged || !smudged.error().git_exited()) return std::nullopt;
  const auto& failed = *smudged.error().as<GitError::CommandFailed>();
  for (const auto& path : tried) {
    if (failed.stderr_text.find(fmt::format("fatal: {}: ", path)) == std::string::npos) continue;
    CommandError refused(ErrorCode::GitCommandFailed,
                         fmt::format("nothing was discarded: the checkout filter of {} failed", path));
    refused.git_stderr = failed.stderr_text;
    return refused;
  }
  return std::nullopt;
}

// For each entry of the plan, whether a file or link of its name is in the work tree: read before
// the backup is finished, which the discard waits for anyway.
std::vector<bool> files_in_place(const std::filesystem::path& root, const DiscardPlan& plan) {
  std::vector<bool> out;
  out.reserve(plan.size());
  for (const auto& entry : plan) {
    std::error_code ec;
    auto type = std::filesystem::symlink_status(root / std::filesystem::path(entry.first), ec).type();
    out.push_back(!ec && (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink));
  }
  return out;
}

// Discards the plan in one git run per kind of change, so that a thousand files cost a few runs and
// not a thousand. A tracked file or link that is there goes to `checkout-index` by its exact name
// (`checkout` matches every index entry against every pathspec first); the other tracked paths (a
// file deleted, a folder in its place, a submodule) go to `checkout`, which also follows the
// submodule settings that `checkout-index` does not read; both read the names on standard input.
// clean reads no paths from a file, so the untracked ones go on its command line in slices well
// below the system's limit. The first failed run stops the rest and is answered.
std::optional<GitError> discard_in_batches(const std::filesystem::path& root, const DiscardPlan& plan,
                                           const std::vector<bool>& in_place) {
  constexpr size_t kCleanSliceBytes = 128 * 1024;
  const CliExecutor git = executor();
  std::string by_name, by_pathspec;
  std::vector<ArgList> cleans;
  size_t slice_bytes = kCleanSliceBytes;
  for (size_t i = 0; i < plan.size(); ++i) {
    const auto& [path, untracked_only] = plan[i];
    if (!untracked_only) {
      (in_place[i] ? by_name : by_pathspec).append(path).push_back('\0');
      continue;
    }
    if (slice_bytes + path.size() + 1 > kCleanSliceBytes) {
      cleans.push_back({"clean", "-fd", "--"});
      slice_bytes = 0;
    }
    cleans.back().push_back(path);
    slice_bytes += path.size() + 1;
  }
  if (!by_name.empty()) {
    auto out = git.exec_raw(root, {"checkout-index", "-f", "-u", "-z", "--stdin"}, {}, std::move(by_name));
    if (!out) return out.error();
  }
  if (!by_pathspec.empty()) {
    auto out =
        git.exec_raw(root, {"checkout", "--pathspec-from-file=-", "--pathspec-file-nul"}, {}, std::move(by_pathspec));
    if (!out) return out.error();
  }
  for (const auto& args : cleans)
    if (auto out = git.exec(root, args); !out) return out.error();
  return std::nullopt;
}

// After a run failed part-way: which paths of the plan lost their change and which kept it, read
// back from one status against the one the plan was made from. A path is discarded when it had a
// change in the work tree and has none now; one whose only change is staged was never touched.
CommandError partial_discard(const std::filesystem::path& root, const DiscardPlan& plan,
                             const std::vector<FileStatus>& before, const GitError& failure,
                             const std::optional<std::string>& backup) {
  CommandError cause = CommandError::from(failure);
  auto after = read_status(root);
  std::string message;
  if (!after) {
    message = fmt::format("it is not known which paths were discarded: {}", cause.message);
  } else {
    std::vector<std::string> done, kept;
    for (const auto& [path, untracked_only] : plan) {
      bool discarded = worktree_change(before, path, untracked_only) && !worktree_change(after->second, path, untracked_only);
      (discarded ? done : kept).push_back(path);
    }
    message = done.empty() ? fmt::format("nothing was discarded: {}", cause.message)
                           : fmt::format("the discard stopped part-way: discarded {}; not discarded {}",
                                         fmt::join(done, ", "), fmt::join(kept, ", "));
  }
  if (backup) message += fmt::format("; the backup {} holds every file as it was", *backup);
  CommandError out(cause.code, std::move(message));
  out.git_stderr = cause.git_stderr;
  return out;
}

// Stops what was started beside a step when the step ends before it was needed.
struct StopOnExit {
  std::stop_source& source;
  ~StopOnExit() { source.request_stop(); }
};

Reply discard(const ResolvedRepo& repo, const std::vector<std::string>& paths) {
  // The backup's trees are written beside the checks below, which decide whether it is committed
  // and pinned: a refused request ends it, leaving no ref.
  std::stop_source refused;
  auto backup_beside = run_beside([root = repo.path, paths, stop = refused.get_token()] {
    return prepare_backup(root, backup_label::kDiscard, paths, {}, stop);
  });
  StopOnExit stop_backup{refused};
  auto read = read_status(repo.path);
  if (!read) return fail(read.error().with_repo_id(repo.repo_id));
  const auto& records = read->second;
  // Each name a record carries, new or old, and whether all its records are untracked: one pass
  // over the records instead of one per requested path.
  std::unordered_map<std::string_view, bool> untracked_only_by_name;
  for (const auto& r : records) {
    bool untracked = r.status == "?";
    for (const std::string* name : {&r.path, r.old_path ? &*r.old_path : nullptr}) {
      if (!name) continue;
      auto [at, added] = untracked_only_by_name.try_emplace(*name, untracked);
      if (!added) at->second = at->second && untracked;
    }
  }
  DiscardPlan plan;
  std::vector<std::string> missing;
  for (const auto& path : paths) {
    auto at = untracked_only_by_name.find(path);
    if (at != untracked_only_by_name.end()) plan.emplace_back(path, at->second);
    else missing.push_back(path);
  }
  if (!missing.empty())
    return fail(CommandError(ErrorCode::InvalidArgument,
                             fmt::format("no changes to discard in: {}", fmt::join(missing, ", ")))
                    .with_repo_id(repo.repo_id));
  if (auto refusal = discard_refusal(repo.path, plan, records)) return fail(refusal->with_repo_id(repo.repo_id));
  auto in_place = files_in_place(repo.path, plan);
  auto backup = finish_backup(backup_beside.get());
  if (!backup) return fail(backup.error().with_repo_id(repo.repo_id));
  if (auto failure = discard_in_batches(repo.path, plan, in_place))
    return fail(partial_discard(repo.path, plan, records, *failure, *backup).with_repo_id(repo.repo_id));
  return mutation_response(repo.repo_id);
}

Reply commit(const ResolvedRepo& repo, const ArgList& args) {
  auto made = exec_mapped(repo.path, args, repo.repo_id);
  if (!made) return std::unexpected(made.error());
  // The commit just made is the one HEAD names; a log of all refs could answer another branch's
  // newer commit.
  auto log = exec_mapped(repo.path, build_log_args_with(1, 0, false), repo.repo_id);
  if (!log) return std::unexpected(log.error());
  auto commits = parse_log_output_with_remotes(log->stdout_text, {});
  if (commits.empty())
    return fail(CommandError(ErrorCode::GitCommandFailed, "commit succeeded but log empty").with_repo_id(repo.repo_id));
  return Json(CommitResponse{repo.repo_id, std::move(commits.front())});
}

// Resolves the repository and checks the request's paths, in the frame's order.
std::expected<std::pair<ResolvedRepo, std::vector<std::string>>, std::string> resolve_with_paths(
    host::App& app, std::string_view repo_id, const std::vector<std::string>& paths) {
  auto repo = resolve_repo(app, repo_id);
  if (!repo) return std::unexpected(error_text(repo.error()));
  auto checked = validate_repo_relative_paths(repo->path, paths);
  if (!checked) return std::unexpected(error_text(checked.error()));
  return std::pair{std::move(*repo), std::move(*checked)};
}

const bool status_registered =
    register_async_command("git_status", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<RepoIdRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(fail(repo.error()));
      read_when_idle(*repo, args.command(), [repo = *repo] { return status(repo); }, std::move(respond));
    });

const bool stage_registered =
    register_async_command("git_stage", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<StageRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto target = resolve_with_paths(ctx.app, req->repo_id, req->paths);
      if (!target) return respond(std::unexpected(target.error()));
      auto [repo, paths] = std::move(*target);
      run_queued(
          repo, args.command(),
          [repo, paths]() -> Reply {
            if (auto staged = stage_paths(repo.path, paths, repo.repo_id); !staged)
              return std::unexpected(staged.error());
            return mutation_response(repo.repo_id);
          },
          std::move(respond));
    });

const bool unstage_registered =
    register_async_command("git_unstage", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<StageRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto target = resolve_with_paths(ctx.app, req->repo_id, req->paths);
      if (!target) return respond(std::unexpected(target.error()));
      auto [repo, paths] = std::move(*target);
      run_queued(repo, args.command(), [repo, paths] { return unstage(repo, paths); }, std::move(respond));
    });

const bool discard_registered =
    register_async_command("git_discard", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<DiscardRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      if (!req->confirm)
        return respond(fail(CommandError(ErrorCode::InvalidArgument, "destructive operation requires confirm: true")));
      auto target = resolve_with_paths(ctx.app, req->repo_id, req->paths);
      if (!target) return respond(std::unexpected(target.error()));
      auto [repo, paths] = std::move(*target);
      run_queued(repo, args.command(), [repo, paths] { return discard(repo, paths); }, std::move(respond));
    });

const bool commit_registered =
    register_async_command("git_commit", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<CommitRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      std::string_view message = trim_unicode(req->message);
      if (message.empty())
        return respond(fail(CommandError(ErrorCode::InvalidArgument, "commit message must not be empty")));
      auto commit_argv = commit_args(message, req->amend, req->no_verify, req->co_authors);
      if (!commit_argv) return respond(fail(CommandError(ErrorCode::InvalidArgument, commit_argv.error())));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(fail(repo.error()));
      run_queued(*repo, args.command(), [repo = *repo, argv = std::move(*commit_argv)] { return commit(repo, argv); },
                 std::move(respond));
    });

// Identity and configuration reads run neither queued nor after a wait: git locks the
// configuration file itself, and a write that meets the lock fails with git's message.
const bool set_identity_registered =
    register_command("git_set_identity", [](CommandContext& ctx, const Args& args) -> Reply {
      auto req = args.req<SetIdentityRequest>();
      if (!req) return std::unexpected(req.error());
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return fail(repo.error());
      if (auto ok = apply_identity(repo->path, req->name, req->email, req->profile_id, req->stale_name); !ok)
        return fail(ok.error().with_repo_id(repo->repo_id));
      return mutation_response(repo->repo_id);
    });

const bool config_get_registered =
    register_command("git_config_get", [](CommandContext& ctx, const Args& args) -> Reply {
      auto req = args.req<ConfigGetRequest>();
      if (!req) return std::unexpected(req.error());
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return fail(repo.error());
      std::string key(trim_unicode(req->key));
      auto answer = [&](std::optional<std::string> value) -> Reply {
        return Json{{"repo_id", repo->repo_id}, {"value", value ? Json(*value) : Json(nullptr)}};
      };
      if (key.empty()) return answer(std::nullopt);
      if (auto ok = reject_leading_dash(key, "Config key"); !ok) return fail(ok.error());
      if (!is_allowed_config_get_key(key))
        return fail(CommandError(ErrorCode::InvalidArgument, fmt::format("git config key is not readable: {}", key))
                        .with_repo_id(repo->repo_id));
      auto out = executor().exec(repo->path, GitArgs().add({"config", "--get"}).paths({key}));
      // An unset key makes git exit 1: the answer is "no value", not an error.
      if (!out) return answer(std::nullopt);
      auto value = trim_unicode(out->stdout_text);
      return answer(value.empty() ? std::nullopt : std::optional<std::string>(value));
    });

}  // namespace

}  // namespace git

}  // namespace dovrelan
