// "Person" values to person modes: nearest integer, halves away from zero.
#include <gtest/gtest.h>

#include "host/fx_plugin.h"

namespace {

// Each boundary is tried from both sides: 0.49 stays Auto, 0.5 becomes AiPerson. The 2.5 row rules
// out rounding halves to even, which would give 2, InputAlpha, and not WholeFrame.
TEST(PersonMode, RoundsHalvesAwayFromZero) {
  const struct {
    float value;
    fx::PersonMode mode;
  } cases[] = {{0.0f, fx::PersonMode::Auto},          {0.49f, fx::PersonMode::Auto},
               {0.5f, fx::PersonMode::AiPerson},      {1.49f, fx::PersonMode::AiPerson},
               {1.5f, fx::PersonMode::InputAlpha},    {2.49f, fx::PersonMode::InputAlpha},
               {2.5f, fx::PersonMode::WholeFrame},    {3.0f, fx::PersonMode::WholeFrame}};
  for (const auto& c : cases) EXPECT_EQ(fx::personModeFromValue(c.value), c.mode) << c.value;
}

}  // namespace
