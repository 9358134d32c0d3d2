// Stashes: list, save, apply, pop and drop.
#include "git/stash.hpp"

#include <stdlib.h>

#include <set>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/guard.hpp"
#include "git/locks.hpp"
#include "git/merge.hpp"
#include "git/parsers.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::StashListRequest> {
  static git::StashListRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct StashListRequest")}; }
};

template <> struct JsonReader<git::StashSaveRequest> {
  static git::StashSaveRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "message", "include_untracked", "staged_only", "paths"});
    Fields f(j, "struct StashSaveRequest");
    git::StashSaveRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("message", r.message);
    git::opt_not_null(f, "include_untracked", r.include_untracked);
    git::opt_not_null(f, "staged_only", r.staged_only);
    git::opt_not_null(f, "paths", r.paths);
    return r;
  }
};

template <> struct JsonReader<git::StashIndexRequest> {
  static git::StashIndexRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "index", "sha"});
    Fields f(j, "struct StashIndexRequest");
    git::StashIndexRequest r;
    f.req("repo_id", r.repo_id);
    f.req("index", r.index);
    f.opt("sha", r.sha);
    return r;
  }
};

template <> struct JsonReader<git::StashDropRequest> {
  static git::StashDropRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "index", "sha", "confirm"});
    Fields f(j, "struct StashDropRequest");
    git::StashDropRequest r;
    f.req("repo_id", r.repo_id);
    f.req("index", r.index);
    f.req("sha", r.sha);
    f.req("confirm", r.confirm);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

// ---- save ----

std::vector<std::string> stash_pathspecs(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths)
    if (!trim_unicode(path).empty()) out.push_back(":(literal)" + path);
  return out;
}

std::vector<std::string> stash_push_args(const std::optional<std::string>& message, bool staged_only,
                                         bool include_untracked, const std::vector<std::string>& pathspecs) {
  GitArgs args;
  args.add({"stash", "push"});
  if (message) args.add({"-m", *message});
  if (staged_only) args.add("--staged");
  else args.add_if(include_untracked, "-u");
  if (!pathspecs.empty()) args.paths(pathspecs);
  return args;
}

std::expected<std::vector<FileStatus>, CommandError> collect_file_statuses(const fs::path& root) {
  CliExecutor git = executor();
  auto staged = git.exec_allow_diff(root, build_name_status_args(true));
  if (!staged) return std::unexpected(CommandError::from(staged.error()));
  auto unstaged = git.exec_allow_diff(root, build_name_status_args(false));
  if (!unstaged) return std::unexpected(CommandError::from(unstaged.error()));
  auto untracked = git.exec(root, build_untracked_list_args());
  if (!untracked) return std::unexpected(CommandError::from(untracked.error()));

  auto files = parse_name_status(staged->stdout_text, true);
  auto changed = parse_name_status(unstaged->stdout_text, false);
  files.insert(files.end(), changed.begin(), changed.end());
  for (auto& path : parse_nul_paths(untracked->stdout_text))
    files.push_back(FileStatus{std::move(path), std::nullopt, "?", false});
  return files;
}

// ---- apply, pop, drop ----

std::string stash_ref(uint32_t index) { return fmt::format("stash@{{{}}}", index); }

std::expected<std::string, std::string> ensure_stash_exists(const fs::path& root, std::string_view repo_id,
                                                            uint32_t index, const std::optional<std::string>& sha) {
  auto out = exec_mapped(root, build_stash_list_args(), repo_id);
  if (!out) return std::unexpected(out.error());
  auto entries = parse_stash_list(out->stdout_text);
  auto entry = std::ranges::find(entries, index, &StashEntry::index);
  if (entry == entries.end()) return std::unexpected(invalid_argument("No stashes to pop").with_repo_id(repo_id).to_json_text());
  if (sha && trim_unicode(*sha) != entry->sha)
    return std::unexpected(
        invalid_argument("The stash list changed, refresh and try again").with_repo_id(repo_id).to_json_text());
  return entry->sha;
}

