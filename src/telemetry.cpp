/*
 * Builds small JSON usage events from the latest configuration and screen and posts them from the
 * blocking pool. Two commands update one state under a mutex, and each may yield a page view; a
 * timer that re-arms itself yields a liveness event from the main window's focus and visibility.
 * Each body goes to dispatch, which drops it when there is no usable address. A second mutex
 * guards only the count of running posts, so a slow post does not hold up state changes. init must
 * run first, or the commands answer with an error.
 */
#include "telemetry.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "command_bus.hpp"
#include "net.hpp"
#include "runtime/task_runtime.hpp"

#ifndef DOVRELAN_TELEMETRY_URL
#define DOVRELAN_TELEMETRY_URL ""
#endif
#ifndef DOVRELAN_TELEMETRY_HOSTNAME
#define DOVRELAN_TELEMETRY_HOSTNAME "desktop.dovrelan"
#endif
#ifndef DOVRELAN_TELEMETRY_WEBSITE
#define DOVRELAN_TELEMETRY_WEBSITE ""
#endif

namespace dovrelan::telemetry {

namespace {

// Both the pause between ticks and the time after losing focus during which the window still
// counts as in use, so changing it moves both.
constexpr auto kInterval = std::chrono::seconds(60);

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The address events are posted to, or empty when the setting is unusable: only https, and
// plain http to this machine (a local collector).
std::string send_url_for(std::string_view base) {
  std::string l = lower(base);
  std::string_view rest;
  if (l.starts_with("https://")) {
    rest = base.substr(8);
  } else if (l.starts_with("http://")) {
    rest = base.substr(7);
    // The host with its port ends at the first slash, question mark or hash: for
    // localhost:3000/stats the test sees localhost:3000. Matching the whole name, or the name plus
    // a colon, keeps out longer names that merely begin with localhost.
    std::string host = lower(rest.substr(0, rest.find_first_of("/?#")));
    if (host.find('@') != std::string::npos) return {};
    if (!(host == "localhost" || host.starts_with("localhost:") || host == "127.0.0.1" ||
          host.starts_with("127.0.0.1:") || host == "[::1]" || host.starts_with("[::1]:")))
      return {};
  } else {
    return {};
  }
  if (rest.empty() || rest.front() == '/' || base.find_first_of("?# \t\r\n") != std::string_view::npos) return {};
  // Trailing slashes go first, so a base ending in /stats// gives /stats/api/send.
  std::string out(base);
  while (out.ends_with('/')) out.pop_back();
  return out + "/api/send";
}

// libcurl prints a response to standard output by default and takes any count other than the full
// size as a write error, so this claims every byte.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void post(const std::string& url, const std::string& user_agent, const std::string& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying the bytes, so body must live until the transfer
  // returns. The header list follows the same rule and is freed only afterwards.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
  // The answer, an error status or a time-out change nothing: usage data is never retried.
  (void)curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
}

void schedule_tick(host::App& app);

// Window state is read on the main thread, while the next tick is armed without waiting for that
// work. A missing window or Telemetry skips one event but not the timer. app is held by reference
// and must outlive the timer.
void tick(host::App& app) {
  app.run_on_main([&app] {
    auto* t = app.state().try_get<Telemetry>();
    auto main = app.window("main");
    if (t && main) {
      bool focused = main->is_focused();
      bool active = is_active(main->is_visible(), main->is_minimized(), focused, t->blurred_at(),
                              std::chrono::steady_clock::now());
      t->dispatch(t->heartbeat(active));
    }
  });
  schedule_tick(app);
}

void schedule_tick(host::App& app) {
  TaskRuntime::global().after(std::chrono::duration_cast<std::chrono::milliseconds>(kInterval),
                              [&app] { tick(app); });
}

}  // namespace

Settings build_settings() {
  return Settings{DOVRELAN_TELEMETRY_URL, DOVRELAN_TELEMETRY_HOSTNAME, DOVRELAN_TELEMETRY_WEBSITE};
}

Telemetry::Telemetry(std::string version, Settings settings)
    : version_(std::move(version)), settings_(std::move(settings)) {
  net::ensure_provider();
  send_url_ = send_url_for(settings_.collector_url);
  user_agent_ = fmt::format("Mozilla/5.0 ({}) Dovrelan/{}", "X11; Linux x86_64", version_);
}

// Does not lock, so callers must hold mutex_. Without a name the body is a page view, with one a
// named event. An empty install id blocks sending just as a disabled configuration does.
std::optional<Body> Telemetry::event(const State& s, std::optional<std::string_view> name) const {
  if (!s.config || !s.config->enabled || s.config->install_id.empty() || !s.url) return std::nullopt;
  Body payload = {
      {"data", {{"platform", "Linux"}, {"version", version_}}},
      {"hostname", settings_.hostname},
      {"id", s.config->install_id},
      {"language", s.config->language},
      {"screen", s.config->screen},
      {"title", s.title},
      {"url", *s.url},
      {"website", settings_.website},
  };
  if (name) payload["name"] = std::string(*name);
  return Body{{"payload", std::move(payload)}, {"type", "event"}};
}

