// The change composer: the run store, begin, tree planning, card commit, run end and undo, and
// the eight commands over them.
#include "git/composer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "git/repo_manager.hpp"
#include "json_read.hpp"

namespace dovrelan::git {

namespace fs = std::filesystem;

namespace {

// Splits at line feeds and drops one trailing carriage return per line. The final line feed adds
// no empty entry, so "a\nb\n" gives two lines and empty text gives none, which lets callers count
// refs by the size of the result. The views point into `text`, which has to outlive them.
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    at = nl + 1;
  }
  return out;
}

CommandError io_error(const std::error_code& ec) { return CommandError(ErrorCode::Io, describe_os_error(ec)); }

// A folder that is already there counts as success, so planning and committing can call this again
// for the same run.
Composed<void> create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

// Writes `bytes` as the whole file.
Composed<void> write_bytes(const fs::path& file, std::string_view bytes) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Saved before `fclose`, which may overwrite `errno`. The close result is checked too, because
  // buffered bytes can first fail to reach the disk there.
  int write_errno = errno;
  bool closed = std::fclose(out) == 0;
  if (!written || !closed)
    return std::unexpected(io_error(std::error_code(!written ? write_errno : errno, std::generic_category())));
  return {};
}

// Accepts files and folders alike, which the in-progress markers need. A path whose status cannot
// be read counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

