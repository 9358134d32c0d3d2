#pragma once
// The external diff tool: git's own difftool, or a custom command line from the settings that is
// split without a shell and started with the old and new versions of one file written to a private
// temporary folder. The splitting of tool command lines is shared with the merge tool.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/error.hpp"
#include "git/process.hpp"

namespace dovrelan::git {

// ---- tool command lines ----

enum class ToolArgvError { ShellOperator, UnclosedQuote, Empty };

using Placeholders = std::vector<std::pair<std::string, std::string>>;

// Copies `argument`, replacing each placeholder key (the first key in `placeholders` order that
// matches at a position) by its value; replaced values are not scanned again.
std::string replace_placeholders(std::string_view argument, const Placeholders& placeholders);

// Splits a custom tool command line into the program and its arguments, shell-like quoting but
// no shell: shell operators outside quotes (and line breaks or NUL anywhere) are refused, so a
// settings text can never chain or redirect commands. Placeholders are replaced after splitting,
// so a value with blanks stays one argument.
std::expected<std::vector<std::string>, ToolArgvError> parse_tool_argv(std::string_view command,
                                                                       const Placeholders& placeholders);

// ---- diff tool ----

enum class DiffSource { Unstaged, Staged, Commit };
enum class DiffToolMode { GitDifftool, Custom };

struct OpenDiffToolRequest {
  std::string repo_id;
  std::string path;
  DiffSource source = DiffSource::Unstaged;
  std::optional<std::string> sha;
  DiffToolMode mode = DiffToolMode::GitDifftool;
  std::optional<std::string> custom_command;
};

// The arguments after the program for git's difftool.
std::vector<std::string> difftool_args(DiffSource source, std::string_view sha, std::string_view path);

// A commit id as the diff tool accepts it: non-empty ASCII hexadecimal.
bool is_hex_commit_id(std::string_view sha);

namespace difftool {

// The private folder of this user's launches: "dovrelan-difftool-" + uid in the system temporary
// directory, mode 0700. An existing entry that is a link or belongs to someone else is refused,
// since another local user could otherwise read the files or swap them under the tool.
std::expected<std::filesystem::path, CommandError> tool_root();

// Removes launch folders (and stray links, never their targets) older than `max_age`; every
// failure is ignored because stale folders only cost disk space.
void remove_stale_launches(const std::filesystem::path& root, std::chrono::seconds max_age);

// tool_root, the clean-up of day-old launches, then a fresh "diff-XXXXXX" folder (mode 0700).
std::expected<std::filesystem::path, CommandError> temp_dir();

// Writes `bytes` to a new file of mode 0600 without following a link at `file`.
std::expected<void, CommandError> write_private_file(const std::filesystem::path& file, std::string_view bytes);

// How long a launched tool may take to fail before it counts as opened: 1.5 s. Tests on a busy
// machine, where git itself may need longer to reach the tool, set more.
std::chrono::milliseconds launch_window();
void set_launch_window(std::chrono::milliseconds window);

// Starts the tool (no shell) in `cwd` with `env` (this process's environment when absent), stdin and stdout on
// /dev/null, and watches it for `window`: a tool still running then counts as opened and is
// reaped in the background; one that ended fails unless its status was 0. `label` starts the
// failure texts ("git difftool", "custom diff tool").
std::expected<void, CommandError> launch(const std::string& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& cwd, std::string_view label,
                                         const std::optional<Environment>& env = std::nullopt,
                                         std::chrono::milliseconds window = launch_window());

}  // namespace difftool

}  // namespace dovrelan::git
