#include "tc/video/patterns/patterntest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/video/display_settings.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/video/directdraw/calibrationstore.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "slowclock.h"
#include "testsupport.h"

namespace {

// A controller whose display is at 800 x 600 x 32 and offers three table modes (and one outside it).
struct PatternRun : videotest::ControllerRun {
  // `adapter`: more attributes of the adapter (faults).
  explicit PatternRun(const std::string& config, const std::string& adapter = "", const std::string& moreAdapters = "")
      : ControllerRun(std::string("<machine><screen width='800' height='600'/><video><adapter bus='5' device='0' "
                                  "function='0' description='VGA one' primary='1' modes='800x600x32@60 640x480x8@60 "
                                  "640x480x32@60 1000x700x32@60' ") +
                          adapter + "/>" + moreAdapters + "</video></machine>",
                      config) {
    platform::resetWindowsForTests();
    // The component's module and its pictures in the working directory, as beside the programs.
    testsupport::writeTextFile(cwd.file("libdisplaybench.so"), "");
    writePicture(cwd.file("displaybench.40.bmp"), 128, 128, 0);
    for (int d = 0; d <= 9; ++d) writePicture(cwd.file("displaybench." + std::to_string(38 - d) + ".bmp"), 30, 30, d + 1);
  }
  ~PatternRun() { platform::resetWindowsForTests(); }
  static void writePicture(const std::string& path, int w, int h, int seed) {
    platform::Bitmap picture;
    picture.width = w, picture.height = h, picture.bitsPerPixel = 24;
    const int stride = (w * 3 + 3) / 4 * 4;
    picture.pixels.assign(static_cast<std::size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = picture.pixels.data() + static_cast<std::size_t>(y) * stride + x * 3;
        p[0] = static_cast<std::uint8_t>(x * 2 + seed), p[1] = static_cast<std::uint8_t>(y * 2), p[2] = 0x40;
      }
    testsupport::writeTextFile(path, BitmapFileBytes(picture));
  }
  std::string outcomeOf(Test& test, const std::string& attributes) { return outcome(run(test, attributes), true); }
};

const char* const calibrating = "<tc name='libdisplaybench.so' calibrate='1'/>";

// Each member, made for the run's device.
struct Member {
  const char* name;
  std::function<Test*(Device*)> make;
  std::uint32_t testId;
  const char* failure;
  const char* errorCode;
};
const Member members[] = {
    {"DModeTest", [](Device* d) { return new DModeTest(d, true); }, 0x4003, "Mode Test Failure", "249017"},
    {"DLineTest", [](Device* d) { return new DLineTest(d, true); }, 0x44, "Line Test Failure", "249016"},
    {"DBltTest", [](Device* d) { return new DBltTest(d, true); }, 0x20, "Blt Test Failure", "249006"},
    {"DPalTest", [](Device* d) { return new DPalTest(d, false); }, 0x1000, "Palette Test Failure", "249014"},
};

std::vector<TestDataRec> storedRecords() {
  std::string bytes;
  std::vector<TestDataRec> records;
  if (platform::readFile(videoWorkFile(calibrationStoreFile), bytes)) parseCalibrationStore(bytes, records);
  return records;
}

// The store a calibration run of the test leaves in the modes selected (the run itself fails "Video
// calibration error").
std::string calibratedStore(const std::function<Test*(Device*)>& make, const std::string& modes) {
  PatternRun calibration(calibrating);
  std::unique_ptr<Test> test(make(calibration.device));
  EXPECT_EQ(calibration.outcomeOf(*test, modes), "Video calibration error|VGA one, ");
  std::string store;
  EXPECT_TRUE(platform::readFile(videoWorkFile(calibrationStoreFile), store));
  return store;
}

TEST(PatternTests, TheCatalogOffersTheSupportedTableModesWithTheDesktopsOnAndTheOthersAfterThem) {
  PatternRun controller("");
  DModeTest mode(controller.device, true);
  DPalTest palette(controller.device, false);
  ASSERT_EQ(mode.GetSupportedCount(), 3);
  XmlObject entry(mode.ToXml());
  std::vector<std::string> names, captions, defaults;
  for (const XmlObject& p : entry.getChildren())
    if (p.getName() == "parameter" && p.getAttribute("type") == "bool") {
      names.push_back(p.getAttribute("name"));
      captions.push_back(p.getAttribute("caption"));
      defaults.push_back(p.getAttribute("defaultValue"));
    }
  ASSERT_EQ(names.size(), 64u + 12u);
  EXPECT_EQ(names[0], "Mode0");
  EXPECT_EQ(names[63], "Mode63");
  EXPECT_EQ(names[64], "AllModes");
  EXPECT_EQ(names[75], "captureimage");
  EXPECT_EQ(std::vector<std::string>(captions.begin(), captions.begin() + 4),
            (std::vector<std::string>{"640x480x8", "640x480x32", "800x600x32", "640x480x16"}));
  EXPECT_EQ(std::vector<std::string>(defaults.begin(), defaults.begin() + 4), (std::vector<std::string>{"0", "0", "1", "0"}));
  XmlObject paletteEntry(palette.ToXml());
  int paletteModes = 0;
  for (const XmlObject& p : paletteEntry.getChildren())
    paletteModes += p.getAttribute("name").rfind("Mode", 0) == 0 ? 1 : 0;
  EXPECT_EQ(paletteModes, 3);
}

// The runs below wait the desktop switch's second after each mode: they go on a fast clock.
const char* const fastClock = "0.01";

TEST(PatternTests, ACalibrationRunRecordsEachModeAndFailsThenTheNextRunPassesAndAStuckPixelInsideFailsIt) {
  if (!testsupport::runsOnClock(fastClock,
                                "PatternTests.ACalibrationRunRecordsEachModeAndFailsThenTheNextRunPassesAndAStuckPixelInsideFailsIt"))
    return;
  for (const Member& m : members) {
    std::string bytes;
    {
      PatternRun calibration(calibrating);
      calibration.identify();
      std::unique_ptr<::Test> test(m.make(calibration.device));
      EXPECT_EQ(calibration.outcomeOf(*test, "Mode0='1' Mode1='1'"), "Video calibration error|VGA one, ") << m.name;
      const std::vector<TestDataRec> records = storedRecords();
      ASSERT_EQ(records.size(), 2u) << m.name;
      EXPECT_EQ(records[0].TestId, m.testId);
      EXPECT_EQ(records[0].Width, 640u);
      EXPECT_EQ(records[0].BitsPerPixel, 32u) << "the last selected runs first";
      EXPECT_EQ(records[1].BitsPerPixel, 8u);
      EXPECT_NE(records[0].ChecksumValue, 0u);
      ASSERT_TRUE(platform::readFile(videoWorkFile(calibrationStoreFile), bytes));
      // The desktop mode came back after each mode.
      const std::vector<std::string> changes = platform::displayModeChanges();
      ASSERT_GE(changes.size(), 4u);
      EXPECT_NE(changes.back().find("mode 0 registry 800x600x32@60"), std::string::npos);
      EXPECT_FALSE(platform::currentDisplayMode(0)->width != 800);
    }
    struct Case {
      const char* stuck;
      std::string outcome;
    } cases[] = {
        {"", "passed"},
        // The outer tenth is not read.
        {"10,10,ff00ff", "passed"},
        {"320,240,ff00ff", std::string(m.failure) + "|VGA one, Width=640, Height=480, BPP=32 ErrorCode=" + m.errorCode},
    };
    for (const Case& c : cases) {
      PatternRun controller("", *c.stuck ? "stuckPixel='" + std::string(c.stuck) + "'" : "");
      testsupport::writeTextFile(videoWorkFile(calibrationStoreFile), bytes);
      std::unique_ptr<::Test> test(m.make(controller.device));
      const std::string outcome = controller.outcomeOf(*test, "Mode0='1' Mode1='1'");
      EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << m.name << " " << c.stuck << ": " << outcome;
      if (c.outcome != "passed") {
        EXPECT_NE(outcome.find(", ActualChecksum="), std::string::npos) << outcome;
      }
    }
  }
}

// A damaged store: its records before the damage still count, a failing run names the damage, and a
// calibration writes the store anew, whole.
TEST(PatternTests, ADamagedStoreIsNamedInTheFailureAndACalibrationRewritesItWhole) {
  if (!testsupport::runsOnClock(fastClock, "PatternTests.ADamagedStoreIsNamedInTheFailureAndACalibrationRewritesItWhole"))
    return;
  const std::string bytes = calibratedStore([](Device* d) { return new DLineTest(d, true); }, "Mode0='1' Mode1='1'");
  ASSERT_EQ(bytes.size(), 2 * calibrationRecordSize);
  const struct {
    const char* what;
    std::string store;
    const char* outcome;
    const char* named;
  } cases[] = {
      {"both records, then a stray byte", bytes + "x", "passed", ""},
      {"the first record, then a stray byte", bytes.substr(0, calibrationRecordSize + 1), "Line Test Failure|",
       "ExpChecksum=0; JX_VIDEO.DAT is damaged (33 bytes, not whole 32-byte records): its 1 record before the damage was read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PatternRun checking("");
    testsupport::writeTextFile(videoWorkFile(calibrationStoreFile), c.store);
    DLineTest line(checking.device, true);
    const std::string outcome = checking.outcomeOf(line, "Mode0='1' Mode1='1'");
    EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
    EXPECT_NE(outcome.find(c.named), std::string::npos) << outcome;
  }
  PatternRun calibration(calibrating);
  testsupport::writeTextFile(videoWorkFile(calibrationStoreFile), bytes.substr(0, calibrationRecordSize + 1));
  DLineTest line(calibration.device, true);
  EXPECT_EQ(calibration.outcomeOf(line, "Mode0='1' Mode1='1'"), "Video calibration error|VGA one, ");
  std::string rewritten;
  ASSERT_TRUE(platform::readFile(videoWorkFile(calibrationStoreFile), rewritten));
  EXPECT_EQ(rewritten, bytes);
}

TEST(PatternTests, WithoutARecordARunFailsAndOnlyOneModeRunsWhenNoneIsSelected) {
  if (!testsupport::runsOnClock(fastClock, "PatternTests.WithoutARecordARunFailsAndOnlyOneModeRunsWhenNoneIsSelected"))
    return;
  PatternRun controller("");
  DLineTest line(controller.device, true);
  const std::string outcome = controller.outcomeOf(line, "");
  EXPECT_EQ(outcome.rfind("Line Test Failure|VGA one, Width=800, Height=600, BPP=32 ErrorCode=249016, ActualChecksum=", 0),
            0u)
      << outcome;
  EXPECT_NE(outcome.find("ExpChecksum=0"), std::string::npos) << outcome;
  EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "800x600x32@60");
  EXPECT_EQ(controller.outcomeOf(line, "AdapterSelect='2'"),
            "Parameter is greater than the maximum number of displays on the system|VGA one, ");
  EXPECT_EQ(controller.outcomeOf(line, "Interactive='x'").rfind("Pellix Diagnostics internal error", 0), 0u);
  // With the displays activated, the one DirectDraw device enumerated: adapter 1 is past it.
  EXPECT_EQ(controller.outcomeOf(line, "Activate='1' AdapterSelect='1'"),
            "Parameter is greater than the maximum number of displays on the system|VGA one, ");
  EXPECT_EQ(controller.outcomeOf(line, "Activate='1' AdapterSelect='0'").rfind("Line Test Failure|", 0), 0u);
  // A second adapter without a monitor cannot be attached.
  PatternRun two("", "", "<adapter bus='6' device='0' function='0' description='VGA two' modes='640x480x8@60'/>");
  DLineTest other(two.device, true);
  EXPECT_EQ(two.outcomeOf(other, "Activate='1'"), "Activate the Displays failed|VGA one, ");
  EXPECT_EQ(two.outcomeOf(other, "").rfind("Line Test Failure|", 0), 0u);
}

// A run with Activate='1' attaches every display and detaches the secondary ones after it: one that found
// the second display detached, as the run before left it, detaches it again rather than leaving it on;
// one refused before its windows detaches only what it attached.
TEST(PatternTests, ARunActivatingTheDisplaysLeavesTheSecondaryOnesDetachedHoweverItFoundThem) {
  if (!testsupport::runsOnClock(fastClock, "PatternTests.ARunActivatingTheDisplaysLeavesTheSecondaryOnesDetachedHoweverItFoundThem"))
    return;
  PatternRun two("", "", "<adapter bus='6' device='0' function='0' description='VGA two' modes='640x480x8@60'>"
                         "<output name='DVI'><monitor/></output></adapter>");
  DLineTest line(two.device, true);
  ASSERT_TRUE(platform::adapterAttached(1));
  for (const char* found : {"attached", "detached", "detached again"}) {
    SCOPED_TRACE(found);
    EXPECT_EQ(two.outcomeOf(line, "Activate='1'").rfind("Line Test Failure|", 0), 0u);
    EXPECT_FALSE(platform::adapterAttached(1));
    EXPECT_TRUE(platform::adapterAttached(0));
  }
  // A run refused after the activation leaves the displays as it found them.
  const std::string refused = "Parameter is greater than the maximum number of displays on the system|VGA one, ";
  EXPECT_EQ(two.outcomeOf(line, "Activate='1' AdapterSelect='5'"), refused);
  EXPECT_FALSE(platform::adapterAttached(1));
  PatternRun attached("", "", "<adapter bus='6' device='0' function='0' description='VGA two' modes='640x480x8@60'>"
                              "<output name='DVI'><monitor/></output></adapter>");
  DLineTest other(attached.device, true);
  EXPECT_EQ(attached.outcomeOf(other, "Activate='1' AdapterSelect='5'"), refused);
  EXPECT_TRUE(platform::adapterAttached(1));
}

TEST(PatternTests, AModeWhoseWindowNeverReachedItsChecksumFailsWhateverTheRunBeforeLeft) {
  if (!testsupport::runsOnClock(fastClock, "PatternTests.AModeWhoseWindowNeverReachedItsChecksumFailsWhateverTheRunBeforeLeft"))
    return;
  const std::string store = calibratedStore([](Device* d) { return new DModeTest(d, true); }, "Mode1='1'");
  ASSERT_FALSE(store.empty());
  // The same mode now never sets: DirectDraw refuses it, no checksum is taken, and the passing verdict
  // of the run before does not count for it.
  PatternRun dead("", "deadMode='640x480x32@60'");
  testsupport::writeTextFile(videoWorkFile(calibrationStoreFile), store);
  DModeTest mode(dead.device, true);
  EXPECT_EQ(mode.GetSupportedCount(), 3) << "DirectDraw lists a dead mode";
  EXPECT_EQ(dead.outcomeOf(mode, "Mode1='1'").rfind("Mode Test Failure|VGA one, Width=640, Height=480, BPP=32", 0), 0u);
  EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "800x600x32@60");
}