// Repeating the current url returns nothing, even with a new title. A screen that cannot be sent
// yet is stored and marked pending for configure: /a and then /b before any configuration leaves
// only /b, which the first configuration that allows sending returns.
std::optional<Body> Telemetry::screen(std::string url, std::string title) {
  std::lock_guard lock(mutex_);
  if (state_.url && *state_.url == url) return std::nullopt;
  state_.url = std::move(url);
  state_.title = std::move(title);
  auto body = event(state_, std::nullopt);
  state_.pending_page_view = !body;
  return body;
}

std::optional<Body> Telemetry::configure(TelemetryConfig config) {
  std::lock_guard lock(mutex_);
  state_.config = std::move(config);
  if (!state_.pending_page_view) return std::nullopt;
  auto body = event(state_, std::nullopt);
  // The flag survives a configuration that still forbids sending, so a later one can deliver the
  // view, and delivers it once.
  if (body) state_.pending_page_view = false;
  return body;
}

std::optional<Body> Telemetry::heartbeat(bool active) {
  std::lock_guard lock(mutex_);
  return event(state_, active ? "heartbeat" : "alive");
}

void Telemetry::dispatch(std::optional<Body> body) {
  if (!body || send_url_.empty()) return;
  {
    std::lock_guard lock(sends_mutex_);
    // Counted before the task is queued, so wait_idle cannot see zero while a send is still
    // waiting for a thread.
    ++sends_;
  }
  // The text is made on the calling thread, but the task uses this, so the object must outlive its
  // sends.
  TaskRuntime::global().spawn_blocking([this, text = body->dump()] {
    post(send_url_, user_agent_, text);
    std::lock_guard lock(sends_mutex_);
    if (--sends_ == 0) sends_done_.notify_all();
  });
}

void Telemetry::wait_idle() {
  std::unique_lock lock(sends_mutex_);
  sends_done_.wait(lock, [this] { return sends_ == 0; });
}

void Telemetry::set_focused(bool focused) {
  std::lock_guard lock(mutex_);
  if (focused) state_.blurred_at.reset();
  else state_.blurred_at = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> Telemetry::blurred_at() {
  std::lock_guard lock(mutex_);
  return state_.blurred_at;
}

// A hidden or minimized window is never active, and a focused one that is shown is. Otherwise the
// last focus decides: lost 59 s ago is active, lost 60 s ago is not, and with no recorded loss the
// answer is false.
bool is_active(bool visible, bool minimized, bool focused,
               std::optional<std::chrono::steady_clock::time_point> blurred_at,
               std::chrono::steady_clock::time_point now) {
  bool inactive = !visible || minimized;
  if (focused || inactive) return !inactive;
  if (!blurred_at) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *blurred_at) < kInterval;
}

void init(host::App& app) {
  app.state().manage(std::make_shared<Telemetry>(app.version()));
  schedule_tick(app);
}

void on_window_event(host::App& app, std::string_view label, host::WindowEventKind kind) {
  if (label != "main") return;
  if (kind != host::WindowEventKind::Focused && kind != host::WindowEventKind::Unfocused) return;
  if (auto* t = app.state().try_get<Telemetry>()) t->set_focused(kind == host::WindowEventKind::Focused);
}

namespace {

Telemetry* telemetry_of(CommandContext& ctx) { return ctx.app.state().try_get<Telemetry>(); }

const bool configure_registered = register_command("telemetry_configure", [](CommandContext& ctx, const Args& a) -> Reply {
  auto config = a.get<TelemetryConfig>("config");
  if (!config) return std::unexpected(config.error());
  auto* t = telemetry_of(ctx);
  if (!t) return std::unexpected(std::string("telemetry is not running"));
  t->dispatch(t->configure(std::move(*config)));
  return Json(nullptr);
});

const bool screen_registered = register_command("telemetry_screen", [](CommandContext& ctx, const Args& a) -> Reply {
  auto url = a.get<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto title = a.get<std::string>("title");
  if (!title) return std::unexpected(title.error());
  auto* t = telemetry_of(ctx);
  if (!t) return std::unexpected(std::string("telemetry is not running"));
  t->dispatch(t->screen(std::move(*url), std::move(*title)));
  return Json(nullptr);
});

}  // namespace

}  // namespace dovrelan::telemetry

namespace dovrelan {

// Takes an object with the four names or an array of exactly four values in the order enabled,
// installId, language, screen. An array of three throws instead of leaving a field at its default.
telemetry::TelemetryConfig JsonReader<telemetry::TelemetryConfig>::read(const Json& j) {
  telemetry::TelemetryConfig c;
  if (j.is_array()) {
    if (j.size() != 4)
      throw ArgError(fmt::format("invalid length {}, expected struct TelemetryConfig with 4 elements", j.size()));
    c.enabled = read_json<bool>(j[0]);
    c.install_id = read_json<std::string>(j[1]);
    c.language = read_json<std::string>(j[2]);
    c.screen = read_json<std::string>(j[3]);
    return c;
  }
  Fields f(j, "struct TelemetryConfig");
  f.req("enabled", c.enabled);
  f.req("installId", c.install_id);
  f.req("language", c.language);
  f.req("screen", c.screen);
  return c;
}

}  // namespace dovrelan
