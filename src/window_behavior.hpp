#pragma once
// What closing the main window means, the tray icon that leads back to it, and the ways out of
// the program.
#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/gtk_host.hpp"

namespace dovrelan {

// While on, a close request of "main" hides the window instead of closing it.
struct CloseToBackground {
  std::atomic<bool> enabled{false};
};

namespace window_behavior {

inline constexpr std::string_view kTrayId = "dovrelan-tray";
// Sent to "main" when close-to-background cannot hide the window because no tray would lead back.
inline constexpr std::string_view kTrayUnavailableEvent = "tray://unavailable";

// Sets the flag, then removes the tray icon and, when on, builds it anew with the two texts.
std::expected<void, std::string> set_close_to_background(host::App& app, bool enabled, const std::string& show_label,
                                                         const std::string& quit_label);

// Shows, unminimizes and focuses "main"; nothing when it is gone.
void show_main(host::App& app);

// The close-to-background rule, for every event of every window (main thread).
void on_window_event(host::App& app, const std::string& label, host::WindowEvent& event);

// Every way out of the program: hides the windows, starts no further queued repository operation,
// waits at most 10 s (off the main loop) for those already running, then ends with `code`, or
// starts the program anew. Later calls while leaving do nothing.
void exit_gracefully(host::App& app, int code);
void restart_gracefully(host::App& app);

}  // namespace window_behavior

}  // namespace dovrelan