std::expected<bool, std::string> apply_stash_ref(const fs::path& root, std::string_view repo_id, std::string_view commit,
                                                 const EnvPairs& env) {
  // Over unmerged paths git applies nothing; its failure must not read as a stop on conflicts.
  auto before = list_unmerged_paths(root);
  if (!before) return std::unexpected(before.error().with_repo_id(repo_id).to_json_text());
  if (!before->empty())
    return std::unexpected(CommandError(ErrorCode::ConflictInProgress,
                                        "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress")
                               .with_repo_id(repo_id)
                               .to_json_text());
  // Git writes the entry's files over ignored ones without a word: those are kept first.
  if (auto b = backup_in_the_way(root, backup_label::kStashApply, commit); !b)
    return std::unexpected(b.error().with_repo_id(repo_id).to_json_text());
  CliExecutor git = executor();
  auto run = git.exec_with_env(root, {"stash", "apply", std::string(commit)}, env);
  if (run) return true;
  // A listing that fails here counts as no conflicts; the apply's own failure then answers. A git
  // killed half-way stopped on nothing, whatever it left unmerged. The index is the one git wrote.
  if (run.error().git_exited()) {
    auto after = git.exec_with_env(root, {"ls-files", "--unmerged", "-z"}, env);
    if (after && !after->stdout_text.empty()) return false;
  }
  // git says nothing when another git holds the index's lock, or a killed one left it; while the
  // index is held here, only a lock git names can be in the way.
  if (auto lock = env.empty() ? index_lock_refusal(root, run.error()) : explain_lock(run.error(), root))
    return std::unexpected(std::move(*lock).with_repo_id(repo_id).to_json_text());
  return std::unexpected(map_stash_apply_error(run.error(), repo_id));
}

namespace {

bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool ascii_contains_nocase(std::string_view text, std::string_view needle) {
  for (size_t at = 0; at + needle.size() <= text.size(); ++at)
    if (ascii_starts_with_nocase(text.substr(at), needle)) return true;
  return false;
}

bool telling_line(std::string_view line) {
  return ascii_starts_with_nocase(line, "fatal:") || ascii_starts_with_nocase(line, "error:") ||
         ascii_starts_with_nocase(line, "conflict") || ascii_contains_nocase(line, "would be overwritten") ||
         ascii_contains_nocase(line, "unmerged paths");
}

}  // namespace

std::string map_stash_apply_error(const GitError& error, std::string_view repo_id) {
  const auto* failed = error.as<GitError::CommandFailed>();
  if (!failed) return CommandError::from(error).with_repo_id(repo_id).to_json_text();
  std::optional<std::string_view> first, telling;
  for (auto raw : text_lines(failed->stderr_text)) {
    auto line = trim_unicode(raw);
    if (line.empty()) continue;
    if (!first) first = line;
    if (telling_line(line)) {
      telling = line;
      break;
    }
  }
  CommandError e(ErrorCode::GitCommandFailed, std::string(telling.value_or(first.value_or("git stash apply failed"))));
  e.git_stderr = failed->stderr_text;
  return std::move(e).with_repo_id(repo_id).to_json_text();
}

std::expected<void, std::string> drop_stash_entry(const fs::path& root, std::string_view repo_id, std::string_view sha) {
  auto list = [&]() -> std::expected<std::vector<StashEntry>, std::string> {
    auto out = exec_mapped(root, build_stash_list_args(), repo_id);
    if (!out) return std::unexpected(out.error());
    return parse_stash_list(out->stdout_text);
  };
  auto holds = [](const std::vector<StashEntry>& entries, std::string_view id) {
    return std::ranges::find(entries, id, &StashEntry::sha) != entries.end();
  };
  // Each try looks, drops and looks again; another program's save between the two looks is what
  // moves an entry into the place dropped.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto before = list();
    if (!before) return std::unexpected(before.error());
    auto mine = std::ranges::find(*before, sha, &StashEntry::sha);
    if (mine == before->end()) return {};
    if (auto dropped = exec_mapped(root, {"stash", "drop", stash_ref(mine->index)}, repo_id); !dropped)
      return std::unexpected(dropped.error());
    auto after = list();
    if (!after) return std::unexpected(after.error());
    for (const auto& entry : *before) {
      if (entry.sha == sha || holds(*after, entry.sha)) continue;
      if (auto stored = exec_mapped(root, {"stash", "store", "-m", entry.message, entry.sha}, repo_id); !stored)
        return std::unexpected(stored.error());
    }
    if (!holds(*after, sha)) return {};
  }
  return std::unexpected(CommandError(ErrorCode::GitCommandFailed,
                                      fmt::format("the stash list kept changing while the entry {} was being dropped",
                                                  sha.substr(0, 7)))
                             .with_repo_id(repo_id)
                             .to_json_text());
}

