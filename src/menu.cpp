/*
 * Builds the application menu bar in English or Turkish, installs it through the host, and turns
 * clicks on the application's own items into events. Texts come from one table for each language,
 * while item ids stay the same in both, so a click is handled alike whatever the locale. The id is
 * the link between the two halves: menu_model writes it into the item, and handle_menu_event looks
 * it up in kEvents to find the event to emit. The "set_menu_locale" command is registered while
 * the program's static objects are initialised.
 */
#include "menu.hpp"

#include <array>
#include <utility>

#include "command_bus.hpp"

namespace dovrelan::menu {

namespace {

// Both tables fill these fields by position, so a new field needs its text at the same place in
// each table. A table that is one text short still compiles and leaves its last field null.
struct Labels {
  const char* file;
  const char* edit;
  const char* view;
  const char* repository;
  const char* help;
  const char* open_repo;
  const char* preferences;
  const char* toggle_sidebar;
  const char* toggle_settings;
  const char* fetch_all;
  const char* pull;
  const char* push;
  const char* undo;
  const char* redo;
  const char* cut;
  const char* copy;
  const char* paste;
  const char* select_all;
  const char* about;
  const char* quit;
};

constexpr Labels kEnglish{"File",        "Edit",         "View",           "Repository",         "Help",
                          "Open Repository...", "Preferences...", "Toggle Sidebar", "Toggle Preferences",
                          "Fetch All",   "Pull",         "Push",           "Undo",               "Redo",
                          "Cut",         "Copy",         "Paste",          "Select All",         "About Dovrelan v2",
                          "Quit Dovrelan v2"};

constexpr Labels kTurkish{"Dosya",      "Düzen",     "Görüntü",  "Repo",
                          "Yardım",     "Repo Aç...", "Ayarlar...", "Kenar Çubuğunu Göster/Gizle",
                          "Ayarları Göster/Gizle", "Tümünü Fetch'le", "Pull", "Push",
                          "Geri Al",    "Yinele",    "Kes",      "Kopyala",
                          "Yapıştır",   "Tümünü Seç", "Dovrelan v2 Hakkında", "Dovrelan v2'den Çık"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEvents{{
    {"open_repo", "menu://open-repo"},
    {"preferences", "menu://preferences"},
    {"toggle_sidebar", "menu://toggle-sidebar"},
    {"toggle_settings", "menu://toggle-settings"},
    {"fetch_all", "menu://fetch"},
    {"pull", "menu://pull"},
    {"push", "menu://push"},
}};

host::MenuItem own(const char* id, const char* text, const char* accelerator = "") {
  return {host::MenuRole::Item, id, text, accelerator};
}

// Such an item is told apart by its role and has an empty id, which matches no entry in kEvents.
host::MenuItem standard(host::MenuRole role, const char* text) { return {role, "", text, ""}; }

host::MenuItem separator() { return {host::MenuRole::Separator, "", "", ""}; }

}  // namespace

host::MenuBar menu_model(std::string_view locale) {
  using R = host::MenuRole;
  // The comparison is exact, so "TR" and "tr-TR" give English. The reference points to a static
  // table, so the texts outlive this call.
  const Labels& l = locale == "tr" ? kTurkish : kEnglish;
  return {
      {l.file,
       {own("open_repo", l.open_repo, "CmdOrCtrl+O"), separator(), own("preferences", l.preferences, "CmdOrCtrl+,"),
        separator(), standard(R::Quit, l.quit)}},
      {l.edit,
       {standard(R::Undo, l.undo), standard(R::Redo, l.redo), separator(), standard(R::Cut, l.cut),
        standard(R::Copy, l.copy), standard(R::Paste, l.paste), standard(R::SelectAll, l.select_all)}},
      {l.view, {own("toggle_sidebar", l.toggle_sidebar, "CmdOrCtrl+B"), own("toggle_settings", l.toggle_settings)}},
      {l.repository,
       {own("fetch_all", l.fetch_all, "CmdOrCtrl+Shift+F"), own("pull", l.pull, "CmdOrCtrl+Shift+L"),
        own("push", l.push, "CmdOrCtrl+Shift+U")}},
      {l.help, {standard(R::About, l.about)}},
  };
}

// Succeeds for every locale and does not touch the app; the error branch in set_menu_locale only
// matters once building can fail.
std::expected<host::MenuBar, std::string> build_menu(host::App&, std::string_view locale) {
  return menu_model(locale);
}

std::expected<void, std::string> set_menu_locale(host::App& app, std::string_view locale) {
  auto bar = build_menu(app, locale);
  if (!bar) return std::unexpected(bar.error());
  return app.set_app_menu(*bar);
}

std::optional<std::string_view> menu_event_for(std::string_view item_id) {
  for (const auto& [id, event] : kEvents)
    if (id == item_id) return event;
  return std::nullopt;
}

void handle_menu_event(host::App& app, std::string_view item_id) {
  auto event = menu_event_for(item_id);
  if (!event) return;
  // A page that cannot take the event has nothing to act on; the click is simply lost.
  (void)app.emit(*event, Json(nullptr));
}

namespace {

// Initialising this constant is what registers the command; its value is not read here. A missing
// or unreadable "locale" argument is returned as the error before the menu is touched.
const bool registered = register_command("set_menu_locale", [](CommandContext& ctx, const Args& args) -> Reply {
  auto locale = args.get<std::string>("locale");
  if (!locale) return std::unexpected(locale.error());
  return to_reply(set_menu_locale(ctx.app, *locale));
});

}  // namespace

}  // namespace dovrelan::menu
