// Usage telemetry: when events are built, what they hold, and what reaches a collector on
// 127.0.0.1 through the two commands.
#include <gtest/gtest.h>

#include <mutex>

#include "command_bus.hpp"
#include "host/headless.hpp"
#include "loopback_http.hpp"
#include "telemetry.hpp"

using namespace dovrelan;
using telemetry::Telemetry;
using telemetry::TelemetryConfig;

namespace {

// Settings that permit sending: enabled, with a non-empty installation id. Passing "" as the id
// gives the case where sending is suppressed although enabled is true.
TelemetryConfig allowed(std::string id = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d") {
  return TelemetryConfig{true, std::move(id), "en-US", "1400x900"};
}

// The default empty URL leaves the telemetry object without a client, so tests using it look only
// at the events that are built.
telemetry::Settings settings(std::string url = "") { return {std::move(url), "desktop.test", "site-uuid"}; }

// Runs the two commands in a headless app against a local collector. `collector` is declared first
// and so destroyed last, after the app that holds the telemetry object.
struct Harness {
  testing_http::LoopbackServer collector;
  host::HeadlessApp app{nullptr};
  // Not owned here: the app's state holds the object, and this pointer is valid for as long as
  // `app` is.
  Telemetry* t;

  Harness() {
    // The route has to exist and the server's address be known before the telemetry object is
    // built with that address.
    collector.route("/api/send", {200, "{}"});
    t = &app.state().manage(std::make_shared<Telemetry>("0.4.1", settings(collector.base())));
  }
  // A send still running would outlive the telemetry object and the collector.
  ~Harness() { t->wait_idle(); }

  // Turns an asynchronous command into a blocking one: dispatches it, then pumps the app until the
  // responder has stored a reply. The responder refers to locals of this function, which is why it
  // must not return earlier.
  Reply call(const std::string& name, Json args) {
    std::mutex m;
    std::optional<Reply> reply;
    CommandCall c{name, std::move(args), "main", [&](Reply r) {
                    {
                      // The inner scope releases the mutex before notify, so the woken predicate
                      // can take it at once to look at the reply.
                      std::lock_guard lock(m);
                      reply = std::move(r);
                    }
                    app.notify();
                  }};
    EXPECT_TRUE(command_table().dispatch(app, std::move(c))) << name;
    app.pump_until([&] {
      std::lock_guard lock(m);
      return reply.has_value();
    });
    return *reply;
  }
  // Sends the record with its field names, notably `installId`, and a language and screen that
  // differ from allowed(), so the posted body shows which values were used.
  void configure(bool enabled, std::string id = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d") {
    auto r = call("telemetry_configure",
                  {{"config", {{"enabled", enabled}, {"installId", id}, {"language", "tr-TR"}, {"screen", "800x600"}}}});
    EXPECT_TRUE(r.has_value()) << r.error();
  }
  void screen(const std::string& url, const std::string& title) {
    auto r = call("telemetry_screen", {{"url", url}, {"title", title}});
    EXPECT_TRUE(r.has_value()) << r.error();
  }
  // Every send started so far has ended, so the collector's record is complete.
  std::vector<testing_http::Request> sent() {
    t->wait_idle();
    return collector.requests();
  }
};

}  // namespace

// The dump is compared as text, so key order matters as well as content. A page view has no "name"
// key; liveness events add one, "heartbeat" when active and "alive" otherwise, and repeat the last
// screen's url and title.
TEST(Telemetry, EventBodiesHoldSortedKeysAndNameOnlyForLiveness) {
  Telemetry t("0.4.1", settings());
  EXPECT_FALSE(t.configure(allowed()));  // no screen yet
  auto page = t.screen("/graph", "Graph");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->dump(),
            R"({"payload":{"data":{"platform":"Linux","version":"0.4.1"},"hostname":"desktop.test",)"
            R"("id":"0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d","language":"en-US","screen":"1400x900","title":"Graph",)"
            R"("url":"/graph","website":"site-uuid"},"type":"event"})");
  auto beat = t.heartbeat(true);
  ASSERT_TRUE(beat);
  EXPECT_EQ((*beat)["payload"]["name"], "heartbeat");
  EXPECT_EQ((*beat)["payload"]["url"], "/graph");
  EXPECT_EQ((*beat)["payload"]["title"], "Graph");
  EXPECT_EQ((*t.heartbeat(false))["payload"]["name"], "alive");
  auto text = beat->dump();
  // "name" has to fall between "language" and "screen", which shows that the added key is sorted
  // in and not appended.
  EXPECT_LT(text.find("\"language\""), text.find("\"name\""));
  EXPECT_LT(text.find("\"name\""), text.find("\"screen\""));
}

