#include "host/page_input.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "host/input_order.hpp"

namespace dovrelan::host {

namespace {

constexpr const char* kHandlerName = "dovrelanInput";
constexpr size_t kMaxHeld = 4096;

// Counts what the page received from the user and tells the window. A key press is one keydown. A
// press or release of the first button is a pointer event and a mouse event of one time stamp, or
// only one of them: a disabled control gets no mouse events, and a press while the engine thinks
// another button is still down (its release went to a menu) gets no pointer event.
constexpr const char* kCountScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.__HANDLER__;
  if (window.top !== window || !handler) return;
  let keys = 0, buttons = 0;
  const tell = () => handler.postMessage(keys + " " + buttons);
  addEventListener("keydown", (e) => { if (e.isTrusted) { keys++; tell(); } }, true);
  const pointerAt = { down: null, up: null };
  const button = (pointer, side) => (e) => {
    if (!e.isTrusted || e.button !== 0) return;
    if (pointer) pointerAt[side] = e.timeStamp;
    else if (pointerAt[side] === e.timeStamp) return void (pointerAt[side] = null);
    buttons++;
    tell();
  };
  addEventListener("pointerdown", button(true, "down"), true);
  addEventListener("mousedown", button(false, "down"), true);
  addEventListener("pointerup", button(true, "up"), true);
  addEventListener("mouseup", button(false, "up"), true);
})();)JS";

uint64_t now_ms() { return uint64_t(g_get_monotonic_time() / 1000); }

