// Close to background and the tray, against a desktop stand-in that records what the windows and
// the tray were asked to do (the desktop host itself needs a display; the end-to-end tests use it).
#include <gtest/gtest.h>

#include "command_bus.hpp"
#include "host/headless.hpp"
#include "lib.hpp"
#include "window_behavior.hpp"

using namespace dovrelan;
namespace wb = dovrelan::window_behavior;

namespace {

// One log that both windows of a Desktop append to, so the order of calls across windows is kept
// as well.
struct Calls {
  std::vector<std::string> log;
};

// The state queries give fixed answers: a recorded hide or show does not change what is_visible
// reports, so a test reads the log and not the window's state.
class RecordingWindow : public host::Window {
 public:
  RecordingWindow(std::string label, Calls& calls) : label_(std::move(label)), calls_(calls) {}
  std::string label() const override { return label_; }
  std::expected<void, std::string> show() override { return note("show"); }
  std::expected<void, std::string> hide() override { return note("hide"); }
  std::expected<void, std::string> set_focus() override { return note("focus"); }
  std::expected<void, std::string> unminimize() override { return note("unminimize"); }
  std::expected<void, std::string> set_always_on_top(bool) override { return note("on-top"); }
  std::expected<void, std::string> close() override { return note("close"); }
  bool is_visible() const override { return true; }
  bool is_minimized() const override { return false; }
  bool is_focused() const override { return false; }

 private:
  // Logs the call as label and step, such as "main:hide", then answers with an error even though
  // the call was recorded.
  std::expected<void, std::string> note(const char* what) {
    calls_.log.push_back(label_ + ":" + what);
    // A failing step must not stop the next one.
    return std::unexpected(std::string("refused"));
  }
  std::string label_;
  // Held by reference: the Calls must outlive every window that writes to it.
  Calls& calls_;
};

class Desktop : public host::HeadlessApp {
 public:
  // The callback writes to events, a member built only after the HeadlessApp base, so it may run
  // only once construction is past the base.
  explicit Desktop(bool tray_host)
      : HeadlessApp([this](std::string_view e, const Json& p) { events.push_back({std::string(e), p}); }),
        tray_host_(tray_host) {
    create_shared_state(state());
  }
  // Any label but these two gives null, which is what the "other" case below relies on.
  std::shared_ptr<host::Window> window(std::string_view label) override {
    if (label == "main") return main_;
    if (label == "splashscreen") return splash_;
    return nullptr;
  }
  bool tray_host_available() override { return tray_host_; }
  // A new spec overwrites the held one, so at most one tray exists; trays_built tells a rebuild
  // from a call that left the tray alone.
  std::expected<void, std::string> create_tray(host::TraySpec spec) override {
    ++trays_built;
    tray = std::move(spec);
    return {};
  }
  // Another id leaves the tray in place, so a test that sees it gone also knows the right id was
  // passed.
  void remove_tray(std::string_view id) override {
    if (tray && tray->id == id) tray.reset();
  }
  bool has_tray(std::string_view id) override { return tray && tray->id == id; }

  // A close request through the window-event hook: whether it was cancelled.
  bool close_request(const std::string& label) {
    bool prevent = false;
    // The event carries a pointer to the local flag: the hook cancels the close by writing true
    // through it before it returns.
    host::WindowEvent ev{host::WindowEventKind::CloseRequested, &prevent};
    wb::on_window_event(*this, label, ev);
    return prevent;
  }
  Reply set(bool enabled, const std::string& show = "Show Dovrelan", const std::string& quit = "Quit") {
    // Starts as an error, so a command that never answers counts as failed. The reply lambda holds
    // a reference to this local, so the answer has to come before set returns.
    Reply reply = std::unexpected(std::string("no reply"));
    command_table().dispatch(*this, CommandCall{"set_close_to_background",
                                                Json{{"enabled", enabled}, {"showLabel", show}, {"quitLabel", quit}},
                                                "main", [&](Reply r) { reply = std::move(r); }});
    return reply;
  }

  // Declared ahead of the windows that refer to it: members are destroyed in reverse order, so the
  // log goes after them.
  Calls calls;
  std::vector<std::pair<std::string, Json>> events;
  std::optional<host::TraySpec> tray;
  int trays_built = 0;

