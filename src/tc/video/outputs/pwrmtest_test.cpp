#include "tc/video/outputs/pwrmtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/process/devicehold.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/screen.h"
#include "platform/os/clock.h"
#include "platform/os/power.h"
#include "platform/process/named_lock.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/run/scriptedoperator.h"
#include "slowclock.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "tc/framework/run/heldelsewhere.h"

namespace {

// The test waits 4 seconds of the scaled clock: each case runs in a child on a fast one.
const char* const fastClock = "0.01";

const char* const calibrating = "<tc name='libdisplaybench.so' calibrate='1'/>";

// A machine with a display and the power section's attributes; the operator answers the verdict from
// what the screen state shows, unless told to say "No".

struct PowerRun : videotest::ControllerRun {
  // The write directory is the process's: a time-out an earlier case left kept belongs to no machine here.
  PowerRun(const std::string& power, const std::string& config = "")
      : ControllerRun("<machine><screen width='1024' height='768'/><power " + power + "/></machine>", config) {
    platform::removeFile(KeptVideoTimeoutFile());
  }
  std::string run(bool sayNo = false) {
    operatorfixture::Operator person(machine.component, [&](const operatorfixture::Question& q) {
      if (q.button("Yes") < 0) return 0;
      blankSeen = false;
      for (const platform::ScreenEvent& e : platform::screenEvents(platform::currentWriteDirectory()))
        blankSeen = blankSeen || e.what == "display off";
      return sayNo || !blankSeen ? q.button("No") : q.button("Yes");
    });
    PwrMTest* test = addTest();
    const std::string result = outcome(ControllerRun::run(*test, ""), true);
    questions = person.questions;
    return result;
  }
  // The device's test, owned by the device.
  PwrMTest* addTest() {
    auto* test = new PwrMTest(device);
    device->AddTest(test);
    return test;
  }
  bool blankSeen = false;
  std::vector<std::string> questions;
};

TEST(PwrMTest, TheDisplayBlanksAtTwoSecondsAndTheOldTimeOutComesBack) {
  if (!testsupport::runsOnClock(fastClock, "PwrMTest.TheDisplayBlanksAtTwoSecondsAndTheOldTimeOutComesBack")) return;
  const struct {
    const char* power;
    int level;      // the policy changed
    std::uint32_t restored;
    bool sayNo;
    const char* config;
    const char* outcome;
  } cases[] = {
      {"acLine='1' acVideoTimeout='600'", platform::systemPowerPolicyAc, 600, false, "", "passed"},
      {"acLine='255' acVideoTimeout='900'", platform::systemPowerPolicyAc, 900, false, "", "passed"},
      {"acLine='0' dcVideoTimeout='120'", platform::systemPowerPolicyDc, 120, false, "", "passed"},
      {"acVideoTimeout='0'", platform::systemPowerPolicyAc, 0, false, "", "passed"},
      {"acVideoTimeout='1'", platform::systemPowerPolicyAc, 2, false, "", "passed"},
      {"acVideoTimeout='600'", platform::systemPowerPolicyAc, 600, true, "", "Power Management Test Failure|VGA one, "},
      {"acVideoTimeout='600'", platform::systemPowerPolicyAc, 600, false, calibrating, "Video calibration error|VGA one, "},
  };
  for (const auto& c : cases) {
    PowerRun screen(c.power, c.config);
    screen.identify();
    const int other = c.level == platform::systemPowerPolicyAc ? platform::systemPowerPolicyDc : platform::systemPowerPolicyAc;
    const std::uint32_t untouched = platform::policyVideoTimeout(other);
    EXPECT_EQ(screen.run(c.sayNo), c.outcome) << c.power;
    EXPECT_TRUE(screen.blankSeen) << c.power;
    EXPECT_EQ(platform::policyVideoTimeout(c.level), c.restored) << c.power;
    EXPECT_EQ(platform::policyVideoTimeout(other), untouched) << c.power;
    ASSERT_EQ(screen.questions.size(), 2u) << c.power;
    EXPECT_EQ(screen.questions[0],
              "Click OK to start the test. Do not move the mouse or press any key while test is running");
  }
}

// The host ends the question open when the run is canceled with an empty answer, which reads as "OK".
TEST(PwrMTest, ARunCanceledAtTheStartLeavesTheTimeOutAndTheScreenAlone) {
  PowerRun screen("acLine='1' acVideoTimeout='600'");
  screen.identify();
  PwrMTest* test = screen.addTest();
  operatorfixture::Operator person(screen.machine.component);
  person.onQuestion = [&] { test->Cancel(); };
  EXPECT_EQ(screen.ControllerRun::run(*test, "").getAttribute("currentState"), "canceled");
  EXPECT_EQ(person.questions.size(), 1u);
  EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), 600u);
  for (const platform::ScreenEvent& e : platform::screenEvents(platform::currentWriteDirectory()))
    EXPECT_NE(e.what, "display off");
}

