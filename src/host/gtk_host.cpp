#include "host/gtk_host.hpp"

#include <malloc.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "host/acl.hpp"
#include "host/host_services.hpp"
#include "json_text.hpp"
#include "outside_addresses.hpp"
#include "host/asset_scope.hpp"
#include "host/bridge_script.hpp"
#include "host/engine_menu.hpp"
#include "host/engine_scavenger.hpp"
#include "host/environment_override.hpp"
#include "host/web_extension_messages.hpp"
#include "host/web_process_env.hpp"
#include "host/kv_store.hpp"
#include "host/page_input.hpp"
#include "host/media_server.hpp"
#include "host/gtk_tray.hpp"
#include "host/menu_keys.hpp"
#include "host/tray.hpp"
#include "host/window_state.hpp"
#include "request_paths.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan::host {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kHandlerName = "dovrelan";
constexpr size_t kMaxQueuedEvents = 10000;
constexpr const char* kPartCall = "window.__dovrelanBridge && window.__dovrelanBridge.part(id, text)";
constexpr const char* kEventCall = "window.__dovrelanBridge && window.__dovrelanBridge.deliver(text)";
// Run in the page's own world: resolves once the writes the page has begun have reached the host.
constexpr const char* kSettleCall =
    "const settle = globalThis.__dovrelanWritesSettled; if (typeof settle === 'function') await settle(); return true;";
constexpr guint kSettleLimitMs = 3000;

bool is_web_url(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

std::expected<void, std::string> launch_default_browser(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

void open_external(const std::string& uri) {
  if (auto opened = launch_default_browser(uri); !opened)
    std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), opened.error().c_str());
}

// The session bus, only when one is there: GIO would otherwise start one of its own (autolaunch),
// which can take long and outlive the program. Null when there is none.
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  bool there = (address && *address) ||
               (runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec));
  return there ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
}

class GtkHostApp;

class GtkWin : public Window {
 public:
  GtkWin(GtkHostApp* app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  std::string label() const override { return config_.label; }
  std::expected<void, std::string> show() override {
    if (!widget) return std::unexpected(std::string("window is gone"));
    gtk_widget_show_all(widget);
    gtk_window_present(GTK_WINDOW(widget));
    return {};
  }
  std::expected<void, std::string> hide() override {
    if (!widget) return std::unexpected(std::string("window is gone"));
    gtk_widget_hide(widget);
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    if (!widget) return std::unexpected(std::string("window is gone"));
    gtk_window_present(GTK_WINDOW(widget));
    if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
  }
  std::expected<void, std::string> unminimize() override {
    if (!widget) return std::unexpected(std::string("window is gone"));
    gtk_window_deiconify(GTK_WINDOW(widget));
    return {};
  }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    if (!widget) return std::unexpected(std::string("window is gone"));
    gtk_window_set_keep_above(GTK_WINDOW(widget), on);
    return {};
  }
  std::expected<void, std::string> close() override {
    if (!widget) return std::unexpected(std::string("window is gone"));
    // GTK drops the close request of a window that was never shown (it has no GdkWindow yet), and
    // the window would appear later when its page shows it. The splash can be closed that early.
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    gtk_window_close(GTK_WINDOW(widget));
    return {};
  }
  bool is_visible() const override { return widget && gtk_widget_get_visible(widget); }
  bool is_minimized() const override {
    if (!widget) return false;
    GdkWindow* gw = gtk_widget_get_window(widget);
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  }
  bool is_focused() const override { return widget && gtk_window_is_active(GTK_WINDOW(widget)); }
  void* native_handle() const override { return widget; }
  bool is_maximized() const { return widget && gtk_window_is_maximized(GTK_WINDOW(widget)); }

  GtkHostApp* app_;
  WindowConfig config_;
  GtkWidget* widget = nullptr;
  GtkWidget* box = nullptr;      // the menu bar above the page
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool page_ready = false;
  bool extension_events = false;  // the program's extension serves this view's page: events go through it
  bool writes_settled = false;  // the page's writes reached the host; the close goes ahead
  uint64_t document = 0;  // counts the documents loaded, so that late pieces of a reply find theirs
  // The pieces of each call still to cross to this document, one at a time (main thread only).
  struct PieceQueue {
    std::deque<std::unique_ptr<std::string>> waiting;
    bool crossing = false;  // one was sent and the page has not yet taken it
  };
  std::unordered_map<std::string, PieceQueue> piece_queues;
  std::deque<std::shared_ptr<const std::string>> pending_events;  // event texts waiting for the page's dispatcher
};

class GtkHostApp : public App {
 public:
  GtkHostApp(HostConfig config, const CommandTable& table, WebProcessEnvironment web_env)
      : config_(std::move(config)),
        table_(table),
        web_env_(std::move(web_env)),
        store_(data_dir()),
        window_state_(data_dir()) {
    // The players' server must run before the pages' policy is fixed: the policy names its port.
    media_ = MediaServer::start(asset_scope_, debug_);
    if (media_ && config_.assets) {
      PolicyOrigins origins = config_.policy_origins;
      origins.media = media_->origin();
      config_.csp = content_security_policy(config_.assets->script_hashes, origins, config_.test_frame_origin);
    }
    if (const char* delay = std::getenv("DOVRELAN_TEST_STORE_DELAY_MS"); delay && config_.automation)
      store_delay_ms_ = guint(std::strtoul(delay, nullptr, 10));
  }

