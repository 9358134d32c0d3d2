/*
 * Finds out at run time what the desktop offers for a tray icon, linking neither an indicator
 * library nor libX11. One function opens a shared library and hands out a table of its entry
 * points; the other asks the X server whether a tray manager is running on the default screen.
 */
#include "host/gtk_tray.hpp"

#include <dlfcn.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>

namespace dovrelan::host {

const IndicatorLibrary* indicator_library() {
  // The initializer runs once, even with concurrent first calls, so a failed search is remembered
  // as null until the program restarts.
  static const IndicatorLibrary* loaded = []() -> const IndicatorLibrary* {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!lib) continue;
      auto* l = new IndicatorLibrary{
          reinterpret_cast<GObject* (*)(const char*, const char*, int)>(dlsym(lib, "app_indicator_new")),
          reinterpret_cast<void (*)(GObject*, int)>(dlsym(lib, "app_indicator_set_status")),
          reinterpret_cast<void (*)(GObject*, GtkMenu*)>(dlsym(lib, "app_indicator_set_menu")),
          reinterpret_cast<void (*)(GObject*, const char*)>(dlsym(lib, "app_indicator_set_title")),
          reinterpret_cast<void (*)(GObject*, const char*)>(dlsym(lib, "app_indicator_set_icon_theme_path")),
          reinterpret_cast<void (*)(GObject*, const char*, const char*)>(dlsym(lib, "app_indicator_set_icon_full"))};
      // Callers get a table only if all six symbols resolved; otherwise the next name is tried.
      // The chosen library stays open because the table points into it.
      if (l->create && l->set_status && l->set_menu && l->set_title && l->set_icon_theme_path && l->set_icon_full)
        return l;
      delete l;
      dlclose(lib);
    }
    return nullptr;
  }();
  return loaded;
}

// An XEmbed tray (the older kind of panel) owns the system-tray selection of the screen.
bool xembed_tray_present() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  using InternAtom = unsigned long (*)(Display*, const char*, int);
  using SelectionOwner = unsigned long (*)(Display*, unsigned long);
  // libX11 is there with GDK's X11 backend; looked up so that the program does not link it.
  auto intern = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "XInternAtom"));
  auto owner = reinterpret_cast<SelectionOwner>(dlsym(RTLD_DEFAULT, "XGetSelectionOwner"));
  if (!intern || !owner) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0. An owner of 0 means
  // that no window holds it.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return owner(x, intern(x, name.c_str(), 0)) != 0;
#else
  return false;
#endif
}

}  // namespace dovrelan::host
