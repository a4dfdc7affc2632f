#include "tc/memory/tests/spdcountertests.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "debugcapture.h"
#include "spdlogtestsupport.h"
#include "tc/memory/spd/spdtestsupport.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("spdcountertest");

using spdlogtest::Dimm;
using spdlogtest::Rig;

const char* const compareFailed = "Error comparing SPD byte data.";

// A clean DDR4 module and one with a correctable count of 5 and an uncorrectable status of 1 in the
// first byte set.
const spdlogtest::Image clean = spdtest::image(12);
const spdlogtest::Image logged = spdtest::image(12, {{180, 5}, {178, 1}});

template <class T>
std::string runOn(Rig& rig, const std::string& command) {
  T test(&rig.rig.device);
  return Rig::run(test, command);
}

TEST(SetDimmSpdInfo, VerifiesOrClearsTheChosenBytesThroughTheHealthDriver) {
  const std::string sbe = "<test VerifyDimmSpdValue='0' SetDimmSpdSBE='1'/>";
  const struct {
    const char* what;
    std::string command;
    std::string outcome;
    // The second DIMM's bytes 178, 180 afterwards.
    int status, count;
  } cases[] = {
      {"defaults: verify only", "<test/>",
       std::string(compareFailed) + " |" + compareFailed + "(Card=01, DIMM=02, offset=B4, actual=05)......." +
           compareFailed + "(Card=01, DIMM=02, offset=B2, actual=01)",
       1, 5},
      {"nothing chosen", "<test VerifyDimmSpdValue='0'/>", "passed", 1, 5},
      {"single-bit bytes cleared", sbe, "passed", 1, 0},
      {"both cleared", "<test VerifyDimmSpdValue='0' SetDimmSpdSBE='1' SetDimmSpdMBE='1'/>", "passed", 0, 0},
  };
  for (const auto& c : cases) {
    Rig rig({{1, 1, clean}, {1, 2, logged}}, spdlogtest::healthMachine);
    EXPECT_EQ(runOn<SetDimmSPDInfoTest>(rig, c.command), c.outcome) << c.what;
    EXPECT_EQ(rig.spdByte(1, 178), c.status) << c.what;
    EXPECT_EQ(rig.spdByte(1, 180), c.count) << c.what;
  }
}

TEST(SetDimmSpdInfo, FaultyBytesFailAndRefusedWritesAreOnlyReported) {
  const std::string reset = "<test VerifyDimmSpdValue='0' SetDimmSpdSBE='1'/>";
  const struct {
    const char* what;
    std::function<void(platform::DimmSocket&)> fault;
    std::string command;
    std::string outcome;
  } cases[] = {
      // A byte that cannot be read is not known to be clear; the caption is the first problem's.
      {"unreadable in verify-only mode", [](platform::DimmSocket& s) { s.failingReads = {181}; }, "<test/>",
       std::string(compareFailed) + " |" + compareFailed + "(Card=01, DIMM=01, offset=B4, actual=07)......." +
           "Error reading SPD byte to confirm data.(Card=01, DIMM=01, offset=B5, actual=99)"},
      {"stuck when cleared", [](platform::DimmSocket& s) { s.stuckBytes = {180}; }, reset,
       std::string(compareFailed) + " |" + compareFailed + "(Card=01, DIMM=01, offset=B4, actual=07)"},
      // The module may not be installed: named in the debug output only.
      {"refusing writes", [](platform::DimmSocket& s) { s.failingWrites = {177, 180}; }, reset, "passed"},
  };
  for (const auto& c : cases) {
    Rig rig({{1, 1, spdtest::image(12, {{180, 7}})}}, spdlogtest::healthMachine);
    c.fault(rig.memory.sockets[0]);
    rig.install();
    std::string outcome;
    const std::string log = testsupport::debugOutputOf([&] { outcome = runOn<SetDimmSPDInfoTest>(rig, c.command); });
    EXPECT_EQ(outcome, c.outcome) << c.what << log;
  }
}