namespace {

Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

// The stash's newest entry, or nothing when there is none (or it cannot be read).
std::optional<std::string> stash_tip(const fs::path& root) {
  auto out = executor().exec(root, {"rev-parse", "-q", "--verify", "refs/stash"});
  if (!out) return std::nullopt;
  return std::string(trim_unicode(out->stdout_text));
}

// git stash exits 1 without a word when it cannot lock the index to refresh it (another git holds
// index.lock, or a killed one left it): that failure names the lock and the way out.
CommandError stash_save_error(const fs::path& root, const GitError& error) {
  const auto* failed = error.as<GitError::CommandFailed>();
  if (!failed || !failed->code || !trim_unicode(failed->stderr_text).empty()) return CommandError::from(error);
  auto index = executor().exec(root, {"rev-parse", "--git-path", "index"});
  if (!index) return CommandError::from(error);
  fs::path lock = fs::path(std::string(trim_unicode(index->stdout_text)) + ".lock");
  if (lock.is_relative()) lock = root / lock;
  std::error_code ec;
  CommandError out = fs::exists(fs::symlink_status(lock, ec))
                         ? lock_error(lock, root)
                         : CommandError(ErrorCode::LockHeld,
                                        fmt::format("git stash could not lock the index: another git held {} at "
                                                    "that moment. Try again.",
                                                    lock.string()));
  out.git_stderr = failed->stderr_text;
  return out;
}

// The untracked files (of `pathspecs`, all when none) whose names git refuses to store in an index,
// and so in a stash: a component ".git" in any letter case, or a name NTFS would read as one
// (".git:", ".git.", "git~1"). "stash push -u" says "Ignoring path" for each and then deletes them
// with the rest. git is asked, not imitated: the files are added to a throwaway index outside the
// repository (without writing objects), and what did not go in is what it refuses.
std::expected<std::vector<std::string>, CommandError> untracked_git_cannot_store(const fs::path& root,
                                                                                const std::vector<std::string>& pathspecs) {
  CliExecutor git = executor();
  // The pathspecs carry their own ":(literal)" magic, which git reads only without the literal default.
  auto listed = git.exec_with_env(root, GitArgs().add_all(build_untracked_list_args()).paths(pathspecs),
                                  {{"GIT_LITERAL_PATHSPECS", "0"}});
  if (!listed) return std::unexpected(CommandError::from(listed.error()));
  auto untracked = parse_nul_paths(listed->stdout_text);
  if (untracked.empty()) return untracked;

  std::string folder = (fs::temp_directory_path() / "dovrelan-stash-check-XXXXXX").native();
  if (!::mkdtemp(folder.data())) return std::unexpected(CommandError(ErrorCode::Io, "could not create a temporary folder"));
  struct Removed {
    fs::path path;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{folder};
  EnvPairs env{{"GIT_INDEX_FILE", (fs::path(folder) / "index").native()}};
  std::string input;
  for (const auto& path : untracked)
    if (!path.ends_with('/')) input.append(path).push_back('\0');
  auto added = git.exec_raw(root, {"update-index", "--add", "--info-only", "-z", "--stdin"}, env, std::move(input));
  if (!added) return std::unexpected(CommandError::from(added.error()));
  auto stored = git.exec_raw(root, {"ls-files", "-z"}, env);
  if (!stored) return std::unexpected(CommandError::from(stored.error()));
  std::set<std::string, std::less<>> kept;
  for (auto& path : parse_nul_paths(stored->stdout_bytes)) kept.insert(std::move(path));
  std::vector<std::string> refused;
  for (auto& path : untracked) {
    // A nested repository is listed as its folder ("sub/"); git stores none and leaves it in place.
    if (!path.ends_with('/') && !kept.contains(path)) refused.push_back(std::move(path));
  }
  return refused;
}

Reply queued_save(const fs::path& root, const std::string& repo_id, const std::optional<std::string>& message,
                  bool staged_only, bool include_untracked, const std::vector<std::string>& paths) {
  // Paths are judged as staging judges them; blank ones are none.
  std::vector<std::string> named;
  for (const auto& path : paths)
    if (!trim_unicode(path).empty()) named.push_back(path);
  std::vector<std::string> pathspecs;
  if (!named.empty()) {
    auto checked = validate_repo_relative_paths(root, named);
    if (!checked) return fail(checked.error().with_repo_id(repo_id));
    pathspecs = stash_pathspecs(*checked);
  }
  // With paths git alone decides what is shelved; whether it shelved anything is told after.
  if (pathspecs.empty()) {
    auto files = collect_file_statuses(root);
    if (!files) return fail(files.error().with_repo_id(repo_id));
    auto counts = [&](const FileStatus& f) {
      if (f.staged) return true;
      if (staged_only) return false;
      return f.status != "!" && (include_untracked || f.status != "?");
    };
    if (!std::ranges::any_of(*files, counts))
      return fail(invalid_argument(staged_only ? "No staged changes to stash" : "No local changes to stash")
                      .with_repo_id(repo_id));
  }
  if (include_untracked) {
    // git would delete such files with the rest and keep no copy: nothing is stashed instead.
    auto refused = untracked_git_cannot_store(root, pathspecs);
    if (!refused) return fail(refused.error().with_repo_id(repo_id));
    if (!refused->empty())
      return fail(invalid_argument(fmt::format("git cannot keep these untracked files in a stash and would delete "
                                               "them: {}. Rename or move them, then stash again; nothing was stashed.",
                                               fmt::join(*refused, ", ")))
                      .with_repo_id(repo_id));
  }
  // git takes the changes out of the work tree after it has stored them, in steps that each lock the
  // index for a moment: a file another program staged in between would be taken out without being
  // in the stash. The index is held for the whole save instead.
  auto before = stash_tip(root);
  auto held = HeldIndex::take(root);
  if (!held) return fail(held.error().with_repo_id(repo_id));
  auto saved =
      executor().exec_with_env(root, stash_push_args(message, staged_only, include_untracked, pathspecs), held->env());
  auto after = stash_tip(root);
  if (!after || after == before) {
    if (!saved) {
      // While the index is held here, git's silent failure is not about its lock.
      CommandError e = held->env().empty() ? stash_save_error(root, saved.error()) : CommandError::from(saved.error());
      return fail(e.with_repo_id(repo_id));
    }
    // git answers "No local changes to save" with success when the paths hold no change.
    return fail(invalid_argument(staged_only ? "No staged changes to stash" : "No local changes to stash")
                    .with_repo_id(repo_id));
  }
  // From here every change is in the entry; the index git wrote goes with the work tree it left.
  auto written = held->commit();
  std::string entry = after->substr(0, 7);
  if (!saved) {
    CommandError e(ErrorCode::GitCommandFailed,
                   fmt::format("the stash entry {} was made and holds every change, but taking the changes out of the "
                               "work tree stopped part-way: those not taken out are in the work tree too",
                               entry));
    if (const auto* failed = saved.error().as<GitError::CommandFailed>()) e.git_stderr = failed->stderr_text;
    return fail(e.with_repo_id(repo_id));
  }
  if (!written)
    return fail(CommandError(ErrorCode::Io, fmt::format("the stash entry {} was made and holds every change, but the "
                                                        "index could not be written: {}",
                                                        entry, written.error().message))
                    .with_repo_id(repo_id));
  return mutation_response(repo_id);
}

Reply queued_apply(const fs::path& root, const std::string& repo_id, uint32_t index,
                   const std::optional<std::string>& sha, bool pop) {
  auto entry = ensure_stash_exists(root, repo_id, index, sha);
  if (!entry) return std::unexpected(entry.error());
  // Held from the apply to the drop: no other instance of the program saves or pops in between, and
  // no other git changes the index under the steps of git's apply.
  auto held = HeldIndex::take(root);
  if (!held) return fail(held.error().with_repo_id(repo_id));
  auto clean = apply_stash_ref(root, repo_id, *entry, held->env());
  if (!clean) {
    // What git applied before it stopped goes with the index it wrote; the entry stays in the list,
    // and a failure to write that index leaves the index as it was.
    (void)held->commit();
    return std::unexpected(clean.error());
  }
  // An entry applied with conflicts stays until the user drops it.
  std::optional<std::string> not_dropped;
  if (pop && *clean) {
    if (auto dropped = drop_stash_entry(root, repo_id, *entry); !dropped) not_dropped = dropped.error();
  }
  auto written = held->commit();
  std::string shown = entry->substr(0, 7);
  if (not_dropped) {
    CommandError e(ErrorCode::GitCommandFailed,
                   fmt::format("the stash entry {} was applied to the work tree but could not be dropped: it is still "
                               "in the stash list",
                               shown));
    auto cause = Json::parse(*not_dropped, nullptr, false);
    if (cause.is_object() && cause.value("git_stderr", Json()).is_string()) e.git_stderr = cause["git_stderr"].get<std::string>();
    else e.git_stderr = cause.is_object() ? cause.value("message", *not_dropped) : *not_dropped;
    return fail(e.with_repo_id(repo_id));
  }
  if (!written)
    return fail(CommandError(ErrorCode::Io, fmt::format("the stash entry {} was applied to the work tree, but the index "
                                                        "could not be written: {}",
                                                        shown, written.error().message))
                    .with_repo_id(repo_id));
  return mutation_response(repo_id);
}

Reply queued_drop(const fs::path& root, const std::string& repo_id, uint32_t index, const std::string& sha) {
  if (auto found = ensure_stash_exists(root, repo_id, index, sha); !found) return std::unexpected(found.error());
  if (auto pinned = backup_ref(root, sha, backup_label::kStashDrop); !pinned) return fail(pinned.error().with_repo_id(repo_id));
  // Held so that another instance's save or pop does not move the list under the drop.
  auto held = HeldIndex::take(root);
  if (!held) return fail(held.error().with_repo_id(repo_id));
  if (auto dropped = drop_stash_entry(root, repo_id, sha); !dropped) return std::unexpected(dropped.error());
  return mutation_response(repo_id);
}

// ---- commands ----

const bool list_registered =
    register_async_command("git_stash_list", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<StashListRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_read(
          ctx.app, req->repo_id,
          [](const ResolvedRepo& repo) -> Reply {
            auto out = exec_mapped(repo.path, build_stash_list_args(), repo.repo_id);
            if (!out) return std::unexpected(out.error());
            Json j;
            to_json(j, StashListResponse{repo.repo_id, parse_stash_list(out->stdout_text)});
            return j;
          },
          std::move(respond));
    });

const bool save_registered =
    register_async_command("git_stash_save", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<StashSaveRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      std::optional<std::string> message;
      if (req->message && !trim_unicode(*req->message).empty()) message = std::string(trim_unicode(*req->message));
      bool staged_only = req->staged_only;
      bool include_untracked = req->include_untracked && !staged_only;
      run_mutation(
          ctx.app, req->repo_id,
          [message, staged_only, include_untracked, paths = req->paths](const ResolvedRepo& repo) {
            return queued_save(repo.path, repo.repo_id, message, staged_only, include_untracked, paths);
          },
          std::move(respond));
    });

void apply_or_pop(CommandContext& ctx, const Args& a, Responder respond, bool pop) {
  auto req = a.req<StashIndexRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  run_mutation(
      ctx.app, req->repo_id,
      [index = req->index, sha = req->sha, pop](const ResolvedRepo& repo) {
        return queued_apply(repo.path, repo.repo_id, index, sha, pop);
      },
      std::move(respond));
}

const bool apply_registered = register_async_command(
    "git_stash_apply", [](CommandContext& ctx, const Args& a, Responder r) { apply_or_pop(ctx, a, std::move(r), false); });
const bool pop_registered = register_async_command(
    "git_stash_pop", [](CommandContext& ctx, const Args& a, Responder r) { apply_or_pop(ctx, a, std::move(r), true); });

const bool drop_registered =
    register_async_command("git_stash_drop", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<StashDropRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      if (!req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      run_mutation(
          ctx.app, req->repo_id,
          [index = req->index, sha = std::string(trim_unicode(req->sha))](const ResolvedRepo& repo) {
            return queued_drop(repo.path, repo.repo_id, index, sha);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
