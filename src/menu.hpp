#pragma once
// The application menu bar in English or Turkish, and its own items turned into "menu://" events.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.hpp"

namespace dovrelan::menu {

// The menu bar of a locale: Turkish exactly for "tr", English for every other text.
host::MenuBar menu_model(std::string_view locale);

// Builds the menu bar for the locale (not yet installed).
std::expected<host::MenuBar, std::string> build_menu(host::App& app, std::string_view locale);

// Builds and installs the menu bar; the previous one stays when the build fails.
std::expected<void, std::string> set_menu_locale(host::App& app, std::string_view locale);

// The event an own item emits, or none for every other id (predefined and tray items).
std::optional<std::string_view> menu_event_for(std::string_view item_id);

// The application's menu-event handler: emits the item's event to every window, payload null.
void handle_menu_event(host::App& app, std::string_view item_id);

}  // namespace dovrelan::menu