class PageInput {
 public:
  PageInput(WebKitWebView* view, WebKitUserContentManager* content, const char* world)
      : view_(view), content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))), world_(world) {
    webkit_user_content_manager_register_script_message_handler_in_world(content_, kHandlerName, world);
    std::string signal = std::string("script-message-received::") + kHandlerName;
    g_signal_connect(content_, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                       static_cast<PageInput*>(self)->counted(webkit_javascript_result_get_js_value(result));
                     }),
                     this);
    std::string script(kCountScript);
    script.replace(script.find("__HANDLER__"), std::string_view("__HANDLER__").size(), kHandlerName);
    WebKitUserScript* user_script = webkit_user_script_new_for_world(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);

    // Every event meant for the view passes here before the view's own handlers.
    g_signal_connect(view_, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
                       return static_cast<PageInput*>(self)->arrived(event);
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageInput*>(self)->new_document();
                     }),
                     this);
    g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) { delete static_cast<PageInput*>(self); }),
                     this);
  }

  ~PageInput() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kHandlerName, world_.c_str());
    g_object_unref(content_);
    if (timer_) g_source_remove(timer_);
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    for (GdkEvent* e : held_) gdk_event_free(e);
  }

 private:
  // True when the event is held (the view does not see it now).
  gboolean arrived(GdkEvent* event) {
    if (event == delivering_) return FALSE;
    InputLine line = InputLine::Other;
    switch (event->type) {
      case GDK_KEY_PRESS:
      case GDK_KEY_RELEASE:
        // A key the page left unhandled comes back from WebKit, once the page answered, as a copy
        // that it passes on up the window (where the menu's accelerators take it): it was handed
        // on already, and may have come after keys held since.
        if (is_handed_key(event->key)) return FALSE;
        if (event->type == GDK_KEY_PRESS) line = InputLine::Keys;
        break;
      // Only the first button's: the page is not told of every press and release of the others
      // (a right button's release is not, whether a menu opens or not).
      case GDK_BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
        if (event->button.button == GDK_BUTTON_PRIMARY) line = InputLine::Buttons;
        break;
      // The page counts a double click's presses by the plain presses GDK sends beside these.
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_MOTION_NOTIFY:
      case GDK_SCROLL:
      case GDK_TOUCHPAD_SWIPE:
      case GDK_TOUCHPAD_PINCH: break;
      default: return FALSE;
    }
    // Only where the pointer went last matters among moves that wait in a row.
    if (event->type == GDK_MOTION_NOTIFY && !held_.empty() && held_.back()->type == GDK_MOTION_NOTIFY) {
      gdk_event_free(held_.back());
      held_.back() = gdk_event_copy(event);
      return TRUE;
    }
    if (order_.offer(line, now_ms())) {
      note_handed(event);
      return FALSE;
    }
    held_.push_back(gdk_event_copy(event));
    if (held_.size() > kMaxHeld) hand_on(order_.restart());
    step();
    return TRUE;
  }

  void counted(JSCValue* value) {
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string_view s(text);
    uint64_t keys = 0, buttons = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), keys);
    const bool read = ec == std::errc() && end < s.data() + s.size() && *end == ' ' &&
                      std::from_chars(end + 1, s.data() + s.size(), buttons).ec == std::errc();
    g_free(text);
    if (!read) return;
    order_.received(keys, buttons, now_ms());
    step();
  }

  void new_document() {
    hand_on(order_.restart());
    step();
  }

  void hand_on(size_t count) {
    for (; count > 0 && !held_.empty(); --count) {
      GdkEvent* event = held_.front();
      held_.pop_front();
      // GDK follows the second press of a double click with a press of the double kind, which
      // WebKit takes in its place when it sees it queued behind: here it is queued among the held.
      const bool replaced = event->type == GDK_BUTTON_PRESS && !held_.empty() &&
                            (held_.front()->type == GDK_2BUTTON_PRESS || held_.front()->type == GDK_3BUTTON_PRESS);
      if (!replaced && gtk_widget_get_realized(GTK_WIDGET(view_))) {
        note_handed(event);
        delivering_ = event;
        gtk_widget_event(GTK_WIDGET(view_), event);
        delivering_ = nullptr;
      }
      gdk_event_free(event);
    }
  }

  // Hands on what may go, asks the page for a sign of life when that is due, and wakes for what is next.
  void step() {
    const uint64_t now = now_ms();
    hand_on(order_.release(now));
    if (order_.wants_answer(now)) ask();
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    auto deadline = order_.deadline();
    if (!deadline) return;
    timer_ = g_timeout_add(guint(*deadline > now ? *deadline - now : 0), +[](gpointer self) -> gboolean {
      auto* input = static_cast<PageInput*>(self);
      input->timer_ = 0;
      input->step();
      return G_SOURCE_REMOVE;
    }, this);
  }

  // The page runs the question once it has taken what came before it, keys and clicks included.
  void ask() {
    order_.asked();
    webkit_web_view_evaluate_javascript(
        view_, "0", -1, world_.c_str(), nullptr, cancel_,
        +[](GObject* view, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
            g_object_unref(value);
          // Cancelled: the view and this with it are gone.
          const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          if (error) g_error_free(error);
          if (gone) return;
          // A document that went meanwhile answers with an error: an answer all the same.
          auto* input = static_cast<PageInput*>(self);
          input->order_.answered();
          input->step();
        },
        this);
  }

  struct HandedKey {
    GdkEventType type;
    uint32_t time;
    uint16_t code;
    bool operator==(const HandedKey&) const = default;
  };
  void note_handed(const GdkEvent* event) {
    if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) return;
    recent_keys_.push_back({event->type, event->key.time, event->key.hardware_keycode});
    // Enough for the keys of several seconds of fast typing to the busiest page.
    if (recent_keys_.size() > 512) recent_keys_.pop_front();
  }
  bool is_handed_key(const GdkEventKey& key) const {
    return std::ranges::find(recent_keys_, HandedKey{key.type, key.time, key.hardware_keycode}) != recent_keys_.end();
  }

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::string world_;
  InputOrder order_;
  std::deque<GdkEvent*> held_;
  std::deque<HandedKey> recent_keys_;
  GdkEvent* delivering_ = nullptr;
  guint timer_ = 0;
  GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace

void order_page_input(WebKitWebView* view, WebKitUserContentManager* content, const char* world) {
  new PageInput(view, content, world);  // deletes itself with the view
}

}  // namespace dovrelan::host