 private:
  bool tray_host_;
  std::shared_ptr<host::Window> main_ = std::make_shared<RecordingWindow>("main", calls);
  std::shared_ptr<host::Window> splash_ = std::make_shared<RecordingWindow>("splashscreen", calls);
};

// Flattens the menu for one comparison: a separator becomes "-", any other item "id=text", as in
// "tray-quit=Quit".
std::vector<std::string> texts(const host::TraySpec& spec) {
  std::vector<std::string> out;
  for (const auto& i : spec.items) out.push_back(i.role == host::MenuRole::Separator ? "-" : i.id + "=" + i.text);
  return out;
}

}  // namespace

TEST(WindowBehavior, CloseRequestsWithAndWithoutTheFlagAndATray) {
  struct Case {
    const char* name;
    bool tray_host;
    bool enabled;
    const char* label;
    bool prevented;
    std::vector<std::string> window_calls;
    bool notice;
  } cases[] = {
      {"flag off: main closes", true, false, "main", false, {}, false},
      {"flag on with a tray: main hides", true, true, "main", true, {"main:hide"}, false},
      {"flag on, no tray host: main stays and says why", false, true, "main", true, {}, true},
      {"the splash is never turned into hide", true, true, "splashscreen", false, {}, false},
      {"other windows neither", true, true, "other", false, {}, false},
  };
  for (const auto& c : cases) {
    Desktop d(c.tray_host);
    ASSERT_TRUE(d.set(c.enabled)) << c.name;
    // Counted after the setting call, so only an event sent by the close request itself can pass
    // for the notice.
    size_t notices_before = d.events.size();
    EXPECT_EQ(d.close_request(c.label), c.prevented) << c.name;
    EXPECT_EQ(d.calls.log, c.window_calls) << c.name;
    bool noticed = d.events.size() > notices_before && d.events.back().first == wb::kTrayUnavailableEvent;
    EXPECT_EQ(noticed, c.notice) << c.name;
  }
}

TEST(WindowBehavior, EachEnablingCallRebuildsTheOneTrayAndDisablingRemovesIt) {
  Desktop d(true);
  // Disabling with no tray built yet succeeds and builds none.
  ASSERT_TRUE(d.set(false));
  EXPECT_FALSE(d.tray);
  EXPECT_EQ(d.trays_built, 0);
  ASSERT_TRUE(d.set(true, "Show Dovrelan", "Quit"));
  ASSERT_TRUE(d.set(true, "Dovrelan'ı Göster", "Çık"));
  ASSERT_TRUE(d.tray);
  // Two builds but one tray: the second call's labels are the ones left in the menu.
  EXPECT_EQ(d.trays_built, 2);
  EXPECT_EQ(d.tray->id, "dovrelan-tray");
  EXPECT_EQ(d.tray->tooltip, "Dovrelan");
  EXPECT_EQ(texts(*d.tray), (std::vector<std::string>{"tray-show=Dovrelan'ı Göster", "-", "tray-quit=Çık"}));
  ASSERT_TRUE(d.set(false));
  EXPECT_FALSE(d.tray);
  EXPECT_FALSE(d.state().get<CloseToBackground>().enabled.load());
}

TEST(WindowBehavior, TrayShowAndClickBringMainBackInOrderOtherItemsDoNothing) {
  Desktop d(true);
  ASSERT_TRUE(d.set(true));
  d.tray->on_menu("tray-show");
  // Each window call answers "refused", yet all three are logged: a failed show does not keep
  // unminimize and focus from being tried.
  EXPECT_EQ(d.calls.log, (std::vector<std::string>{"main:show", "main:unminimize", "main:focus"}));
  // Emptied so that the next check sees only the calls made by the click.
  d.calls.log.clear();
  d.tray->on_activate();
  EXPECT_EQ(d.calls.log, (std::vector<std::string>{"main:show", "main:unminimize", "main:focus"}));
  d.calls.log.clear();
  d.tray->on_menu("fetch_all");
  EXPECT_TRUE(d.calls.log.empty());
  EXPECT_TRUE(d.events.empty()) << "tray items never emit menu events";
}

TEST(WindowBehavior, ArgumentsAreRequired) {
  Desktop d(true);
  Reply reply = std::unexpected(std::string("no reply"));
  // The request leaves out quitLabel and asks for enabled true, so the flag still being false at
  // the end shows that nothing was applied before the refusal.
  command_table().dispatch(d, CommandCall{"set_close_to_background", Json{{"enabled", true}, {"showLabel", "S"}},
                                          "main", [&](Reply r) { reply = std::move(r); }});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "command set_close_to_background missing required key quitLabel");
  EXPECT_FALSE(d.state().get<CloseToBackground>().enabled.load()) << "a rejected call changes nothing";
}
