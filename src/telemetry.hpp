#pragma once
// Anonymous usage data: a page view per new screen and, every 60 s, a liveness event. Nothing is
// sent before the interface has configured telemetry with sending allowed and reported a screen.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "host/gtk_host.hpp"
#include "json_read.hpp"

namespace dovrelan::telemetry {

struct TelemetryConfig {
  bool enabled = false;
  std::string install_id;  // "installId"
  std::string language;
  std::string screen;
};

// Where events go and how the collection service knows this application.
struct Settings {
  std::string collector_url;  // base URL; events are posted to its "/api/send"
  std::string hostname;
  std::string website;
};
Settings build_settings();

// Event bodies keep their keys in ascending order at every level, as the collector expects.
using Body = nlohmann::json;

class Telemetry {
 public:
  Telemetry(std::string version, Settings settings = build_settings());

  std::optional<Body> screen(std::string url, std::string title);
  std::optional<Body> configure(TelemetryConfig config);
  std::optional<Body> heartbeat(bool active);
  // Posts the body in the background; nothing without a body or a client.
  void dispatch(std::optional<Body> body);

  void set_focused(bool focused);
  std::optional<std::chrono::steady_clock::time_point> blurred_at();

  // True when sends can go anywhere: a collector address of https, or http to this machine.
  bool has_client() const { return !send_url_.empty(); }
  // Waits until every send started so far has ended (tests).
  void wait_idle();

 private:
  struct State {
    std::string title;
    std::optional<TelemetryConfig> config;
    std::optional<std::string> url;
    std::optional<std::chrono::steady_clock::time_point> blurred_at;
    bool pending_page_view = false;
  };
  std::optional<Body> event(const State& s, std::optional<std::string_view> name) const;

  std::string version_;
  Settings settings_;
  std::string send_url_;
  std::string user_agent_;
  std::mutex mutex_;
  State state_;
  std::mutex sends_mutex_;
  std::condition_variable sends_done_;
  int sends_ = 0;
};

// Whether a liveness tick counts as active use of "main" ("heartbeat") or not ("alive").
bool is_active(bool visible, bool minimized, bool focused,
               std::optional<std::chrono::steady_clock::time_point> blurred_at,
               std::chrono::steady_clock::time_point now);

// Registers `Telemetry` and starts the 60-second liveness task (setup hook).
void init(host::App& app);
// Window hook: focus changes of "main".
void on_window_event(host::App& app, std::string_view label, host::WindowEventKind kind);

}  // namespace dovrelan::telemetry

namespace dovrelan {
template <> struct JsonReader<telemetry::TelemetryConfig> {
  static telemetry::TelemetryConfig read(const Json& j);
};
}  // namespace dovrelan