// Passes no expected old value, so an existing ref is simply overwritten; committing card 2 again
// replaces `planned/2`.
Composed<void> update_ref(const fs::path& cwd, const std::string& ref, std::string_view value) {
  auto out = git_raw(cwd, {"update-ref", ref, std::string(value)});
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace

// ---- the run store ----

void to_json(Json& j, const ComposerPendingRun& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  j["created"] = r.created;
  j["done"] = r.done;
}

// Gives git's output bytes unchanged, for NUL-separated records and patch text where decoding or
// trimming would damage the data. Extra environment and standard input are passed on for this one
// call.
Composed<std::string> git_raw(const fs::path& cwd, const ArgList& args, const EnvPairs& env,
                              std::optional<std::string> input) {
  auto out = executor().exec_raw(cwd, args, env, std::move(input));
  if (!out) return std::unexpected(CommandError::from(out.error()));
  return std::move(out->stdout_bytes);
}

// For single values and line lists: invalid UTF-8 is decoded lossily and white space at both ends
// goes, so an object id arrives without its line feed and can be compared directly.
Composed<std::string> git_text(const fs::path& cwd, const ArgList& args) {
  auto out = git_raw(cwd, args);
  if (!out) return std::unexpected(out.error());
  return std::string(trim_unicode(decode_lossy(std::move(*out))));
}

// False covers both a plain "no" from git and a call that could not run, so callers must treat the
// two alike.
bool git_ok(const fs::path& cwd, const ArgList& args) { return git_raw(cwd, args).has_value(); }

// Asking git, rather than appending to `.git`, also gives the right place in linked worktrees and
// for a configured hooks folder. Git may answer relative to the folder it ran in, hence the join
// with `cwd`.
Composed<fs::path> git_path(const fs::path& cwd, std::string_view name) {
  auto out = git_text(cwd, {"rev-parse", "--git-path", std::string(name)});
  if (!out) return std::unexpected(out.error());
  fs::path path(*out);
  return path.is_absolute() ? path : cwd / path;
}

// Accepts exactly 32 lowercase hex digits. The id becomes part of ref names and of a folder that
// `discard_inner` removes recursively, so slashes, dots and an empty id must be turned away before
// either is built.
Composed<void> check_run_id(std::string_view run) {
  bool ok = run.size() == 32 && std::ranges::all_of(run, [](char c) {
              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            });
  if (!ok) return std::unexpected(CommandError(ErrorCode::InvalidArgument, "invalid composer run id"));
  return {};
}

// A run's whole state hangs off these refs: `head`, `index` and `branch` from begin, `planned/K`
// and `created/K` per card, `planned/K-failed` after a refused commit, and `done` at the end.
// Being refs, they also keep their objects from git's garbage collection. The id is not checked
// here; callers do that first.
std::string pin(std::string_view run, std::string_view name) {
  return fmt::format("{}/{}/{}", kComposerNamespace, run, name);
}

// The result is the id of whatever object the ref names: a commit for `head`, a tree for `index`,
// a blob for `branch`.
Composed<std::string> read_pin(const fs::path& cwd, std::string_view run, std::string_view name) {
  if (auto ok = check_run_id(run); !ok) return std::unexpected(ok.error());
  auto out = git_text(cwd, {"rev-parse", "-q", "--verify", pin(run, name)});
  // Whatever git said, the caller can only learn that the run's snapshot cannot be read.
  if (!out) return std::unexpected(CommandError(ErrorCode::InvalidArgument, "Composer snapshot is gone"));
  return std::move(*out);
}

CommandError blocked(std::string message) { return CommandError(ErrorCode::InvalidArgument, std::move(message)); }

// `stat` follows symbolic links, so a linked hook counts. An execute bit for owner, group or
// others is enough.
bool is_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Relies on `for-each-ref` sorting by ref name, which puts one run's refs next to each other, so
// comparing with the last id removes duplicates. With ids shortened, `aa/created/0`, `aa/head`,
// `bb/head` give `aa`, `bb`.
std::vector<std::string> run_ids(std::string_view text) {
  const std::string prefix = std::string(kComposerNamespace) + "/";
  std::vector<std::string> ids;
  for (auto line : output_lines(text)) {
    if (!line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    std::string id(rest.substr(0, rest.find('/')));
    if (ids.empty() || ids.back() != id) ids.push_back(std::move(id));
  }
  return ids;
}

// The run's folder lies in git's own directory, so its plan and message files do not show up as
// untracked files.
Composed<fs::path> run_dir(const fs::path& cwd, std::string_view run) {
  if (auto ok = check_run_id(run); !ok) return std::unexpected(ok.error());
  return git_path(cwd, fmt::format("dovrelan-composer/{}", run));
}

// A run exists as long as it has at least one ref. `created` counts the commits pinned for it, and
// `done` tests whether the pin is there, not what it points to.
Composed<std::vector<ComposerPendingRun>> pending_inner(const fs::path& cwd) {
  auto listing = git_text(cwd, {"for-each-ref", "--format=%(refname)", std::string(kComposerNamespace)});
  if (!listing) return std::unexpected(listing.error());
  std::vector<ComposerPendingRun> runs;
  for (auto& id : run_ids(*listing)) {
    auto created = git_text(cwd, {"for-each-ref", "--format=%(refname)", pin(id, "created")});
    if (!created) return std::unexpected(created.error());
    bool done = git_ok(cwd, {"rev-parse", "-q", "--verify", pin(id, "done")});
    runs.push_back({id, uint32_t(output_lines(*created).size()), done});
  }
  return runs;
}

// Forgets the run without touching HEAD, the index or working files. Refs go first and the folder
// last; it stops at the first failure, and calling it again removes what is left. A run with
// neither refs nor folder succeeds.
Composed<void> discard_inner(const fs::path& cwd, std::string_view run) {
  if (auto ok = check_run_id(run); !ok) return std::unexpected(ok.error());
  auto refs = git_text(cwd, {"for-each-ref", "--format=%(refname)", fmt::format("{}/{}", kComposerNamespace, run)});
  if (!refs) return std::unexpected(refs.error());
  for (auto ref : output_lines(*refs)) {
    auto out = git_raw(cwd, {"update-ref", "-d", std::string(ref)});
    if (!out) return std::unexpected(out.error());
  }
  auto dir = run_dir(cwd, run);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // A folder that is already gone is fine; a failed removal is reported.
  if (fs::exists(fs::status(*dir, ec)) && !ec) {
    fs::remove_all(*dir, ec);
    if (ec) return std::unexpected(io_error(ec));
  }
  return {};
}

// Tells whether the index holds something the run could have put there: the original snapshot,
// HEAD's tree, or a planned tree, including one pinned after a failed commit. Anything else means
// the user staged something since. The `planned` pattern matches the refs below it, and
// `write-tree` fails on an index with unmerged entries, which comes back as an error.
Composed<bool> index_is_from_run(const fs::path& cwd, std::string_view run, std::string_view index_tree) {
  auto current = git_text(cwd, {"write-tree"});
  if (!current) return std::unexpected(current.error());
  if (*current == index_tree) return true;
  auto head_tree = git_text(cwd, {"rev-parse", "HEAD^{tree}"});
  if (!head_tree) return std::unexpected(head_tree.error());
  if (*head_tree == *current) return true;
  auto planned = git_text(cwd, {"for-each-ref", "--format=%(objectname)", pin(run, "planned")});
  if (!planned) return std::unexpected(planned.error());
  return std::ranges::any_of(output_lines(*planned), [&](std::string_view tree) { return tree == *current; });
}

// ---- begin ----

namespace {

// `file` is looked up through `git_path` and may be a file or a folder; `name` goes into the
// message "A … is in progress".
struct InProgress {
  std::string_view file;
  std::string_view name;
};

// The first match names the operation, so order matters: a cherry-pick of several commits can
// leave both `CHERRY_PICK_HEAD` and `sequencer`, and the specific name has to win. Rebase has two
// rows because git's two rebase backends use different folders.
constexpr InProgress kInProgress[] = {
    {"MERGE_HEAD", "merge"},       {"CHERRY_PICK_HEAD", "cherry-pick"}, {"REVERT_HEAD", "revert"},
    {"rebase-merge", "rebase"},    {"rebase-apply", "rebase"},          {"sequencer", "sequencer operation"},
    {"BISECT_LOG", "bisect"},
};

// The order is tied to `detect_hooks`, which fills `ComposerHooks` by position from this list.
constexpr std::string_view kHookNames[] = {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit"};

// Pins the diff output against the user's diff configuration.
GitArgs unit_diff_args() {
  // This text is later fed to `git apply`, so user settings for prefixes, external diff tools,
  // text conversion or colour must not alter it. Full object ids keep the patch headers
  // unambiguous.
  return GitArgs()
      .config("diff.noprefix", "false")
      .config("diff.mnemonicPrefix", "false")
      .config("diff.suppressBlankEmpty", "false")
      .config("core.quotePath", "true")
      .config("diff.renameLimit", "0")
      .config("diff.relative", "false")
      .add({"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "--full-index"});
}

// With the dashes removed the id must have the form `check_run_id` demands, since every later step
// of the run tests it.
std::string new_run_id() {
  std::string id = new_repo_id();
  std::erase(id, '-');
  return id;
}

}  // namespace

void to_json(Json& j, const ComposerBeginResponse& r) {
  Json units = Json::array();
  // Just the public part of each unit goes out; raw entries and patch text stay here, which is why
  // planning loads the units again from the pins.
  for (const auto& u : r.units) units.push_back(u.unit);
  j = Json::object();
  j["run_id"] = r.run_id;
  j["head_sha"] = r.head_sha;
  j["index_tree"] = r.index_tree;
  j["branch"] = r.branch;
  j["hooks"] = Json{{"pre_commit", r.hooks.pre_commit},
                    {"prepare_commit_msg", r.hooks.prepare_commit_msg},
                    {"commit_msg", r.hooks.commit_msg},
                    {"post_commit", r.hooks.post_commit}};
  j["units"] = std::move(units);
}

// Writes no refs and leaves the index as it is, so a refusal has nothing to undo. It returns
// HEAD's commit and the full ref name of the branch.
Composed<ComposerStart> check_preconditions(const fs::path& cwd) {
  auto head = git_text(cwd, {"rev-parse", "--verify", "-q", "HEAD"});
  if (!head) return std::unexpected(blocked("Composer needs at least one commit on the current branch"));
  auto branch = git_text(cwd, {"symbolic-ref", "-q", "HEAD"});
  if (!branch) return std::unexpected(blocked("Composer cannot run on a detached HEAD"));

  for (const auto& row : kInProgress) {
    auto path = git_path(cwd, row.file);
    if (!path) return std::unexpected(path.error());
    if (path_exists(*path))
      return std::unexpected(CommandError(
          ErrorCode::ConflictInProgress, fmt::format("A {} is in progress — finish or abort it before composing", row.name)));
  }

  // Checked before `begin_inner` calls `write-tree`, which would fail on unmerged entries with a
  // less helpful message.
  auto unmerged = git_text(cwd, {"ls-files", "--unmerged"});
  if (!unmerged) return std::unexpected(unmerged.error());
  if (!unmerged->empty()) return std::unexpected(blocked("Resolve unmerged files before composing"));

  // An unset key fails the run; that reads as "not sparse".
  std::string sparse = git_text(cwd, {"config", "--bool", "core.sparseCheckout"}).value_or("");
  auto tagged = git_text(cwd, {"ls-files", "-v"});
  if (!tagged) return std::unexpected(tagged.error());
  // `ls-files -v` starts each line with a tag: `S` marks skip-worktree and a lowercase letter
  // marks assume-unchanged. The run later replaces the index with `read-tree`, which would lose
  // both marks.
  bool marked = std::ranges::any_of(output_lines(*tagged), [](std::string_view line) {
    return !line.empty() && (line[0] == 'S' || (line[0] >= 'a' && line[0] <= 'z'));
  });
  if (sparse == "true" || marked)
    return std::unexpected(
        blocked("Composer does not support sparse checkouts or skip-worktree/assume-unchanged files"));

  // The two listings differ exactly when an intent-to-add entry exists: a file added with `git add
  // -N` shows up in the first and not in the second. `write-tree` leaves such entries out, so a
  // snapshot could not bring them back.
  auto visible = git_text(cwd, {"diff", "--cached", "--name-only", "--ita-visible-in-index"});
  if (!visible) return std::unexpected(visible.error());
  auto invisible = git_text(cwd, {"diff", "--cached", "--name-only", "--ita-invisible-in-index"});
  if (!invisible) return std::unexpected(invisible.error());
  if (*visible != *invisible)
    return std::unexpected(
        blocked("Composer does not support intent-to-add files (git add -N); stage them fully first"));

  return ComposerStart{std::move(*head), std::move(*branch)};
}

// Runs the same comparison twice, once as raw records with modes and full object ids and once as a
// patch, under shared options so both find the same renames and files. Begin and planning both
// call this with the same commit and tree, so the unit ids sent out by the first can be matched in
// the second, even if the user has staged something in between.
Composed<std::vector<UnitData>> load_units(const fs::path& cwd, std::string_view head_sha,
                                           std::string_view index_tree) {
  const std::string head(head_sha), tree(index_tree);
  auto raw = git_raw(cwd, unit_diff_args().add({"--no-abbrev", "--raw", "-z", head, tree}));
  if (!raw) return std::unexpected(raw.error());
  auto patch = git_raw(cwd, unit_diff_args().add({"--src-prefix=a/", "--dst-prefix=b/", "--unified=3", head, tree}));
  if (!patch) return std::unexpected(patch.error());
  auto entries = parse_raw_z(*raw);
  if (!entries) return std::unexpected(entries.error());
  return build_units(*entries, *patch);
}

// Asks whether git would find runnable hook files; the answer is for the begin response, and
// committing does not depend on it.
Composed<ComposerHooks> detect_hooks(const fs::path& cwd) {
  auto dir = git_path(cwd, "hooks");
  if (!dir) return std::unexpected(dir.error());
  bool found[4];
  for (size_t i = 0; i < 4; ++i) found[i] = is_executable(*dir / kHookNames[i]);
  return ComposerHooks{found[0], found[1], found[2], found[3]};
}

// All checks and reads come before the first ref is changed. The index is captured as a tree with
// `write-tree`, so the snapshot is an ordinary git object that `read-tree` can load back. The
// order at the end is old runs out, pins in, folder made.
Composed<ComposerBeginResponse> begin_inner(const fs::path& cwd) {
  auto start = check_preconditions(cwd);
  if (!start) return std::unexpected(start.error());
  auto runs = pending_inner(cwd);
  if (!runs) return std::unexpected(runs.error());
  // A run without its `done` pin may still be needed for keep or restore, so it blocks a new one.
  // Finished runs do not block; they are discarded below.
  if (std::ranges::any_of(*runs, [](const auto& r) { return !r.done; }))
    return std::unexpected(blocked("An unfinished Composer run exists — restore or keep it first"));

  auto index_tree = git_text(cwd, {"write-tree"});
  if (!index_tree) return std::unexpected(index_tree.error());
  auto head_tree = git_text(cwd, {"rev-parse", "HEAD^{tree}"});
  if (!head_tree) return std::unexpected(head_tree.error());
  if (*index_tree == *head_tree) return std::unexpected(blocked("No staged changes to compose"));

  auto units = load_units(cwd, start->head, *index_tree);
  if (!units) return std::unexpected(units.error());
  auto hooks = detect_hooks(cwd);
  if (!hooks) return std::unexpected(hooks.error());

  // Only finished runs are left here; they go before anything of the new run exists.
  for (const auto& old : *runs)
    if (auto gone = discard_inner(cwd, old.run_id); !gone) return std::unexpected(gone.error());

  std::string run = new_run_id();
  // A ref can hold an object id but not text, so the branch name is stored as a blob and that blob
  // is pinned. `head_moved_outside_run` reads it back with `cat-file`.
  auto blob = git_raw(cwd, {"hash-object", "-w", "--stdin"}, {}, start->branch);
  if (!blob) return std::unexpected(blob.error());
  std::string blob_id(trim_unicode(decode_lossy(std::move(*blob))));
  for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"head", start->head},
                             {"index", *index_tree},
                             {"branch", blob_id}})
    if (auto written = update_ref(cwd, pin(run, name), value); !written) return std::unexpected(written.error());

  auto dir = run_dir(cwd, run);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = create_folder(*dir); !made) return std::unexpected(made.error());

  return ComposerBeginResponse{run, std::move(start->head), std::move(*index_tree), std::move(start->branch), *hooks,
                               std::move(*units)};
}

// ---- planning ----

void index_info_line(std::string& out, std::string_view mode, std::string_view object, std::string_view path) {
  // One record for `update-index -z --index-info`: mode, space, object id, tab, path, NUL. The NUL
  // end lets a path contain line feeds or quotes. Mode `0` removes the path from the index.
  out += mode;
  out += ' ';
  out += object;
  out += '\t';
  out += path;
  out += '\0';
}

namespace {

// `env` points git at `index` instead of the user's index, so it must go with every git call that
// builds a tree.
struct PlanScratch {
  fs::path index;
  fs::path patch;
  EnvPairs env;
};

// The head tree plus every selected unit, in a private index.
Composed<std::string> build_tree(const fs::path& cwd, const PlanScratch& scratch, std::string_view head,
                                 const std::vector<UnitData>& units, const std::vector<bool>& selected) {
  // Loading the head tree first resets the private index, so a tree does not depend on the one
  // built before it. Whole units then go in as index records and hunks as one patch.
  if (auto read = git_raw(cwd, {"read-tree", std::string(head)}, scratch.env); !read)
    return std::unexpected(read.error());
  // Removal records need an object id of the repository's own length, so the zeros are counted
  // from the head id: 40 digits for SHA-1, 64 for SHA-256.
  const std::string zero(head.size(), '0');
  std::string patch, index_input;
  // How many lines the skipped hunks of the current file would have added, negative if they remove
  // lines. Signed 64-bit arithmetic keeps the subtractions from wrapping.
  int64_t offset = 0;
  std::string_view last_hunk_path;
  const std::string* last_header = nullptr;
  for (size_t i = 0; i < units.size(); ++i) {
    const UnitData& u = units[i];
    bool whole = u.unit.kind == "whole";
    // The offset holds for one file, so it restarts at the next path. This needs the hunks of a
    // file to stand together and in file order in `units`.
    if (!whole && u.unit.path != last_hunk_path) {
      last_hunk_path = u.unit.path;
      offset = 0;
    }
    if (selected[i] && !whole) {
      // Hunks of one file share a header, which may appear once before them; a differing header
      // starts the next file. The pointer stays valid because `units` is not changed here.
      if (!last_header || *last_header != u.header) {
        patch += u.header;
        last_header = &u.header;
      }
      // The recorded start assumes all earlier hunks are applied. If a skipped hunk turned 4 lines
      // into 7, the offset is 3 and a hunk starting at 50 is written with 47. Results below zero
      // become 0.
      int64_t start = int64_t(u.new_start) - offset;
      patch += rewrite_hunk_new_start(u.hunk, start > 0 ? uint32_t(start) : 0);
    } else if (selected[i]) {
      // A renamed file takes two records: the old path is removed, then the new path is added with
      // its mode and content id. A deletion needs just the removal.
      if (u.raw.old_path) index_info_line(index_input, "0", zero, *u.raw.old_path);
      if (u.raw.status == 'D') index_info_line(index_input, "0", zero, u.raw.path);
      else index_info_line(index_input, u.raw.new_mode, u.raw.new_oid, u.raw.path);
    } else if (!whole) {
      // A hunk left out of this tree shifts the later hunks of its file by its line growth.
      offset += int64_t(u.new_lines) - int64_t(u.old_lines);
    }
  }
  if (!index_input.empty())
    if (auto out = git_raw(cwd, {"update-index", "-z", "--index-info"}, scratch.env, std::move(index_input)); !out)
      return std::unexpected(out.error());
  // `git apply` fails on an empty patch, so the step is skipped when the selection has no hunks,
  // for example when a first card holds nothing but whole files.
  if (!patch.empty()) {
    if (auto written = write_bytes(scratch.patch, patch); !written) return std::unexpected(written.error());
    // `--cached` changes the private index and leaves working files alone. `--recount` makes git
    // count the hunk lines itself. The whitespace setting is pinned because a user's `fix` or
    // `error` would alter or refuse the content, and the final tree would no longer match.
    auto out = git_raw(cwd, GitArgs()
                                .config("apply.whitespace", "nowarn")
                                .add({"apply", "--cached", "--recount", scratch.patch.string()}),
                       scratch.env);
    if (!out) return std::unexpected(out.error());
  }
  auto tree = git_raw(cwd, {"write-tree"}, scratch.env);
  if (!tree) return std::unexpected(tree.error());
  return std::string(trim_unicode(decode_lossy(std::move(*tree))));
}

}  // namespace

// Turns the cards into one tree per card, each containing its own units and those of all cards
// before it. Units come from the pinned head and index, not from the current state, and the user's
// index is not changed.
Composed<std::vector<std::string>> plan_trees_inner(const fs::path& cwd, std::string_view run,
                                                    const std::vector<std::vector<std::string>>& cards) {
  auto head = read_pin(cwd, run, "head");
  if (!head) return std::unexpected(head.error());
  auto snapshot = read_pin(cwd, run, "index");
  if (!snapshot) return std::unexpected(snapshot.error());
  auto units = load_units(cwd, *head, *snapshot);
  if (!units) return std::unexpected(units.error());

  const auto every_unit_once = [] { return blocked("Cards must contain every unit exactly once"); };
  // Maps a unit id to its card number. The keys are views into `cards`, which outlives the map.
  std::unordered_map<std::string_view, size_t> card_of;
  for (size_t k = 0; k < cards.size(); ++k) {
    if (cards[k].empty()) return std::unexpected(blocked("Empty card"));
    for (const auto& id : cards[k])
      if (!card_of.emplace(id, k).second) return std::unexpected(every_unit_once());
  }
  // Ids are already unique here, so an equal count plus the lookup of every unit below proves that
  // the cards hold all units and no unknown id. With units a, b, c, the cards {a}, {b, x} pass the
  // count and fail on c.
  if (card_of.size() != units->size()) return std::unexpected(every_unit_once());
  for (const auto& u : *units)
    if (!card_of.contains(u.unit.id)) return std::unexpected(every_unit_once());

  auto dir = run_dir(cwd, run);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = create_folder(*dir); !made) return std::unexpected(made.error());
  PlanScratch scratch{*dir / "plan.index", *dir / "plan.patch", {}};
  // Made absolute because git would resolve a relative value from the folder it runs in, which
  // need not be this process's folder.
  scratch.env = {{"GIT_INDEX_FILE", fs::absolute(scratch.index).string()}};

  std::vector<std::string> trees;
  std::vector<bool> selected(units->size());
  for (size_t k = 0; k < cards.size(); ++k) {
    // With cards {a}, {b, c}, the first tree selects a and the second selects a, b and c, so the
    // trees can be committed in turn.
    for (size_t i = 0; i < units->size(); ++i) selected[i] = card_of.at((*units)[i].unit.id) <= k;
    auto tree = build_tree(cwd, scratch, *head, *units, selected);
    if (!tree) return std::unexpected(tree.error());
    trees.push_back(std::move(*tree));
  }
  // Scratch only: a file left behind is overwritten by the next plan.
  std::error_code ignored;
  fs::remove(scratch.index, ignored);
  fs::remove(scratch.patch, ignored);

  // The last tree holds every unit and so must equal the snapshot; a difference means that
  // splitting or patching lost something, and no tree is handed out. The test for an empty list
  // guards `back()`.
  if (trees.empty() || trees.back() != *snapshot)
    return std::unexpected(CommandError(ErrorCode::GitCommandFailed, "Plan does not reproduce the staged state"));
  return trees;
}

