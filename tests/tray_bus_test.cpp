// The tray's side on the session bus, on a private bus: whether a status-notifier host is there,
// and the item's "Activate" call (a left click) answered by the program itself.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "host/tray.hpp"

using namespace dovrelan::host;

namespace {

// A bus daemon of our own, stopped with the test.
class PrivateBus {
 public:
  // Starts the daemon with its standard output on a pipe and blocks until it prints its address as
  // one line. If the start or the read fails, address_ stays empty, ok() is false and the tests
  // skip.
  PrivateBus() {
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD keeps the process id valid for the destructor, which needs it to stop the
    // daemon.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                  &pid_, nullptr, &out, nullptr, &error)) {
      if (error) g_error_free(error);
      return;
    }
    FILE* f = fdopen(out, "r");
    char line[512] = {};
    // Cuts at the newline that fgets keeps, since it is not part of the address.
    if (f && fgets(line, sizeof(line), f)) address_ = std::string(line).substr(0, std::string(line).find('\n'));
    // Closes the pipe's descriptor too, because fdopen took it over.
    if (f) fclose(f);
  }
  ~PrivateBus() {
    // pid_ is still 0 if the daemon never started, and kill with 0 would signal the test's own
    // process group.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
  }
  bool ok() const { return !address_.empty(); }
  // Each call opens a separate connection that the caller must unref, so one test can play both
  // program and desktop. Returns null on failure. The message bus flag makes the connection
  // register with the daemon and get a unique name.
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  GPid pid_ = 0;
  std::string address_;
};

// A status-notifier watcher on its own thread and main context; `host_registered` is what it says.
class Watcher {
 public:
  // Returns only once the loop is running, by which time the object is registered and the name has
  // been requested.
  explicit Watcher(GDBusConnection* bus) : bus_(bus) {
    thread_ = std::thread([this] { run(); });
    while (!ready_) std::this_thread::yield();
  }
  // Quitting the loop lets run() do its cleanup on its own thread; the join waits for that before
  // the members go away.
  ~Watcher() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Atomic because the test thread sets it while the watcher's thread reads it to answer property
  // requests.
  std::atomic<bool> host_registered{false};

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    // Must precede the registration: GDBus delivers an object's calls to the context that was the
    // thread default when it was registered. The test thread blocks in synchronous calls and could
    // not answer them itself.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        nullptr,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer self) -> GVariant* {
          // Read afresh for each request, so a change to the flag shows in the next answer.
          return g_variant_new_boolean(static_cast<Watcher*>(self)->host_registered.load());
        },
        nullptr, {}};
    guint object = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                     this, nullptr, nullptr);
    // The name is requested after the object is registered, so whoever sees the name on the bus
    // also finds the object behind it.
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    // Ready once the loop runs, so that a quit can never come before the run.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle, [](gpointer self) -> gboolean {
          static_cast<Watcher*>(self)->ready_ = true;
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(idle, context);
    // The context holds its own reference after the attach, so this one can be dropped.
    g_source_unref(idle);
    g_main_loop_run(loop_);
    // Runs after the quit and undoes the setup while the connection is still open.
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  // Borrowed from the test, which must keep it alive longer than the watcher.
  GDBusConnection* bus_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// Calls a method on the item with two integers, as Activate takes a position. True means a reply
// came back; an error, or no answer within two seconds, gives false.
bool call(GDBusConnection* from, const char* to, const char* path, const char* method) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(from, to, path, "org.kde.StatusNotifierItem", method,
                                            g_variant_new("(ii)", 10, 20), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                            nullptr, &error);
  if (r) g_variant_unref(r);
  if (error) g_error_free(error);
  return r != nullptr;
}

}  // namespace

TEST(TrayBus, AHostCountsOnlyWhenTheWatcherSaysOneIsRegistered) {
  PrivateBus daemon;
  if (!daemon.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  GDBusConnection* program = daemon.connect();
  GDBusConnection* desktop = daemon.connect();
  ASSERT_TRUE(program && desktop);
  EXPECT_FALSE(status_notifier_host_available(program)) << "no watcher on the bus";
  {
    // The inner scope ends the watcher and joins its thread before `desktop`, which it uses, is
    // released.
    Watcher watcher(desktop);
    EXPECT_FALSE(status_notifier_host_available(program)) << "a watcher without a host";
    watcher.host_registered = true;
    EXPECT_TRUE(status_notifier_host_available(program));
  }
  EXPECT_FALSE(status_notifier_host_available(nullptr));
  g_object_unref(program);
  g_object_unref(desktop);
}

TEST(TrayBus, ActivateOfTheIndicatorsItemIsAnsweredAndReportedOtherCallsPassOn) {
  PrivateBus daemon;
  if (!daemon.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  GDBusConnection* program = daemon.connect();
  GDBusConnection* desktop = daemon.connect();
  ASSERT_TRUE(program && desktop);
  // Atomic because GDBus runs message filters on its worker thread, not on the thread of the test.
  std::atomic<int> activations{0};
  guint filter = intercept_item_activate(program, [&] { ++activations; });
  // Calls are addressed to the connection's unique name, so the program needs no well-known name.
  // The string belongs to the connection.
  const char* name = g_dbus_connection_get_unique_name(program);
  std::string item = std::string(kIndicatorPathPrefix) + "dovrelan_tray";

  EXPECT_TRUE(call(desktop, name, item.c_str(), "Activate"));
  EXPECT_TRUE(call(desktop, name, item.c_str(), "Activate"));
  // Read without waiting: the callback is expected to have run by the time the caller has its
  // reply.
  EXPECT_EQ(activations.load(), 2);
  // Not ours to answer: nothing is registered there, so the bus reports an error as usual.
  EXPECT_FALSE(call(desktop, name, item.c_str(), "SecondaryActivate"));
  EXPECT_FALSE(call(desktop, name, "/elsewhere", "Activate"));
  EXPECT_EQ(activations.load(), 2);

  g_dbus_connection_remove_filter(program, filter);
  // With the filter gone, the call that succeeded before now fails, since no object is registered
  // at that path. The filter alone had been answering.
  EXPECT_FALSE(call(desktop, name, item.c_str(), "Activate"));
  EXPECT_EQ(activations.load(), 2);
  g_object_unref(program);
  g_object_unref(desktop);
}
