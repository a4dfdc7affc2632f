#include "frontend/benchagent/jobprogress.h"

#include <gtest/gtest.h>

namespace {

using L = HostJobList;

TEST(JobProgress, FoldsTheHostJobsOfAPass) {
  struct Case {
    const char* name;
    std::vector<HostJobProgress> jobs;
    int folded;
  };
  const Case cases[] = {
      {"no host jobs", {}, 0},
      {"one running at 50, one queued", {{L::Running, "running", 50}, {L::Queued, "waiting", 0}}, 25},
      {"first completed, second running at 0", {{L::Running, "running", 0}, {L::Finished, "completed", 30}}, 50},
      {"all finished", {{L::Finished, "completed", 0}, {L::Finished, "crashed", 0}}, 100},
      {"canceled keeps its own percentage", {{L::Finished, "canceled", 40}, {L::Finished, "completed", 100}}, 70},
      {"canceled before it started", {{L::Finished, "canceled", 0}, {L::Running, "canceling", 90}}, 45},
      {"truncates", {{L::Running, "running", 1}, {L::Running, "running", 0}, {L::Queued, "waiting", 0}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(foldPercentComplete(c.jobs), c.folded) << c.name;
  EXPECT_EQ(cappedPercent(100), 99);
  EXPECT_EQ(cappedPercent(42), 42);
}

TEST(JobProgress, TestRunShowsLoopsOrTheDesiredTime) {
  struct Case {
    double elapsed;
    std::uint32_t desired, loops, loop;
    int pass;
    std::optional<int> shown;
  };
  const Case cases[] = {
      {30.0, 120, 1, 0, 10, 25},     // the elapsed share of the desired time
      {119.9, 120, 5, 3, 50, 99},    // truncated, before the cap
      {200.0, 120, 1, 1, 0, 166},    // not capped here; the status caps it
      {1e12, 60, 1, 0, 0, 2147483647},  // far past the time: the most an int holds, not a wrapped count
      {5.0, 0, 3, 0, 50, 16},        // first pass: p / 3
      {5.0, 0, 3, 1, 50, 50},        // 33.33 + 16.67
      {5.0, 0, 3, 2, 30, 76},        // 66.67 + 10, rounded down
      {5.0, 0, 1, 0, 60, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testRunPercentComplete(c.elapsed, c.desired, c.loops, c.loop, c.pass), c.shown)
        << c.elapsed << " " << c.desired << " " << c.loops << " " << c.loop << " " << c.pass;
}

}  // namespace
