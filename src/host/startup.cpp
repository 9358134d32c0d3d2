// Process start-up: the configuration, the setup hook, the window-event hook and the event loop.
#include <pthread.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtk/gtk.h>

#include "command_bus.hpp"
#include "git/patch.hpp"
#include "host/assets.hpp"
#include "host/dialogs.hpp"
#include "host/gtk_host.hpp"
#include "host/single_instance.hpp"
#include "lib.hpp"
#include "menu.hpp"
#include "telemetry.hpp"
#include "net.hpp"
#include "outside_addresses.hpp"
#include "pty/pty_manager.hpp"
#include "window_behavior.hpp"

namespace dovrelan {

namespace {

struct LaunchOptions {
  bool automation = false;
};

host::HostConfig assemble_config(const LaunchOptions& options) {
  host::HostConfig c;
  c.assets = &host::embedded_assets();
  host::WindowConfig splash;
  splash.label = "splashscreen";
  splash.page = "/splashscreen.html";
  splash.title = "Dovrelan v2";
  splash.width = 360;
  splash.height = 280;
  splash.centered = true;
  splash.resizable = false;
  splash.decorations = false;
  splash.always_on_top = true;
  splash.persist_state = false;
  host::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Dovrelan v2";
  main.width = 1400;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 600;
  c.windows = {splash, main};
  c.automation = options.automation;
  // The end-to-end test of foreign frames names an origin that pages may frame; only under automation.
  if (const char* frame = std::getenv("DOVRELAN_TEST_FRAME_ORIGIN"); frame && options.automation)
    c.test_frame_origin = frame;
  // The cloud back end's live updates come over a socket from its own origin.
  c.policy_origins.realtime = outside::cloud_realtime_origin(outside::outside_addresses().cloud_endpoint);
  c.csp = host::content_security_policy(c.assets->script_hashes, c.policy_origins, c.test_frame_origin);
  return c;
}

// Assembles the configuration on a thread with an 8 MiB stack and waits for it.
host::HostConfig assemble_on_big_stack(const LaunchOptions& options) {
  struct Job {
    const LaunchOptions* options;
    host::HostConfig result;
  } job{&options, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "config");
        auto* j = static_cast<Job*>(p);
        j->result = assemble_config(*j->options);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

// Registers the deep-link scheme with the desktop (only done for AppImage installs).
std::expected<void, std::string> register_deep_links(const std::vector<std::string>& schemes) {
  const char* appimage = std::getenv("APPIMAGE");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path apps = (xdg && *xdg) ? std::filesystem::path(xdg) / "applications"
                               : std::filesystem::path(home ? home : "/tmp") / ".local/share/applications";
  std::error_code ec;
  std::filesystem::create_directories(apps, ec);
  if (ec) return std::unexpected(ec.message());
  std::string mime;
  for (auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  std::ofstream out(apps / "dovrelan-handler.desktop");
  out << "[Desktop Entry]\nType=Application\nName=Dovrelan v2\nNoDisplay=true\nExec=\""
      << (appimage && *appimage ? appimage : "dovrelan") << "\" %u\nMimeType=" << mime << "\n";
  if (!out) return std::unexpected(std::string("cannot write the desktop entry"));
  out.close();
  for (auto& s : schemes) {
    std::string type = "x-scheme-handler/" + s;
    const char* argv[] = {"xdg-mime", "default", "dovrelan-handler.desktop", type.c_str(), nullptr};
    GError* error = nullptr;
    int status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, &error)) {
      std::string msg = error ? error->message : "xdg-mime failed";
      if (error) g_error_free(error);
      return std::unexpected(msg);
    }
    if (!g_spawn_check_wait_status(status, nullptr)) return std::unexpected(std::string("xdg-mime failed"));
  }
  return {};
}

// Links handed over by later launches; lives until the process ends (or restarts).
std::unique_ptr<host::InstanceListener>& instance_listener() {
  static std::unique_ptr<host::InstanceListener> listener;
  return listener;
}

void listen_for_deep_links(host::App& app) {
  auto socket = host::instance_socket_path();
  if (!socket) return;
  instance_listener() = host::InstanceListener::start(*socket, [&app](std::vector<std::string> links) {
    // One event per link, each carrying a one-element list, in arrival order.
    for (auto& link : links) (void)app.emit("deep-link://new-url", Json::array({std::move(link)}));
    // The user just asked for this program from elsewhere: bring its window forward.
    app.run_on_main([&app] { window_behavior::show_main(app); });
  });
}

std::expected<void, std::string> setup_hook(host::App& app, const std::vector<std::string>& schemes) {
  if (std::getenv("APPIMAGE") != nullptr) {
    if (auto r = register_deep_links(schemes); !r)
      std::fprintf(stderr, "dovrelan:// registration failed: %s\n", r.error().c_str());
  }
  auto bar = menu::build_menu(app, "en");
  if (!bar) return std::unexpected(bar.error());
  if (auto installed = app.set_app_menu(*bar); !installed) return std::unexpected(installed.error());
  telemetry::init(app);
  listen_for_deep_links(app);
  return {};
}

void window_event_hook(host::App& app, const std::string& label, host::WindowEvent& event) {
  telemetry::on_window_event(app, label, event.kind);
  window_behavior::on_window_event(app, label, event);
  if (event.kind == host::WindowEventKind::Destroyed) app.state().get<PtyManager>().kill_owner(label);
}

// Starts the program anew with the arguments it had, less the links it was started with (those
// were handled already).
[[noreturn]] void relaunch(int argc, char** argv) {
  // An AppImage that was just replaced by an update runs from the new file at the same path.
  const char* appimage = std::getenv("APPIMAGE");
  std::string program = appimage && *appimage ? appimage : "/proc/self/exe";
  auto links = host::deep_links_in(argc, argv);
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || std::find(links.begin(), links.end(), argv[i]) == links.end()) args.push_back(argv[i]);
  if (appimage && *appimage) args[0] = const_cast<char*>(appimage);
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  std::fprintf(stderr, "dovrelan: restart failed: %s\n", std::strerror(errno));
  std::_Exit(1);
}

// The save dialog for exported patches: the host's save dialog, waited for by the calling task.
git::SaveDialogResult run_save_dialog(host::App& app, const git::SaveDialogOptions& options) {
  host::DialogRequest request;
  request.kind = host::DialogKind::Save;
  request.title = options.title;
  request.default_path = options.file_name;
  if (!options.extensions.empty()) request.filters.push_back({options.filter_name, options.extensions});
  auto answer = host::run_dialog_and_wait(app, request);
  if (!answer) return std::unexpected(answer.error());
  if (answer->is_null()) return std::optional<std::filesystem::path>{};
  if (!answer->is_string()) return std::unexpected(std::string("the save dialog gave no path"));
  return std::optional<std::filesystem::path>(answer->get<std::string>());
}

// Under automation only, the tests answer the dialogs (WebDriver cannot press a native dialog).
void prepare_dialogs(const LaunchOptions& options) {
  host::install_gtk_dialogs();
  const char* answers = std::getenv("DOVRELAN_TEST_DIALOG_ANSWERS");
  if (!options.automation || !answers || !*answers) return;
  const char* calls = std::getenv("DOVRELAN_TEST_DIALOG_CALLS");
  host::answer_dialogs_from(answers, calls && *calls ? std::optional<std::filesystem::path>(calls) : std::nullopt);
}

}  // namespace