// ---- card commit ----

Composed<std::string> apply_card_inner(const fs::path& cwd, std::string_view run, const ComposerCard& card) {
  if (auto ok = check_run_id(run); !ok) return std::unexpected(ok.error());
  // The planned tree becomes a bare argument of update-ref and read-tree.
  if (auto ok = reject_leading_dash(card.tree, "Tree"); !ok) return std::unexpected(ok.error());
  const auto changed = [] {
    return blocked(
        "The repository changed since the preview (HEAD or staged files). Nothing was committed; compose again.");
  };
  // HEAD and index must both be what the caller last saw, and this is tested before anything is
  // written. After an undisturbed card, the next call needs the returned commit as `expected_head`
  // and this card's tree as `expected_pre_tree`.
  auto head = git_text(cwd, {"rev-parse", "HEAD"});
  if (!head) return std::unexpected(head.error());
  if (*head != card.expected_head) return std::unexpected(changed());
  auto pre_tree = git_text(cwd, {"write-tree"});
  if (!pre_tree) return std::unexpected(pre_tree.error());
  if (*pre_tree != card.expected_pre_tree) return std::unexpected(changed());

  // Pinned before the index changes: if a later step fails, `index_is_from_run` can still
  // recognise the index as the run's work. The other order would leave a moment in which keep and
  // restore take it for the user's own staging.
  if (auto w = update_ref(cwd, pin(run, fmt::format("planned/{}", card.k)), card.tree); !w)
    return std::unexpected(w.error());
  // Replaces the index with the planned tree and leaves the working files as they are. Writing it
  // out again proves that the coming commit will start from exactly this content.
  if (auto read = git_raw(cwd, {"read-tree", card.tree}); !read) return std::unexpected(read.error());
  auto staged = git_text(cwd, {"write-tree"});
  if (!staged) return std::unexpected(staged.error());
  if (*staged != card.tree)
    return std::unexpected(CommandError(ErrorCode::GitCommandFailed, "Index does not match the planned card"));

  auto dir = run_dir(cwd, run);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = create_folder(*dir); !made) return std::unexpected(made.error());
  // The message goes through a file, so neither its length nor a leading dash matters on the
  // command line.
  fs::path message_file = *dir / fmt::format("msg-{}", card.k);
  if (auto written = write_bytes(message_file, card.message); !written) return std::unexpected(written.error());

  // A commit waits for its hooks and signing however long they take.
  CliExecutor base = executor();
  CliExecutor untimed(base.program(), std::nullopt, base.output_cap(), base.source());
  // `--cleanup=whitespace` trims blank lines and trailing space but keeps lines that start with
  // `#`, which git's default for edited messages would drop as comments. Hooks run as usual and
  // may refuse or change the commit.
  auto committed = untimed.exec_raw(
      cwd, {"commit", "--cleanup=whitespace", "-F", decode_lossy(message_file.string())}, {});
  // A failed commit is not rolled back here: the index keeps what the card or the hook left, and
  // the user picks keep or restore. For `k` = 2 that index is pinned as `planned/2-failed`.
  if (!committed) {
    // What the refusing hook left staged, kept so that keep and restore still know this index.
    if (auto left = git_text(cwd, {"write-tree"}))
      (void)update_ref(cwd, pin(run, fmt::format("planned/{}-failed", card.k)), *left);
    return std::unexpected(CommandError::from(committed.error()));
  }
  std::error_code ignored;  // the message has served; a leftover file harms nothing
  fs::remove(message_file, ignored);

  auto new_head = git_text(cwd, {"rev-parse", "HEAD"});
  if (!new_head) return std::unexpected(new_head.error());
  auto parent = git_text(cwd, {"rev-parse", "HEAD^"});
  if (!parent) return std::unexpected(parent.error());
  // The new commit's parent must be the old HEAD, which proves exactly one commit was added. When
  // a hook adds another, this returns before the `created` pin is written, so
  // `head_moved_outside_run` later finds foreign commits and refuses to undo them. `k` counts from
  // 0 and messages from 1.
  if (*parent != card.expected_head)
    return std::unexpected(CommandError(
        ErrorCode::GitCommandFailed,
        fmt::format("A git hook created extra commits after card {}. The run stopped; Undo all is not available — "
                    "your commits are kept.",
                    card.k + 1)));
  // Written before the content check below, so a commit whose content a hook changed still counts
  // as the run's own and can be undone.
  if (auto w = update_ref(cwd, pin(run, fmt::format("created/{}", card.k)), *new_head); !w)
    return std::unexpected(w.error());
  auto committed_tree = git_text(cwd, {"rev-parse", "HEAD^{tree}"});
  if (!committed_tree) return std::unexpected(committed_tree.error());
  if (*committed_tree != card.tree)
    return std::unexpected(CommandError(
        ErrorCode::GitCommandFailed,
        fmt::format("A git hook changed the committed content of card {}. The run stopped; use Undo all to restore "
                    "the original state.",
                    uint64_t(card.k) + 1)));
  return std::move(*new_head);
}

