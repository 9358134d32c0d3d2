#pragma once
// The tray icon's desktop side that does not need a display: whether a status-notifier host is
// there, and the "Activate" call (a left click) of the status-notifier item, which the indicator
// library does not report.
#include <functional>

#include <gio/gio.h>

namespace dovrelan::host {

// The object path the indicator library exports its item under.
inline constexpr const char* kIndicatorPathPrefix = "/org/ayatana/NotificationItem/";

// True when a status-notifier watcher runs on the bus and says a host shows the items. Every call
// waits at most `timeout_ms`; a bus that does not answer counts as no host.
bool status_notifier_host_available(GDBusConnection* bus, int timeout_ms = 500);

// Answers "Activate" calls to the indicator's item itself and calls `on_activate` for each (on the
// bus's worker thread). Returns the filter id for g_dbus_connection_remove_filter.
guint intercept_item_activate(GDBusConnection* bus, std::function<void()> on_activate);

}  // namespace dovrelan::host
