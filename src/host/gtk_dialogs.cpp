// The file dialogs on GTK: the file chooser is GTK's native one, so a desktop portal shows the
// desktop's own dialog where one runs; the message dialog is GTK's. Both run without blocking the
// main loop and answer from their response signal.
#include <gtk/gtk.h>

#include <filesystem>

#include "host/dialogs.hpp"
#include "host/gtk_host.hpp"

namespace dovrelan::host {

namespace {

// State that outlives show_chooser: allocated there, handed to the response signal as its data,
// and freed by on_chooser_response. `multiple` decides whether an accepted choice is answered as
// an array or as a single string.
struct Pending {
  std::function<void(DialogAnswer)> done;
  bool multiple = false;
};

// Null when no window has this label or its widget is gone; the dialog is then created without a
// parent.
GtkWindow* parent_window(App& app, const std::string& label) {
  auto window = app.window(label);
  void* handle = window ? window->native_handle() : nullptr;
  return handle ? GTK_WINDOW(handle) : nullptr;
}

// Applies the requested starting path. An existing folder is simply opened. For a save to
// /home/u/new.txt the chooser opens /home/u and proposes the name new.txt; for an open the file is
// preselected, but only if it exists.
void start_in(GtkFileChooser* chooser, const DialogRequest& request) {
  if (!request.default_path || request.default_path->empty()) return;
  std::filesystem::path path(*request.default_path);
  // With an error code these checks do not throw: a path that cannot be examined counts as absent.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty() && std::filesystem::is_directory(folder, ec))
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // Only a save may propose a name that does not exist yet; a path ending in a slash has no file
  // name to propose.
  if (request.kind == DialogKind::Save && path.has_filename())
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  else if (std::filesystem::exists(path, ec))
    gtk_file_chooser_set_filename(chooser, path.c_str());
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Null means cancelled: it stays the answer for every response but accept, while a failure is
  // answered as an error instead.
  DialogAnswer answer = Json(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    if (pending->multiple) {
      Json paths = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) paths.push_back(std::string(static_cast<char*>(n->data)));
      // The list and each name in it belong to the caller, so both are freed once the names are
      // copied.
      g_slist_free_full(names, g_free);
      answer = std::move(paths);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      answer = Json(std::string(name));
      g_free(name);
    } else {
      answer = std::unexpected(std::string("the chosen location is not a local file"));
    }
  }
  // The callback is moved out first because deleting `pending` would destroy it. It runs last,
  // when the dialog is already released, so it may open another one.
  auto done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  done(std::move(answer));
}

void show_chooser(App& app, const DialogRequest& request, std::function<void(DialogAnswer)> done) {
  bool save = request.kind == DialogKind::Save;
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title.c_str(), parent_window(app, request.window), action,
      save ? "_Save" : request.directory ? "_Select" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // An extension "png" becomes the pattern "*.png"; "*" alone stays as it is and matches every
    // file.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  start_in(chooser, request);
  // The same condition as the chooser's own multiple selection, so a save is answered with one
  // path even if the request asks for several.
  auto* pending = new Pending{std::move(done), request.multiple && !save};
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// A button label as GTK shows it: underscores would otherwise mark mnemonics.
std::string literal_label(const std::string& label) {
  std::string out;
  for (char c : label) out += c == '_' ? std::string("__") : std::string(1, c);
  return out;
}

void show_message(App& app, const DialogRequest& request, std::function<void(DialogAnswer)> done) {
  GtkMessageType type = request.level == "error"     ? GTK_MESSAGE_ERROR
                        : request.level == "warning" ? GTK_MESSAGE_WARNING
                                                     : GTK_MESSAGE_INFO;
  // The text goes through "%s": it is shown as written, never read as a format or as markup.
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(app, request.window),
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.empty() ? app.name().c_str() : request.title.c_str());
  // The button's index is its response id. GTK's predefined responses are negative, so closing the
  // dialog cannot be mistaken for a button.
  for (size_t i = 0; i < request.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(request.buttons[i]).c_str(), gint(i));
  struct MessagePending {
    std::function<void(DialogAnswer)> done;
    std::vector<std::string> buttons;
  };
  // The labels are copied because the response arrives after this function has returned, when the
  // request may be gone.
  auto* pending = new MessagePending{std::move(done), request.buttons};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<MessagePending*>(data);
                     // Closed without a button (Escape, the window's close): no answer.
                     Json answer = response >= 0 && size_t(response) < p->buttons.size() ? Json(p->buttons[size_t(response)])
                                                                                       : Json(nullptr);
                     // Same order as in on_chooser_response: take the callback, free the state,
                     // destroy the dialog, then answer.
                     auto finish = std::move(p->done);
                     delete p;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     finish(std::move(answer));
                   }),
                   pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

// Routes message requests to the message dialog and every other kind to the file chooser, which
// treats anything but a save as an open.
void install_gtk_dialogs() {
  set_dialog_presenter([](App& app, const DialogRequest& request, std::function<void(DialogAnswer)> done) {
    if (request.kind == DialogKind::Message) show_message(app, request, std::move(done));
    else show_chooser(app, request, std::move(done));
  });
}

}  // namespace dovrelan::host