// ---- run end and undo ----

namespace {

// Whether HEAD is no longer where the run alone could have put it: another branch, a detached
// HEAD, history that lost the head pin, or a first-parent commit since it that the run did not
// create.
Composed<bool> head_moved_outside_run(const fs::path& cwd, std::string_view run, const std::string& head,
                                      const std::string& branch_blob) {
  // The pinned name is the full ref, the same form `symbolic-ref` prints, so the two compare as
  // plain text.
  auto branch = git_text(cwd, {"cat-file", "-p", branch_blob});
  if (!branch) return std::unexpected(branch.error());
  // A detached HEAD fails the run; the empty name then differs from any branch.
  std::string current = git_text(cwd, {"symbolic-ref", "-q", "HEAD"}).value_or("");
  if (current != *branch) return true;
  // Without this, a branch reset to before the pinned head would pass, because the commit list
  // below would then be empty. A failing git call also reads as moved, which blocks the undo.
  if (!git_ok(cwd, {"merge-base", "--is-ancestor", head, "HEAD"})) return true;
  // With cards committed as c0 and c1, the listing since the head pin gives c1, c0 and both are
  // known, so nothing has moved. A manual commit on top is not among the pins and gives true.
  // Before the first card the listing is empty and gives false.
  auto created = git_text(cwd, {"for-each-ref", "--format=%(objectname)", pin(run, "created")});
  if (!created) return std::unexpected(created.error());
  auto lines = output_lines(*created);
  std::unordered_set<std::string_view> ours(lines.begin(), lines.end());
  auto since = git_text(cwd, {"rev-list", "--first-parent", fmt::format("{}..HEAD", head)});
  if (!since) return std::unexpected(since.error());
  for (auto commit : output_lines(*since))
    if (!ours.contains(commit)) return true;
  return false;
}

CommandError head_moved() {
  return blocked(
      "Undo all is not possible: HEAD moved outside this Composer run (branch switch, manual commit or reset).");
}

}  // namespace

