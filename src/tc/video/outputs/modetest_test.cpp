#include "tc/video/outputs/modetest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/video/display_settings.h"
#include "sleeplog.h"
#include "slowclock.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/video/directdraw/calibrationstore.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "testsupport.h"

namespace {

// Each switch waits 2 seconds of the scaled clock: the sweeps run in a child on a fast one.
const char* const fastClock = "0.01";
const char* const calibrating = "<tc name='libdisplaybench.so' calibrate='1'/>";

struct ModeMachine : videotest::ControllerRun {
  explicit ModeMachine(const std::string& adapter, const std::string& config = "")
      : ControllerRun("<machine><video><adapter bus='5' device='0' function='0' description='VGA one' primary='1' " +
                          adapter + "/></video></machine>",
                      config) {}
  // The logged mode changes without their times.
  static std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (const std::string& line : platform::displayModeChanges()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
};

std::vector<std::string> labelsOf(const ModeTest& test) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < test.ModeCount(); ++i) out.push_back(test.ModeLabel(i));
  return out;
}

TEST(ModeTest, TheListKeepsTheModesTheDriverAcceptsAbove30HzAnd4Bits) {
  ModeMachine screen("modes='640x480x8@60 640x480x4@60 800x600x16@30 800x600x16@31 1024x768x32@60 1280x1024x32@60' "
                     "deadMode='1024x768x32@60'");
  ModeTest test(screen.device);
  EXPECT_EQ(labelsOf(test),
            (std::vector<std::string>{"640x480 8bpp @ 60Hz", "800x600 16bpp @ 31Hz", "1280x1024 32bpp @ 60Hz"}));
  XmlObject entry(test.ToXml());
  std::vector<std::string> parameters;
  for (const XmlObject* p : entry.selectNodes("parameter"))
    if (p->getAttribute("type") == "bool")
      parameters.push_back(p->getAttribute("name") + " " + p->getAttribute("caption") + " " + p->getAttribute("defaultValue"));
  EXPECT_EQ(parameters, (std::vector<std::string>{"Mode0 640x480 8bpp @ 60Hz 0", "Mode1 800x600 16bpp @ 31Hz 0",
                                                  "Mode2 1280x1024 32bpp @ 60Hz 0"}));
  // A copy asks again; one from a state stream has no list.
  std::unique_ptr<Persistent> copy(test.Clone());
  EXPECT_EQ(labelsOf(static_cast<ModeTest&>(*copy)), labelsOf(test));
  EXPECT_EQ(ModeTest().ModeCount(), 0u);
}

TEST(ModeTest, AtMost256ModesAreListedAndThe22ndIsChosenByDefault) {
  for (int count : {30, 300}) {
    std::string modes;
    for (int i = 0; i < count; ++i) modes += std::to_string(640 + i) + "x480x32@60 ";
    ModeMachine screen("modes='" + modes + "'");
    ModeTest test(screen.device);
    EXPECT_EQ(test.ModeCount(), count < 256 ? static_cast<std::size_t>(count) : 256u);
    XmlObject entry(test.ToXml());
    std::vector<std::string> chosen;
    for (const XmlObject* p : entry.selectNodes("parameter"))
      if (p->getAttribute("type") == "bool" && p->getAttribute("defaultValue") == "1") chosen.push_back(p->getAttribute("name"));
    EXPECT_EQ(chosen, std::vector<std::string>{"Mode21"});
  }
}

