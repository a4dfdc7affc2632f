/*
 * Pins down how many accesses a random walk over an address range plans, how it counts them, and
 * that its addresses stay inside the inclusive range.
 */
#include "tc/storage/blockdevices/randomiterator.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(RandomIterator, PlannedAccesses) {
  const struct {
    std::int32_t start, end;
    float percent;
    std::uint32_t maximum, planned;
  } cases[] = {{0, 999, 10, 0, 100}, {0, 999, 10, 20, 20}, {0, 999, 10, 500, 100}, {5, 5, 1, 0, 1},
               {0, 99, 100, 0, 100}, {10, 19, 55, 0, 5}};
  for (const auto& c : cases) {
    // A percentage of the range is planned: 10..19 at 55 percent is 5.5 of 10 addresses, expected
    // as 5, while 5..5 still plans 1. A maximum of 0 sets no cap, and 500 does not raise a plan of
    // 100.
    RandomIterator it(c.end, c.maximum, c.percent, c.start);
    EXPECT_EQ(it.First(), c.start);
    EXPECT_EQ(it.GetAccessesDone(), 1u);
    EXPECT_EQ(it.GetPlannedAccesses(), c.planned) << c.start << ".." << c.end << " " << c.percent;
  }
}

TEST(RandomIterator, HasMoreUpToOnePastThePlan) {
  RandomIterator it(9, 0, 30, 0);
  it.First();
  ASSERT_EQ(it.GetPlannedAccesses(), 3u);
  it.Next();
  it.Next();
  EXPECT_EQ(it.GetAccessesDone(), 3u);
  EXPECT_TRUE(it.HasMore());
  it.Next();
  EXPECT_FALSE(it.HasMore());
}

// Every address lies in the range, and calls within one second still differ.
TEST(RandomIterator, NextStaysInTheRange) {
  const struct {
    std::int32_t start, end;
  } ranges[] = {{0, 9}, {100, 104}, {7, 7}, {0, 99999}};
  for (const auto& r : ranges) {
    RandomIterator it(r.end, 0, 100, r.start);
    it.First();
    std::set<std::int32_t> seen;
    for (int i = 0; i < 400; ++i) {
      std::int32_t a = it.Next();
      ASSERT_GE(a, r.start);
      ASSERT_LE(a, r.end);
      seen.insert(a);
    }
    // Only 7..7 may repeat one address for all 400 calls.
    EXPECT_EQ(seen.size() > 1, r.end > r.start) << r.start << ".." << r.end;
    EXPECT_EQ(it.GetAccessesDone(), 401u);
  }
}

}  // namespace
