#include "host/engine_menu.hpp"

#include <cstdlib>
#include <vector>

namespace dovrelan::host {

namespace {

// The engine's own menu offers Back, Forward, Stop and Reload wherever the page draws no menu of its
// own, and a reload empties the page's state (its notices, the terminal's scrollback). Only the
// editing entries of a text field or a selection stay, and the inspector with developer tools on.
bool keep_engine_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return std::getenv("DOVRELAN_DEVTOOLS") != nullptr;
    default: return false;
  }
}

}  // namespace

bool trim_engine_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  std::vector<WebKitContextMenuItem*> kept;
  for (auto* item : items) {
    auto action = webkit_context_menu_item_get_stock_action(item);
    bool separator = webkit_context_menu_item_is_separator(item);
    bool keep = separator ? !kept.empty() && !webkit_context_menu_item_is_separator(kept.back())
                          : keep_engine_menu_action(action);
    if (keep) kept.push_back(item);
    else webkit_context_menu_remove(menu, item);
  }
  while (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) {
    webkit_context_menu_remove(menu, kept.back());
    kept.pop_back();
  }
  return !kept.empty();
}

}  // namespace dovrelan::host
