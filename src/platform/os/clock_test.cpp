#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(Clock, SleepAndTicksAgreeUnderTheProcessScale) {
  // Whatever OSTRELTIMESCALE says, a scaled sleep of N ms advances the tick count by about N.
  const auto start = platform::tickCountMs();
  platform::sleepMs(200);
  const auto elapsed = static_cast<std::uint32_t>(platform::tickCountMs() - start);
  EXPECT_GE(elapsed, 195u);
  EXPECT_LT(elapsed, 2000u);
}
