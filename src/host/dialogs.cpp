/*
 * Turns dialog requests into answers. A page's call reaches the "dialog" service, which reads its
 * arguments into a DialogRequest, while a task hands over a finished request and blocks for the
 * result; both paths meet in `present`. There a prepared answer from the test seam wins, then the
 * installed presenter, and with neither the caller gets an error text. Presenter and seam are
 * process-wide slots behind one mutex, so both can be set from any thread, and a presenter has to
 * be installed before real dialogs can appear.
 */
#include "host/dialogs.hpp"

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "host/host_services.hpp"
#include "json_read.hpp"
#include "request_paths.hpp"

namespace dovrelan::host {

namespace {

// With `calls` unset, dialogs are still answered from `answers` but not recorded.
struct Seam {
  std::filesystem::path answers;
  std::optional<std::filesystem::path> calls;
};

// Guards both slots below. All three are function-local statics, built on first use, so they do
// not depend on the order in which static objects are initialised.
std::mutex& dialogs_mutex() {
  static std::mutex m;
  return m;
}

DialogPresenter& presenter_slot() {
  static DialogPresenter presenter;
  return presenter;
}

std::optional<Seam>& seam_slot() {
  static std::optional<Seam> seam;
  return seam;
}

const char* kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::Open: return "open";
    case DialogKind::Save: return "save";
    case DialogKind::Message: return "message";
  }
  return "";
}

// One bad entry rejects the whole list: the ArgError ends up in `read_dialog_request`, which turns
// it into an error text.
std::vector<FileFilter> read_filters(const Json& j) {
  std::vector<FileFilter> out;
  for (const auto& item : read_json<std::vector<Json>>(j)) {
    Fields f(item, "struct DialogFilter");
    FileFilter filter;
    f.req("name", filter.name);
    f.req("extensions", filter.extensions);
    // "png" and "*" pass; "" and "a/b" are refused.
    for (const auto& ext : filter.extensions)
      if (ext.empty() || ext.find('/') != std::string::npos)
        throw ArgError(fmt::format("invalid value: string \"{}\", expected a file extension", ext));
    out.push_back(std::move(filter));
  }
  return out;
}

// Accepts a preset name or a list of labels: "YesNo" gives Yes and No in that order, and ["Keep",
// "Drop"] is taken as written.
std::vector<std::string> read_buttons(const Json& j) {
  if (j.is_string()) {
    const auto& preset = j.get_ref<const std::string&>();
    if (preset == "Ok") return {"Ok"};
    if (preset == "OkCancel") return {"Ok", "Cancel"};
    if (preset == "YesNo") return {"Yes", "No"};
    if (preset == "YesNoCancel") return {"Yes", "No", "Cancel"};
    throw ArgError(fmt::format("unknown variant `{}`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`", preset));
  }
  auto labels = read_json<std::vector<std::string>>(j);
  if (labels.empty() || labels.size() > 3)
    throw ArgError(fmt::format("invalid length {}, expected 1 to 3 button labels", labels.size()));
  return labels;
}

// The next prepared answer, taken off the file; nullopt when none is left.
std::optional<DialogAnswer> take_prepared_answer(const Seam& seam) {
  // A file that cannot be opened counts as having no answer left, so `present` goes on to the real
  // dialog.
  std::ifstream in(seam.answers);
  if (!in) return std::nullopt;
  std::stringstream all;
  all << in.rdbuf();
  in.close();
  std::string text = all.str();
  std::string line;
  size_t pos = 0;
  // Finds the first line that is not blank and leaves `pos` just behind it. Without a final
  // newline `pos` becomes size + 1, which is why the write below compares it before calling
  // substr, which throws beyond the end.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.find_first_not_of(" \t\r") != std::string::npos) break;
    // Keeps a file of nothing but blank lines from passing off its last one as an answer.
    line.clear();
  }
  if (line.empty()) return std::nullopt;
  // Rewrites the file with what follows the used line; blank lines skipped before it go too.
  std::ofstream out(seam.answers, std::ios::trunc);
  out << (pos < text.size() ? text.substr(pos) : std::string());
  // Parsing without exceptions yields a discarded value on bad JSON. The line is already off the
  // file by then, so the next dialog moves on to the next answer.
  Json answer = Json::parse(line, nullptr, false);
  if (answer.is_discarded()) return DialogAnswer(std::unexpected(fmt::format("prepared dialog answer is not JSON: {}", line)));
  return DialogAnswer(std::move(answer));
}

// Shows the dialog (or answers it from the test seam); main thread.
void present(App& app, const DialogRequest& request, std::function<void(DialogAnswer)> done) {
  DialogPresenter presenter;
  std::optional<Seam> seam;
  {
    // The slots are copied and the lock released before anything is called, so a presenter or
    // `done` may set a slot or start another dialog without blocking on this mutex.
    std::lock_guard lock(dialogs_mutex());
    presenter = presenter_slot();
    seam = seam_slot();
  }
  if (seam) {
    // Recorded before an answer is looked for, so dialogs that fall through to the presenter are
    // in the log as well.
    if (seam->calls) {
      std::ofstream log(*seam->calls, std::ios::app);
      log << dialog_request_json(request).dump() << "\n";
    }
    if (auto prepared = take_prepared_answer(*seam)) return done(std::move(*prepared));
  }
  if (!presenter) return done(std::unexpected(std::string("the file dialogs are not available")));
  presenter(app, request, std::move(done));
}

