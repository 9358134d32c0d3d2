#pragma once
// What the backend needs of the application host. The desktop host (GTK and WebKit) and the
// headless host of the command-line driver both implement it.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/state.hpp"
#include "json.hpp"

namespace dovrelan::host {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_always_on_top(bool on) = 0;
  // Asks the event loop to close the window; the close passes through the window-event hook.
  virtual std::expected<void, std::string> close() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  // The toolkit's own window (a GtkWindow on the desktop host), for dialogs that stay above it.
  virtual void* native_handle() const { return nullptr; }
};

// The application menu bar as the host builds it. Items of role Item are the program's own and
// reach the menu-event handler by id; the other roles are the host's predefined items.
enum class MenuRole { Item, Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, About, Quit };

struct MenuItem {
  MenuRole role = MenuRole::Item;
  std::string id;
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+Shift+F"; empty: none (predefined items: the host's default)
};

struct Submenu {
  std::string text;
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Submenu>;

// A tray icon. Handlers run on the main thread.
struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> items;  // roles Item and Separator only
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void()> on_activate;  // the icon was clicked (left button released) or activated
};

// An event as it crosses to the pages: {"event":...,"payload":...} as ASCII-only JSON, so that quotes,
// newlines, U+2028 and every non-ASCII character travel as escapes.
inline std::string event_envelope_text(std::string_view event, const Json& payload) {
  Json envelope = Json::object();
  envelope["event"] = event;
  envelope["payload"] = payload;
  return envelope.dump(-1, ' ', true, Json::error_handler_t::replace);
}

class App {
 public:
  virtual ~App() = default;
  // Pushes an event to every page; callable from any thread.
  virtual std::expected<void, std::string> emit(std::string_view event, const Json& payload) = 0;
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   const Json& payload) = 0;
  // Pushes an event to every page given as its envelope's text, {"event":...,"payload":...} written
  // as `event_envelope_text` writes it: terminal output is megabytes a second, which would otherwise
  // be built as a JSON value only to be written out again and copied on its way. Any thread.
  virtual std::expected<void, std::string> emit_text(std::string_view event, std::string envelope) {
    Json parsed = Json::parse(envelope, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("payload")) return std::unexpected(std::string("malformed event text"));
    return emit(event, parsed["payload"]);
  }
  // The window with this label, or null when it does not exist (any more). Window methods must be
  // called on the main thread; use run_on_main from elsewhere.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // Runs `fn` on the main thread (the GUI loop); returns false if it cannot be delivered.
  virtual bool run_on_main(std::function<void()> fn) = 0;
  virtual StateRegistry& state() = 0;
  // Lets the local asset protocol serve files of this folder (an opened repository).
  virtual void grant_asset_folder(const std::filesystem::path& folder) {}
  // Installs the menu bar on the windows, replacing the previous one; main thread.
  virtual std::expected<void, std::string> set_app_menu(const MenuBar&) {
    return std::unexpected(std::string("this host has no menu bar"));
  }
  // The installed menu bar as the windows show it (predefined items with their host texts).
  virtual std::optional<MenuBar> app_menu() { return std::nullopt; }
  // Whether the desktop shows tray icons at all (a status-notifier host or an XEmbed tray).
  virtual bool tray_host_available() { return false; }
  virtual std::expected<void, std::string> create_tray(TraySpec) {
    return std::unexpected(std::string("this host has no tray"));
  }
  virtual void remove_tray(std::string_view id) {}
  virtual bool has_tray(std::string_view id) { return false; }
  // Ends the event loop with this status; restart also starts the program anew after it.
  virtual void exit(int code) {}
  virtual void restart() {}
  // Product name and version reported to pages and telemetry.
  // Opens a web address in the desktop's default browser; callable from any thread. A host
  // without a desktop refuses every address.
  virtual std::expected<void, std::string> open_url(const std::string& url) {
    return std::unexpected(std::string("no browser in this host"));
  }

  virtual std::string version() const { return "0.4.1"; }
  virtual std::string name() const { return "Dovrelan v2"; }
};

}  // namespace dovrelan::host