// A cancel while the time-out is at 2 seconds puts the old one back at once, not after the wait: the
// host kills a canceled run within the cancel's seconds, which would leave the display blanking.
TEST(PwrMTest, ARunCanceledWhileTheTimeOutIsShortPutsItBackAtOnce) {
  PowerRun screen("acLine='1' acVideoTimeout='600'");
  screen.identify();
  PwrMTest* test = screen.addTest();
  operatorfixture::Operator person(screen.machine.component);
  std::atomic<std::uint64_t> canceledAt{0};
  std::atomic<bool> done{false};
  std::thread canceler([&] {
    while (!done && platform::policyVideoTimeout(platform::systemPowerPolicyAc) != 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    canceledAt = platform::scaledCountMs();
    test->Cancel();
  });
  const XmlObject result = screen.ControllerRun::run(*test, "");
  const std::uint64_t ended = platform::scaledCountMs();
  done = true;
  canceler.join();
  EXPECT_EQ(result.getAttribute("currentState"), "canceled");
  EXPECT_LT(ended - canceledAt, 2000u);
  EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), 600u);
  EXPECT_EQ(person.questions.size(), 1u);
}

// A host killed while the time-out is at 2 seconds leaves it so, with the time-out it found kept in the
// write directory: the next run puts that one back at its policy and takes it for the time-out found.
TEST(PwrMTest, TheNextRunPutsBackTheTimeOutAKilledRunLeftAtTwoSeconds) {
  if (!testsupport::runsOnClock(fastClock, "PwrMTest.TheNextRunPutsBackTheTimeOutAKilledRunLeftAtTwoSeconds")) return;
  const struct {
    const char* power;  // as the killed run left it
    const char* kept;
    std::uint32_t ac, dc;
  } cases[] = {
      {"acLine='1' acVideoTimeout='2' dcVideoTimeout='300'", "0 600\n", 600, 300},
      {"acLine='1' acVideoTimeout='600' dcVideoTimeout='2'", "1 300\n", 600, 300},
      // Cut short ("0 6" of "0 600"), the note holds no time-out the run found: none is written from it.
      {"acLine='1' acVideoTimeout='2' dcVideoTimeout='300'", "0 6", 2, 300},
      {"acLine='1' acVideoTimeout='2' dcVideoTimeout='300'", "0 600 9\n", 2, 300},
  };
  for (const auto& c : cases) {
    PowerRun screen(c.power);
    const std::string kept = KeptVideoTimeoutFile();
    testsupport::writeTextFile(kept, c.kept);
    EXPECT_EQ(screen.run(), "passed") << c.power;
    EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), c.ac) << c.power;
    EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyDc), c.dc) << c.power;
    EXPECT_FALSE(platform::entryExists(kept)) << c.power;
  }
}

// Two runs at once would blank the machine for good: the second would save the first one's 2 seconds as
// the time-out found and write that back after the first had restored the old one. A run holds its
// controller across processes, and one that finds it held asks nothing and changes nothing.
TEST(PwrMTest, ARunFindingItsControllerHeldElsewhereLeavesTheTimeOutAlone) {
  PowerRun screen("acLine='1' acVideoTimeout='600'");
  screen.identify();
  PwrMTest* test = screen.addTest();
  operatorfixture::Operator person(screen.machine.component);
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, screen.device));
  EXPECT_EQ(screen.outcome(screen.ControllerRun::run(*test, ""), false), "Device in use");
  EXPECT_TRUE(person.questions.empty());
  EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), 600u);
  std::string state;
  EXPECT_FALSE(platform::readMachineState(platform::currentWriteDirectory(), platform::powerPolicyStateItem, state));
}

