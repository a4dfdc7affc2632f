#include "tc/storage/discovery/discoveryvalues.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DiscoveryValues, ParseNumber) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  for (const Case& c : std::vector<Case>{{"131072", 131072}, {"0x20000", 131072}, {"0X20000", 131072},
                                         {"0400000", 131072}, {"  42 word", 42}, {"word 42", 0}, {"", 0},
                                         {"-17", -17}, {"0", 0}, {"99999999999", 0}}) {
    EXPECT_EQ(ParseNumber(c.text), c.expected) << c.text;
  }
}

}  // namespace
