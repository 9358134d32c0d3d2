#pragma once
// The tray icon's display side: the indicator library, looked up at run time, and whether an
// older XEmbed tray is on the screen.
#include <gtk/gtk.h>

namespace dovrelan::host {

// The indicator library, loaded when the first tray icon is built: the program runs without it.
struct IndicatorLibrary {
  GObject* (*create)(const char* id, const char* icon_name, int category);
  void (*set_status)(GObject*, int);
  void (*set_menu)(GObject*, GtkMenu*);
  void (*set_title)(GObject*, const char*);
  void (*set_icon_theme_path)(GObject*, const char*);
  void (*set_icon_full)(GObject*, const char*, const char*);
};

// Null when neither indicator library is installed.
const IndicatorLibrary* indicator_library();

inline constexpr int kCategoryApplicationStatus = 0;
inline constexpr int kStatusActive = 1;

// An XEmbed tray (the older kind of panel) owns the system-tray selection of the screen.
bool xembed_tray_present();

}  // namespace dovrelan::host
