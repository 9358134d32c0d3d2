#include "host/menu_keys.hpp"

namespace dovrelan::host {

// The accelerators of the host's predefined items.
std::string default_accelerator(MenuRole role) {
  switch (role) {
    case MenuRole::Undo: return "CmdOrCtrl+Z";
    case MenuRole::Redo: return "CmdOrCtrl+Shift+Z";
    case MenuRole::Cut: return "CmdOrCtrl+X";
    case MenuRole::Copy: return "CmdOrCtrl+C";
    case MenuRole::Paste: return "CmdOrCtrl+V";
    case MenuRole::SelectAll: return "CmdOrCtrl+A";
    case MenuRole::Quit: return "CmdOrCtrl+Q";
    default: return "";
  }
}

// "CmdOrCtrl+Shift+F" as a GTK key and modifiers; false when the text names no key.
bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& mods) {
  key = 0;
  mods = GdkModifierType(0);
  while (!text.empty()) {
    size_t plus = text.find('+', 1);  // "CmdOrCtrl++" would name the plus key itself
    std::string_view part = text.substr(0, plus);
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    if (!text.empty() || plus != std::string_view::npos) {
      if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control")
        mods = GdkModifierType(mods | GDK_CONTROL_MASK);
      else if (part == "Shift") mods = GdkModifierType(mods | GDK_SHIFT_MASK);
      else if (part == "Alt") mods = GdkModifierType(mods | GDK_MOD1_MASK);
      else return false;
      continue;
    }
    if (part.size() != 1) return false;
    key = gdk_unicode_to_keyval(g_unichar_tolower(static_cast<unsigned char>(part[0])));
  }
  return key != 0;
}

// The editing items show their keys but leave the key press to the page: the web view edits its
// fields by those keys itself, and outside fields the interface's own shortcuts (undo and redo of
// the last action) need them. A menu binding would take them first.
bool leaves_key_to_page(MenuRole role) {
  switch (role) {
    case MenuRole::Undo:
    case MenuRole::Redo:
    case MenuRole::Cut:
    case MenuRole::Copy:
    case MenuRole::Paste:
    case MenuRole::SelectAll: return true;
    default: return false;
  }
}

const char* role_name(MenuRole role) {
  switch (role) {
    case MenuRole::Item: return "item";
    case MenuRole::Separator: return "separator";
    case MenuRole::Undo: return "undo";
    case MenuRole::Redo: return "redo";
    case MenuRole::Cut: return "cut";
    case MenuRole::Copy: return "copy";
    case MenuRole::Paste: return "paste";
    case MenuRole::SelectAll: return "select_all";
    case MenuRole::About: return "about";
    case MenuRole::Quit: return "quit";
  }
  return "";
}

}  // namespace dovrelan::host