void run(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  // A launch that carries links gives them to the running instance, if there is one, and ends.
  auto links = host::deep_links_in(argc, argv);
  if (!links.empty()) {
    if (auto socket = host::instance_socket_path(); socket && host::hand_over(*socket, links)) std::_Exit(0);
  }
  host::set_launch_links(std::move(links));
  net::ensure_provider();
  // End-to-end runs point the sign-in and hosting addresses at fakes on 127.0.0.1.
  if (options.automation)
    if (auto replaced = outside::replace_from_environment(); !replaced)
      std::fprintf(stderr, "%s\n", replaced.error().c_str());
  prepare_dialogs(options);
  git::set_save_dialog(run_save_dialog);
  host::HostConfig config = assemble_on_big_stack(options);
  auto schemes = config.deep_link_schemes;
  config.menu_handler = [](host::App& app, std::string_view id) { menu::handle_menu_event(app, id); };
  config.exit_handler = [](host::App& app, int code) { window_behavior::exit_gracefully(app, code); };
  int code = host::run_gtk_host(
      std::move(config), command_table(), create_shared_state,
      [schemes](host::App& app) { return setup_hook(app, schemes); }, window_event_hook);
  std::fflush(stdout);
  std::fflush(stderr);
  if (host::restart_requested()) {
    instance_listener().reset();  // the new process listens in its place
    relaunch(argc, argv);
  }
  instance_listener().reset();
  std::_Exit(code);
}

}  // namespace dovrelan
