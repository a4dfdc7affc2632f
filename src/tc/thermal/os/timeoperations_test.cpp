#include "tc/thermal/os/timeoperations.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace {

// A calendar time of its own, to show that the text is made from the virtual clock.
class FixedTimeOperations : public CommonTimeOperations {
 public:
  std::int64_t getCurrentPOSIX_Time() override { return 86400 * 365; }
};

TEST(TimeOperationsTest, TheTimeTextHasTheCtimeLayoutWithoutItsLineEnd) {
  CommonTimeOperations operations;
  const std::string text = operations.getCurrentTimeText();
  EXPECT_TRUE(std::regex_match(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
      << text;
  const std::int64_t now = operations.getCurrentPOSIX_Time();
  EXPECT_GT(now, 1600000000);

  FixedTimeOperations fixed;
  const std::time_t then = 86400 * 365;
  std::string expected = std::ctime(&then);
  expected.pop_back();
  EXPECT_EQ(fixed.getCurrentTimeText(), expected);
}

TEST(TimeOperationsTest, TheTimerMeasuresFromItsStart) {
  CommonTimeOperations operations;
  const auto timer = operations.createElapsedTimer();
  operations.sleep(0);
  operations.sleep(30);
  const auto first = timer->getElapsedTime();
  EXPECT_GE(first.total_milliseconds(), 30);
  EXPECT_LT(first.total_milliseconds(), 10000);
  const auto second = timer->getElapsedTime();
  EXPECT_GE(second, first) << "the same start, on a clock that only goes forward";
  timer->restart();
  EXPECT_LT(timer->getElapsedTime(), first);
}

}  // namespace
