#pragma once
// The host's file dialogs: open (files or folders), save, and the message dialog. Pages reach them
// as the host service "dialog"; the patch export waits for a save dialog from a task. The desktop
// host installs the presenter that shows the system's own dialogs.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"
#include "json.hpp"

namespace dovrelan::host {

enum class DialogKind { Open, Save, Message };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::string window = "main";  // the dialog stays above this window
  std::string title;
  // Open and save: the folder to start in, or (save) a file name or a path with its file name.
  std::optional<std::string> default_path;
  bool directory = false;  // open: folders instead of files
  bool multiple = false;   // open: more than one
  std::vector<FileFilter> filters;
  // Message: the text, "info", "warning" or "error", and the button labels in order.
  std::string message;
  std::string level = "info";
  std::vector<std::string> buttons;
};

// The answer: null when the user cancelled; open: a path, or a list of paths with `multiple`;
// save: a path; message: the label of the button pressed. Errors are plain texts.
using DialogAnswer = std::expected<Json, std::string>;
// Shows a dialog; runs on the main thread and calls `done` once, on the main thread.
using DialogPresenter = std::function<void(App&, const DialogRequest&, std::function<void(DialogAnswer)> done)>;

void set_dialog_presenter(DialogPresenter presenter);

// Reads the arguments of the page operation `op` ("open", "save", "message").
std::expected<DialogRequest, std::string> read_dialog_request(std::string_view op, const Json& args);
// The request as the page would have sent it (the form the test seam records).
Json dialog_request_json(const DialogRequest& request);

// Shows the dialog from any thread other than the main one and waits for its answer.
DialogAnswer run_dialog_and_wait(App& app, const DialogRequest& request);

// Test seam, set only when the program runs under automation: every dialog is recorded as one JSON
// line in `calls` (when given), and answered with the first line of `answers` (one JSON value per
// line, taken away when used); with no line left the real dialog is shown.
void answer_dialogs_from(std::filesystem::path answers, std::optional<std::filesystem::path> calls);

}  // namespace dovrelan::host