TEST(Telemetry, ScreenAndConfigureFollowTheSendingRules) {
  Telemetry t("0.4.1", settings());
  // A repeated URL changes nothing, not even the title.
  ASSERT_TRUE(t.configure(allowed()) == std::nullopt);
  // A returned event means there is something to send; an empty optional means there is not.
  ASSERT_TRUE(t.screen("/graph", "Graph"));
  EXPECT_FALSE(t.screen("/graph", "Other"));
  EXPECT_EQ((*t.heartbeat(true))["payload"]["title"], "Graph");

  // Switched off: the page view waits and goes out once sending is allowed, only once.
  t.configure(TelemetryConfig{false, "id-1", "en-US", "1x1"});
  // Nothing is returned while sending is off, but the screen is remembered, and the later
  // configure call returns it.
  EXPECT_FALSE(t.screen("/diff", "Diff"));
  EXPECT_FALSE(t.heartbeat(true));
  auto late = t.configure(allowed());
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["payload"]["url"], "/diff");
  EXPECT_FALSE((*late)["payload"].contains("name"));
  // The waiting page view was handed out by the previous call, so configuring again has nothing
  // left to return.
  EXPECT_FALSE(t.configure(allowed()));

  // An empty installation id suppresses page views and liveness events alike.
  t.configure(allowed(""));
  EXPECT_FALSE(t.screen("/settings", "Settings"));
  EXPECT_FALSE(t.heartbeat(true));
  EXPECT_FALSE(t.heartbeat(false));
}