  // App
  std::expected<void, std::string> open_url(const std::string& url) override {
    if (g_main_context_is_owner(g_main_context_default())) return launch_default_browser(url);
    // The launch talks to the desktop through the main loop's context: run it there and wait.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = done->get_future();
    run_on_main([done, url] { done->set_value(launch_default_browser(url)); });
    return answer.get();
  }

  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
    return emit_filtered({}, event, payload);
  }
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const Json& payload) override {
    return emit_filtered(std::string(label), event, payload);
  }
  std::expected<void, std::string> emit_text(std::string_view, std::string envelope) override {
    return emit_filtered_text({}, std::make_shared<const std::string>(std::move(envelope)));
  }
  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->config_.label == label && w->widget) return w;
    return nullptr;
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> out;
    for (auto& w : windows_)
      if (w->widget) out.push_back(w->config_.label);
    return out;
  }
  bool run_on_main(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }
  StateRegistry& state() override { return state_; }
  void grant_asset_folder(const std::filesystem::path& folder) override { asset_scope_.grant(folder); }
  std::string version() const override { return config_.version; }
  std::string name() const override { return config_.product_name; }

  std::expected<void, std::string> set_app_menu(const MenuBar& bar) override {
    MenuBar effective = bar;
    for (auto& sub : effective)
      for (auto& item : sub.items)
        if (item.role != MenuRole::Item && item.role != MenuRole::Separator && item.accelerator.empty())
          item.accelerator = default_accelerator(item.role);
    std::vector<std::shared_ptr<GtkWin>> targets;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& w : windows_)
        // The splash is a fixed 360 x 280 page without decorations and goes away after the boot.
        if (w->widget && w->box && w->config_.label != "splashscreen") targets.push_back(w);
    }
    for (auto& w : targets) install_menu(*w, effective);
    menu_ = std::move(effective);
    return {};
  }
  std::optional<MenuBar> app_menu() override { return menu_; }

  bool tray_host_available() override {
    // Tests of close-to-background run on a bare X server: they may declare a tray host.
    if (config_.automation && std::getenv("DOVRELAN_TEST_TRAY_HOST")) return true;
    GDBusConnection* bus = session_bus();
    bool found = bus && status_notifier_host_available(bus);
    if (bus) g_object_unref(bus);
    return found || xembed_tray_present();
  }
  std::expected<void, std::string> create_tray(TraySpec spec) override {
    remove_tray(spec.id);
    const IndicatorLibrary* lib = indicator_library();
    if (!lib) return std::unexpected(std::string("the tray needs libayatana-appindicator3, which is not installed"));
    auto tray = std::make_unique<Tray>();
    tray->spec = std::move(spec);
    tray->menu = gtk_menu_new();
    g_object_ref_sink(tray->menu);
    for (const auto& item : tray->spec.items) {
      GtkWidget* mi = item.role == MenuRole::Separator ? gtk_separator_menu_item_new()
                                                       : gtk_menu_item_new_with_label(item.text.c_str());
      if (item.role == MenuRole::Item) {
        auto* action = new TrayAction{this, item.id};
        g_signal_connect_data(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                auto* a = static_cast<TrayAction*>(data);
                                a->app->on_tray_item(a->id);
                              }),
                              action, [](gpointer data, GClosure*) { delete static_cast<TrayAction*>(data); },
                              GConnectFlags(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), mi);
    }
    gtk_widget_show_all(tray->menu);
    std::string icon = tray_icon();
    tray->indicator = lib->create(tray->spec.id.c_str(), icon.c_str(), kCategoryApplicationStatus);
    if (!tray->indicator) {
      gtk_widget_destroy(tray->menu);
      g_object_unref(tray->menu);
      return std::unexpected(std::string("the tray icon could not be created"));
    }
    if (!icon.empty()) {
      lib->set_icon_theme_path(tray->indicator, (data_dir() / "tray").c_str());
      lib->set_icon_full(tray->indicator, icon.c_str(), tray->spec.tooltip.c_str());
    }
    // The indicator has no tooltip of its own; its title is what hosts show on hover.
    lib->set_title(tray->indicator, tray->spec.tooltip.c_str());
    lib->set_menu(tray->indicator, GTK_MENU(tray->menu));
    lib->set_status(tray->indicator, kStatusActive);
    // The library does not report left clicks: hosts send them as the item's Activate call.
    tray->bus = session_bus();
    if (tray->bus) tray->filter = intercept_item_activate(tray->bus, [this] { run_on_main([this] { on_tray_activate(); }); });
    tray_ = std::move(tray);
    return {};
  }
  void remove_tray(std::string_view id) override {
    if (!tray_ || tray_->spec.id != id) return;
    auto tray = std::move(tray_);
    if (tray->bus) {
      if (tray->filter) g_dbus_connection_remove_filter(tray->bus, tray->filter);
      g_object_unref(tray->bus);
    }
    if (tray->indicator) g_object_unref(tray->indicator);
    gtk_widget_destroy(tray->menu);
    g_object_unref(tray->menu);
  }
  bool has_tray(std::string_view id) override { return tray_ && tray_->spec.id == id; }

  void exit(int code) override {
    exit_code_ = code;
    std::vector<std::shared_ptr<GtkWin>> pages;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& w : windows_)
        if (w->view) pages.push_back(w);
    }
    auto left = std::make_shared<size_t>(pages.size() + 1);
    auto quit = [this, left] {
      if (--*left > 0) return;
      flush();
      window_state_.save();
      gtk_main_quit();
    };
    for (auto& page : pages) settle_page_writes(page, quit);
    quit();
  }
  void restart() override {
    restart_ = true;
    exit(0);
  }
  int exit_code() const { return exit_code_; }
  bool restarting() const { return restart_; }

  void set_hooks(SetupHook setup, WindowEventHook hook) {
    setup_ = std::move(setup);
    window_hook_ = std::move(hook);
  }

  void create_web_context() {
    // Local storage is kept between runs (the interface mirrors its settings there for the first
    // paint); a test run may ask for a data store that forgets everything.
    std::string web_data = (data_dir() / "webview").string();
    WebKitWebsiteDataManager* data =
        std::getenv("DOVRELAN_EPHEMERAL_WEBDATA")
            ? webkit_website_data_manager_new_ephemeral()
            : WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       web_data.c_str(), "base-cache-directory",
                                                       (web_data + "/cache").c_str(), nullptr));
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The program's extension of the web process, beside the program (web_extension.cpp); a build
    // without it only keeps a closed tab's memory until the engine collects it by itself.
    if (auto extensions = own_web_extensions_dir(); !extensions.empty())
      webkit_web_context_set_web_extensions_directory(context_, extensions.c_str());
    auto* security = webkit_web_context_get_security_manager(context_);
    for (const char* scheme : {kScheme, kAssetScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_local(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // Our own pages may show desktop notices; any other origin's request goes unanswered, which
    // WebKit takes as a refusal.
    WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(kOrigin);
    GList* allowed = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(context_, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(own);
    webkit_web_context_register_uri_scheme(
        context_, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkHostApp*>(self)->serve(request); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        context_, kAssetScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkHostApp*>(self)->serve_asset(request); },
        this, nullptr);
    if (config_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                                                      gpointer self) {
                         static_cast<GtkHostApp*>(self)->on_automation(session);
                       }),
                       this);
    }
  }

  // The windows, each loading its page: the first launches the web process.
  void create_windows() {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0a0f1c; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // The first window launches the web process (the splash then shares it).
    web_env_.while_launching([this] {
      for (const auto& wc : config_.windows) create_window(wc);
    });
  }

  void run_setup() {
    if (!setup_) return;
    auto r = setup_(*this);
    if (!r) {
      std::fprintf(stderr, "dovrelan: setup failed: %s\n", r.error().c_str());
      std::exit(1);
    }
  }

  void flush() {
    store_.flush();
  }

 private:
  struct Tray {
    TraySpec spec;
    GtkWidget* menu = nullptr;
    GObject* indicator = nullptr;
    GDBusConnection* bus = nullptr;
    guint filter = 0;
  };
  struct TrayAction {
    GtkHostApp* app;
    std::string id;
  };
  struct MenuAction {
    GtkHostApp* app;
    GtkWin* win;
    MenuItem item;
  };

  void on_tray_item(const std::string& id) {
    if (tray_ && tray_->spec.on_menu) tray_->spec.on_menu(id);
  }
  void on_tray_activate() {
    if (tray_ && tray_->spec.on_activate) tray_->spec.on_activate();
  }

  // The icon file for the tray, written once from the embedded application icon; empty when none.
  std::string tray_icon() {
    if (!config_.assets) return "";
    const Asset* asset = find_asset(*config_.assets, "/app-icon.png");
    if (!asset) return "";
    auto bytes = decompress_asset(*asset);
    if (!bytes) return "";
    std::filesystem::path dir = data_dir() / "tray";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    GError* error = nullptr;
    if (!g_file_set_contents((dir / "dovrelan-tray.png").c_str(), bytes->data(), gssize(bytes->size()), &error)) {
      if (error) g_error_free(error);
      return "";
    }
    return "dovrelan-tray";
  }

  void install_menu(GtkWin& win, const MenuBar& bar) {
    GtkWindow* window = GTK_WINDOW(win.widget);
    if (win.menubar) gtk_widget_destroy(win.menubar);
    if (win.accel) {
      gtk_window_remove_accel_group(window, win.accel);
      g_object_unref(win.accel);
    }
    win.accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, win.accel);
    GtkWidget* menubar = gtk_menu_bar_new();
    for (const auto& sub : bar) {
      GtkWidget* top = gtk_menu_item_new_with_label(sub.text.c_str());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), win.accel);
      for (const auto& item : sub.items) {
        if (item.role == MenuRole::Separator) {
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
          continue;
        }
        GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
        guint key = 0;
        GdkModifierType mods{};
        if (!item.accelerator.empty() && parse_accelerator(item.accelerator, key, mods)) {
          if (leaves_key_to_page(item.role)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(mi))), key, mods);
          } else {
            gtk_widget_add_accelerator(mi, "activate", win.accel, key, mods, GTK_ACCEL_VISIBLE);
          }
        }
        auto* action = new MenuAction{this, &win, item};
        g_signal_connect_data(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                auto* a = static_cast<MenuAction*>(data);
                                a->app->on_menu_item(*a->win, a->item);
                              }),
                              action, [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
                              GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
    }
    gtk_box_pack_start(GTK_BOX(win.box), menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(menubar);
    win.menubar = menubar;
  }

  void on_menu_item(GtkWin& win, const MenuItem& item) {
    auto edit = [&](const char* command) {
      if (win.view) webkit_web_view_execute_editing_command(win.view, command);
    };
    switch (item.role) {
      case MenuRole::Item:
        if (config_.menu_handler) config_.menu_handler(*this, item.id);
        break;
      case MenuRole::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
      case MenuRole::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
      case MenuRole::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
      case MenuRole::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
      case MenuRole::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
      case MenuRole::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
      case MenuRole::About:
        gtk_show_about_dialog(win.widget ? GTK_WINDOW(win.widget) : nullptr, "program-name",
                              config_.product_name.c_str(), "version", config_.version.c_str(), nullptr);
        break;
      case MenuRole::Quit:
        if (config_.exit_handler) config_.exit_handler(*this, 0);
        else exit(0);
        break;
      case MenuRole::Separator: break;
    }
  }

  // ---- windows ----
  void create_window(const WindowConfig& wc) {
    auto win = std::make_shared<GtkWin>(this, wc);
    {
      std::lock_guard lock(windows_mutex_);
      windows_.push_back(win);
    }
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    win->widget = widget;
    GtkWindow* w = GTK_WINDOW(widget);
    gtk_window_set_title(w, wc.title.c_str());
    gtk_window_set_decorated(w, wc.decorations);
    gtk_window_set_resizable(w, wc.resizable);
    gtk_window_set_keep_above(w, wc.always_on_top);
    if (wc.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(w, wc.width, wc.height);
    if (wc.min_width > 0) {
      GdkGeometry hints{};
      hints.min_width = wc.min_width;
      hints.min_height = wc.min_height;
      gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    auto* content = webkit_user_content_manager_new();
    win->content = content;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kBridgeWorld);
    std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                       auto* win = static_cast<GtkWin*>(data);
                       return win->app_->on_message(*win, value, reply);
                     }),
                     win.get());
    std::string script = bridge_script(kOrigin, kHandlerName);
    WebKitUserScript* user_script =
        webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, std::getenv("DOVRELAN_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, debug_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // The pages are painted on the processor: measured on the large-history window, the GPU path
    // (software GL where no driver accelerates it) cost about 190 MiB more at rest and three times
    // the frame time while the graph scrolls.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Under automation both pages can be driven: the driver's first window is "main" and the
    // splash page is listed beside it, so tests can run script in either.
    // A later window shares the web process of the first (the splash, at start): a process of its
    // own cost about 150 MiB more while both lived, for a page that closes within seconds.
    WebKitWebView* related = nullptr;
    {
      std::lock_guard lock(windows_mutex_);
      auto first = std::ranges::find_if(windows_, [](const auto& w) { return w->view != nullptr; });
      if (first != windows_.end()) related = (*first)->view;
    }
    // A related view takes its context and its automation from the first; WebKit refuses them here.
    auto* view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, "settings",
                               settings, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
                               settings, "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    win->view = view;
    order_page_input(view, content, kBridgeWorld);
    // The page calls hosting and tracker APIs itself, and not all of them answer cross-origin
    // requests from the program's own scheme; the main window may read any web address.
    if (wc.label == "main") {
      const gchar* const web[] = {"http://*/*", "https://*/*", nullptr};
      webkit_web_view_set_cors_allowlist(view, web);
    }
    GdkRGBA bg{10 / 255.0, 15 / 255.0, 28 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);
    if (!wc.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), wc.width, wc.height);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    win->box = box;
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
    gtk_widget_show(box);
    gtk_widget_show(GTK_WIDGET(view));

    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return trim_engine_menu(menu) ? FALSE : TRUE; }),
                     nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                                           WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                       return static_cast<GtkWin*>(data)->app_->decide_policy(d, type);
                     }),
                     win.get());
    // The page reads the clipboard for pasting into the terminal, and WebKit asks first: the read
    // is granted to our own pages only. Other requests keep WebKit's default answer.
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* request, gpointer) -> gboolean {
                       if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
                       const char* uri = webkit_web_view_get_uri(v);
                       std::string current = uri ? uri : "";
                       if (current == kOrigin || current.starts_with(std::string(kOrigin) + "/"))
                         webkit_permission_request_allow(request);
                       else
                         webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       if (uri && is_web_url(uri)) open_external(uri);
                       return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* win = static_cast<GtkWin*>(data);
                       if (win->widget) gtk_window_close(GTK_WINDOW(win->widget));
                     }),
                     win.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       // A new document has no dispatcher yet: hold events until it says it is ready.
                       if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
                         static_cast<GtkWin*>(data)->page_ready = false;
                         ++static_cast<GtkWin*>(data)->document;
                         // Its calls are gone with it, and their pieces still waiting.
                         static_cast<GtkWin*>(data)->piece_queues.clear();
                       }
                     }),
                     win.get());
    g_signal_connect(view, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
                       if (std::string_view(webkit_user_message_get_name(message)) != kExtensionReadyMessage)
                         return FALSE;
                       static_cast<GtkWin*>(data)->extension_events = true;
                       return TRUE;
                     }),
                     win.get());
    // The reload launches a new web process, which gets the set-up of the first.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
                       std::fprintf(stderr, "dovrelan: web process ended (%d); reloading\n", int(reason));
                       // Until the new process's extension says it serves the page.
                       static_cast<GtkWin*>(data)->extension_events = false;
                       static_cast<GtkWin*>(data)->app_->web_env_.while_launching([v] { webkit_web_view_reload(v); });
                     }),
                     win.get());

    g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* win = static_cast<GtkWin*>(data);
                       return win->app_->on_close_requested(*win);
                     }),
                     win.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* win = static_cast<GtkWin*>(data);
                       win->app_->on_destroyed(*win);
                     }),
                     win.get());
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* win = static_cast<GtkWin*>(data);
                       win->app_->fire(*win, WindowEventKind::Focused);
                       return FALSE;
                     }),
                     win.get());
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* win = static_cast<GtkWin*>(data);
                       win->app_->fire(*win, WindowEventKind::Unfocused);
                       return FALSE;
                     }),
                     win.get());
    g_signal_connect(widget, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* win = static_cast<GtkWin*>(data);
                       win->app_->remember_geometry(*win);
                       win->app_->fire(*win, WindowEventKind::Resized);
                       return FALSE;
                     }),
                     win.get());
    g_signal_connect(widget, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer data) -> gboolean {
                       auto* win = static_cast<GtkWin*>(data);
                       win->app_->remember_geometry(*win);
                       return FALSE;
                     }),
                     win.get());

    if (wc.persist_state) restore_geometry(*win);

    const std::string& page = wc.page;
    std::string uri = std::string(kOrigin) + (page.starts_with("/") ? "" : "/") + page;
    // Tests of the splash sequence hold the boot: "main" starts blank and the driver loads its page.
    if (config_.automation && wc.label == "main" && std::getenv("DOVRELAN_TEST_HOLD_BOOT")) uri = "about:blank";
    webkit_web_view_load_uri(view, uri.c_str());
  }

  void restore_geometry(GtkWin& win) {
    auto saved = window_state_.get(win.config_.label);
    if (!saved || !win.widget) return;
    GtkWindow* w = GTK_WINDOW(win.widget);
    gtk_window_resize(w, std::max(saved->width, win.config_.min_width), std::max(saved->height, win.config_.min_height));
    if (saved->has_position) gtk_window_move(w, saved->x, saved->y);
    if (saved->maximized) gtk_window_maximize(w);
    if (saved->fullscreen) gtk_window_fullscreen(w);
  }

  void remember_geometry(GtkWin& win) {
    if (!win.config_.persist_state || !win.widget || !gtk_widget_get_realized(win.widget)) return;
    GtkWindow* w = GTK_WINDOW(win.widget);
    WindowGeometry g;
    g.maximized = gtk_window_is_maximized(w);
    GdkWindow* gw = gtk_widget_get_window(win.widget);
    g.fullscreen = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
    auto previous = window_state_.get(win.config_.label);
    if ((g.maximized || g.fullscreen) && previous) {
      // Keep the normal size and place to return to.
      g.width = previous->width;
      g.height = previous->height;
      g.x = previous->x;
      g.y = previous->y;
      g.has_position = previous->has_position;
    } else {
      gtk_window_get_size(w, &g.width, &g.height);
      gtk_window_get_position(w, &g.x, &g.y);
      g.has_position = true;
    }
    window_state_.set(win.config_.label, g);
  }

  void fire(GtkWin& win, WindowEventKind kind, bool* prevent = nullptr) {
    WindowEvent ev{kind, prevent};
    if (window_hook_) window_hook_(*this, win.config_.label, ev);
  }

  gboolean on_close_requested(GtkWin& win) {
    if (win.writes_settled) return FALSE;
    remember_geometry(win);
    bool prevent = false;
    fire(win, WindowEventKind::CloseRequested, &prevent);
    if (prevent) return TRUE;
    std::shared_ptr<GtkWin> self;
    {
      std::lock_guard lock(windows_mutex_);
      size_t open = 0;
      for (auto& w : windows_) {
        if (w->widget) ++open;
        if (w.get() == &win) self = w;
      }
      // Only the close that ends the program waits: any other window's page goes on in the process.
      if (open > 1 || !self || !win.view) return FALSE;
    }
    // The window goes at once; its page is kept until what it was writing has reached the host.
    gtk_widget_hide(win.widget);
    settle_page_writes(self, [self] {
      self->writes_settled = true;
      if (self->widget) gtk_window_close(GTK_WINDOW(self->widget));
    });
    return TRUE;
  }

  // Asks the page to finish the writes it has begun (settings on their way to their files) and
  // runs `then` once it has, or after kSettleLimitMs: a page that hangs must not keep the program.
  void settle_page_writes(const std::shared_ptr<GtkWin>& win, std::function<void()> then) {
    struct Settle {
      std::function<void()> then;
      bool done = false;
      void finish() {
        if (done) return;
        done = true;
        then();
      }
    };
    auto settle = std::make_shared<Settle>(Settle{std::move(then)});
    if (!win->view) {
      settle->finish();
      return;
    }
    g_timeout_add(kSettleLimitMs, +[](gpointer data) -> gboolean {
                    auto* s = static_cast<std::shared_ptr<Settle>*>(data);
                    (*s)->finish();
                    delete s;
                    return G_SOURCE_REMOVE;
                  },
                  new std::shared_ptr<Settle>(settle));
    webkit_web_view_call_async_javascript_function(
        win->view, kSettleCall, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<std::shared_ptr<Settle>*>(data);
          // A page without writes to settle, or one gone meanwhile, answers with an error: done all the same.
          if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(value);
          (*s)->finish();
          delete s;
        },
        new std::shared_ptr<Settle>(settle));
  }

  void on_destroyed(GtkWin& win) {
    window_state_.save();
    std::shared_ptr<GtkWin> keep;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& w : windows_)
        if (w.get() == &win) keep = w;
      win.widget = nullptr;
      win.view = nullptr;
    }
    fire(win, WindowEventKind::Destroyed);
    if (window_labels().empty()) {
      flush();
      if (config_.exit_handler) config_.exit_handler(*this, 0);
      else exit(0);
    }
  }

  // ---- automation ----
  void on_automation(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "dovrelan");
    webkit_application_info_set_version(info, 0, 4, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       auto win = static_cast<GtkHostApp*>(self)->window("main");
                       return win ? static_cast<GtkWin*>(win.get())->view : nullptr;
                     }),
                     this);
  }

  // ---- pages ----
  void serve(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    if (debug_) std::fprintf(stderr, "dovrelan: serve %s\n", path.c_str());
    if (path.empty()) path = "/";
    std::string body;
    std::string mime;
    int status = 200;
    if (!config_.test_frame_origin.empty() && path == "/__test/frame-host.html") {
      // Test-only page that frames a document of another origin.
      body = "<!doctype html><title>frame host</title><body></body>";
      mime = "text/html";
    } else {
      const Asset* asset = config_.assets ? resolve_asset(*config_.assets, path) : nullptr;
      std::optional<std::string> raw = asset ? decompress_asset(*asset) : std::nullopt;
      if (!raw) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
      }
      body = std::move(*raw);
      mime = std::string(asset->mime);
    }
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", config_.csp.c_str());
    // WebKit takes the type from these headers once they are set; module scripts need it exact.
    soup_message_headers_replace(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Module scripts are fetched in CORS mode; only our own origin may read our files.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // The local asset protocol: files of granted folders only, as the scope resolves them.
  void serve_asset(WebKitURISchemeRequest* request) {
    const char* path_c = webkit_uri_scheme_request_get_path(request);
    auto file = asset_scope_.resolve(path_c ? path_c : "");
    if (debug_) std::fprintf(stderr, "dovrelan: asset %s\n", file ? "served" : "refused");
    GFile* gfile = file ? g_file_new_for_path(file->c_str()) : nullptr;
    GError* error = nullptr;
    GFileInputStream* stream = gfile ? g_file_read(gfile, nullptr, &error) : nullptr;
    if (gfile) g_object_unref(gfile);
    if (!stream) {
      if (error) g_error_free(error);
      error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(*file, ec);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), ec ? -1 : gint64(size));
    g_object_unref(stream);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", std::string(mime_for_path(file->string())).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = uri_c ? uri_c : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      if (uri.starts_with(std::string(kOrigin) + "/") || uri == kOrigin) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      if (uri == "about:blank" || uri == "about:srcdoc") {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      if (!config_.test_frame_origin.empty() && uri.starts_with(config_.test_frame_origin + "/")) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
    }
    // Everything off our origin leaves the application: web links open in the system browser.
    if (is_web_url(uri) && webkit_navigation_action_is_user_gesture(action)) open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // ---- command channel ----
  gboolean on_message(GtkWin& win, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Replies are made in the context the message came in: values of one script machine must not
    // be read under another's lock, and large replies crashed the program that way.
    JSCContext* ctx = jsc_value_get_context(value);
    // Only the top document of our own origin may talk to us.
    const char* current = win.view ? webkit_web_view_get_uri(win.view) : nullptr;
    std::string current_uri = current ? current : "";
    if (!jsc_value_is_string(value) ||
        !(current_uri.starts_with(std::string(kOrigin) + "/") || current_uri == kOrigin)) {
      send_reply(reply, std::unexpected(std::string("message refused")), ctx);
      return TRUE;
    }
    char* text_c = jsc_value_to_string(value);
    std::string text = text_c ? text_c : "";
    g_free(text_c);
    size_t nl = text.find('\n');
    std::string kind = text.substr(0, nl);
    if (kind == "ready") {
      win.page_ready = true;
      while (!win.pending_events.empty()) {
        deliver(win, win.pending_events.front());
        win.pending_events.pop_front();
      }
      send_reply(reply, Json(nullptr), ctx);
      return TRUE;
    }
    if (kind == "taken" && nl != std::string::npos) {
      std::string id = text.substr(nl + 1);
      if (auto it = win.piece_queues.find(id); it != win.piece_queues.end()) {
        it->second.crossing = false;
        send_next_piece(win, id);
      }
      send_reply(reply, Json(nullptr), ctx);
      return TRUE;
    }
    if (kind != "invoke" || nl == std::string::npos) {
      send_reply(reply, std::unexpected(std::string("message refused")), ctx);
      return TRUE;
    }
    // "invoke", the call's id, then the call itself, each on its own line.
    std::string_view call_text = std::string_view(text).substr(nl + 1);
    size_t id_end = call_text.find('\n');
    if (id_end == std::string_view::npos) {
      send_reply(reply, std::unexpected(std::string("message refused")), ctx);
      return TRUE;
    }
    std::string id(call_text.substr(0, id_end));
    std::string_view body = call_text.substr(id_end + 1);
    auto parsed = json_nesting_within(body, kMaxJsonNesting) ? parse_json_noting_duplicates(body) : std::nullopt;
    Json msg = parsed ? std::move(parsed->value) : Json();
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      send_reply(reply, std::unexpected(std::string("malformed command call")), ctx, id);
      return TRUE;
    }
    std::string cmd = msg["cmd"].get<std::string>();
    // Names only: arguments may hold tokens and passwords.
    if (debug_) std::fprintf(stderr, "dovrelan: %s calls %s\n", win.config_.label.c_str(), cmd.c_str());
    // Moved out, not copied: a copy recurses through every level of the arguments.
    Json args = msg.contains("args") ? std::move(msg["args"]) : Json::object();
    if (cmd.starts_with("plugin:")) {
      if (run_host_service(win, cmd, args, reply, ctx, id)) return TRUE;
      if (store_delay_ms_ > 0 && cmd.starts_with("plugin:store|")) {
        delay_store_call(win, cmd, std::move(args), deferred_reply(reply, ctx, id));
        return TRUE;
      }
      send_reply(reply, host_operation(win, cmd, args), ctx, id);
      return TRUE;
    }
    // A key repeated inside the arguments; one repeated in the envelope itself is the bridge's.
    std::optional<DuplicateKey> duplicate;
    if (parsed->duplicate && !parsed->duplicate->path.empty() && parsed->duplicate->path.front() == "args") {
      duplicate = std::move(parsed->duplicate);
      duplicate->path.erase(duplicate->path.begin());
    }
    // A call may take pieces of its answer ahead of the reply (a command that has none sends none).
    std::shared_ptr<PartsSent> parts_sent;
    PartSink part;
    if (auto it = msg.find("parts"); it != msg.end() && *it == true && !id.empty()) {
      parts_sent = std::make_shared<PartsSent>();
      part = part_sink(win, id, parts_sent);
    }
    CommandCall call{cmd,       std::move(args), win.config_.label, deferred_reply(reply, ctx, id, parts_sent),
                     std::move(duplicate), std::move(part)};
    if (!table_.dispatch(*this, std::move(call))) {
      send_reply(reply, std::unexpected(CommandTable::not_found(cmd)), ctx, id);
      // The responder that would have released them is never called.
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    }
    return TRUE;
  }

  // One text crosses back: "1" and the JSON result, or "0" and the rejection; once the call's id is
  // known, as the page's reply event reads it: the id, ":", the flag, ":" and the text. A reply
  // that follows pieces of itself has "#N:" in front, N the number of pieces. A large result travels
  // far faster as one text parsed in the page than as a converted object.
  static std::string crossing_text(Reply r, std::string_view id, std::optional<size_t> parts = std::nullopt) {
    // The result's text is copied once, into the crossing text: a flag put in front of it first
    // would move all its megabytes once more.
    const bool ok = r.has_value();
    std::string body = ok ? std::move(*r).dump() : std::move(r.error());
    std::string text;
    // Built where the reply is ready (a task's thread for a large one), on huge pages when large.
    reserve_large_text(text, id.size() + 24 + body.size());
    if (parts) text.append(fmt::format("#{}:", *parts));
    if (!id.empty()) text.append(id).push_back(':');
    text.push_back(ok ? '1' : '0');
    if (!id.empty()) text.push_back(':');
    append_crossing_body(text, body, ok);
    return text;
  }

  // A text with characters beyond ASCII may be held at two bytes a character in both processes; a
  // mostly ASCII JSON text (a history with a few accented names) crosses with those characters as
  // six-byte escapes instead, and the whole text at one byte a character.
  static void append_crossing_body(std::string& out, std::string_view body, bool json) {
    size_t high = 0, leads = 0;
    for (unsigned char c : body) {
      high += c >= 0x80;
      leads += c >= 0xC0;
    }
    if (json && leads > 0 && 4 * leads < body.size() - high)
      append_ascii_json(out, body);
    else
      out.append(body);
  }

  void send_reply(WebKitScriptMessageReply* reply, Reply r, JSCContext* ctx, std::string_view id = {}) {
    send_text(reply, crossing_text(std::move(r), id), ctx);
  }

  void send_text(WebKitScriptMessageReply* reply, std::string text, JSCContext* ctx) {
    JSCValue* value = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    size_t size = text.size();
    text = std::string();
    release_reply_memory(size);
  }

  struct PartsSent {
    std::atomic<size_t> pieces{0};
    std::atomic<size_t> bytes{0};
  };

  // The sink of a call that takes pieces of its answer: each goes to the calling document's bridge
  // (see "part" in the bridge script), in order, as one JSON array: the call's id, then the piece's
  // values; `sent` counts them for the reply.
  PartSink part_sink(GtkWin& win, std::string id, std::shared_ptr<PartsSent> sent) {
    return [this, label = win.config_.label, document = win.document, id = std::move(id), sent](std::string piece) {
      auto* text = new std::string();
      std::string head = Json(id).dump();
      reserve_large_text(*text, head.size() + piece.size() + 16);
      text->push_back('[');
      text->append(head);
      if (!piece.empty()) {
        text->push_back(',');
        append_crossing_body(*text, piece, true);
      }
      text->push_back(']');
      piece = std::string();
      sent->pieces.fetch_add(1);
      sent->bytes.fetch_add(text->size());
      run_on_main([this, label, document, id, text] {
        std::unique_ptr<std::string> owned(text);
        auto found = std::static_pointer_cast<GtkWin>(window(label));
        // A document loaded since the call no longer waits for its pieces.
        if (!found || !found->view || found->document != document) return;
        found->piece_queues[id].waiting.push_back(std::move(owned));
        send_next_piece(*found, id);
      });
    };
  }

  // Sends the call's next waiting piece unless the page still has one of its pieces to take.
  void send_next_piece(GtkWin& win, const std::string& id) {
    auto it = win.piece_queues.find(id);
    if (it == win.piece_queues.end()) return;
    auto& queue = it->second;
    if (queue.crossing) return;
    if (queue.waiting.empty()) {
      win.piece_queues.erase(it);
      return;
    }
    std::string* bytes = queue.waiting.front().release();
    queue.waiting.pop_front();
    queue.crossing = true;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "id", g_variant_new_string(id.c_str()));
    // Handed over without a copy: JSON text as written here is valid UTF-8 and ends in a NUL.
    g_variant_dict_insert_value(
        &args, "text",
        g_variant_new_from_data(G_VARIANT_TYPE_STRING, bytes->c_str(), bytes->size() + 1, TRUE,
                                +[](gpointer data) { delete static_cast<std::string*>(data); }, bytes));
    // Owned here: the call reads the arguments at once but never takes the floating reference,
    // which would keep a serialised copy of every piece alive for the life of the program.
    GVariant* call_args = g_variant_ref_sink(g_variant_dict_end(&args));
    webkit_web_view_call_async_javascript_function(win.view, kPartCall, -1, call_args, kBridgeWorld, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(call_args);
  }

  // ---- events ----
  std::expected<void, std::string> emit_filtered(std::optional<std::string> label, std::string_view event,
                                                 const Json& payload) {
    return emit_filtered_text(std::move(label), std::make_shared<const std::string>(event_envelope_text(event, payload)));
  }

  // The one text is shared by every window it goes to and by the calls that hand it to their pages.
  std::expected<void, std::string> emit_filtered_text(std::optional<std::string> label,
                                                      std::shared_ptr<const std::string> text) {
    run_on_main([this, label = std::move(label), text = std::move(text)] {
      std::vector<std::shared_ptr<GtkWin>> targets;
      {
        std::lock_guard lock(windows_mutex_);
        for (auto& w : windows_)
          if (w->widget && (!label || w->config_.label == *label)) targets.push_back(w);
      }
      for (auto& w : targets) {
        if (w->page_ready) {
          deliver(*w, text);
        } else if (w->pending_events.size() < kMaxQueuedEvents) {
          w->pending_events.push_back(text);
        }
      }
    });
    return {};
  }

  // The text crosses as the call's argument, not quoted into a script: a burst of terminal output
  // is megabytes a second, and a script of each event would be escaped here and parsed there.
  // Where the program's extension serves the page, it crosses as a message the extension hands to
  // the same dispatcher: no call's arguments to convert here, no function to compile there for
  // each event. Both go down the one channel to the page, so events keep their order either way.
  void deliver(GtkWin& win, const std::shared_ptr<const std::string>& event_text) {
    if (!win.view) return;
    // Held, not copied, until the message or call has read it.
    auto* held = new std::shared_ptr<const std::string>(event_text);
    // The event text is ASCII-only JSON, so a valid GVariant string as it is.
    GVariant* text = g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, (*held)->c_str(), (*held)->size() + 1, TRUE,
        +[](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held);
    if (win.extension_events) {
      webkit_web_view_send_message_to_page(win.view, webkit_user_message_new(kEventMessage, text), nullptr, nullptr,
                                           nullptr);
      return;
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "text", text);
    GVariant* call_args = g_variant_ref_sink(g_variant_dict_end(&args));
    webkit_web_view_call_async_javascript_function(win.view, kEventCall, -1, call_args, kBridgeWorld, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(call_args);
  }

  // Takes a reference on the reply and answers it once, on the main thread, from any thread.
  Responder deferred_reply(WebKitScriptMessageReply* reply, JSCContext* ctx, std::string id,
                           std::shared_ptr<PartsSent> parts_sent = nullptr) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    return [this, reply, ctx, id = std::move(id), parts_sent](Reply r) {
      // The text is built here, off the main thread for a command run as a task: the main thread
      // also paints the windows.
      std::optional<size_t> parts;
      size_t streamed = 0;
      if (parts_sent && parts_sent->pieces > 0) {
        parts = parts_sent->pieces.load();
        streamed = parts_sent->bytes.load();
      }
      auto* text = new std::string(crossing_text(std::move(r), id, parts));
      run_on_main([this, reply, ctx, text, streamed] {
        send_text(reply, std::move(*text), ctx);
        delete text;
        // The pieces' memory, all given back by now.
        if (streamed > 0) release_reply_memory(streamed);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    };
  }

  // A service registered by another area (updater, process, menu, ...); false when none is.
  bool run_host_service(GtkWin& caller, const std::string& cmd, const Json& args, WebKitScriptMessageReply* reply,
                        JSCContext* ctx, const std::string& id) {
    std::string_view rest = std::string_view(cmd).substr(7);
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    const HostServiceHandler* handler = find_host_service(rest.substr(0, bar));
    if (!handler) return false;
    std::string op(rest.substr(bar + 1));
    if (!acl_allows(caller.config_.label, rest.substr(0, bar), op)) {
      send_reply(reply, std::unexpected(acl_denied(op)), ctx, id);
      return true;
    }
    HostCall call{*this, caller.config_.label, std::move(op), args};
    (*handler)(call, deferred_reply(reply, ctx, id));
    return true;
  }

  // ---- host operations ----
  // Test hook: the store's calls are taken up late, as on a machine too busy to answer them soon.
  void delay_store_call(GtkWin& win, std::string cmd, Json args, Responder respond) {
    struct Call {
      GtkHostApp* app;
      std::string label, cmd;
      Json args;
      Responder respond;
    };
    g_timeout_add(store_delay_ms_, +[](gpointer data) -> gboolean {
                    std::unique_ptr<Call> call(static_cast<Call*>(data));
                    std::string op = call->cmd.substr(call->cmd.find('|') + 1);
                    if (!acl_allows(call->label, "store", op)) call->respond(std::unexpected(acl_denied(op)));
                    else call->respond(call->app->store_.call(op, call->args));
                    return G_SOURCE_REMOVE;
                  },
                  new Call{this, win.config_.label, std::move(cmd), std::move(args), std::move(respond)});
  }

  Reply host_operation(GtkWin& caller, const std::string& cmd, const Json& args) {
    std::string_view rest = std::string_view(cmd).substr(7);
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return std::unexpected(CommandTable::not_found(cmd));
    std::string service(rest.substr(0, bar));
    std::string op(rest.substr(bar + 1));
    if (!acl_allows(caller.config_.label, service, op)) return std::unexpected(acl_denied(op));
    if (service == "event") return event_operation(caller, op, args);
    if (service == "window") return window_operation(caller, op, args);
    if (service == "store") return store_.call(op, args);
    if (service == "app") return app_operation(op);
    if (service == "window-state") return window_state_operation(args, op);
    if (service == "os") return os_operation(op);
    // Where the players fetch working-tree files; null when the server could not start.
    if (service == "asset" && op == "media_base") return media_ ? Json(media_->base_url()) : Json(nullptr);
    if (service == "webview") return webview_operation(caller, op, args);
    if (service == "opener" && (op == "open_path" || op == "reveal_item_in_dir")) return open_local(op, args);
    // Under automation the installed menu bar can be read back, as the windows show it.
    if (service == "menu" && op == "app_menu" && config_.automation) return menu_json();
    if (service == "opener" && op == "open_url") {
      std::string url = args.value("url", "");
      // The desktop would open only what comes before a NUL, a different address than the page asked for.
      if (url.find('\0') != std::string::npos) return std::unexpected(std::string("url must not contain a NUL byte"));
      if (!is_web_url(url)) return std::unexpected(fmt::format("Not allowed to open url {}", url));
      open_external(url);
      return Json(nullptr);
    }
    return std::unexpected(CommandTable::not_found(cmd));
  }

  Reply app_operation(const std::string& op) {
    if (op == "name") return Json(config_.product_name);
    if (op == "version") return Json(config_.version);
    if (op == "identifier") return Json(config_.identifier);
    if (op == "bundle_type") {
      // Only an AppImage says what it is; a package manager's install does not tell deb from rpm.
      const char* appimage = std::getenv("APPIMAGE");
      return appimage && *appimage ? Json("appimage") : Json(nullptr);
    }
    if (op == "host_version")
      return Json(fmt::format("GTK {}.{}.{}, WebKitGTK {}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(),
                              gtk_get_micro_version(), webkit_get_major_version(), webkit_get_minor_version(),
                              webkit_get_micro_version()));
    if (op == "supports_multiple_windows") return Json(true);
    // The hosting services' addresses and the build's own sign-in clients, read once at boot.
    if (op == "outside_services") return outside::page_configuration();
    // Pages receive every event already; these only acknowledge.
    if (op == "register_listener" || op == "remove_listener") return Json(nullptr);
    return std::unexpected(fmt::format("Command plugin:app|{} not found", op));
  }

  // The window-state store as pages may drive it: size, position, maximized and full-screen state
  // of the windows that take part; visibility is never touched.
  Reply window_state_operation(const Json& args, const std::string& op) {
    if (op == "filename") return Json(WindowStateStore::kFileName);
    if (op == "save_window_state") {
      std::vector<std::shared_ptr<GtkWin>> windows;
      {
        std::lock_guard lock(windows_mutex_);
        windows = windows_;
      }
      for (auto& w : windows) remember_geometry(*w);
      window_state_.save();
      return Json(nullptr);
    }
    if (op == "restore_state") {
      if (!args.is_object() || !args.contains("label") || !args["label"].is_string())
        return std::unexpected(std::string("restore_state needs a window `label`"));
      std::string label = args["label"].get<std::string>();
      auto target = std::static_pointer_cast<GtkWin>(window(label));
      if (!target) return std::unexpected(fmt::format("window not found: {}", label));
      if (target->config_.persist_state) restore_geometry(*target);
      return Json(nullptr);
    }
    return std::unexpected(fmt::format("Command plugin:window-state|{} not found", op));
  }

  Json menu_json() {
    Json bar = Json::array();
    for (const auto& sub : menu_.value_or(MenuBar{})) {
      Json items = Json::array();
      for (const auto& item : sub.items)
        items.push_back(Json{{"role", role_name(item.role)}, {"id", item.id}, {"text", item.text},
                             {"accelerator", item.accelerator}});
      bar.push_back(Json{{"text", sub.text}, {"items", std::move(items)}});
    }
    return bar;
  }

  // open_path opens a file or folder with the desktop's default application; reveal_item_in_dir
  // shows items in the file manager. Only absolute paths of things that exist; no program of the
  // caller's choice is started.
  Reply open_local(const std::string& op, const Json& args) {
    std::vector<std::string> paths;
    if (args.contains("path") && args["path"].is_string()) paths.push_back(args["path"].get<std::string>());
    if (args.contains("paths") && args["paths"].is_array())
      for (const auto& p : args["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    if (paths.empty()) return std::unexpected(fmt::format("{} needs a `path`", op));
    if (op == "open_path" && args.contains("with") && !args["with"].is_null())
      return std::unexpected(std::string("opening with a chosen program is not allowed"));
    std::vector<std::string> uris;
    for (const auto& path : paths) {
      std::error_code ec;
      if (auto refusal = refuse_nul_path(path)) return std::unexpected(std::move(*refusal));
      if (path.empty() || !std::filesystem::path(path).is_absolute() ||
          !std::filesystem::exists(path, ec))
        return std::unexpected(fmt::format("Not allowed to open path {}", path));
      GFile* file = g_file_new_for_path(path.c_str());
      char* uri = g_file_get_uri(file);
      uris.emplace_back(uri);
      g_free(uri);
      g_object_unref(file);
    }
    if (op == "open_path") {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uris.front().c_str(), nullptr, &error)) {
        std::string msg = error ? error->message : "no application opens it";
        if (error) g_error_free(error);
        return std::unexpected(fmt::format("cannot open {}: {}", paths.front(), msg));
      }
      return Json(nullptr);
    }
    reveal_items(paths, uris);
    return Json(nullptr);
  }

  // The file manager's own interface selects the items; without one, their folder opens.
  void reveal_items(const std::vector<std::string>& paths, const std::vector<std::string>& uris) {
    GDBusConnection* bus = session_bus();
    auto fallback = std::make_shared<std::string>(std::filesystem::path(paths.front()).parent_path().string());
    if (!bus) {
      open_folder(*fallback);
      return;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
    auto* keep = new std::shared_ptr<std::string>(fallback);
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* folder = static_cast<std::shared_ptr<std::string>*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) g_variant_unref(reply);
          if (error) {
            g_error_free(error);
            open_folder(**folder);
          }
          delete folder;
        },
        keep);
    g_object_unref(bus);
  }

  static void open_folder(const std::string& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    open_external_uri(uri);
    g_free(uri);
    g_object_unref(file);
  }

  static void open_external_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), error ? error->message : "unknown error");
      if (error) g_error_free(error);
    }
  }

  Reply event_operation(GtkWin& caller, const std::string& op, const Json& args) {
    // Pages receive every event and filter locally; listen and unlisten only acknowledge.
    if (op == "listen" || op == "unlisten") return Json(nullptr);
    if (op == "emit" || op == "emit_to") {
      if (!args.contains("event") || !args["event"].is_string())
        return std::unexpected(std::string("event operation needs an `event`"));
      std::string event = args["event"].get<std::string>();
      Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
      auto r = op == "emit_to" ? emit_to(args.value("target", ""), event, payload) : emit(event, payload);
      if (!r) return std::unexpected(r.error());
      return Json(nullptr);
    }
    return std::unexpected(fmt::format("Command plugin:event|{} not found", op));
  }

  Reply window_operation(GtkWin& caller, const std::string& op, const Json& args) {
    std::string label = args.value("label", caller.config_.label);
    // A page may act on another window only where its permission set allows the operation anyway.
    auto target = std::static_pointer_cast<GtkWin>(window(label));
    if (!target) return std::unexpected(fmt::format("window not found: {}", label));
    auto done = [](std::expected<void, std::string> r) -> Reply {
      if (!r) return std::unexpected(r.error());
      return Json(nullptr);
    };
    if (op == "show") return done(target->show());
    if (op == "hide") return done(target->hide());
    if (op == "set_focus") return done(target->set_focus());
    if (op == "close") return done(target->close());
    if (op == "minimize") {
      gtk_window_iconify(GTK_WINDOW(target->widget));
      return Json(nullptr);
    }
    if (op == "unminimize") return done(target->unminimize());
    if (op == "set_always_on_top") return done(target->set_always_on_top(args.value("value", false)));
    if (op == "is_visible") return Json(target->is_visible());
    if (op == "is_focused") return Json(target->is_focused());
    if (op == "is_minimized") return Json(target->is_minimized());
    if (op == "is_maximized") return Json(target->is_maximized());
    if (op == "title") return Json(gtk_window_get_title(GTK_WINDOW(target->widget)));
    if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
      if (target->is_maximized()) gtk_window_unmaximize(GTK_WINDOW(target->widget));
      else gtk_window_maximize(GTK_WINDOW(target->widget));
      return Json(nullptr);
    }
    if (op == "inner_size" || op == "outer_size") {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(target->widget), &w, &h);
      return Json{{"width", w}, {"height", h}};
    }
    if (op == "scale_factor") return Json(gtk_widget_get_scale_factor(target->widget));
    if (op == "get_all_windows") return Json(window_labels());
    return std::unexpected(fmt::format("Command plugin:window|{} not found", op));
  }

  Reply webview_operation(GtkWin& caller, const std::string& op, const Json& args) {
    if (!caller.view) return std::unexpected(std::string("web view is gone"));
    if (op == "set_zoom") {
      if (!args.contains("value") || !args["value"].is_number())
        return std::unexpected(std::string("set_zoom needs a numeric `value`"));
      double z = args["value"].get<double>();
      if (!(z >= 0.25 && z <= 5.0)) return std::unexpected(std::string("zoom must be between 0.25 and 5"));
      webkit_web_view_set_zoom_level(caller.view, z);
      return Json(nullptr);
    }
    if (op == "zoom") return Json(webkit_web_view_get_zoom_level(caller.view));
    if (op == "release_memory") {
      // The page has let go of a large part of what it held (a closed tab's history): its web process
      // collects its garbage, and this process, which carried the replies, trims its own.
      webkit_web_view_send_message_to_page(caller.view, webkit_user_message_new(kReleaseMemoryMessage, nullptr),
                                           nullptr, nullptr, nullptr);
      malloc_trim(0);
      return Json(nullptr);
    }
    if (op == "collect_recent_garbage") {
      // The page made much and kept little (a long scroll's rows) and has gone quiet: its web process
      // collects what was made since its last collection, while it can be reused for what comes next.
      webkit_web_view_send_message_to_page(caller.view, webkit_user_message_new(kCollectRecentMessage, nullptr),
                                           nullptr, nullptr, nullptr);
      return Json(nullptr);
    }
    if (op == "webview_size") {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(caller.view), &a);
      return Json{{"width", a.width}, {"height", a.height}};
    }
    return std::unexpected(fmt::format("Command plugin:webview|{} not found", op));
  }

  Reply os_operation(const std::string& op) {
    struct utsname u{};
    uname(&u);
    if (op == "platform" || op == "os_type") return Json("linux");
    if (op == "family") return Json("unix");
    if (op == "arch") return Json(std::string(u.machine));
    if (op == "version") return Json(std::string(u.release));
    if (op == "exe_extension") return Json("");
    if (op == "locale") {
      const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
      for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v && std::string_view(v) != "C" && std::string_view(v) != "POSIX") {
          std::string s(v);
          s = s.substr(0, s.find('.'));
          s = s.substr(0, s.find('@'));
          std::replace(s.begin(), s.end(), '_', '-');
          return Json(s);
        }
      }
      return Json(nullptr);
    }
    return std::unexpected(fmt::format("Command plugin:os|{} not found", op));
  }

  HostConfig config_;
  const CommandTable& table_;
  WebProcessEnvironment web_env_;
  StateRegistry state_;
  KvStoreService store_;
  AssetScope asset_scope_;
  WindowStateStore window_state_;
  WebKitWebContext* context_ = nullptr;
  bool debug_ = std::getenv("DOVRELAN_DEBUG") != nullptr;
  guint store_delay_ms_ = 0;
  std::unique_ptr<MediaServer> media_;  // after the scope it reads, so it stops first
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<GtkWin>> windows_;
  SetupHook setup_;
  WindowEventHook window_hook_;
  std::optional<MenuBar> menu_;
  std::unique_ptr<Tray> tray_;
  int exit_code_ = 0;
  bool restart_ = false;
};