TEST(SetDimmSpdInfo, BoardsInOrderUpTo32AndFbdimmMemoryUsesTheSecondSet) {
  // Listed card 2 first; the card above 32 is never visited.
  const spdlogtest::Image second = spdtest::image(12, {{220, 3}});
  Rig rig({{2, 1, logged}, {1, 4, logged}, {33, 1, logged}}, spdlogtest::healthMachine);
  const std::string outcome = runOn<SetDimmSPDInfoTest>(rig, "<test/>");
  EXPECT_EQ(outcome.find("Card=33"), std::string::npos) << outcome;
  EXPECT_LT(outcome.find("Card=01, DIMM=04"), outcome.find("Card=02, DIMM=01")) << outcome;

  Rig fbd({{1, 1, logged}, {1, 2, second}}, spdlogtest::healthMachine);
  fbd.rig.device.fbd = true;
  EXPECT_EQ(runOn<SetDimmSPDInfoTest>(fbd, "<test/>"),
            std::string(compareFailed) + " |" + compareFailed + "(Card=01, DIMM=02, offset=DC, actual=03)");
}

TEST(SetDimmSpdInfo, ProgressGrowsTwoPercentPerDimmUpTo98) {
  std::vector<Dimm> dimms;
  for (std::uint8_t d = 1; d <= 50; ++d) dimms.push_back({1, d, clean});
  Rig rig(dimms, spdlogtest::healthMachine);
  EXPECT_EQ(runOn<SetDimmSPDInfoTest>(rig, "<test/>"), "passed");
  std::string percents;
  for (const std::string& report : spdlogtest::reports) percents += XmlObject(report).getAttribute("percentComplete") + " ";
  EXPECT_EQ(percents.substr(0, 9), "2 4 6 8 1");
  EXPECT_EQ(percents.substr(percents.size() - 14), " 94 96 98 100 ") << percents;
}

TEST(SetDimmSpdInfoIpmi, ComparesStatusLowBitsAndChoosesTheSetByMemoryType) {
  const struct {
    const char* what;
    spdlogtest::Image spd;
    std::string command;
    std::string outcome;
  } cases[] = {
      {"status high bits ignored, DDR2", spdtest::image(8, {{177, 0xFC}, {178, 0x04}}), "<test/>", "passed"},
      {"DDR2 correctable count", spdtest::image(8, {{180, 2}}), "<test/>",
       std::string(compareFailed) + " |" + compareFailed +
           "(Error Type=Correctable error threshold exceeded. Card=01, DIMM=01, offset=B4, actual=02...;)"},
      {"DDR4 judged on the second set", spdtest::image(12, {{177, 1}, {219, 0x07}}), "<test/>",
       std::string(compareFailed) + " |" + compareFailed +
           "(Error Type=An Uncorrectable error occurred. Card=01, DIMM=01, offset=DB, actual=03...;)"},
      {"DDR4 cleared", spdtest::image(12, {{219, 2}, {221, 9}}),
       "<test VerifyDimmSpdValue='0' SetDimmSpdMBE='1'/>", "passed"},
  };
  for (const auto& c : cases) {
    Rig rig({{1, 1, c.spd}}, spdlogtest::ipmiMachine);
    EXPECT_EQ(runOn<SetDimmSPDInfoTestIpmi>(rig, c.command), c.outcome) << c.what;
  }
  Rig rig({{1, 1, spdtest::image(12, {{219, 2}, {221, 9}})}}, spdlogtest::ipmiMachine);
  runOn<SetDimmSPDInfoTestIpmi>(rig, "<test VerifyDimmSpdValue='0' SetDimmSpdMBE='1'/>");
  EXPECT_EQ(rig.spdByte(0, 219) + rig.spdByte(0, 221), 0);
}

TEST(SetDimmSpdInfoIpmi, AnUnreadByteFailsTheRun) {
  Rig rig({{1, 1, spdtest::image(11)}}, spdlogtest::ipmiMachine);
  rig.memory.sockets[0].failingReads = {221};
  rig.install();
  EXPECT_EQ(runOn<SetDimmSPDInfoTestIpmi>(rig, "<test/>"),
            "Error reading SPD byte to confirm data. |Error reading SPD byte to confirm data.(Error Type=An "
            "Uncorrectable error occurred. Card=01, DIMM=01, offset=DD, actual=99...;)");
}

}  // namespace
