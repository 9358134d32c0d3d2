// The biometric commands: Linux has no biometric facility, so every answer is fixed.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

using namespace dovrelan;

TEST(Biometric, FixedAnswersOnLinux) {
  dovrelan::testing::SessionHost host;
  struct Case {
    std::string command;
    Json args;
    std::string expected;  // the reply as JSON, or "error: " and the rejection
  };
  for (const auto& c : std::vector<Case>{
           {"biometric_available", Json::object(), "false"},
           {"biometric_store", {{"secret", ""}}, "error: secret required"},
           {"biometric_store", {{"secret", " "}}, "error: touch id unavailable"},
           {"biometric_load", {{"reason", "Unlock"}}, "null"},
           {"biometric_load", {{"reason", ""}}, "null"},
           {"biometric_delete", Json::object(), "null"},
       }) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto r = host.call(c.command, c.args);
    EXPECT_EQ(r ? r->json().dump() : "error: " + r.error(), c.expected);
  }
  EXPECT_FALSE(host.call("biometric_store", Json::object()));
}
