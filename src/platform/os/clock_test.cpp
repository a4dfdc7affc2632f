#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/sleep_watch.h"

#include "dmidecode.h"

TEST(Clock, SleepAndTicksAgreeUnderTheProcessScale) {
  // Whatever OSTRELTIMESCALE says, a scaled sleep of N ms advances the tick count by about N.
  const auto start = platform::tickCountMs();
  platform::sleepMs(200);
  const auto elapsed = static_cast<std::uint32_t>(platform::tickCountMs() - start);
  EXPECT_GE(elapsed, 195u);
  EXPECT_LT(elapsed, 2000u);
}

// A stop that turns true ends the sliced sleep within a slice; without one the whole time is slept.
TEST(Clock, ASlicedSleepEndsAtItsStopOrSleepsItsWholeTime) {
  auto start = platform::tickCountMs();
  EXPECT_TRUE(platform::sleepMsUnless(250, {}));
  EXPECT_GE(static_cast<std::uint32_t>(platform::tickCountMs() - start), 245u);

  int looks = 0;
  start = platform::tickCountMs();
  EXPECT_FALSE(platform::sleepMsUnless(3600000, [&] { return ++looks == 3; }));
  const auto stopped = static_cast<std::uint32_t>(platform::tickCountMs() - start);
  EXPECT_GE(stopped, 150u) << "two slices slept before the third look";
  EXPECT_LT(stopped, 60000u);

  EXPECT_FALSE(platform::sleepMsUnless(0, [] { return true; })) << "a stop already given is answered";
}

// A watched thread's sleeps are told before they are slept, each slice of a sliced one; a watcher's own
// sleeps and another thread's are not, and an empty watcher tells nothing more.
TEST(Clock, AWatcherIsToldTheSleepsOfItsOwnThread) {
  std::vector<std::uint64_t> told;
  platform::watchSleeps([&](std::uint64_t ms) {
    told.push_back(ms);
    if (ms == 3) platform::sleepMs(1);
  });
  platform::sleepMs(3);
  int looks = 0;
  EXPECT_FALSE(platform::sleepMsUnless(3600000, [&] { return ++looks == 3; }));
  EXPECT_FALSE(platform::sleepMsUnless(5000, [] { return true; })) << "a stop already given sleeps nothing";
  std::thread([] { platform::sleepMs(1); }).join();
  platform::watchSleeps({});
  platform::sleepMs(1);
  EXPECT_EQ(told, (std::vector<std::uint64_t>{3, 100, 100}));
}

// Only a whole number in range sets the scale: a number with more after it is a mistyped setting.
TEST(Clock, OnlyAWholeNumberInRangeSetsTheScale) {
  const struct {
    const char* text;
    double scale;
  } cases[] = {{"0.01", 0.01}, {"1e-9", 1e-9}, {"1000", 1000.0}, {"2", 2.0},   {nullptr, 1.0}, {"", 1.0},
               {"abc", 1.0},   {"0", 1.0},     {"-1", 1.0},      {"1001", 1.0}, {"1e-10", 1.0}, {"nan", 1.0},
               {"0.01x", 1.0}, {"0.5 ", 1.0},  {"2,5", 1.0},     {"5ms", 1.0}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::timeScaleFrom(c.text), c.scale) << (c.text ? c.text : "(unset)");
}

// What a user may put in the setting, each read by a process of its own: the clock keeps time.
TEST(Clock, TicksKeepTimeWhateverTheSettingSays) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* text : {"1e-15", "1e-30", "0", "-1", "abc", "1e9", ""}) {
    int status = -1;
    const std::string out = dmidecode::runTool({"env", std::string("OSTRELTIMESCALE=") + text, self,
                                                "--gtest_filter=Clock.SleepAndTicksAgreeUnderTheProcessScale"},
                                               &status);
    EXPECT_EQ(status, 0) << text << "\n" << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << text << "\n" << out;
  }
}
