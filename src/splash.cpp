#include "splash.hpp"

#include <algorithm>
#include <chrono>

#include "runtime/task_runtime.hpp"

namespace dovrelan::splash {

std::expected<void, std::string> splash_progress(host::App& app, uint8_t percent, const std::string& message) {
  Json payload;
  payload["percent"] = std::min<uint8_t>(percent, 100);
  payload["message"] = message;
  return app.emit("splash-progress", payload);
}

void splash_finish(host::App& app) {
  // The interface ignores a failed progress report at this point, and so do we.
  (void)splash_progress(app, 100, "Ready");
  TaskRuntime::global().after(std::chrono::milliseconds(16), [&app] {
    app.run_on_main([&app] {
      // Every window operation here is best effort: the interface performs the same swap itself.
      if (auto main = app.window("main")) {
        (void)main->show();
        (void)main->set_focus();
      }
      if (auto splash = app.window("splashscreen")) {
        (void)splash->set_always_on_top(false);
        if (!splash->close()) (void)splash->hide();
      }
    });
  });
}

}  // namespace dovrelan::splash