TEST(ModeTest, TheSweepSwitchesTheChosenModesTheLastOneThenTheRegistrysMode) {
  if (!testsupport::runsOnClock(fastClock, "ModeTest.TheSweepSwitchesTheChosenModesTheLastOneThenTheRegistrysMode"))
    return;
  const std::string a = "640x480x8@60", b = "800x600x16@60", z = "1024x768x32@75";
  const struct {
    const char* attributes;
    int button;  // the first prompt's answer
    const char* config;
    const char* outcome;
    std::vector<std::string> changes;
  } cases[] = {
      {"", 0, "", "passed",
       {"mode 0 registry " + a, "mode 0 " + b, "mode 0 " + z, "mode 0 " + z, "mode 0 registry " + a}},
      {"Mode0='0' Mode1='1' Mode2='0' HighestMode='0'", 0, "", "passed", {"mode 0 " + b, "mode 0 registry " + a}},
      {"Mode0='' Mode1='0' Mode2='1' HighestMode='0'", 0, "", "passed", {"mode 0 " + z, "mode 0 registry " + a}},
      // "true" in any letter case selects, "false" does not; "yes" is refused before any mode changes.
      {"Mode0='FALSE' Mode1='True' Mode2='false' HighestMode='0'", 0, "", "passed",
       {"mode 0 " + b, "mode 0 registry " + a}},
      {"Mode0='0' Mode1='True' Mode2='yes'", 0, "", "Parameter outside acceptable range", {}},
      {"Mode0='0' Mode1='0' Mode2='0'", 0, "", "passed", {"mode 0 " + z, "mode 0 registry " + a}},
      {"Mode0='0' Mode1='0' Mode2='0' HighestMode='0'", 0, "", "passed", {"mode 0 registry " + a}},
      {"", 1, "", "Cancel", {}},
      {"Mode0='0' Mode2='0' HighestMode='0'", 0, calibrating, "Video calibration error",
       {"mode 0 " + b, "mode 0 registry " + a}},
  };
  for (const auto& c : cases) {
    ModeMachine screen("modes='" + a + " " + b + " " + z + "'", c.config);
    screen.identify();
    operatorfixture::Operator person(screen.machine.component);
    person.answers = {c.button};
    auto* test = new ModeTest(screen.device);
    screen.device->AddTest(test);
    EXPECT_EQ(screen.outcome(screen.run(*test, c.attributes), false), c.outcome) << c.attributes;
    EXPECT_EQ(ModeMachine::changes(), c.changes) << c.attributes;
    // A refused run asks nothing.
    if (std::string(c.outcome) == "Parameter outside acceptable range") {
      EXPECT_TRUE(person.questions.empty());
      continue;
    }
    ASSERT_FALSE(person.questions.empty());
    EXPECT_EQ(person.questions[0], "Video Mode test starting. The video will temporarily change modes.");
  }
}

// A run canceled at the first question gets an empty answer, which reads as "Begin video mode test".
TEST(ModeTest, ARunCanceledAtItsFirstQuestionChangesNoMode) {
  ModeMachine screen("modes='640x480x8@60 800x600x16@60'");
  screen.identify();
  auto* test = new ModeTest(screen.device);
  screen.device->AddTest(test);
  operatorfixture::Operator person(screen.machine.component);
  person.onQuestion = [&] { test->Cancel(); };
  EXPECT_EQ(screen.run(*test, "").getAttribute("currentState"), "canceled");
  EXPECT_EQ(person.questions.size(), 1u);
  EXPECT_EQ(ModeMachine::changes(), std::vector<std::string>{});
}

// The sweep switches the one primary display every controller's run draws on: beside another job's run
// holding a controller, of this test's device or another, it asks nothing and switches no mode.
TEST(ModeTest, ARunFindingAControllerHeldElsewhereChangesNoMode) {
  for (bool sameController : {true, false}) {
    SCOPED_TRACE(sameController ? "its own controller" : "another controller");
    ModeMachine screen("modes='640x480x8@60 800x600x16@60'");
    auto* second = new VideoDevice("Video");
    ASSERT_TRUE(screen.machine.component.AddDevice(second));
    screen.identify();
    auto* test = new ModeTest(screen.device);
    screen.device->AddTest(test);
    operatorfixture::Operator person(screen.machine.component);
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, screen.machine.component.DeviceUnits(sameController ? screen.device : second)));
    EXPECT_EQ(screen.outcome(screen.run(*test, ""), false), "Device in use");
    EXPECT_TRUE(person.questions.empty());
    EXPECT_EQ(ModeMachine::changes(), std::vector<std::string>{});
  }
}

