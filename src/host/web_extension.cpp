// The program's extension of its web process, loaded by WebKit from the folder beside the program
// (see create_web_context). It keeps the page's collector from running when it need not, and runs it
// when it should:
// - On the host's word it collects the page's garbage at once (or only what the page made since its
//   last collection: see kCollectRecentMessage). A history of tens of thousands of
//   commits leaves a couple of hundred megabytes of dead objects when its tab closes, and the engine
//   collects them only once the page has allocated as much again: opening the history anew then held
//   both. What is freed stays with malloc for the next page to reuse: trimming it as well split the
//   huge pages the engine allocates on (see web_process_env.cpp), and the next open of a long history
//   faulted its memory back in four kilobytes at a time, twice as slowly.
// - It holds each page's script contexts for the page's life. WebKit wraps the page's context
//   for every call the host makes into the page and every message the page sends, and drops the
//   wrapper after it; the engine takes each drop of the last hold on a context for a page let go,
//   guesses a tenth of the heap abandoned each time, and so ran a full collection about a second
//   after every exchange of messages: after the start, that kept the process awake well after the
//   first screen. Held, the wrappers come and go without a last hold.
// - It hands the page the program's events (a terminal's output among them, megabytes a second in a
//   burst) straight to the bridge script's dispatcher, as messages from the program: a page call for
//   each had the program convert its text into a script value and the page compile the call first.
//   It tells the program once per page that it does, so that without it events still go as calls.
// - It spaces the rounds of the engine's allocator as the program does its own (engine_scavenger.hpp).
// - When a page closes while another stays (the splash window's page at start), the closed page's
//   objects are collected shortly after, while the start is still busy, instead of by the engine's
//   idle timer seconds later, when the program would otherwise rest.
#include <JavaScriptCore/JSBase.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/engine_scavenger.hpp"
#include "host/web_extension_messages.hpp"

// Exported by the engine without a public header: a full collection, and one of the objects made
// since the last collection, each run before it answers.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);
extern "C" void JSSynchronousEdenCollectForDebugging(JSContextRef);

namespace {

constexpr const char* kPageContextKey = "dovrelan-page-context";
constexpr const char* kBridgeContextKey = "dovrelan-bridge-context";

// The pages of this process, in the order they were made.
std::vector<WebKitWebPage*> g_pages;

// A closed page's objects are collected this long after it closed: the page shown in its place
// draws its first screen first (the main window's, as the splash window closes).
constexpr guint kCollectAfterCloseMs = 300;

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void collect_garbage(WebKitWebPage* page, void (*collect)(JSContextRef) = JSSynchronousGarbageCollectForDebugging) {
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  if (JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr)
    collect(context);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void hold_context(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer key) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document's context replaces the last one's, which is let go with its document.
  g_object_set_data_full(G_OBJECT(page), static_cast<const char*>(key),
                         webkit_frame_get_js_context_for_script_world(frame, world), g_object_unref);
}

void page_closed(gpointer, GObject* closed) {
  std::erase(g_pages, reinterpret_cast<WebKitWebPage*>(closed));
  if (g_pages.empty()) return;
  g_timeout_add(kCollectAfterCloseMs, +[](gpointer) -> gboolean {
    if (!g_pages.empty()) collect_garbage(g_pages.back());
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// Hands an event's text to the bridge script's dispatcher in the page's current document, if it is
// one of the program's own (the script defines its dispatcher only there).
void deliver_event(WebKitWebPage* page, GVariant* text) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kBridgeContextKey));
  if (!context || !text || !g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) return;
  JSCValue* bridge = jsc_context_get_value(context, "__dovrelanBridge");
  if (jsc_value_is_object(bridge)) {
    JSCValue* value = jsc_value_new_string(context, g_variant_get_string(text, nullptr));
    JSCValue* result = jsc_value_object_invoke_method(bridge, "deliver", JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(value);
  }
  g_object_unref(bridge);
  // The page's listeners report their own failures; none may linger for the next call.
  jsc_context_clear_exception(context);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, dovrelan::host::kEventMessage) == 0) {
    deliver_event(page, webkit_user_message_get_parameters(message));
    return TRUE;
  }
  if (std::strcmp(name, dovrelan::host::kReleaseMemoryMessage) == 0)
    collect_garbage(page);
  else if (std::strcmp(name, dovrelan::host::kCollectRecentMessage) == 0)
    collect_garbage(page, JSSynchronousEdenCollectForDebugging);
  else
    return FALSE;
  webkit_user_message_send_reply(message, webkit_user_message_new(name, nullptr));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  dovrelan::host::space_engine_scavenger_rounds();
  // The page's own world and the bridge's: the host calls into the one, the page's messages to the
  // host pass through the other.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(hold_context),
                   const_cast<char*>(kPageContextKey));
  g_signal_connect(webkit_script_world_new_with_name(dovrelan::host::kBridgeWorld), "window-object-cleared",
                   G_CALLBACK(hold_context), const_cast<char*>(kBridgeContextKey));
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
                     g_pages.push_back(page);
                     g_object_weak_ref(G_OBJECT(page), page_closed, nullptr);
                     webkit_web_page_send_message_to_view(
                         page, webkit_user_message_new(dovrelan::host::kExtensionReadyMessage, nullptr), nullptr,
                         nullptr, nullptr);
                   }),
                   nullptr);
}
