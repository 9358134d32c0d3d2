/*
 * Works on a D-Bus connection in two independent ways. One function asks, with two blocking calls,
 * whether a watcher owns its name and whether it reports a host. The other puts a filter on the
 * connection, which answers matching method calls itself and passes other messages on unchanged.
 * The callback lives in a heap object that belongs to the filter's registration.
 */
#include "host/tray.hpp"

#include <string_view>

namespace dovrelan::host {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

struct ActivateFilter {
  std::function<void()> on_activate;
};

GDBusMessage* filter_activate(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  // The interface, member and path may be null, and a string_view must not be built from null, so
  // the null tests come first.
  if (!interface || !member || !path || std::string_view(interface) != kItemInterface ||
      std::string_view(member) != "Activate" || !std::string_view(path).starts_with(kIndicatorPathPrefix))
    return message;
  static_cast<ActivateFilter*>(data)->on_activate();
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  // Returning null means the filter has consumed the message, so its reference is released here;
  // the paths that return the message hand that reference back.
  g_object_unref(message);
  return nullptr;  // answered here; the library never sees it
}

}  // namespace

bool status_notifier_host_available(GDBusConnection* bus, int timeout_ms) {
  if (!bus) return false;
  // The name is checked first because a call straight to an unowned name could make the bus start
  // the service.
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr,
                                                nullptr);
  if (!owned) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (!has_owner) return false;
  // This is a second wait, so with the default of 500 ms the function can block for about a second
  // in all.
  GVariant* prop = g_dbus_connection_call_sync(
      bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  // A watcher without the property still takes items; count it as a host.
  if (!prop) return true;
  GVariant* inner = nullptr;
  g_variant_get(prop, "(v)", &inner);
  bool registered = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(prop);
  return registered;
}

guint intercept_item_activate(GDBusConnection* bus, std::function<void()> on_activate) {
  auto* filter = new ActivateFilter{std::move(on_activate)};
  // GLib runs the deleter when the filter is removed or the connection goes away, so nothing else
  // may delete the object.
  return g_dbus_connection_add_filter(bus, filter_activate, filter,
                                      [](gpointer data) { delete static_cast<ActivateFilter*>(data); });
}

}  // namespace dovrelan::host