// A run that cannot have its checksum checked says why, never to calibrate when it is the calibrating run
// that failed: its store unwritable (a directory in its place) or its mode never shown.
TEST(PatternTests, ACheckWithoutItsRecordNamesWhatStandsInTheWayOfTheStore) {
  if (!testsupport::runsOnClock(fastClock, "PatternTests.ACheckWithoutItsRecordNamesWhatStandsInTheWayOfTheStore"))
    return;
  const struct {
    const char* what;
    const char* config;
    const char* adapter;
    bool directory;
    std::string named;
  } cases[] = {
      {"a calibration over a directory", calibrating, "", true,
       "ExpChecksum=0; JX_VIDEO.DAT could not be written (Is a directory)"},
      {"a check against a directory", "", "", true,
       "ExpChecksum=0; JX_VIDEO.DAT is damaged (a directory): none of its records was read"},
      {"a calibration of a mode never shown", calibrating, "deadMode='640x480x32@60'", false,
       "Line Test Failure|VGA one, Width=640, Height=480, BPP=32 ErrorCode=249016, ActualChecksum=0, ExpChecksum=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PatternRun controller(c.config, c.adapter);
    if (c.directory) {
      ASSERT_TRUE(platform::makeDirectory(videoWorkFile(calibrationStoreFile)));
    }
    DLineTest line(controller.device, true);
    const std::string outcome = controller.outcomeOf(line, "Mode1='1'");
    EXPECT_EQ(outcome.rfind("Line Test Failure|", 0), 0u) << outcome;
    EXPECT_EQ(outcome.size() - std::min(outcome.size(), c.named.size()), outcome.rfind(c.named)) << outcome;
    EXPECT_EQ(outcome.find("no calibration store"), std::string::npos) << outcome;
  }
}

// Every controller's run switches and draws on the one primary display: beside another job's run on a
// second controller a run shows no window and leaves the display's mode alone.
TEST(PatternTests, ARunFindingAnotherControllerHeldElsewhereLeavesTheDisplayAlone) {
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    PatternRun controller("");
    auto* second = new VideoDevice("Video");
    ASSERT_TRUE(controller.machine.component.AddDevice(second));
    std::unique_ptr<::Test> test(m.make(controller.device));
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, controller.machine.component.DeviceUnits(second)));
    EXPECT_EQ(controller.outcome(controller.run(*test, "AllModes='1'"), false), "Device in use");
    for (const platform::ScreenEvent& e : platform::screenEvents(platform::currentWriteDirectory()))
      EXPECT_EQ(e.what.find(" shown "), std::string::npos) << e.what;
    EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "800x600x32@60");
  }
}

