// Branches: listing, clean-up candidates, creation, switching, renaming and deletion.
#include "git/branches.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/guard.hpp"
#include "git/commands.hpp"
#include "git/parsers.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::BranchListRequest> {
  static git::BranchListRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "include_remotes"});
    Fields f(j, "struct BranchListRequest");
    git::BranchListRequest r;
    f.req("repo_id", r.repo_id);
    git::opt_not_null(f, "include_remotes", r.include_remotes);
    return r;
  }
};

template <> struct JsonReader<git::DetachedCommitsRequest> {
  static git::DetachedCommitsRequest read(const Json& j) {
    return {git::read_repo_id_record(j, "struct DetachedCommitsRequest")};
  }
};

template <> struct JsonReader<git::BranchCreateRequest> {
  static git::BranchCreateRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "name", "start_point", "checkout", "force", "confirm"});
    Fields f(j, "struct BranchCreateRequest");
    git::BranchCreateRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    f.opt("start_point", r.start_point);
    git::opt_not_null(f, "checkout", r.checkout);
    git::opt_not_null(f, "force", r.force);
    git::opt_not_null(f, "confirm", r.confirm);
    return r;
  }
};

template <> struct JsonReader<git::CheckoutRequest> {
  static git::CheckoutRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "ref", "detach", "force", "confirm"});
    Fields f(j, "struct CheckoutRequest");
    git::CheckoutRequest r;
    f.req("repo_id", r.repo_id);
    f.req("ref", r.ref);
    git::opt_not_null(f, "detach", r.detach);
    git::opt_not_null(f, "force", r.force);
    git::opt_not_null(f, "confirm", r.confirm);
    return r;
  }
};

template <> struct JsonReader<git::BranchRenameRequest> {
  static git::BranchRenameRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "old_name", "new_name"});
    Fields f(j, "struct BranchRenameRequest");
    git::BranchRenameRequest r;
    f.req("repo_id", r.repo_id);
    f.req("old_name", r.old_name);
    f.req("new_name", r.new_name);
    return r;
  }
};

template <> struct JsonReader<git::BranchDeleteRequest> {
  static git::BranchDeleteRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "name", "confirm", "force"});
    Fields f(j, "struct BranchDeleteRequest");
    git::BranchDeleteRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    f.req("confirm", r.confirm);
    git::opt_not_null(f, "force", r.force);
    return r;
  }
};

template <> struct JsonReader<git::CleanupCandidatesRequest> {
  static git::CleanupCandidatesRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "base"});
    Fields f(j, "struct CleanupCandidatesRequest");
    git::CleanupCandidatesRequest r;
    f.req("repo_id", r.repo_id);
    f.req("base", r.base);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

// ---- shared request checks ----

CommandError invalid_argument(std::string_view message) {
  return CommandError(ErrorCode::InvalidArgument, std::string(message));
}

// Emptiness is tested on the trimmed text, so a name made of blanks gets empty_message. A leading
// dash is refused because git would read the name as an option. The result is a copy, since the
// trimmed view looks into the caller's text. Whether the name is a valid ref is left to git.
std::expected<std::string, CommandError> checked_name(std::string_view value, std::string_view empty_message,
                                                      std::string_view label) {
  auto trimmed = trim_unicode(value);
  if (trimmed.empty()) return std::unexpected(invalid_argument(empty_message));
  if (auto ok = reject_leading_dash(trimmed, label); !ok) return std::unexpected(ok.error());
  return std::string(trimmed);
}

// Answers the variant's position in names, so a caller that turns it into an enum must list the
// names in the enum's order. With the names snapshot and pinned, both "pinned" and {"pinned":
// null} give 1. An object with a second key, or with a value other than null, is refused as the
// wrong type; a name not in the list is refused as unknown.
size_t read_unit_variant(const Json& j, std::string_view type_name, std::initializer_list<std::string_view> names) {
  std::string name;
  if (j.is_string()) {
    name = j.get<std::string>();
  } else if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
    name = j.begin().key();
  } else {
    throw ArgError(fmt::format("invalid type: {}, expected enum {}", describe_json(j), type_name));
  }
  size_t i = 0;
  for (auto n : names) {
    if (n == name) return i;
    ++i;
  }
  std::vector<std::string> quoted;
  for (auto n : names) quoted.push_back(fmt::format("`{}`", n));
  std::string expected = quoted.size() == 2 ? fmt::format("{} or {}", quoted[0], quoted[1])
                                            : fmt::format("one of {}", fmt::join(quoted, ", "));
  throw ArgError(fmt::format("unknown variant `{}`, expected {}", name, expected));
}

