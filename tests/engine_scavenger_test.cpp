// The period of the web engine's allocator rounds: changed only where it is the engine's own.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/engine_scavenger.hpp"

using namespace dovrelan::host;

TEST(EngineScavenger, OnlyTheEnginesOwnPeriodIsChanged) {
  struct Case {
    const char* what;
    double value;
    size_t size;
    bool set;
    double after;
  };
  const Case cases[] = {
      {"the engine's own period", kEngineScavengerShippedMs, sizeof(double), true, kEngineScavengerPeriodMs},
      {"a period someone chose", 250, sizeof(double), false, 250},
      {"already spaced", kEngineScavengerPeriodMs, sizeof(double), false, kEngineScavengerPeriodMs},
      {"a variable of another size", kEngineScavengerShippedMs, sizeof(float), false, kEngineScavengerShippedMs},
  };
  for (const auto& c : cases) {
    double variable = c.value;
    EXPECT_EQ(set_scavenger_period(&variable, c.size, kEngineScavengerPeriodMs), c.set) << c.what;
    EXPECT_EQ(variable, c.after) << c.what;
  }
  // A variable that holds a count, not a period, keeps its bytes.
  std::uint64_t count = 100;
  EXPECT_FALSE(set_scavenger_period(&count, sizeof(count), kEngineScavengerPeriodMs));
  EXPECT_EQ(count, 100u);
  EXPECT_FALSE(set_scavenger_period(nullptr, sizeof(double), kEngineScavengerPeriodMs));
  // The tests run without the engine: nothing to find, nothing changed.
  EXPECT_FALSE(space_engine_scavenger_rounds());
}
