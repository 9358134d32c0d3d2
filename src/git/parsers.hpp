#pragma once
// Argument builders and parsers of git output. The parsers are pure and never fail: a record that
// cannot be read is skipped, an unreadable field becomes empty text, 0 or absent.
//
// Every run whose output is parsed is built here, so that the user's configuration cannot change
// what git prints (colour, prefixes, signatures, quoting) and so that outside text (commit
// messages, tag subjects, file names) cannot shift fields or add records: fields are separated and
// records ended by NUL, and file names come through -z listings or are unquoted exactly.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/args.hpp"
#include "git/types.hpp"

namespace dovrelan::git {

// ---- Log -------------------------------------------------------------------------------------

// "log", "-z", the record format, "--no-show-signature", "--no-color", "--encoding=UTF-8",
// "--max-count=N", "--skip=N", and for all references the two exclusions of the program's own
// refs followed by "--all" (always last, so callers may insert more exclusions before it).
ArgList build_log_args_with(uint32_t max_count, uint32_t skip, bool all_refs);
// build_log_args_with(max_count, 0, true), then "--follow", "--", path.
ArgList build_log_file_args(uint32_t max_count, std::string_view path);
// "log", "-z", the record format, the same output options, "--no-walk", then the ids.
ArgList build_no_walk_log_args(const std::vector<std::string>& ids);
// The log arguments `args` of one of the builders above with every record's body left empty.
ArgList without_log_bodies(ArgList args);

// Reads the output of the three builders above. `remote_names` decides which "x/y" decorations
// are remote-tracking branches (none given: "origin" and "upstream").
std::vector<Commit> parse_log_output_with_remotes(std::string_view output,
                                                  const std::vector<std::string>& remote_names);
// Reads log output piece by piece as it arrives (CliExecutor::exec_streaming), so parsing overlaps
// git's own work; the result equals parse_log_output_with_remotes of the whole output.
class LogStreamParser {
 public:
  // Keeps the commits for finish().
  explicit LogStreamParser(std::vector<std::string> remote_names) : remotes_(std::move(remote_names)) {}
  // Hands each commit to `on_commit` as soon as its record is complete instead of keeping it. The
  // record is reused for the next commit (its texts keep their room, so a long listing costs no
  // allocation per commit): read it, or move it away.
  LogStreamParser(std::vector<std::string> remote_names, std::function<void(Commit&)> on_commit)
      : remotes_(std::move(remote_names)), on_commit_(std::move(on_commit)) {}
  void feed(std::string_view bytes);
  // Reads a cut-off last record; the commits kept (none when they were handed on).
  std::vector<Commit> finish();

 private:
  void parse(std::string_view complete_records);

  std::vector<std::string> remotes_;
  std::function<void(Commit&)> on_commit_;
  Commit scratch_;
  std::string pending_;     // the bytes of a record cut at the end of a piece
  size_t fields_seen_ = 0;  // NULs in pending_
  std::vector<Commit> commits_;
};

// One commit's decoration ("HEAD -> main, tag: v1, origin/main").
std::vector<CommitRef> parse_refs(std::string_view decoration, const std::vector<std::string>& remote_names);

// ---- Branches, tags, stashes, remotes ----------------------------------------------------------

ArgList build_branch_list_args(bool include_remotes);
ArgList build_tag_list_args();
ArgList build_stash_list_args();
ArgList build_remote_list_args();

std::vector<Branch> parse_branch_list(std::string_view output);
std::vector<Tag> parse_tag_list(std::string_view output);
std::vector<StashEntry> parse_stash_list(std::string_view output);
// Sorted by name in byte order, each name once.
std::vector<Remote> parse_remote_list(std::string_view output);

// ---- Diffs and name listings -------------------------------------------------------------------

// The start of every run whose patch text is parsed: `subcommand` ("diff", "show", "log", ...)
// with the configuration and options that fix the output's form. Callers add their own options,
// revisions and `.paths(...)`.
GitArgs patch_args(std::string_view subcommand);
// "diff" [--cached] "--name-status" "-z", names unquoted.
ArgList build_name_status_args(bool cached);
// "ls-files" "-u" "-z": the unmerged paths' index entries, read by parse_unmerged_stages().
ArgList build_conflict_paths_args();

// "M" for every code but "A", "D", "R", "C", "U", "?", "!" (first character only).
std::string_view map_status_code(std::string_view code);

std::vector<FileDiff> parse_diff_output(std::string_view text);
// Reads "-z" name-status output.
std::vector<FileStatus> parse_name_status(std::string_view text, bool staged);

// Undoes git's C-style quoting of a path when `text` begins with a quote; otherwise returns it
// unchanged. `consumed`, when given, receives the length of the quoted (or whole) text read.
std::string unquote_c_path(std::string_view text, size_t* consumed = nullptr);

// ---- Status and conflicts ---------------------------------------------------------------------

// "status", "--porcelain=v2", "-z", "--branch", "--no-ahead-behind", "--untracked-files=all".
ArgList build_status_args();

struct PorcelainStatus {
  std::vector<FileStatus> files;      // staged, then unstaged, then untracked
  std::optional<std::string> branch;  // absent for a detached HEAD or no branch header
};
PorcelainStatus parse_porcelain_v2_status(std::string_view text);

// "ls-files", "--others", "--exclude-standard", "-z": the untracked files.
ArgList build_untracked_list_args();

// Reads a "-z" list of names, as build_untracked_list_args() or `ls-tree --name-only -z` give it:
// names exactly as git wrote them.
std::vector<std::string> parse_nul_paths(std::string_view text);

// "ls-files" "-u" "-z": per unmerged path, the stages it has (bit 1 base, bit 2 ours, bit 4 theirs).
// A path missing from one side was deleted there.
std::map<std::string, unsigned> parse_unmerged_stages(std::string_view text);

// ---- Blame, worktrees, submodules -------------------------------------------------------------

// "blame", "--porcelain", [revision], "--", path.
ArgList build_blame_args(std::string_view path, std::optional<std::string_view> revision = std::nullopt);
// "worktree", "list", "--porcelain", "-z".
ArgList build_worktree_list_args();
ArgList build_submodule_status_args();

std::vector<BlameLine> parse_blame_output(std::string_view text);
// Reads porcelain worktree listings with or without -z.
std::vector<WorktreeEntry> parse_worktree_output(std::string_view text);
std::vector<SubmoduleEntry> parse_submodule_status(std::string_view text);

}  // namespace dovrelan::git
