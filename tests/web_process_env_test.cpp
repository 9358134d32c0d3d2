// The environment of the web engine's processes: made once from the user's, applied to every launch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/web_process_env.hpp"

extern char** environ;

using namespace dovrelan::host;

namespace {

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace

TEST(WebProcessEnvironment, SettingsReplaceTheirNamesInPlaceAndTheRestFollow) {
  struct Case {
    std::vector<std::string> current;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"A=1", "GDK_GL=gles", "B=2"}, {{"GDK_GL", "disable"}}, {"A=1", "GDK_GL=disable", "B=2"}},
      {{"A=1"}, {{"GDK_GL", "disable"}, {"Malloc", "1"}}, {"A=1", "GDK_GL=disable", "Malloc=1"}},
      // A name only a prefix of another is not the other; a value holding "=" stays whole.
      {{"GDK=x", "GDK_GL_X=y=z"}, {{"GDK_GL", "disable"}}, {"GDK=x", "GDK_GL_X=y=z", "GDK_GL=disable"}},
      // A name listed twice in the environment is set once.
      {{"Malloc=0", "Malloc=2"}, {{"Malloc", "1"}}, {"Malloc=1"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(environment_with(c.current, c.settings), c.expected);
}

TEST(WebProcessEnvironment, EachLaunchSeesTheSettingsAndTheEnvironmentIsGivenBackAfterwards) {
  setenv("DOVRELAN_TEST_WEB_ENV", "user", 1);
  unsetenv("DOVRELAN_TEST_WEB_ONLY");
  WebProcessEnvironment env;
  env.set("DOVRELAN_TEST_WEB_ENV", "engine");
  env.set("DOVRELAN_TEST_WEB_ONLY", "1");
  const auto before = current_environment();
  // Twice, as after a web process ended and the page was reloaded in a new one.
  for (int launch = 0; launch < 2; ++launch) {
    std::string seen, only;
    env.while_launching([&] {
      seen = std::getenv("DOVRELAN_TEST_WEB_ENV");
      only = std::getenv("DOVRELAN_TEST_WEB_ONLY") ? std::getenv("DOVRELAN_TEST_WEB_ONLY") : "";
    });
    EXPECT_EQ(seen, "engine");
    EXPECT_EQ(only, "1");
    EXPECT_EQ(current_environment(), before);
    EXPECT_EQ(std::getenv("DOVRELAN_TEST_WEB_ONLY"), nullptr);
  }
  unsetenv("DOVRELAN_TEST_WEB_ENV");
}

// The engine's collector marks with two threads unless the user chose a number of their own.
TEST(WebProcessEnvironment, FromTheUsersEnvironmentGivesTheCollectorTwoMarkers) {
  auto markers = [] {
    auto env = WebProcessEnvironment::from_current();
    for (const auto& [name, value] : env.settings())
      if (name == "JSC_numberOfGCMarkers") return value;
    return std::string("(not set)");
  };
  unsetenv("JSC_numberOfGCMarkers");
  EXPECT_EQ(markers(), "2");
  setenv("JSC_numberOfGCMarkers", "6", 1);
  EXPECT_EQ(markers(), "(not set)");
  unsetenv("JSC_numberOfGCMarkers");
}

TEST(WebProcessEnvironment, FromTheUsersEnvironmentTurnsGtkGlOff) {
  setenv("GDK_GL", "gles", 1);
  auto env = WebProcessEnvironment::from_current();
  bool found = false;
  for (const auto& [name, value] : env.settings())
    if (name == "GDK_GL") found = value == "disable";
  EXPECT_TRUE(found);
  unsetenv("GDK_GL");
}
