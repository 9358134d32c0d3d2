/*
 * Decides whether a page may call a host operation by looking the request up in a fixed table of
 * grants. The window label picks the usable rows: "main" may use each row, "splashscreen" just the
 * rows flagged for it, and another label none. Within a usable row, the service must be equal and
 * the operation must be one of the listed words. Whatever matches no row is refused, so a new host
 * operation stays closed until it is added here.
 */
#include "host/acl.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace dovrelan::host {

namespace {

struct Grant {
  std::string_view service;
  std::string_view ops;  // space-separated; "*" for the whole service
  bool splash;           // also open to "splashscreen"
};

// A service may have several rows, and their operations add up. "window" is split this way so that
// the splash screen gets show and set_focus without the rest. Where a list spans several literals,
// each piece but the last must end in a space, or two names fuse and neither matches.
constexpr std::array kGrants = {
    Grant{"event", "emit emit_to listen unlisten", true},
    Grant{"window", "show set_focus", true},
    Grant{"window",
          "activity_name available_monitors close current_monitor cursor_position get_all_windows hide "
          "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
          "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
          "minimize monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier "
          "set_always_on_top start_dragging theme title toggle_maximize unminimize",
          false},
    Grant{"webview",
          "collect_recent_garbage get_all_webviews internal_toggle_devtools release_memory set_zoom webview_position webview_size zoom",
          false},
    Grant{"app", "name version identifier bundle_type host_version supports_multiple_windows register_listener "
                 "remove_listener outside_services",
          false},
    Grant{"path", "basename dirname extname is_absolute join normalize resolve resolve_directory", false},
    Grant{"image", "new from_bytes from_path rgba size", false},
    Grant{"resources", "close", false},
    Grant{"menu", "*", false},
    Grant{"tray", "*", false},
    Grant{"opener", "open_url open_path reveal_item_in_dir", false},
    Grant{"dialog", "message open save", false},
    Grant{"updater", "check download download_and_install install", false},
    Grant{"process", "exit restart", false},
    Grant{"store", "clear delete entries get get_store has keys length load reload reset save set values", false},
    Grant{"os", "arch exe_extension family locale os_type platform version", false},
    Grant{"asset", "media_base", false},
    Grant{"deep-link", "get_current", false},
    Grant{"window-state", "filename restore_state save_window_state", false},
};

// Compares whole words, so "emit" does not let "emit_to" through. For "emit_to" in "emit emit_to
// listen unlisten", the first pass compares characters 0 to 4, the second 5 to 12, which matches.
bool has_word(std::string_view list, std::string_view word) {
  if (list == "*") return true;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(' ', pos);
    // The last word has no space after it; its end is the end of the list, and the next pos then
    // ends the loop.
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(pos, end - pos) == word) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

bool acl_allows(std::string_view window, std::string_view service, std::string_view op) {
  bool is_main = window == "main";
  bool is_splash = window == "splashscreen";
  return std::any_of(kGrants.begin(), kGrants.end(), [&](const Grant& g) {
    return g.service == service && (is_main || (is_splash && g.splash)) && has_word(g.ops, op);
  });
}

std::string acl_denied(std::string_view op) { return fmt::format("Command {} not allowed by ACL", op); }

}  // namespace dovrelan::host
