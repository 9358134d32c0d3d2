#pragma once
// The desktop host on GTK 3 and WebKitGTK 4.1: windows, pages served from our own scheme, the
// command channel, events to pages and the host's own operations.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_bus.hpp"
#include "host/app.hpp"
#include "host/assets.hpp"

namespace dovrelan::host {

struct WindowConfig {
  std::string label;
  std::string page;  // path served to the window
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool persist_state = true;  // window-state persistence
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };

struct WindowEvent {
  WindowEventKind kind;
  bool* prevent_close = nullptr;  // set to true to cancel a close request
};

struct HostConfig {
  std::string identifier = "com.dovrelan.v2";
  std::string product_name = "Dovrelan v2";
  std::string version = "0.4.1";
  std::vector<WindowConfig> windows;
  std::vector<std::string> deep_link_schemes{"dovrelan"};
  const AssetTable* assets = nullptr;
  std::string csp;
  // What the policy was made from; the host adds its media server's origin once that runs.
  PolicyOrigins policy_origins;
  // Test-only: an origin that pages may frame (and whose frames may navigate).
  std::string test_frame_origin;
  bool automation = false;
  // The program's own menu items by id (main thread).
  std::function<void(App&, std::string_view item_id)> menu_handler;
  // The way out of the program: the menu's Quit and closing the last window end here.
  std::function<void(App&, int code)> exit_handler;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHook = std::function<void(App&, const std::string& label, WindowEvent&)>;

// Builds the host and runs the GTK event loop; returns the exit status once exit or restart was
// called (the program then ends or starts anew).
int run_gtk_host(HostConfig config, const CommandTable& table, const std::function<void(StateRegistry&)>& create_state,
                 SetupHook setup, WindowEventHook window_hook);

// Whether the loop ended for a restart.
bool restart_requested();

// Shows the file and message dialogs of the "dialog" service with GTK's own dialogs.
void install_gtk_dialogs();

}  // namespace dovrelan::host