// A host killed in a test mode leaves the display there and the desktop's mode kept in the write
// directory: the next run puts that one back first, rather than taking the test mode for the desktop's
// and returning to it after every mode. A kept mode the display refuses to take back stays kept, for the
// next run or identification, rather than being dropped for the test mode the display was left in; a
// damaged one is dropped, rather than kept for good as a mode the display refuses, with the display left
// in the test mode after every run.
TEST(PatternTests, TheNextRunPutsBackTheDesktopModeAKilledRunLeftInATestMode) {
  if (!testsupport::runsOnClock(fastClock, "PatternTests.TheNextRunPutsBackTheDesktopModeAKilledRunLeftInATestMode"))
    return;
  const struct {
    const char *adapter, *kept, *shown, *left;
  } cases[] = {{"", "800 600 32\n", "800x600x32@60", nullptr},
               {"deadMode='1000x700x32@60'", "1000 700 32\n", "640x480x8@60", "1000 700 32\n"},
               // Cut short, the note names no mode the run kept: dropped, not put back nor returned to.
               {"", "800 600 3", "640x480x8@60", nullptr}};
  for (const auto& c : cases)
    for (const Member& m : members) {
      SCOPED_TRACE(std::string(m.name) + " " + c.kept);
      PatternRun controller("", c.adapter);
      ASSERT_TRUE(platform::setDisplayMode(0, platform::VideoMode{640, 480, 8, 60}));
      const std::string kept = videoWorkFile("displaybench.desktopmode");
      testsupport::writeTextFile(kept, c.kept);
      std::unique_ptr<::Test> test(m.make(controller.device));
      controller.run(*test, "Mode1='1'");
      EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), c.shown);
      ASSERT_EQ(platform::entryExists(kept), c.left != nullptr);
      if (c.left) {
        EXPECT_EQ(testsupport::readTextFile(kept), c.left);
      }
    }
}