bool g_restart = false;

}  // namespace

int run_gtk_host(HostConfig config, const CommandTable& table, const std::function<void(StateRegistry&)>& create_state,
                 SetupHook setup, WindowEventHook window_hook) {
  space_engine_scavenger_rounds();
  // Read from the user's environment before this process overrides any of it.
  WebProcessEnvironment web_env = WebProcessEnvironment::from_current();
  // This process never draws with GL: its pages are painted on the processor (the hardware
  // acceleration policy of the views). Yet GTK sets GL up when it opens the display, and WebKit
  // opens an EGL display when the web context is made; each loads the system's GL driver (Mesa's
  // brings libLLVM), a good part of the start before the web process can even be launched. Both
  // are turned off for this process alone, and given back before any other child is started.
  EnvironmentOverride no_gtk_gl("GDK_GL", "disable");
  EnvironmentOverride no_egl_drivers("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  // The engine's memory monitor, started with the web context and read by it then, polls the
  // machine's memory every one to five seconds for the life of the program, waking it while it
  // should rest; the pages it would ask to drop caches hold no more than a window's worth. Off for
  // the engine alone: the shells and git started later never see the switch.
  EnvironmentOverride no_memory_monitor("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "dovrelan: cannot open the display\n");
    return 1;
  }
  // Leaked on purpose: task threads may still reach the host while the process ends.
  auto* app = new GtkHostApp(std::move(config), table, std::move(web_env));
  create_state(app->state());
  app->set_hooks(std::move(setup), std::move(window_hook));
  app->create_web_context();
  no_egl_drivers.restore();
  app->create_windows();
  no_memory_monitor.restore();
  no_gtk_gl.restore();
  app->run_setup();
  gtk_main();
  app->flush();
  g_restart = app->restarting();
  return app->exit_code();
}

bool restart_requested() { return g_restart; }

}  // namespace dovrelan::host