// ---- records ----

Json to_json_value(const CleanupCandidate& c) {
  Json j = Json::object();
  j["name"] = c.name;
  j["last_commit_unix"] = c.last_commit_unix;
  j["upstream"] = c.upstream ? Json(*c.upstream) : Json(nullptr);
  j["merged"] = c.merged;
  j["upstream_remote"] = c.upstream_remote ? Json(*c.upstream_remote) : Json(nullptr);
  j["upstream_branch"] = c.upstream_branch ? Json(*c.upstream_branch) : Json(nullptr);
  return j;
}

// ---- pure helpers ----

std::vector<std::string_view> text_lines(std::string_view text) {
  // The lines are views into text, which must outlive them. A line feed ends a line rather than
  // separating two, so "a\n\nb\n" gives a, an empty line and b, with no fourth line after the last
  // feed. A carriage return at a line's end is dropped.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (end < text.size() || !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

namespace {

bool is_hex_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// A decimal number with an optional sign; anything else, or an overflow, gives 0.
int64_t parse_unix_seconds(std::string_view s) {
  // from_chars takes a minus sign but not a plus, so the plus is removed by hand: +5 gives 5.
  // Without the second test, +-5 would pass as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return 0;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must have been read, so that 17x gives 0 and not 17.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

// Unwraps a commit id in parentheses: "(1a2b3c)" and "( 1a2b3c )" both give 1a2b3c, while "(main)"
// has letters that are not hex digits and stays as it is. Blank text gives nothing, which the
// create handler treats like a request without a start point. The id is not looked up here.
std::optional<std::string> normalize_start_point(std::string_view text) {
  auto trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() >= 2 && trimmed.front() == '(' && trimmed.back() == ')') {
    auto inside = trim_unicode(trimmed.substr(1, trimmed.size() - 2));
    if (is_hex_digits(inside)) return std::string(inside);
  }
  return std::string(trimmed);
}

// parse_cleanup_candidates reads these fields by index, so the two must change together. NUL
// separates them because a ref name cannot contain it. The remote and its ref are asked for on
// their own since upstream:short joins them with a slash and both may hold slashes themselves:
// origin/fix/a does not say where the remote's name ends. lstrip=2 takes off refs/heads/, turning
// refs/heads/fix/a into fix/a.
std::vector<std::string> cleanup_table_args() {
  return {"for-each-ref",
          "--format=%(refname:lstrip=2)%00%(committerdate:unix)%00%(upstream:short)%00%(upstream:remotename)%00%("
          "upstream:remoteref)",
          "refs/heads"};
}

// table is the output of cleanup_table_args, merged a list of branch names, one per line. The base
// is left out because the others are measured against it, the current branch because git refuses
// to delete a checked-out one. Unmerged branches stay in with merged false. An empty current, as
// on a detached HEAD, leaves out no further branch.
std::vector<CleanupCandidate> parse_cleanup_candidates(std::string_view table, std::string_view merged,
                                                       std::string_view base, std::string_view current) {
  std::set<std::string, std::less<>> merged_set;
  for (auto line : text_lines(merged)) {
    auto name = trim_unicode(line);
    if (!name.empty()) merged_set.emplace(name);
  }

  std::vector<CleanupCandidate> out;
  for (auto line : text_lines(table)) {
    // A row has its NULs even when the upstream fields are empty, so a line without one is not a
    // row.
    if (line.find('\0') == std::string_view::npos) continue;
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
      size_t nul = line.find('\0', start);
      fields.push_back(line.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
    // A field missing from a short row reads as empty text, not past the end of the list.
    auto field = [&](size_t i) { return i < fields.size() ? trim_unicode(fields[i]) : std::string_view(); };

    CleanupCandidate c;
    c.name = std::string(field(0));
    if (c.name.empty() || c.name == base || c.name == current) continue;
    c.last_commit_unix = parse_unix_seconds(field(1));
    c.upstream = non_empty(field(2));
    c.merged = merged_set.contains(c.name);
    // Only an upstream on a real remote has a remote branch to name; "." is a local upstream.
    auto remote = field(3);
    auto remote_ref = field(4);
    constexpr std::string_view heads = "refs/heads/";
    // For the remote origin and the ref refs/heads/fix/a, the branch is fix/a. A remote ref
    // outside refs/heads/, or that prefix alone, leaves both fields unset, although upstream is
    // still reported.
    if (c.upstream && !remote.empty() && remote != "." && remote_ref.starts_with(heads) &&
        remote_ref.size() > heads.size()) {
      c.upstream_remote = std::string(remote);
      c.upstream_branch = std::string(remote_ref.substr(heads.size()));
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The 11 is the length of refs/heads/, so refs/heads/main becomes main; the prefix on its own is
// passed on unchanged, as nothing would be left of it.
std::vector<std::string> checkout_args(std::string_view ref, bool detach, bool force) {
  // A switch to a branch takes the branch's name, which names no tag or remote-tracking branch
  // alike; a detached switch resolves its ref, so a full name keeps it unambiguous there.
  if (!detach && ref.starts_with("refs/heads/") && ref.size() > 11) ref.remove_prefix(11);
  return GitArgs().add("switch").add_if(force, "--discard-changes").add_if(detach, "--detach").paths({ref});
}

std::vector<std::string> create_switch_args(std::string_view name, const std::optional<std::string>& start_point,
                                            bool force) {
  GitArgs args;
  args.add("switch").add_if(force, "--discard-changes").add({"-c", name});
  if (start_point) args.add(*start_point);
  return args;
}

// ---- queued operations ----

namespace {

// For errors that are still a CommandError. exec_mapped hands back its error in the form a Reply
// takes, so those are returned without this helper.
Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

// git's placeholder entries for a HEAD on no branch ("(HEAD detached at …)", "(no branch,
// rebasing main)") are not branches. They have no ref name, and a ref name can never hold a blank.
bool is_placeholder_entry(const Branch& b) { return b.full_name.find(' ') != std::string::npos; }

// The branches as the list and the create commands answer them; `current` is null when HEAD is on
// no branch.
Reply branch_list_response(const fs::path& root, std::string_view repo_id, bool include_remotes) {
  auto out = exec_mapped(root, build_branch_list_args(include_remotes), repo_id);
  if (!out) return std::unexpected(out.error());
  Json branches = Json::array();
  Json current = nullptr;
  for (auto& b : parse_branch_list(out->stdout_text)) {
    if (is_placeholder_entry(b)) continue;
    // Placeholder entries are skipped before this test, so the entry git marks as current on a
    // detached HEAD cannot become the answer's current branch.
    if (b.current && current.is_null()) current = b.name;
    branches.push_back(Json(b));
  }
  Json j = Json::object();
  j["repo_id"] = repo_id;
  j["current"] = std::move(current);
  j["branches"] = std::move(branches);
  return j;
}

// The backup comes before the switch, and its failure ends the command, so git never gets to
// overwrite what could not be kept. A forced switch passes --discard-changes, which throws away
// local edits to tracked files, hence the full snapshot there.
Reply queued_checkout(const fs::path& root, const std::string& repo_id, const std::string& ref, bool detach,
                      bool force) {
  // Git writes the checked-out files over ignored ones without a word: those are kept first.
  auto b = force ? backup_snapshot(root, backup_label::kCheckoutDiscard, std::nullopt, ref)
                 : backup_in_the_way(root, backup_label::kCheckout, ref);
  if (!b) return fail(b.error().with_repo_id(repo_id));
  return exec_mutation(root, checkout_args(ref, detach, force), repo_id);
}

// Works in one of two ways: git branch leaves HEAD and the files where they are and so takes no
// backup, while git switch -c moves to the new branch. The second also runs without the checkout
// flag when HEAD is detached. A step that fails ends the command, and the branch list is read only
// after the change.
Reply queued_create(const fs::path& root, const std::string& repo_id, const std::string& name,
                    const std::optional<std::string>& start_point, bool checkout, bool force) {
  CliExecutor git = executor();
  bool switching = checkout;
  if (!checkout) {
    // A failed probe, whatever the cause, means HEAD is not on a branch: a branch made there must
    // be checked out, or the commits made next would land on no branch.
    switching = !git.exec(root, {"symbolic-ref", "-q", "HEAD"});
  }
  if (!switching) {
    GitArgs args;
    args.add({"branch", name});
    if (start_point) args.add(*start_point);
    if (auto out = git.exec(root, args); !out) return fail(CommandError::from(out.error()).with_repo_id(repo_id));
  } else {
    // A start point other than HEAD brings its files, over ignored ones too.
    std::string from = start_point.value_or("HEAD");
    // Without a start point, from is HEAD, and force still needs the snapshot: --discard-changes
    // drops uncommitted edits even when the commit stays the same.
    auto b = force ? backup_snapshot(root, backup_label::kCheckoutDiscard, std::nullopt, from)
                   : backup_in_the_way(root, backup_label::kCheckout, from);
    if (!b) return fail(b.error().with_repo_id(repo_id));
    if (auto out = git.exec(root, create_switch_args(name, start_point, force)); !out)
      return fail(CommandError::from(out.error()).with_repo_id(repo_id));
    // The switch's exit code is not taken as enough: HEAD is read back, and another branch, or the
    // empty text git prints for a detached HEAD, is answered as a failure. The new branch is not
    // removed in that case.
    auto shown = git.exec(root, {"branch", "--show-current"});
    if (!shown) return fail(CommandError::from(shown.error()));
    std::string now = std::string(trim_unicode(shown->stdout_text));
    if (now != name)
      return fail(CommandError(ErrorCode::GitCommandFailed,
                               fmt::format("branch '{}' exists but HEAD is not attached (current: '{}'). Refusing "
                                           "success — create a real checkout before committing.",
                                           name, now.empty() ? "detached" : now)));
  }
  return branch_list_response(root, repo_id, false);
}

// -D deletes a branch even if no other ref holds its commits, and the branch's reflog goes with
// it, so the tip is handed to backup_ref first. -d refuses a branch that is not merged into its
// upstream or HEAD, so that way takes no backup.
Reply queued_delete(const fs::path& root, const std::string& repo_id, const std::string& name, bool force) {
  if (force) {
    // The full ref name keeps a tag of the same name from being taken for the branch. A branch
    // that does not exist fails here, before any deletion is tried.
    auto tip = exec_mapped(root, {"rev-parse", "--verify", "-q", "refs/heads/" + name}, repo_id);
    if (!tip) return std::unexpected(tip.error());
    auto sha = std::string(trim_unicode(tip->stdout_text));
    if (auto b = backup_ref(root, sha, std::string(backup_label::kBranchDeletePrefix) + name); !b) return fail(b.error().with_repo_id(repo_id));
  }
  return exec_mutation(root, GitArgs().add({"branch", force ? "-D" : "-d"}).paths({name}), repo_id);
}

// Three reads feed parse_cleanup_candidates: the table, the branches whose tips the base can
// reach, and the current branch. A branch brought in by squash or rebase has other commits than
// the base, so it counts as not merged. A base that is no local branch makes the second read fail,
// and the command with it.
Reply cleanup_candidates(const fs::path& root, const std::string& repo_id, const std::string& base) {
  auto table = exec_mapped(root, cleanup_table_args(), repo_id);
  if (!table) return std::unexpected(table.error());
  auto merged = exec_mapped(root, {"for-each-ref", "--merged=refs/heads/" + base, "--format=%(refname:lstrip=2)", "refs/heads"},
                            repo_id);
  if (!merged) return std::unexpected(merged.error());
  auto current = exec_mapped(root, {"branch", "--show-current"}, repo_id);
  if (!current) return std::unexpected(current.error());
  Json branches = Json::array();
  for (auto& c : parse_cleanup_candidates(table->stdout_text, merged->stdout_text, base,
                                          trim_unicode(current->stdout_text)))
    branches.push_back(to_json_value(c));
  Json j = Json::object();
  j["repo_id"] = repo_id;
  j["base"] = base;
  j["branches"] = std::move(branches);
  return j;
}

// The commits of a detached HEAD that no branch, tag or remote-tracking branch holds: what a
// switch would leave behind with only the reflog to find them. None while HEAD is on a branch.
Reply detached_commits(const fs::path& root, const std::string& repo_id) {
  Json j = Json::object();
  j["repo_id"] = repo_id;
  j["count"] = 0;
  // symbolic-ref succeeds when HEAD names a branch, even one without commits, so the rev-list
  // below is not asked about a HEAD that has no commit yet.
  if (executor().exec(root, {"symbolic-ref", "-q", "HEAD"})) return j;
  // Two commits made on a detached HEAD at the tip of main give 2, and 0 once a branch is created
  // there. The closing -- tells git that HEAD is a revision even if a file has that name.
  auto out = exec_mapped(root, {"rev-list", "--count", "HEAD", "--not", "--branches", "--tags", "--remotes", "--"}, repo_id);
  if (!out) return std::unexpected(out.error());
  uint64_t count = 0;
  auto text = trim_unicode(out->stdout_text);
  // Text that does not start with a number leaves count at 0.
  std::from_chars(text.data(), text.data() + text.size(), count);
  j["count"] = count;
  return j;
}

// ---- commands ----

template <class T> std::optional<T> decode(const Args& a, const Responder& respond) {
  // When nothing is returned the error has already been answered, so the handler must return
  // without calling respond again. respond comes by reference because, on success, the handler
  // still has to move it into the queued work.
  auto req = a.req<T>();
  if (!req) {
    respond(std::unexpected(req.error()));
    return std::nullopt;
  }
  return std::move(*req);
}

// The bool exists for its initialiser: registering the command is a side effect of static
// initialisation, and the same holds for the other registrations below.
const bool list_registered =
    register_async_command("git_branch_list", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = decode<BranchListRequest>(a, respond);
      if (!req) return;
      run_read(
          ctx.app, req->repo_id,
          [include = req->include_remotes](const ResolvedRepo& repo) {
            return branch_list_response(repo.path, repo.repo_id, include);
          },
          std::move(respond));
    });

const bool detached_registered =
    register_async_command("git_detached_commits", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = decode<DetachedCommitsRequest>(a, respond);
      if (!req) return;
      run_read(
          ctx.app, req->repo_id, [](const ResolvedRepo& repo) { return detached_commits(repo.path, repo.repo_id); },
          std::move(respond));
    });

const bool cleanup_registered = register_async_command(
    "git_branch_cleanup_candidates", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = decode<CleanupCandidatesRequest>(a, respond);
      if (!req) return;
      auto base = checked_name(req->base, "branch must not be empty", "Branch");
      if (!base) return respond(fail(base.error()));
      run_read(
          ctx.app, req->repo_id,
          [base = *base](const ResolvedRepo& repo) { return cleanup_candidates(repo.path, repo.repo_id, base); },
          std::move(respond));
    });

const bool create_registered =
    register_async_command("git_branch_create", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = decode<BranchCreateRequest>(a, respond);
      if (!req) return;
      // confirm counts only together with force, the case that discards local edits. It is checked
      // ahead of the name and before anything is queued.
      if (req->force && !req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      auto name = checked_name(req->name, "branch name must not be empty", "Branch name");
      if (!name) return respond(fail(name.error()));
      std::optional<std::string> start;
      if (req->start_point) start = normalize_start_point(*req->start_point);
      // A given but blank start point has become nothing by now, so start is tested rather than
      // the request's field. The dash test needs the normalized text, since trimming can bring a
      // dash to the front.
      if (start) {
        if (auto ok = reject_leading_dash(*start, "Start point"); !ok) return respond(fail(ok.error()));
      }
      run_mutation(
          ctx.app, req->repo_id,
          [name = *name, start, checkout = req->checkout, force = req->force](const ResolvedRepo& repo) {
            return queued_create(repo.path, repo.repo_id, name, start, checkout, force);
          },
          std::move(respond));
    });

const bool checkout_registered =
    register_async_command("git_checkout", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = decode<CheckoutRequest>(a, respond);
      if (!req) return;
      if (req->force && !req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      auto ref = checked_name(req->ref, "ref must not be empty", "Ref");
      if (!ref) return respond(fail(ref.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [ref = *ref, detach = req->detach, force = req->force](const ResolvedRepo& repo) {
            return queued_checkout(repo.path, repo.repo_id, ref, detach, force);
          },
          std::move(respond));
    });

const bool rename_registered =
    register_async_command("git_branch_rename", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = decode<BranchRenameRequest>(a, respond);
      if (!req) return;
      auto old_name = std::string(trim_unicode(req->old_name));
      auto new_name = std::string(trim_unicode(req->new_name));
      if (old_name.empty() || new_name.empty())
        return respond(fail(invalid_argument("old_name and new_name must not be empty")));
      if (auto ok = reject_leading_dash(old_name, "Old branch name"); !ok) return respond(fail(ok.error()));
      if (auto ok = reject_leading_dash(new_name, "New branch name"); !ok) return respond(fail(ok.error()));
      // -m refuses a new name that another branch already has, where -M would replace that branch,
      // so no tip is lost and no backup is taken.
      run_git_mutation(ctx.app, req->repo_id, GitArgs().add({"branch", "-m"}).paths({old_name, new_name}), std::move(respond));
    });

const bool delete_registered =
    register_async_command("git_branch_delete", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = decode<BranchDeleteRequest>(a, respond);
      if (!req) return;
      // Needed without force as well, unlike creation and checkout, where only a forced request
      // has to be confirmed.
      if (!req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      auto name = checked_name(req->name, "branch name must not be empty", "Branch name");
      if (!name) return respond(fail(name.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [name = *name, force = req->force](const ResolvedRepo& repo) {
            return queued_delete(repo.path, repo.repo_id, name, force);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