// Marks the run as over but keeps its pins, so restore stays possible until the next begin
// discards it. HEAD is stored because a ref needs some object.
Composed<void> finish_inner(const fs::path& cwd, std::string_view run) {
  if (auto ok = check_run_id(run); !ok) return std::unexpected(ok.error());
  auto head = git_text(cwd, {"rev-parse", "HEAD"});
  if (!head) return std::unexpected(head.error());
  return update_ref(cwd, pin(run, "done"), *head);
}

// Ends the run with its commits kept and stages again what was not committed. If one of three
// cards was committed, loading the full snapshot on top of the new HEAD shows the other two as
// staged. If the index or HEAD is not the run's doing, the index stays as it is and just the run's
// records go.
Composed<void> keep_inner(const fs::path& cwd, std::string_view run) {
  auto snapshot = read_pin(cwd, run, "index");
  if (!snapshot) return std::unexpected(snapshot.error());
  auto from_run = index_is_from_run(cwd, run, *snapshot);
  if (!from_run) return std::unexpected(from_run.error());
  // An index equal to HEAD's tree only comes from the run while HEAD holds nothing but the run's
  // commits; after a commit made by hand, restaging the old snapshot would stage its files as
  // removed. A run whose pins cannot prove it is left as the user has it.
  bool restage = *from_run;
  if (restage) {
    auto head = read_pin(cwd, run, "head");
    auto blob = read_pin(cwd, run, "branch");
    if (!head || !blob) {
      restage = false;
    } else {
      auto moved = head_moved_outside_run(cwd, run, *head, *blob);
      if (!moved) return std::unexpected(moved.error());
      restage = !*moved;
    }
  }
  if (restage) {
    if (auto read = git_raw(cwd, {"read-tree", *snapshot}); !read) return std::unexpected(read.error());
    auto now = git_text(cwd, {"write-tree"});
    if (!now) return std::unexpected(now.error());
    // Compared before the discard, because the `index` pin is what a second try needs.
    if (*now != *snapshot)
      return std::unexpected(
          CommandError(ErrorCode::GitCommandFailed, "Could not restage the remaining changes; snapshot kept for retry"));
  }
  return discard_inner(cwd, run);
}

