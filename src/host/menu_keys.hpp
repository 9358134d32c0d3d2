#pragma once
// The keys of the window's menu items: the accelerator each predefined item shows, how an
// accelerator's text reads as a GTK key, and which keys the menu leaves to the page.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "host/app.hpp"

namespace dovrelan::host {

// The accelerators of the host's predefined items.
std::string default_accelerator(MenuRole role);
// "CmdOrCtrl+Shift+F" as a GTK key and modifiers; false when the text names no key.
bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& mods);
// The editing items show their keys but leave the key press to the page.
bool leaves_key_to_page(MenuRole role);
const char* role_name(MenuRole role);

}  // namespace dovrelan::host
