#pragma once
// Single lines instead of whole files: the diff of one file (with a made-up all-added diff for a
// file git does not diff, such as an untracked one), and applying a partial patch to the index
// (stage, unstage) or in reverse to the working tree (discard, backed up first).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/args.hpp"
#include "git/error.hpp"
#include "git/types.hpp"

namespace dovrelan::git {

struct DiffFileRequest {
  std::string repo_id;
  std::string path;
  bool staged = false;
};

struct ApplyLinesRequest {
  std::string repo_id;
  std::string path;
  std::string patch;
  bool reverse = false;
  bool worktree = false;
  bool confirm = false;
};

// Status "M", no hunks.
FileDiff empty_file_diff(std::string_view path);

// Every line of the file, read through the work tree's door, as an added line, or nothing when the
// file cannot be read as UTF-8 text (missing, a folder, not UTF-8, larger than the read limit). A
// final line feed ends the last line rather than starting an empty one; a last line without one is
// marked `no_newline`. An empty file gives the empty diff. A link is shown as git shows it, its
// target text as a file of mode 120000, never followed. The door's refusal (not a regular file) is
// the error.
std::expected<std::optional<FileDiff>, CommandError> synthetic_new_file_diff(const std::filesystem::path& root,
                                                                             std::string_view path);

// Why no part of this diff can be applied, as the sentence that refuses it, or nothing when its
// lines may be staged, unstaged or discarded one by one: git's combined diff of a conflict, a
// link's target, a submodule's commit, a large-file pointer, a deletion, a binary file and a change
// of type are each applied whole or not at all.
std::optional<std::string> whole_entry_refusal(const FileDiff& d);

// The paths in the output of `git apply --numstat -z`: one per file, both names of a rename.
std::vector<std::string> patch_numstat_paths(std::string_view numstat);

// The apply run's arguments; with `worktree` the patch is always applied in reverse.
ArgList apply_lines_args(bool reverse, bool worktree);

// Where each hunk of a patch starts and how many lines its two sides hold, counted from its body
// (git recounts them the same way).
struct PatchHunkShape {
  uint64_t old_start = 0;
  uint64_t old_count = 0;
  uint64_t new_start = 0;
  uint64_t new_count = 0;
};
std::vector<PatchHunkShape> patch_hunk_shapes(std::string_view patch);

// git joins lines that a hunk without preimage lines inserts after a last line that has no final
// line feed ("y" + "w\n" becomes "yw\n"). True when applying `hunks` (in reverse when `reverse`)
// to `target` would do that.
bool joins_last_line(const std::vector<PatchHunkShape>& hunks, bool reverse, std::string_view target);

}  // namespace dovrelan::git