// Puts the branch and the index back to their state at begin; working files are not touched. Both
// tests come before the first change: HEAD may carry nothing but the run's commits, and the index
// must be one the run produced.
Composed<void> restore_inner(const fs::path& cwd, std::string_view run) {
  auto head = read_pin(cwd, run, "head");
  if (!head) return std::unexpected(head.error());
  auto snapshot = read_pin(cwd, run, "index");
  if (!snapshot) return std::unexpected(snapshot.error());
  auto blob = read_pin(cwd, run, "branch");
  if (!blob) return std::unexpected(blob.error());
  auto moved = head_moved_outside_run(cwd, run, *head, *blob);
  if (!moved) return std::unexpected(moved.error());
  if (*moved) return std::unexpected(head_moved());
  auto from_run = index_is_from_run(cwd, run, *snapshot);
  if (!from_run) return std::unexpected(from_run.error());
  if (!*from_run)
    return std::unexpected(
        blocked("Staged changes were modified after the run; Undo all would discard them. Use Keep instead."));

  // `--soft` moves the branch and leaves index and working files alone; `read-tree` then restores
  // the staged state. If the second step fails, the index is still a tree the run knows and HEAD
  // is at its pin, so restore can be called again.
  if (auto reset = git_raw(cwd, {"reset", "--soft", *head}); !reset) return std::unexpected(reset.error());
  if (auto read = git_raw(cwd, {"read-tree", *snapshot}); !read) return std::unexpected(read.error());
  const auto unverified = [] {
    return CommandError(ErrorCode::GitCommandFailed, "Restore verification failed; snapshot kept for retry");
  };
  // Both values are read back from git before the pins are deleted, since the snapshot cannot be
  // found through them afterwards.
  auto now_head = git_text(cwd, {"rev-parse", "HEAD"});
  if (!now_head) return std::unexpected(now_head.error());
  if (*now_head != *head) return std::unexpected(unverified());
  auto now_tree = git_text(cwd, {"write-tree"});
  if (!now_tree) return std::unexpected(now_tree.error());
  if (*now_tree != *snapshot) return std::unexpected(unverified());
  return discard_inner(cwd, run);
}

}  // namespace dovrelan::git

