/*
 * Exercises the screen-test base without drawing: PictureTest replaces RunMode with tables of
 * checksums and refusals, while mode selection, prompting, comparison and calibration stay the
 * base's own. ScreenRun builds a machine with one identified controller, gives it the listed modes
 * and attaches the picture test. A case fills the tables, runs the test with command attributes,
 * then compares the outcome text, the modes that ran or the checksum file. The calibration cases
 * carry that file from one ScreenRun to the next as text, because a new ScreenRun starts without
 * it.
 */
#include "common/config/fileutils.h"
#include "tc/video/screentests/videotest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/files/fs.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"

namespace {

using Mode = std::tuple<int, int, int>;

// A screen test whose pictures have the checksums the test gives, and whose operator answers yes unless
// told otherwise; it records the modes it ran.
class PictureTest : public VideoTest {
 public:
  PictureTest() = default;
  explicit PictureTest(Device* device) : VideoTest(device) {}
  PictureTest(const PictureTest& other) = default;
  const char* GetClassName() const override { return "PictureTest"; }
  Persistent* Clone() const override { return new PictureTest(*this); }
  bool RunMode(int w, int h, int b, bool interactive) override {
    ran.emplace_back(w, h, b);
    interactiveRuns.push_back(interactive);
    // A mode without an entry gets checksum 0, the same value a missing file entry is compared as,
    // so a case that sets no checksums passes unattended.
    computedChecksum = checksums.count({w, h, b}) ? checksums[{w, h, b}] : 0;
    // Just the presence of the key counts; an entry set to false would refuse the mode as well.
    return !refused.count({w, h, b});
  }
  std::map<Mode, std::uint32_t> checksums;
  std::map<Mode, bool> refused;
  std::vector<Mode> ran;
  std::vector<bool> interactiveRuns;
};
ZUN_REGISTER_PERSISTENT(PictureTest);

// One identified controller whose modes the test lists, with its picture test.
struct ScreenRun : videotest::ControllerRun {
  explicit ScreenRun(const std::string& config, const std::vector<std::string>& modes = {})
      : ControllerRun("<machine/>", config) {
    identify();
    for (const std::string& mode : modes) device->AddSoftwareVideoMode(mode);
    // The pointer is kept so that a case can change the checksums and refusals after construction
    // and between two runs of the same test.
    test = new PictureTest(device);
    device->AddTest(test);
  }
  // The result is "passed", or two texts joined by a bar. The text before the bar is empty in the
  // cases below except when calibrating, where it is "Video calibration error".
  std::string run(const std::string& attributes) { return outcome(ControllerRun::run(*test, attributes), true); }
  PictureTest* test = nullptr;
};

const char* const factory = "<factory/>";
// Calibrating keeps the factory element, so UnattendedOverride still takes effect in these runs.
const char* const calibrating = "<factory/><tc name='libdisplaybench.so' calibrate='1'/>";
// The last of these is also the fallback mode, so a case about the fallback has to leave
// 1024x768x16 unselected.
const std::vector<std::string> threeModes = {"m640x480x8", "m800x600x32", "m1024x768x16"};

TEST(VideoTestModes, ModeNamesReadAsWidthHeightAndDepth) {
  // A number the name lacks repeats the last one read: "m640" gives 640 four times, and
  // "m800x600x32" gives 32 for both depth and extra. Names without digits give zeros.
  const struct {
    const char* name;
    int width, height, bpp, extra;
  } cases[] = {{"m800x600x32", 800, 600, 32, 32}, {"m1024x768x16-75", 1024, 768, 16, 75}, {"m640", 640, 640, 640, 640},
               {"", 0, 0, 0, 0}, {"mxx", 0, 0, 0, 0}};
  for (const auto& c : cases) {
    // Starting at -1 shows that all four outputs are written, even for the empty name.
    int w = -1, h = -1, b = -1, e = -1;
    VideoTest::GetModeNumFromString(c.name, w, h, b, e);
    EXPECT_EQ(std::make_tuple(w, h, b, e), std::make_tuple(c.width, c.height, c.bpp, c.extra)) << c.name;
  }
}

TEST(VideoTestModes, OneParameterPerModeTheFirstOnAndTheOverridesOnlyInTheFactory) {
  for (bool inFactory : {false, true}) {
    ScreenRun screen(inFactory ? factory : "", {"m800x600x32", "m1024x768x16-75"});
    screen.test->ResetParameters();
    std::vector<std::string> rows;
    for (const Parameter* p : screen.test->GetParameters().Items()) {
      XmlObject entry = p->ToXml();
      rows.push_back(entry.getAttribute("name") + "|" + entry.getAttribute("caption") + "|" +
                     entry.getAttribute("defaultValue"));
    }
    // The "-75" of the second mode appears in neither the name nor the caption, and the caption
    // also drops the leading "m".
    std::vector<std::string> expected = {"m800x600x32|800x600x32|1", "m1024x768x16|1024x768x16|0"};
    if (inFactory)
      for (const char* name : {"InteractiveOverride|Interactive Override|0", "UnattendedOverride|Unattended Override|0",
                               "AllAvailableModes|All Available Modes|0"})
        expected.push_back(name);
    EXPECT_EQ(rows, expected) << inFactory;
  }
}

TEST(VideoTestRun, SelectedModesRunInListOrderAndUnselectedRunsFallBack) {
  struct Case {
    const char* name;
    std::string attributes;
    std::vector<std::string> modes;
    std::vector<Mode> ran;
  };
  const Case cases[] = {
      {"two selected", "m640x480x8='1' m1024x768x16='1' m800x600x32='0'", threeModes, {{640, 480, 8}, {1024, 768, 16}}},
      {"all available", "AllAvailableModes='1'", threeModes, {{640, 480, 8}, {800, 600, 32}, {1024, 768, 16}}},
      {"none selected: the fallback", "m640x480x8='0'", threeModes, {{1024, 768, 16}}},
      {"no modes at all: the fallback", "", {}, {{1024, 768, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRun screen(factory, c.modes);
    EXPECT_EQ(screen.run(c.attributes), "passed");
    EXPECT_EQ(screen.test->ran, c.ran);
    // In the factory the run is interactive unless told otherwise; no prompt is shown.
    for (bool interactive : screen.test->interactiveRuns) EXPECT_TRUE(interactive);
  }
}

// The body reads a mode's selection from the command itself: "on" selects as "1" does, "true" does not.
// (Through the framework's run those two texts are refused by the Boolean parameters first.)
TEST(VideoTestRun, TheBodyTakesOnAndOneAsASelection) {
  ScreenRun screen(factory, threeModes);
  // DoRun is called directly here, without the framework's run around it, so the case sets up the
  // parameters itself first.
  screen.test->ResetParameters();
  XmlObject command("<runTest m640x480x8='on' m800x600x32='true' m1024x768x16='1'/>");
  EXPECT_TRUE(screen.test->DoRun(command));
  EXPECT_EQ(screen.test->ran, (std::vector<Mode>{{640, 480, 8}, {1024, 768, 16}}));
}

TEST(VideoTestRun, OnlineTheOperatorIsToldOnceHowToAnswerAndEveryModeIsInteractive) {
  ScreenRun screen("", threeModes);
  // One operator serves both runs below, so the question count adds up: one after the first run,
  // two after the second.
  operatorfixture::Operator person(screen.machine.component);
  EXPECT_EQ(screen.run("m640x480x8='1' m800x600x32='1'"), "passed");
  ASSERT_EQ(person.questions.size(), 1u);
  // Searching backwards from position 0 can match at the start alone, so this is a test for the
  // prefix; the rest of the prompt is left open.
  EXPECT_EQ(person.questions[0].rfind("Press the displayed number on next video window to pass,", 0), 0u)
      << person.questions[0];
  EXPECT_EQ(person.buttons[0], std::vector<std::string>{"OK"});
  EXPECT_EQ(screen.test->interactiveRuns, (std::vector<bool>{true, true}));
  // The overrides are the factory's only: online an unattended request changes nothing.
  EXPECT_EQ(screen.run("m640x480x8='1' UnattendedOverride='1'"), "passed");
  EXPECT_EQ(person.questions.size(), 2u);
  // The list also accumulates: two modes from the first run and one from the second.
  EXPECT_EQ(screen.test->interactiveRuns, (std::vector<bool>{true, true, true}));
}

TEST(VideoTestRun, TheOperatorsAnswerOrTheChecksumDecides) {
  {
    ScreenRun screen(factory, threeModes);
    // The refusal stands for an operator who pressed the wrong key. The first mode passes, the
    // second fails, and 1024x768x16 is not reached although it is selected.
    screen.test->refused[{800, 600, 32}] = true;
    EXPECT_EQ(screen.run("m640x480x8='1' m800x600x32='1' m1024x768x16='1'"),
              "|VGA one, Mismatch of User Input Selected resolution is 800X600");
    // The run ends at the failed mode.
    EXPECT_EQ(screen.test->ran.size(), 2u);
  }
  {
    // Both overrides: the interactive one wins.
    ScreenRun screen(factory, threeModes);
    // The wording shows which override won: an interactive failure speaks of user input, an
    // unattended one quotes two checksums.
    screen.test->refused[{640, 480, 8}] = true;
    EXPECT_EQ(screen.run("m640x480x8='1' UnattendedOverride='1' InteractiveOverride='1'"),
              "|VGA one, Mismatch of User Input Selected resolution is 640X480");
  }
  {
    // Unattended, no checksum file: every entry is 0, so only a zero picture passes.
    ScreenRun screen(factory, threeModes);
    screen.test->checksums[{640, 480, 8}] = 0x1234;
    // The command does not name m640x480x8, and an absent attribute selects nothing even though
    // that mode's parameter defaults to on. Otherwise its checksum 0x1234 would fail this run.
    EXPECT_EQ(screen.run("m800x600x32='1' UnattendedOverride='1'"), "passed");
    EXPECT_EQ(screen.run("m640x480x8='1' UnattendedOverride='1'"),
              "|VGA one, expected checksum would be =0, calculated checksum is =1234\n, selected resolution is 640X480");
  }
  {
    // The fallback's own verdict, unattended.
    ScreenRun screen(factory);
    // Unlike a failed selected mode, the failed fallback reports neither the checksums nor the
    // resolution.
    screen.test->refused[{1024, 768, 16}] = true;
    EXPECT_EQ(screen.run("UnattendedOverride='1'"), "|VGA one, Checksum error");
  }
}

TEST(VideoTestCalibration, RecordsEachModesChecksumAndEndsFailedThenChecksAgainstThem) {
  std::string recorded;
  {
    ScreenRun screen(calibrating, threeModes);
    // The two values fix the recorded form: lower-case hexadecimal without prefix or padding.
    // 0xABCDEF01 also has its top bit set, so it covers checksums that a signed 32-bit number
    // cannot hold.
    screen.test->checksums = {{{640, 480, 8}, 0xff}, {{800, 600, 32}, 0xABCDEF01}};
    screen.test->refused[{640, 480, 8}] = true;  // a calibrating run records even so
    EXPECT_EQ(screen.run("m640x480x8='1' m800x600x32='1' UnattendedOverride='1'"), "Video calibration error|VGA one, ");
    recorded = testsupport::readTextFile(joinPath(resolveWriteDirectory(), videoChecksumFile));
    XmlObject file(recorded);
    EXPECT_EQ(file.getName(), "checksum");
    // The entry stands under "VideoTest", not under the derived class's name "PictureTest".
    EXPECT_EQ(file.getValue("Controller[@name='VGA one']/Test[@name='VideoTest']/Mode[@width='640' @height='480' "
                            "@bpp='8']"),
              "ff");
    EXPECT_EQ(file.getValue("Controller[@name='VGA one']/Test[@name='VideoTest']/Mode[@width='800' @height='600' "
                            "@bpp='32']"),
              "abcdef01");
    // Recording again replaces the mode's entry, never adds a second.
    screen.test->checksums[{640, 480, 8}] = 0x10;
    EXPECT_EQ(screen.run("m640x480x8='1' UnattendedOverride='1'"), "Video calibration error|VGA one, ");
    XmlObject again(testsupport::readTextFile(joinPath(resolveWriteDirectory(), videoChecksumFile)));
    // Two entries remain after three recordings: 640x480x8, written twice, and 800x600x32, which
    // the second run left alone.
    EXPECT_EQ(again.selectNodes("Controller/Test/Mode").size(), 2u);
    EXPECT_EQ(again.getValue("Controller/Test/Mode[@width='640' @height='480' @bpp='8']"), "10");
    // The text is taken again after the second recording, so the last block has to expect 0x10 for
    // 640x480x8 and not 0xff.
    recorded = again.toString();
  }
  {
    // An interactive calibration records nothing and still ends failed.
    ScreenRun screen(calibrating, threeModes);
    // Without UnattendedOverride the run is interactive, so the operator's answer is asked for and
    // no checksum is compared or stored.
    EXPECT_EQ(screen.run("m640x480x8='1'"), "Video calibration error|VGA one, ");
    EXPECT_FALSE(platform::fileExists(joinPath(resolveWriteDirectory(), videoChecksumFile)));
  }
  {
    ScreenRun screen(factory, threeModes);
    testsupport::writeTextFile(joinPath(resolveWriteDirectory(), videoChecksumFile), recorded);
    screen.test->checksums = {{{640, 480, 8}, 0x10}, {{800, 600, 32}, 0xABCDEF01}};
    EXPECT_EQ(screen.run("m640x480x8='1' m800x600x32='1' UnattendedOverride='1'"), "passed");
    // One more than the recorded value is enough to fail, and the message quotes both numbers.
    screen.test->checksums[{800, 600, 32}] = 0xABCDEF02;
    EXPECT_EQ(screen.run("m800x600x32='1' UnattendedOverride='1'"),
              "|VGA one, expected checksum would be =abcdef01, calculated checksum is =abcdef02\n, selected resolution is "
              "800X600");
  }
}

// The controller's description is the machine's text: recorded and looked up as it is, it can never
// reach another controller's checksums.
TEST(VideoTestCalibration, AControllersDescriptionOnlyEverNamesItsOwnEntry) {
  // The name holds both kinds of quote, so no single quoted XPath literal can contain it, along
  // with brackets, a slash and characters that XML must escape.
  const std::string odd = "Korvane's \"VGA\" [2]/b & <c>";
  std::string recorded;
  {
    ScreenRun screen(calibrating, threeModes);
    screen.device->SetDescription(odd);
    screen.test->checksums = {{{640, 480, 8}, 0x10}};
    EXPECT_EQ(screen.run("m640x480x8='1' UnattendedOverride='1'"), "Video calibration error|" + odd + ", ");
    recorded = testsupport::readTextFile(joinPath(resolveWriteDirectory(), videoChecksumFile));
    // The second recording uses another value, but the text kept for the next block was read
    // before it and still holds 0x10.
    screen.test->checksums = {{{640, 480, 8}, 0x20}};
    EXPECT_EQ(screen.run("m640x480x8='1' UnattendedOverride='1'"), "Video calibration error|" + odd + ", ");
    XmlObject file(testsupport::readTextFile(joinPath(resolveWriteDirectory(), videoChecksumFile)));
    ASSERT_EQ(file.selectNodes("Controller").size(), 1u) << "recording again finds the controller's entry";
    EXPECT_EQ(file.selectNode("Controller")->getAttribute("name"), odd);
  }
  {
    ScreenRun screen(factory, threeModes);
    testsupport::writeTextFile(joinPath(resolveWriteDirectory(), videoChecksumFile), recorded);
    screen.device->SetDescription(odd);
    screen.test->checksums = {{{640, 480, 8}, 0x10}};
    EXPECT_EQ(screen.run("m640x480x8='1' UnattendedOverride='1'"), "passed");
  }
  // Pasted into a quoted name condition, each of these would end the literal early and change the
  // query; the last would even step across to the Korvane entry.
  for (const char* other : {"VGA one' @x='", "Korvane\" @x=\"", "x']/../Controller[@name='Korvane"}) {
    SCOPED_TRACE(other);
    ScreenRun screen(factory, threeModes);
    testsupport::writeTextFile(joinPath(resolveWriteDirectory(), videoChecksumFile),
                               "<checksum><Controller name='VGA one'><Test name='VideoTest'>"
                               "<Mode width='640' height='480' bpp='8'>10</Mode></Test></Controller>"
                               "<Controller name='Korvane'><Test name='VideoTest'>"
                               "<Mode width='640' height='480' bpp='8'>10</Mode></Test></Controller></checksum>");
    screen.device->SetDescription(other);
    // Both stored entries hold 10, so reaching either of them would make the run pass. The
    // expected failure against 0 proves that no entry was found.
    screen.test->checksums = {{{640, 480, 8}, 0x10}};
    EXPECT_EQ(screen.run("m640x480x8='1' UnattendedOverride='1'"),
              "|" + std::string(other) + ", expected checksum would be =0, calculated checksum is =10\n, selected "
              "resolution is 640X480");
  }
}

TEST(VideoTestRun, ACompleteLoopRestoresTheRegistryModeAndTheFallbackDoesNot) {
  auto setMode = [] {
    platform::updateMachineState(platform::currentWriteDirectory(), platform::videoStateItem,
                                 [](std::string& content, bool) {
                                   content = "mode 0 800x600x32@60\n";
                                   return true;
                                 });
  };
  ScreenRun screen(factory, threeModes);
  // The state is written before each run, because the first run removes it and the second needs it
  // there to show that it survives.
  setMode();
  EXPECT_EQ(screen.run("m640x480x8='1'"), "passed");
  EXPECT_TRUE(platform::machineStateLines(platform::videoStateItem).empty());
  setMode();
  // With no mode selected the fallback runs, and the stored line must still be there afterwards.
  EXPECT_EQ(screen.run(""), "passed");
  EXPECT_EQ(platform::machineStateLines(platform::videoStateItem), std::vector<std::string>{"mode 0 800x600x32@60"});
}

}  // namespace
