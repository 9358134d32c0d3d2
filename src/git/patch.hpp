#pragma once
// Changes as patch text: export the uncommitted changes, save a text through the host's save
// dialog, check or apply a patch to the working tree, and summarise what one revision adds to
// another.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::host {
class App;
}

namespace dovrelan::git {

struct CreatePatchRequest {
  std::string repo_id;
  bool staged = false;
};

struct SavePatchRequest {
  std::string content;
  std::string file_name;
};

struct ApplyPatchRequest {
  std::string repo_id;
  std::string content;
  bool check_only = false;
};

struct DiffBranchesRequest {
  std::string repo_id;
  std::string base;
  std::string head;
};

// "Commits:\n{log}\n\nDiff stat:\n{stat}", both outputs trimmed; the interface's readers cut the
// summary at the blank line before "Diff stat:".
std::string diff_branches_summary(std::string_view log_output, std::string_view stat_output);

// The host's blocking save dialog, which the desktop host installs at start-up and tests replace.
struct SaveDialogOptions {
  std::string title;
  std::string file_name;  // proposed to the user unchanged
  std::string filter_name;
  std::vector<std::string> extensions;
};
// The chosen local path, nullopt when the user cancelled, or the host's error text (for example a
// location that is not a local file). Called on a blocking-pool thread; it may block until the
// dialog closes.
using SaveDialogResult = std::expected<std::optional<std::filesystem::path>, std::string>;
using SaveDialog = std::function<SaveDialogResult(host::App& app, const SaveDialogOptions& options)>;

// Installs the dialog; an empty function removes it (then saving fails with a plain error text).
void set_save_dialog(SaveDialog dialog);

// Writes `content` in place (created, or emptied and rewritten); the error is the system's text.
std::expected<void, std::string> write_file_in_place(const std::filesystem::path& file, std::string_view content);

}  // namespace dovrelan::git