// A focused window counts as active only if it is visible and not minimized. Without focus, the
// time since the blur decides: 59 seconds is still active, exactly 60 is not.
TEST(Telemetry, LivenessCountsFocusVisibilityAndTimeSinceBlur) {
  using namespace std::chrono;
  auto now = steady_clock::now();
  struct Case {
    bool visible, minimized, focused;
    // Empty means no blur was recorded, which is distinct from a blur zero seconds ago.
    std::optional<seconds> blurred_ago;
    bool active;
  } cases[] = {
      {true, false, true, std::nullopt, true},
      {true, false, false, seconds(59), true},
      {true, false, false, seconds(60), false},
      {true, false, false, seconds(300), false},
      {true, false, false, std::nullopt, false},  // never focused since start
      {true, true, false, seconds(1), false},     // minimized
      {false, false, false, seconds(1), false},   // hidden in the tray
      {true, true, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::optional<steady_clock::time_point> blurred;
    // Blur times are derived from one fixed `now`, so the 59 and 60 second cases are exact and do
    // not depend on how fast the test runs.
    if (c.blurred_ago) blurred = now - *c.blurred_ago;
    EXPECT_EQ(telemetry::is_active(c.visible, c.minimized, c.focused, blurred, now), c.active)
        << c.visible << c.minimized << c.focused << (c.blurred_ago ? c.blurred_ago->count() : -1);
  }
}

// Only losing focus on "main" records a blur time, and regaining it clears the time. Other windows
// and other event kinds leave it unset.
TEST(Telemetry, FocusOfMainOnlyIsTracked) {
  host::HeadlessApp app{nullptr};
  auto& t = app.state().manage(std::make_shared<Telemetry>("0.4.1", settings()));
  telemetry::on_window_event(app, "splashscreen", host::WindowEventKind::Unfocused);
  EXPECT_FALSE(t.blurred_at());
  telemetry::on_window_event(app, "main", host::WindowEventKind::Resized);
  EXPECT_FALSE(t.blurred_at());
  telemetry::on_window_event(app, "main", host::WindowEventKind::Unfocused);
  EXPECT_TRUE(t.blurred_at());
  telemetry::on_window_event(app, "main", host::WindowEventKind::Focused);
  EXPECT_FALSE(t.blurred_at());
}

TEST(Telemetry, CollectorAddressMustBeHttpsOrThisMachine) {
  struct Case {
    const char* url;
    bool client;
  } cases[] = {
      {"", false},
      {"https://collector.example", true},
      {"https://collector.example/base/", true},
      {"http://127.0.0.1:4567", true},
      {"http://localhost:4567", true},
      {"http://collector.example", false},
      {"http://127.0.0.1.collector.example", false},
      {"http://user@127.0.0.1", false},
      {"ftp://collector.example", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Telemetry("0.4.1", settings(c.url)).has_client(), c.client) << c.url;
}

// Follows one collector through allowed, switched off, empty id and allowed again. The request
// count is cumulative, so an unchanged count shows that a step sent nothing.
TEST(Telemetry, CommandsPostToTheCollectorOnlyWhenAllowed) {
  Harness h;
  h.configure(true);
  EXPECT_TRUE(h.sent().empty()) << "a configuration alone sends nothing";

  h.screen("/graph", "Graph");
  auto sent = h.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/send");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
  // The version at the end is the one given to the Telemetry constructor in the harness.
  EXPECT_EQ(sent[0].headers["user-agent"], "Mozilla/5.0 (X11; Linux x86_64) Dovrelan/0.4.1");
  auto body = Json::parse(sent[0].body);
  EXPECT_EQ(body["type"], "event");
  EXPECT_EQ(body["payload"]["url"], "/graph");
  EXPECT_EQ(body["payload"]["language"], "tr-TR");
  EXPECT_EQ(body["payload"]["screen"], "800x600");

  h.screen("/graph", "Graph again");
  EXPECT_EQ(h.sent().size(), 1u) << "the same URL twice sends one page view";

  h.configure(false);
  h.screen("/diff", "Diff");
  // heartbeat gives an empty optional here, and dispatch accepts that and posts nothing.
  h.t->dispatch(h.t->heartbeat(true));
  EXPECT_EQ(h.sent().size(), 1u) << "switched off, nothing goes out";

  h.configure(true, "");
  // Replaces "/diff" as the waiting page view; only the latest screen is kept.
  h.screen("/settings", "Settings");
  h.t->dispatch(h.t->heartbeat(true));
  EXPECT_EQ(h.sent().size(), 1u) << "an empty installation id sends nothing";

  h.configure(true);
  sent = h.sent();
  // Two and not three: "/graph" from the start plus "/settings". The "/diff" view was superseded
  // while sending was off and is never posted.
  ASSERT_EQ(sent.size(), 2u) << "the page view held back goes out once allowed";
  EXPECT_EQ(Json::parse(sent[1].body)["payload"]["url"], "/settings");
}

TEST(Telemetry, RequestsAreReadStrictlyAndSendingNeverFails) {
  Harness h;
  // `installId` is left out, which is an error and not the same as an empty id.
  auto r = h.call("telemetry_configure", {{"config", {{"enabled", true}, {"language", "en-US"}, {"screen", "1x1"}}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("missing field `installId`"), std::string::npos) << r.error();
  r = h.call("telemetry_screen", {{"url", "/graph"}});
  EXPECT_FALSE(r.has_value());
  // The array form in the record's order is read too; a collector that fails changes no reply.
  h.collector.route("/api/send", {500, "down"});
  EXPECT_TRUE(h.call("telemetry_configure", {{"config", {true, "id-2", "en-US", "1x1"}}}).has_value());
  EXPECT_TRUE(h.call("telemetry_screen", {{"url", "/graph"}, {"title", "Graph"}}).has_value());
  // The collector recorded one request although it answered 500, so the post was made and its
  // failure stayed out of the command's reply.
  EXPECT_EQ(h.sent().size(), 1u);

  // An app whose state holds no telemetry object, to see that the command then replies with an
  // error.
  host::HeadlessApp bare{nullptr};
  CommandCall c{"telemetry_screen", Json{{"url", "/x"}, {"title", "X"}}, "main", [&](Reply reply) {
                  EXPECT_FALSE(reply.has_value());
                  bare.notify();
                }};
  std::atomic<bool> done{false};
  // Takes the place of the responder given above before the call is dispatched; this one also sets
  // the flag the pump waits for.
  c.respond = [&](Reply reply) {
    EXPECT_FALSE(reply.has_value()) << "no telemetry object, no silent success";
    done = true;
    bare.notify();
  };
  command_table().dispatch(bare, std::move(c));
  bare.pump_until([&] { return done.load(); });
}
