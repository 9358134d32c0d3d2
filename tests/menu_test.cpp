// The application menu bar per locale and the events of its own items.
#include <gtest/gtest.h>

#include <set>

#include "menu.hpp"

using dovrelan::host::MenuRole;
using dovrelan::menu::menu_event_for;
using dovrelan::menu::menu_model;

namespace {

// "Submenu/item" texts in order, predefined items included, separators as "-".
std::vector<std::string> flatten(const dovrelan::host::MenuBar& bar) {
  // With a "File" submenu holding an item "Quit", the result gains "File/Quit". A separator
  // becomes "File/-" whatever its own text is, so separators take part in the order comparison.
  std::vector<std::string> out;
  for (const auto& sub : bar)
    for (const auto& item : sub.items) out.push_back(sub.text + "/" + (item.role == MenuRole::Separator ? "-" : item.text));
  return out;
}

}  // namespace

// The locale is matched as a whole and by case: "tr-TR" and "TR" get the English bar, as does the
// empty string. The first submenu's title is enough to tell the two languages apart.
TEST(Menu, TurkishOnlyForExactlyTr) {
  struct Case {
    const char* locale;
    const char* file;
  } cases[] = {{"tr", "Dosya"}, {"tr-TR", "File"}, {"TR", "File"}, {"en-US", "File"}, {"", "File"}, {"en", "File"}};
  for (const auto& c : cases) EXPECT_EQ(menu_model(c.locale).at(0).text, c.file) << c.locale;
}

// Comparing whole vectors pins the order as well as the texts, so an added, missing or moved item
// fails in either language.
TEST(Menu, BarLayoutAndTextsInBothLanguages) {
  EXPECT_EQ(flatten(menu_model("en")),
            (std::vector<std::string>{
                "File/Open Repository...", "File/-", "File/Preferences...", "File/-", "File/Quit Dovrelan v2",
                "Edit/Undo", "Edit/Redo", "Edit/-", "Edit/Cut", "Edit/Copy", "Edit/Paste", "Edit/Select All",
                "View/Toggle Sidebar", "View/Toggle Preferences", "Repository/Fetch All", "Repository/Pull",
                "Repository/Push", "Help/About Dovrelan v2"}));
  EXPECT_EQ(flatten(menu_model("tr")),
            (std::vector<std::string>{
                "Dosya/Repo Aç...", "Dosya/-", "Dosya/Ayarlar...", "Dosya/-", "Dosya/Dovrelan v2'den Çık",
                "Düzen/Geri Al", "Düzen/Yinele", "Düzen/-", "Düzen/Kes", "Düzen/Kopyala", "Düzen/Yapıştır",
                "Düzen/Tümünü Seç", "Görüntü/Kenar Çubuğunu Göster/Gizle", "Görüntü/Ayarları Göster/Gizle",
                "Repo/Tümünü Fetch'le", "Repo/Pull", "Repo/Push", "Yardım/Dovrelan v2 Hakkında"}));
}

TEST(Menu, OwnItemsCarryTheirIdsAcceleratorsAndEvents) {
  struct Case {
    const char* id;
    const char* accelerator;
    const char* event;
  } cases[] = {{"open_repo", "CmdOrCtrl+O", "menu://open-repo"},
               {"preferences", "CmdOrCtrl+,", "menu://preferences"},
               {"toggle_sidebar", "CmdOrCtrl+B", "menu://toggle-sidebar"},
               {"toggle_settings", "", "menu://toggle-settings"},
               {"fetch_all", "CmdOrCtrl+Shift+F", "menu://fetch"},
               {"pull", "CmdOrCtrl+Shift+L", "menu://pull"},
               {"push", "CmdOrCtrl+Shift+U", "menu://push"}};
  for (const char* locale : {"en", "tr"}) {
    std::set<std::string> seen;
    for (const auto& sub : menu_model(locale))
      for (const auto& item : sub.items) {
        // Separators and other predefined items are absent from the table, so they must be skipped
        // before the lookup below.
        if (item.role != MenuRole::Item) {
          EXPECT_TRUE(item.id.empty()) << "predefined items have no id of ours";
          continue;
        }
        seen.insert(item.id);
        auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return item.id == c.id; });
        // This has to be an ASSERT: for an unknown id, c is the end pointer, and the next lines
        // would read through it.
        ASSERT_NE(c, std::end(cases)) << item.id;
        EXPECT_EQ(item.accelerator, c->accelerator) << item.id;
        EXPECT_EQ(menu_event_for(item.id), std::optional<std::string_view>(c->event)) << item.id;
      }
    // The set counts distinct ids. Seven of them, all found in the seven-row table, mean that no
    // row went unmet in this locale.
    EXPECT_EQ(seen.size(), 7u) << locale;
  }
}

// Ids match exactly. "fetch" is the tail of an event name while the item's id is "fetch_all", and
// "Open_repo" differs from a real id only by case.
TEST(Menu, OtherIdsEmitNothing) {
  for (const char* id : {"tray-show", "tray-quit", "fetch", "", "quit", "Open_repo"})
    EXPECT_FALSE(menu_event_for(id).has_value()) << id;
}