// The time-out is the system's, not one controller's: a run on a second controller held by another job's
// run changes nothing either.
TEST(PwrMTest, ARunFindingAnotherControllerHeldElsewhereLeavesTheTimeOutAlone) {
  PowerRun screen("acLine='1' acVideoTimeout='600'");
  auto* second = new VideoDevice("Video");
  ASSERT_TRUE(screen.machine.component.AddDevice(second));
  screen.identify();
  PwrMTest* test = screen.addTest();
  operatorfixture::Operator person(screen.machine.component);
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, screen.machine.component.DeviceUnits(second)));
  EXPECT_EQ(screen.outcome(screen.ControllerRun::run(*test, ""), false), "Device in use");
  EXPECT_TRUE(person.questions.empty());
  EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), 600u);
}

TEST(PwrMTest, ARefusedPolicyWriteFailsTheTestEvenWhenTheRetriedRestoreSucceeds) {
  if (!testsupport::runsOnClock(fastClock, "PwrMTest.ARefusedPolicyWriteFailsTheTestEvenWhenTheRetriedRestoreSucceeds")) return;
  const struct {
    const char* refused;  // the policy writes refused, counted from 1
    const char* found;    // the AC time-out before the run
    std::uint32_t left;   // the AC time-out after the run
    bool kept;            // the time-out found still kept, for the next run or identification to put back
    const char* outcome;
  } cases[] = {
      {"1", "600", 600, false,
       "Power Management Test Failure|VGA one, SetVideoTimeout() CallNtPowerInformation set power policy"},
      {"2", "600", 600, false,
       "Power Management Test Failure|VGA one, SetVideoTimeout() CallNtPowerInformation set power policy; the retry "
       "restored the time-out of 600 s"},
      {"2 3", "600", 2, true,
       "Power Management Test Failure|VGA one, SetVideoTimeout() CallNtPowerInformation set power policy"},
      // A time-out of 1 second is written back as 2, and the failure says so.
      {"2", "1", 2, false,
       "Power Management Test Failure|VGA one, SetVideoTimeout() CallNtPowerInformation set power policy; the retry "
       "restored the time-out of 2 s"},
  };
  for (const auto& c : cases) {
    PowerRun screen(std::string("acVideoTimeout='") + c.found + "' refusedPolicyWrites='" + c.refused + "'");
    EXPECT_EQ(screen.run(), c.outcome) << c.refused;
    EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), c.left) << c.refused;
    EXPECT_EQ(platform::entryExists(KeptVideoTimeoutFile()), c.kept) << c.refused;
  }
}

TEST(PwrMTest, WithoutAPowerStatusNothingChanges) {
  PowerRun screen("status='fail' acVideoTimeout='600'");
  EXPECT_EQ(screen.run(), "Power Management Test Failure|VGA one, GetVideoTimeout() GetSystemPowerStatus");
  std::string state;
  EXPECT_FALSE(platform::readMachineState(platform::currentWriteDirectory(), platform::powerPolicyStateItem, state));
}

TEST(PowerPolicy, CallsOfTheWrongShapeAreRefused) {
  PowerRun screen("");
  std::uint8_t record[platform::systemPowerPolicySize] = {};
  EXPECT_EQ(platform::callNtPowerInformation(7, nullptr, 0, record, sizeof record), platform::statusInvalidParameter);
  EXPECT_EQ(platform::callNtPowerInformation(platform::systemPowerPolicyAc, nullptr, 0, record, 100),
            platform::statusBufferTooSmall);
  EXPECT_EQ(platform::callNtPowerInformation(platform::systemPowerPolicyAc, record, 100, nullptr, 0),
            platform::statusInvalidParameter);
  EXPECT_EQ(platform::callNtPowerInformation(platform::systemPowerPolicyAc, record, sizeof record, record, sizeof record),
            platform::statusInvalidParameter);
  EXPECT_EQ(platform::callNtPowerInformation(platform::systemPowerPolicyAc, nullptr, 0, record, sizeof record),
            platform::statusSuccess);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), 600u);
}

}  // namespace
