#pragma once
// Keys and clicks on their way from the window into its page, handed to the web view in the order
// the user made them (the rule is `InputOrder`).
#include <webkit2/webkit2.h>

namespace dovrelan::host {

// Orders the input of `view` from now on, for as long as the view lives. The page's counts come
// from a script of the private script world `world` of `content`, the view's content manager.
void order_page_input(WebKitWebView* view, WebKitUserContentManager* content, const char* world);

}  // namespace dovrelan::host