// The initialiser registers the service during static initialisation.
const bool dialog_service = register_host_service("dialog", [](HostCall& call, Responder respond) {
  auto request = read_dialog_request(call.op, call.args);
  if (!request) return respond(std::unexpected(request.error()));
  // The window comes from the call itself, not from the page's arguments.
  request->window = call.window;
  // An answer is a reply as it stands: the value, or the error text.
  present(call.app, *request, [respond = std::move(respond)](DialogAnswer answer) { respond(std::move(answer)); });
});

}  // namespace

void set_dialog_presenter(DialogPresenter presenter) {
  std::lock_guard lock(dialogs_mutex());
  presenter_slot() = std::move(presenter);
}

void answer_dialogs_from(std::filesystem::path answers, std::optional<std::filesystem::path> calls) {
  std::lock_guard lock(dialogs_mutex());
  seam_slot() = Seam{std::move(answers), std::move(calls)};
}

std::expected<DialogRequest, std::string> read_dialog_request(std::string_view op, const Json& args) {
  // Checked before the operation name, so this refusal comes first even for an unknown operation.
  if (auto refusal = refuse_nul_texts(args)) return std::unexpected(std::move(*refusal));
  DialogRequest r;
  if (op == "open") r.kind = DialogKind::Open;
  else if (op == "save") r.kind = DialogKind::Save;
  else if (op == "message") r.kind = DialogKind::Message;
  else return std::unexpected(fmt::format("Command plugin:dialog|{} not found", op));
  // Used only in the error text: level "fatal" gives "invalid args `message` for command
  // `message`: unknown variant `fatal`, ...".
  std::string_view arg = r.kind == DialogKind::Message ? "message" : "options";
  try {
    if (r.kind == DialogKind::Message) {
      Fields f(args, "struct MessageDialogOptions");
      f.req("message", r.message);
      f.opt("title", r.title);
      f.opt("kind", r.level);
      if (r.level != "info" && r.level != "warning" && r.level != "error")
        throw ArgError(fmt::format("unknown variant `{}`, expected one of `info`, `warning`, `error`", r.level));
      // Stays in place when `buttons` is absent or null.
      r.buttons = {"Ok"};
      if (f.has("buttons") && !f.raw()["buttons"].is_null()) r.buttons = read_buttons(f.raw()["buttons"]);
      return r;
    }
    // Message fields sit directly in `args`, those of open and save under "options"; a missing or
    // null "options" is read as an empty object.
    Json options = args.is_object() && args.contains("options") && !args["options"].is_null() ? args["options"] : Json::object();
    Fields f(options, r.kind == DialogKind::Open ? "struct OpenDialogOptions" : "struct SaveDialogOptions");
    f.opt("title", r.title);
    f.req("defaultPath", r.default_path);
    if (r.kind == DialogKind::Open) {
      f.opt("directory", r.directory);
      f.opt("multiple", r.multiple);
    }
    if (f.has("filters") && !options["filters"].is_null()) r.filters = read_filters(options["filters"]);
  } catch (const ArgError& e) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg, op, e.what()));
  }
  return r;
}

Json dialog_request_json(const DialogRequest& request) {
  Json j = Json::object();
  j["op"] = kind_name(request.kind);
  j["window"] = request.window;
  j["title"] = request.title;
  if (request.kind == DialogKind::Message) {
    j["message"] = request.message;
    j["kind"] = request.level;
    j["buttons"] = request.buttons;
    return j;
  }
  // An unset path is written as null, so the key is present for every open and save request.
  j["defaultPath"] = request.default_path ? Json(*request.default_path) : Json(nullptr);
  if (request.kind == DialogKind::Open) {
    j["directory"] = request.directory;
    j["multiple"] = request.multiple;
  }
  Json filters = Json::array();
  for (const auto& f : request.filters) filters.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  j["filters"] = std::move(filters);
  return j;
}

DialogAnswer run_dialog_and_wait(App& app, const DialogRequest& request) {
  // std::promise can only be moved, while the std::function taking the callback needs a copyable
  // one, hence the shared pointer.
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  auto answer = promise->get_future();
  bool posted = app.run_on_main([&app, request, promise] {
    // `done` has to be called exactly once: the wait below ends only with it, and a second
    // set_value throws.
    present(app, request, [promise](DialogAnswer a) { promise->set_value(std::move(a)); });
  });
  // A task that was not posted will not fulfil the promise, so this returns before waiting on it.
  if (!posted) return std::unexpected(std::string("the file dialogs are not available"));
  return answer.get();
}

}  // namespace dovrelan::host
