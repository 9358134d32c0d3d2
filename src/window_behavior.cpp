#include "window_behavior.hpp"

#include <chrono>
#include <memory>

#include "command_bus.hpp"
#include "git/queue.hpp"
#include "host/host_services.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan::window_behavior {

namespace {

constexpr std::chrono::seconds kMutationWait{10};

const char* const kNoTrayText =
    "No tray is available on this desktop, so closing the main window keeps it open instead of hiding it. "
    "Use Quit in the File menu to leave.";

void tell_no_tray(host::App& app) {
  // Nothing to show it on when the page is gone; the window simply stays.
  (void)app.emit_to("main", kTrayUnavailableEvent, Json{{"message", kNoTrayText}});
}

void on_tray_menu(host::App& app, std::string_view item) {
  if (item == "tray-show") show_main(app);
  else if (item == "tray-quit") exit_gracefully(app, 0);
}

std::atomic<bool>& leaving() {
  static std::atomic<bool> flag{false};
  return flag;
}

void leave(host::App& app, int code, bool restart) {
  if (leaving().exchange(true)) return;
  app.run_on_main([&app] {
    for (const auto& label : app.window_labels())
      if (auto w = app.window(label)) (void)w->hide();  // a window that is going anyway
  });
  git::OperationQueue::stop_starting();
  // The wait runs off the main loop, which keeps drawing and answering the desktop meanwhile.
  TaskRuntime::global().spawn_blocking([&app, code, restart] {
    // After the limit the program ends anyway: a hung git must not keep it alive.
    (void)git::OperationQueue::wait_until_none_running(kMutationWait);
    app.run_on_main([&app, code, restart] {
      if (restart) app.restart();
      else app.exit(code);
    });
  });
}

}  // namespace

std::expected<void, std::string> set_close_to_background(host::App& app, bool enabled, const std::string& show_label,
                                                         const std::string& quit_label) {
  app.state().get<CloseToBackground>().enabled.store(enabled, std::memory_order_relaxed);
  app.remove_tray(kTrayId);
  if (!enabled) return {};
  if (!app.tray_host_available()) {
    // Built anyway it would show nowhere; closing keeps "main" open instead (on_window_event).
    tell_no_tray(app);
    return {};
  }
  host::TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = "Dovrelan";
  spec.items = {{host::MenuRole::Item, "tray-show", show_label, ""},
                {host::MenuRole::Separator, "", "", ""},
                {host::MenuRole::Item, "tray-quit", quit_label, ""}};
  spec.on_menu = [&app](std::string_view item) { on_tray_menu(app, item); };
  spec.on_activate = [&app] { show_main(app); };
  return app.create_tray(std::move(spec));
}

void show_main(host::App& app) {
  auto w = app.window("main");
  if (!w) return;
  // Each step is worth trying even when the one before failed.
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

void on_window_event(host::App& app, const std::string& label, host::WindowEvent& event) {
  if (event.kind != host::WindowEventKind::CloseRequested || label != "main") return;
  if (!app.state().get<CloseToBackground>().enabled.load(std::memory_order_relaxed)) return;
  if (event.prevent_close) *event.prevent_close = true;
  if (!app.has_tray(kTrayId) || !app.tray_host_available()) {
    // Hidden without a tray there would be no way back to the window.
    tell_no_tray(app);
    return;
  }
  if (auto w = app.window("main")) (void)w->hide();
}

void exit_gracefully(host::App& app, int code) { leave(app, code, false); }

void restart_gracefully(host::App& app) { leave(app, 0, true); }

namespace {

const bool registered = register_command(
    "set_close_to_background", [](CommandContext& ctx, const Args& args) -> Reply {
      auto enabled = args.get<bool>("enabled");
      if (!enabled) return std::unexpected(enabled.error());
      auto show = args.get<std::string>("showLabel");
      if (!show) return std::unexpected(show.error());
      auto quit = args.get<std::string>("quitLabel");
      if (!quit) return std::unexpected(quit.error());
      return to_reply(set_close_to_background(ctx.app, *enabled, *show, *quit));
    });

const bool process_service = host::register_host_service("process", [](host::HostCall& call, Responder respond) {
  if (call.op == "exit") {
    int code = call.args.is_object() && call.args.contains("code") && call.args["code"].is_number_integer()
                   ? call.args["code"].get<int>()
                   : 0;
    respond(Json(nullptr));
    exit_gracefully(call.app, code);
    return;
  }
  if (call.op == "restart") {
    respond(Json(nullptr));
    restart_gracefully(call.app);
    return;
  }
  respond(std::unexpected("Command plugin:process|" + call.op + " not found"));
});

}  // namespace

}  // namespace dovrelan::window_behavior