// The operator: once the test window is on the screen, the keys for what it shows.
struct Operator {
  explicit Operator(std::function<std::vector<platform::KeyInput>()> keys)
      : thread([this, keys, directory = platform::currentWriteDirectory()] {
          std::size_t seen = 0;
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!stop && std::chrono::steady_clock::now() < deadline) {
            const std::vector<platform::ScreenEvent> events = platform::screenEvents(directory);
            std::size_t shown = 0;
            for (const auto& e : events) shown += e.what.find(" shown ") != std::string::npos ? 1 : 0;
            if (shown > seen) {
              seen = shown;
              platform::appendKeyInput(directory, keys());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Operator() {
    stop = true;
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST(PatternTests, AnInteractiveRunIsDecidedPerModeByTheOperatorsKeys) {
  if (!testsupport::runsOnClock(fastClock, "PatternTests.AnInteractiveRunIsDecidedPerModeByTheOperatorsKeys")) return;
  struct Case {
    const char* answer;  // "right", "keypad", "wrong", "f1"
    std::string outcome;
  };
  // The operator's key alone decides: the failure names the mode, and nothing of the calibration store,
  // which an interactive run never reads (none is there).
  const std::string refused =
      "Mode Test Failure|VGA one, Width=640, Height=480, BPP=32 ErrorCode=249017, ActualChecksum=0, ExpChecksum=0";
  const Case cases[] = {{"right", "passed"}, {"keypad", "passed"}, {"wrong", refused}, {"f1", refused}};
  for (const Case& c : cases) {
    PatternRun controller("");
    DModeTest mode(controller.device, true);
    const std::string answer = c.answer;
    Operator op([&] {
      const unsigned digit = static_cast<unsigned>(modeRunState().number);
      if (answer == "right") return std::vector<platform::KeyInput>{{true, 0x30 + digit, 0}};
      if (answer == "keypad") return std::vector<platform::KeyInput>{{true, 0x10, 0x2a}, {true, 0x60 + digit, 0}};
      if (answer == "wrong") return std::vector<platform::KeyInput>{{true, 0x30 + (digit + 1) % 10, 0}};
      return std::vector<platform::KeyInput>{{true, 0x70, 0x3b}};
    });
    const std::string outcome = controller.outcomeOf(mode, "Interactive='1' Mode0='1' Mode1='1'");
    EXPECT_EQ(outcome, c.outcome) << c.answer;
  }
}

TEST(PatternTests, ThePaletteTestsOperatorTypesItsThreeDigitsInAnyOrder) {
  PatternRun controller("");
  DPalTest palette(controller.device, false);
  Operator op([] {
    const int* n = paletteRunState().numbers;
    return std::vector<platform::KeyInput>{{true, 0x30u + static_cast<unsigned>(n[2]), 0},
                                           {true, 0x60u + static_cast<unsigned>(n[0]), 0},
                                           {true, 0x30u + static_cast<unsigned>(n[1]), 0}};
  });
  EXPECT_EQ(controller.outcomeOf(palette, "Interactive='1' Mode0='1'"), "passed");
}

}  // namespace