// ---- commands ----

namespace dovrelan {

namespace git {

struct ComposerRepoRequest {
  std::string repo_id;
};

struct ComposerRunRequest {
  std::string repo_id;
  std::string run_id;
};

struct ComposerPlanRequest {
  std::string repo_id;
  std::string run_id;
  // One inner list of unit ids per card, in the order the cards will be committed.
  std::vector<std::vector<std::string>> cards;
};

struct ComposerApplyRequest {
  std::string repo_id;
  std::string run_id;
  ComposerCard card;
};

}  // namespace git

template <> struct JsonReader<git::ComposerRepoRequest> {
  static git::ComposerRepoRequest read(const Json& j) {
    return {git::read_repo_id_record(j, "struct ComposerRepoRequest")};
  }
};

template <> struct JsonReader<git::ComposerRunRequest> {
  static git::ComposerRunRequest read(const Json& raw) {
    // The key list is also the order of values when the request comes as an array, so reordering
    // it changes what such a request means.
    Json j = git::record_object(raw, {"repo_id", "run_id"});
    Fields f(j, "struct ComposerRunRequest");
    git::ComposerRunRequest r;
    f.req("repo_id", r.repo_id);
    f.req("run_id", r.run_id);
    return r;
  }
};

template <> struct JsonReader<git::ComposerPlanRequest> {
  static git::ComposerPlanRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "run_id", "cards"});
    Fields f(j, "struct ComposerPlanRequest");
    git::ComposerPlanRequest r;
    f.req("repo_id", r.repo_id);
    f.req("run_id", r.run_id);
    f.req("cards", r.cards);
    return r;
  }
};

