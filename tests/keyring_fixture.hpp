#pragma once
// A private Secret Service for tests: a session dbus-daemon and gnome-keyring-daemon with its
// secrets component, unlocked with a test password, all state in a temporary folder. Both daemons
// are stopped by their process ids. A daemon that does not start fails the test.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "credentials.hpp"
#include "git_fixture.hpp"

extern char** environ;

namespace dovrelan::testing {

class KeyringFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto sub : {"home", "data", "runtime"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    ::unsetenv("DISPLAY");  // no autolaunched bus of the machine's own
    std::string address = "unix:path=" + (dir_ / "runtime" / "bus").string();
    // A bus without service files: nothing is started on demand, so no other keyring daemon can
    // take the Secret Service name before ours.
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>" + address + "</listen>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    bus_pid_ = spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"},
                     std::nullopt);
    ASSERT_GT(bus_pid_, 0) << "dbus-daemon did not start";
    ASSERT_TRUE(wait_for_file(dir_ / "runtime" / "bus")) << "dbus-daemon did not listen";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         std::string("test-password"));
    ASSERT_GT(keyring_pid_, 0) << "gnome-keyring-daemon did not start";
    // The default collection must take an item before any test relies on it.
    credentials::KeyringStore store;
    std::string last_error;
    for (int i = 0; i < 100; ++i) {
      auto probe = store.set({{"account", "probe"}, {"role", "main"}}, "probe", "probe");
      if (probe) {
        ASSERT_TRUE(store.remove({{"account", "probe"}, {"role", "main"}}));
        return;
      }
      last_error = probe.error();
      secret_service_disconnect();  // until our daemon owns the name, start afresh each time
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the keyring's default collection takes no item: " << last_error;
  }

  void TearDown() override {
    // The process's bus connection would otherwise end the process when the daemon goes.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    secret_service_disconnect();  // the next test's keyring is another one
    for (pid_t pid : {keyring_pid_, bus_pid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Items of our service as `secret-tool` sees them: "account=secret" lines.
  std::string secret_tool_search() {
    git::ProcessSpec spec;
    spec.program = "secret-tool";
    spec.args = {"search", "--all", "service", std::string(credentials::kService)};
    auto r = git::run_process(spec);
    return r ? r->out + r->err : std::string();
  }

  TempDir dir_;

 private:
  static bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // Starts a program with this process's environment; `input` goes to its standard input, which
  // is then closed.
  static pid_t spawn(const std::vector<std::string>& argv, std::optional<std::string> input) {
    int in[2];
    if (::pipe(in) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (input) (void)!::write(in[1], input->data(), input->size());
    ::close(in[1]);
    return rc == 0 ? pid : -1;
  }

  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace dovrelan::testing