// A cancel during a mode's wait ends it there, puts the registry's mode back and switches no further
// mode: the host kills a canceled run within seconds, which would leave the display in the test's mode.
TEST(ModeTest, ARunCanceledInAModeReturnsToTheRegistrysModeAtOnce) {
  const std::string a = "640x480x8@60", b = "800x600x16@60", z = "1024x768x32@75";
  ModeMachine screen("modes='" + a + " " + b + " " + z + "'");
  screen.identify();
  auto* test = new ModeTest(screen.device);
  screen.device->AddTest(test);
  operatorfixture::Operator person(screen.machine.component);
  // Canceled inside the first wait with a mode switched.
  std::size_t sleptAtTheCancel = 0;
  testsupport::SleepLog sleeps;
  sleeps.onSleep = [&] {
    if (test->IsCanceled() || platform::displayModeChanges().empty()) return;
    sleptAtTheCancel = sleeps.count();
    test->Cancel();
  };
  const XmlObject result = screen.run(*test, "");
  EXPECT_EQ(result.getAttribute("currentState"), "canceled");
  EXPECT_EQ(ModeMachine::changes(), (std::vector<std::string>{"mode 0 registry " + a, "mode 0 registry " + a}));
  ASSERT_NE(sleptAtTheCancel, 0u);
  EXPECT_EQ(sleeps.count(), sleptAtTheCancel) << "nothing slept after the cancel";
}

// While the sweep has the display in a test mode, the registry's mode, which the sweep ends in, waits in
// the write directory: a host killed there leaves the next pattern run the mode to put back, rather than
// the test mode for the desktop's. A run that got back to the registry's mode leaves no such file.
TEST(ModeTest, WhileInATestModeTheRegistrysModeWaitsForAKilledHostsNextRun) {
  if (!testsupport::runsOnClock(fastClock, "ModeTest.WhileInATestModeTheRegistrysModeWaitsForAKilledHostsNextRun")) return;
  const std::string a = "640x480x8@60", b = "800x600x16@60", z = "1024x768x32@75";
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "canceled in a test mode" : "the whole sweep");
    ModeMachine screen("modes='" + a + " " + b + " " + z + "'");
    screen.identify();
    auto* test = new ModeTest(screen.device);
    screen.device->AddTest(test);
    operatorfixture::Operator person(screen.machine.component);
    const std::string kept = videoWorkFile(keptDesktopModeFile);
    std::set<std::string> keptInTestModes;  // what each sleep in a test mode found kept
    testsupport::SleepLog sleeps;
    sleeps.onSleep = [&] {
      const auto now = platform::currentDisplayMode(0);
      if (test->IsCanceled() || !now || platform::videoModeText(*now) == a) return;
      keptInTestModes.insert(platform::entryExists(kept) ? testsupport::readTextFile(kept) : "none");
      if (cancel) test->Cancel();
    };
    const XmlObject result = screen.run(*test, "Mode0='0'");
    EXPECT_EQ(result.getAttribute("currentState"), cancel ? "canceled" : "passed");
    EXPECT_EQ(keptInTestModes, std::set<std::string>{"640 480 8\n"});
    EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), a);
    EXPECT_FALSE(platform::entryExists(kept));
  }
}

TEST(ModeTest, WithoutModesTheSweepOnlyReturnsToTheRegistrysMode) {
  for (const char* machine : {"modes=''", "modes='640x480x4@60 800x600x16@25'"}) {
    ModeMachine screen(machine);
    operatorfixture::Operator person(screen.machine.component);
    auto* test = new ModeTest(screen.device);
    screen.device->AddTest(test);
    EXPECT_EQ(test->ModeCount(), 0u) << machine;
    EXPECT_EQ(screen.outcome(screen.run(*test, ""), false), "passed") << machine;
  }
}

TEST(ModeTest, AnyRecordIsLabelledOrLeftOutWithoutOverread) {
  const struct {
    std::uint32_t width, height, bits, hertz;
    const char* label;  // null: left out
  } cases[] = {
      {1024, 768, 32, 60, "1024x768 32bpp @ 60Hz"}, {1024, 768, 32, 30, nullptr}, {1024, 768, 4, 60, nullptr},
      {1024, 768, 5, 31, "1024x768 5bpp @ 31Hz"},   {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, "-1x-1 -1bpp @ -1Hz"},
      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, "2147483647x2147483647 2147483647bpp @ 2147483647Hz"},
  };
  for (const auto& c : cases) {
    ModeTest::DevMode r{};
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(r.data() + at, &v, sizeof v); };
    put(displaysettings::dmPelsWidth, c.width);
    put(displaysettings::dmPelsHeight, c.height);
    put(displaysettings::dmBitsPerPel, c.bits);
    put(displaysettings::dmDisplayFrequency, c.hertz);
    std::string label;
    EXPECT_EQ(ModeTest::Listable(r, label), c.label != nullptr) << c.width << " " << c.hertz;
    if (c.label) {
      EXPECT_EQ(label, c.label);
    }
  }
}

}  // namespace