template <> struct JsonReader<git::ComposerApplyRequest> {
  static git::ComposerApplyRequest read(const Json& raw) {
    // The card's values lie flat beside the two ids in the request and are gathered into `card`
    // here. Their order in this list fixes the array form.
    Json j = git::record_object(raw, {"repo_id", "run_id", "k", "expected_head", "expected_pre_tree", "tree", "message"});
    Fields f(j, "struct ComposerApplyRequest");
    git::ComposerApplyRequest r;
    f.req("repo_id", r.repo_id);
    f.req("run_id", r.run_id);
    f.req("k", r.card.k);
    f.req("expected_head", r.card.expected_head);
    f.req("expected_pre_tree", r.card.expected_pre_tree);
    f.req("tree", r.card.tree);
    f.req("message", r.card.message);
    return r;
  }
};

namespace git {

namespace {

// The reply of a composer body: its value as JSON, or the error with the request's repo_id.
template <class T> Reply composer_reply(Composed<T>&& result, std::string_view repo_id) {
  if (!result) return std::unexpected(result.error().with_repo_id(repo_id).to_json_text());
  // A body without a value answers JSON null; others need a JSON conversion for their type, such
  // as the `to_json` functions above.
  if constexpr (std::is_void_v<T>) return Json(nullptr);
  else return Json(std::move(*result));
}

// Decodes the request, resolves the repository and runs `body(folder, request)` as a queued
// mutation of it.
template <class Request, class Body> AsyncHandler queued_composer(Body body) {
  // The body runs later, after this handler may have returned, so the closure owns the request and
  // a copy of the path. Errors in decoding or in finding the repository are answered at once and
  // queue nothing.
  return [body](CommandContext& ctx, const Args& a, Responder respond) {
    auto req = a.req<Request>();
    if (!req) return respond(std::unexpected(req.error()));
    auto repo = resolve_repo(ctx.app, req->repo_id);
    if (!repo) return respond(std::unexpected(repo.error().with_repo_id(req->repo_id).to_json_text()));
    run_queued(*repo, a.command(),
               [body, req = std::move(*req), path = repo->path] { return composer_reply(body(path, req), req.repo_id); },
               std::move(respond));
  };
}

// Initialising this constant registers the command as the program loads; the value itself is not
// used here. The other commands below work the same way.
const bool begin_registered = register_async_command(
    "git_composer_begin",
    queued_composer<ComposerRepoRequest>([](const fs::path& cwd, const ComposerRepoRequest&) { return begin_inner(cwd); }));

// Only reads, so it waits for a running mutation instead of joining the queue. That way it does
// not see a run whose pins are half written or half deleted.
const bool pending_registered =
    register_async_command("git_composer_pending", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<ComposerRepoRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(repo.error().with_repo_id(req->repo_id).to_json_text()));
      read_when_idle(
          *repo, a.command(),
          [path = repo->path, repo_id = req->repo_id] { return composer_reply(pending_inner(path), repo_id); },
          std::move(respond));
    });

const bool discard_registered = register_async_command(
    "git_composer_discard", queued_composer<ComposerRunRequest>([](const fs::path& cwd, const ComposerRunRequest& r) {
      return discard_inner(cwd, r.run_id);
    }));

// Queued although it commits nothing: the scratch index and patch have fixed names in the run's
// folder, so two plans of one run at the same time would overwrite each other's files.
const bool plan_registered = register_async_command(
    "git_composer_plan_trees",
    queued_composer<ComposerPlanRequest>([](const fs::path& cwd, const ComposerPlanRequest& r) -> Composed<Json> {
      auto trees = plan_trees_inner(cwd, r.run_id, r.cards);
      if (!trees) return std::unexpected(trees.error());
      return Json{{"trees", *trees}};
    }));

// Commits one card per call; the caller passes the returned `head_sha` as the next card's
// `expected_head`.
const bool apply_registered = register_async_command(
    "git_composer_apply_card",
    queued_composer<ComposerApplyRequest>([](const fs::path& cwd, const ComposerApplyRequest& r) -> Composed<Json> {
      auto head = apply_card_inner(cwd, r.run_id, r.card);
      if (!head) return std::unexpected(head.error());
      return Json{{"head_sha", *head}};
    }));

const bool finish_registered = register_async_command(
    "git_composer_finish", queued_composer<ComposerRunRequest>([](const fs::path& cwd, const ComposerRunRequest& r) {
      return finish_inner(cwd, r.run_id);
    }));

// Keep and restore both end by discarding the run, so after either succeeds its id can no longer
// be used to plan or undo.
const bool keep_registered = register_async_command(
    "git_composer_keep", queued_composer<ComposerRunRequest>([](const fs::path& cwd, const ComposerRunRequest& r) {
      return keep_inner(cwd, r.run_id);
    }));

const bool restore_registered = register_async_command(
    "git_composer_restore", queued_composer<ComposerRunRequest>([](const fs::path& cwd, const ComposerRunRequest& r) {
      return restore_inner(cwd, r.run_id);
    }));

}  // namespace

}  // namespace git

}  // namespace dovrelan
