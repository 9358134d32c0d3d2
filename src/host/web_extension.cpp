// The program's extension of its web process, loaded by WebKit from the folder beside the program
// (see create_web_context): on the host's word it collects the page's garbage at once. A history of
// tens of thousands of commits leaves a couple of hundred megabytes of dead objects when its tab
// closes, and the engine collects them only once the page has allocated as much again: opening the
// history anew then held both. What is freed stays with malloc for the next page to reuse: trimming
// it as well split the huge pages the engine allocates on (see web_process_env.cpp), and the next
// open of a long history faulted its memory back in four kilobytes at a time, twice as slowly.
#include <JavaScriptCore/JSBase.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "host/web_extension_messages.hpp"

// Exported by the engine without a public header: a full collection, run before it answers.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), dovrelan::host::kReleaseMemoryMessage) != 0) return FALSE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  if (JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr)
    JSSynchronousGarbageCollectForDebugging(context);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_user_message_send_reply(message, webkit_user_message_new(dovrelan::host::kReleaseMemoryMessage, nullptr));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
                   }),
                   nullptr);
}
