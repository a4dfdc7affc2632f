#include "tc/thermal/base/versions.h"

#include <gtest/gtest.h>

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareVersionsTest, RunsOfDigitsCompareByValue) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {{"2.10", "2.4", 1}, {"2.10", "2.7", 1}, {"3.0", "2.8", 1}, {"2.7", "2.7.1", -1},
               {"2.7", "2.7", 0},  {"2.3", "2.4", -1}, {"", "2.0", -1},  {"2.6", "2.10", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compareVersions(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compareVersions(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
