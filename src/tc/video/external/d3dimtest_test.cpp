/*
 * Runs the Direct3D tests against a simulated machine and compares the whole reported outcome,
 * caption and text. A screen object builds the machine, its configuration and the tested adapter;
 * a test object is then run on it one or more times, with the configuration, the picture or the
 * display mode changed in between. Several cases depend on that order: a calibrating run must come
 * before a comparing one, and the interactive flag set by one run is still in force in the next.
 * Library gaps are simulated by naming exports as missing in the machine's description. The last
 * case sends a device with its tests through the state stream and runs a restored one.
 */
#include "tc/video/external/d3dimtest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/screen.h"
#include "platform/video/display_settings.h"
#include "platform/video/gl/d3d_test_libraries.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/video/directdraw/calibrationstore.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "tc/video/external/direct3dtest.h"
#include "tc/video/external/vramtest.h"
#include "tc/video/monitor/monsntest.h"
#include "tc/video/outputs/atitest.h"
#include "tc/video/outputs/modetest.h"
#include "tc/video/outputs/pwrmtest.h"
#include "slowclock.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"

namespace {

// The configuration entry that puts the display component into calibration. Giving configure an
// empty string takes it away again.
const char* const calibrating = "<tc name='libdisplaybench.so' calibrate='1'/>";

// The tested adapter "VGA one" (primary unless another is), with a display, and the section's attributes.
struct D3DRun : videotest::ControllerRun {
  // Adapters given in `before` come ahead of "VGA one" in the description. With none, "VGA one" is
  // the primary; otherwise it is marked secondary, and one of the others has to declare itself
  // primary.
  explicit D3DRun(const std::string& section = "", const std::string& before = "", const std::string& config = "",
                  const std::string& modes = "640x480x32@60")
      : ControllerRun("<machine><screen width='640' height='480'/><video " + section + ">" + before +
                          "<adapter bus='5' device='0' function='0' description='VGA one' primary='" +
                          (before.empty() ? "1" : "0") + "' d3d='9' modes='" + modes + "'/></video></machine>",
                      config) {}
  // Changes the configuration between two runs of the same screen. The reset after the write makes
  // the next run read the new file instead of the settings already loaded.
  void configure(const std::string& config) {
    testsupport::writeTextFile(cwd.file("diagconfig.xml"), "<diagConfig>" + config + "</diagConfig>");
    vm::detail::resetDiagConfigForTests();
  }
  // Works on a copy of the machine's video description and then installs the copy, so the
  // description in use is not edited in place. The pixel is set on each adapter, which changes the
  // picture and with it the checksum.
  void stick(const std::string& pixel) {
    auto video = std::make_shared<platform::MachineVideo>(*platform::machineVideo());
    for (auto& a : video->adapters) a.stuckPixel = pixel;
    platform::setMachineVideo(video);
  }
  // The outcome with the error's text after the device's description.
  std::string run(::Test& test, const std::string& attributes, unsigned key = 0) {
    // The key has to be queued before the run, because the run does not return until the library
    // has its verdict. 0 means no key.
    if (key) {
      EXPECT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), {{true, key, 0}}));
    }
    std::string out = outcome(ControllerRun::run(test, attributes), true);
    // Cuts the device's description out of the text: "Direct 3D IM Test Failure|VGA one, user hit
    // fail key" becomes "Direct 3D IM Test Failure|user hit fail key". An outcome without the
    // prefix, such as "passed", is returned unchanged.
    const std::string prefix = "|VGA one, ";
    const std::size_t at = out.find(prefix);
    return at == std::string::npos ? out : out.substr(0, at) + "|" + out.substr(at + prefix.size());
  }
};

// Three runs of one test object: the first makes the record, the second matches it, the third
// draws a spoilt picture against it.
TEST(D3DIMTest, AnUnattendedRunCalibratesThenPassesAndAStuckPixelFailsIt) {
  D3DRun screen;
  D3DIMTest test(screen.device);
  screen.configure(calibrating);
  EXPECT_EQ(screen.run(test, "Interactive='0'"), "Video calibration error|");
  // Taken from the frame buffer right after the calibrating run, so it is the checksum that later
  // runs are expected to match.
  const std::uint32_t calibrated = platform::frameBufferChecksum();
  screen.configure("");
  // No attributes are needed: the test is still unattended from the run before.
  EXPECT_EQ(screen.run(test, ""), "passed");
  EXPECT_EQ(platform::frameBufferChecksum(), calibrated);
  screen.stick("320,240,ff00ff");
  const std::string failed = screen.run(test, "");
  const std::uint32_t actual = platform::frameBufferChecksum();
  // Makes sure that the stuck pixel really changed the picture; otherwise the message checked next
  // would name two equal checksums.
  EXPECT_NE(actual, calibrated);
  EXPECT_EQ(failed, formatString("Direct 3D IM Test Failure|Invalid CheckSum Value, ErrorCode = 0x249052, "
                                 "ActualChecksum=%x, ExpChecksum=%x",
                                 actual, calibrated));
}

// The other adapter is the primary here, so the name of the tested one does not match and the
// checksum step is left out.
TEST(D3DIMTest, ASecondaryDisplayComparesNothing) {
  D3DRun screen("", "<adapter bus='4' device='0' function='0' description='VGA zero' primary='1' d3d='9' "
                    "modes='640x480x32@60'/>");
  D3DIMTest test(screen.device);
  // Nothing was calibrated: a comparison would fail.
  EXPECT_EQ(screen.run(test, "Interactive='0'"), "passed");
  // The calibration error does not depend on a comparison: it is raised on a secondary display
  // too.
  screen.configure(calibrating);
  EXPECT_EQ(screen.run(test, ""), "Video calibration error|");
}

TEST(D3DIMTest, TheRunsModeAndTheLibrarysGapsAreTheTestsOwn) {
  // The rows follow DoRun's order of checks. "Interactive='2'" reads as unattended, which is how
  // the checksum row gets to its check. The row without the delete export is calibrating, yet
  // reports the cleanup failure, since that check comes before the calibration error. The
  // operator's pass while calibrating stays a pass, because the interactive path returns earlier.
  const struct {
    const char* what;
    const char* section;
    const char* attributes;
    unsigned key;
    const char* config;
    std::string outcome;
  } cases[] = {
      {"operator passes", "", "Interactive='1'", d3dlibraries::passKey, "", "passed"},
      {"operator passes, calibrating", "", "Interactive='01'", d3dlibraries::passKey, calibrating, "passed"},
      {"operator fails", "", "InteractiveOverride='1' UnattendedOverride='1'", d3dlibraries::failKey, "",
       "Direct 3D IM Test Failure|user hit fail key, ErrorCode = 0x249052"},
      {"no status", "missing='D3DTEST.DLL:GetPublicStatus'", "Interactive='1'", d3dlibraries::passKey, "",
       "Direct 3D IM Test Failure|Invalid public status pointer, ErrorCode = 0x249052"},
      {"no launch", "missing='D3DTEST.DLL:LaunchD3DIMTest'", "Interactive='1'", 0, "",
       "Direct 3D IM Test Failure|Invalid pointer, ErrorCode = 0x249052"},
      {"no mode", "missing='D3DTEST.DLL:SetTestMode'", "", 0, "",
       "Direct 3D IM Test Failure|Invalid Pointer, ErrorCode = 0x249052"},
      {"no non-local flag", "missing='D3DTEST.DLL:SetNonLocalVideoFlag'", "nonlocalvideomem='1'", 0, "",
       "Direct 3D IM Test Failure|D3DTEST.DLL has no export SetNonLocalVideoFlag, ErrorCode = 0x249052"},
      {"no checksum", "missing='D3DTEST.DLL:GetPublicChecksum'", "Interactive='2'", 0, "",
       "Direct 3D IM Test Failure|Invalid CheckSum pointer, ErrorCode = 0x249052"},
      {"no end", "missing='D3DTEST.DLL:DeleteD3DIMTest'", "UnattendedOverride='1'", 0, calibrating,
       "Direct 3D IM Test Failure|Cleanup failed/Invalid Clean up pointer, ErrorCode = 0x249052"},
      {"no library", "source='host' sysfs='/nonexistent'", "", 0, "",
       "Direct 3D IM Test Failure|unable to load d3dtest.dll, ErrorCode = 0x249052"},
  };
  for (const auto& c : cases) {
    // Each row gets a screen and a test object of its own, so no interactive flag or missing
    // export carries over to the next.
    D3DRun screen(c.section, "", c.config);
    D3DIMTest test(screen.device);
    EXPECT_EQ(screen.run(test, c.attributes, c.key), c.outcome) << c.what;
    // A queued key must be used up even in the row without a status export, so the library takes
    // it while drawing and not when it is asked for the verdict. A key left over could decide a
    // later run.
    EXPECT_TRUE(platform::pendingKeyInput(platform::currentWriteDirectory()).empty()) << c.what;
  }
}

TEST(D3DIMTest, TheInteractiveFlagFollowsTheCommandAndStays) {
  // The before column is the flag left by an earlier run. With no attributes it comes back
  // unchanged; with both overrides the interactive one wins, as it is applied last.
  const struct {
    const char* attributes;
    bool before, after;
  } cases[] = {
      {"", true, true}, {"", false, false}, {"Interactive='1'", false, true}, {"Interactive='01'", false, true},
      {"Interactive='0'", true, false}, {"Interactive='2'", true, false},
      {"Interactive='1' UnattendedOverride='1'", true, false},
      {"UnattendedOverride='1' InteractiveOverride='1'", false, true},
      {"Interactive='2' InteractiveOverride='1'", false, true},
  };
  for (const auto& c : cases) {
    XmlObject command(std::string("<runTest ") + c.attributes + "/>");
    EXPECT_EQ(InteractiveFromCommand(command, c.before), c.after) << c.attributes << " " << c.before;
  }
  D3DRun screen;
  D3DIMTest test(screen.device);
  // A value that is not a number ends the run as an internal error instead of choosing a mode. The
  // 33 characters compared are exactly the length of the expected beginning; what follows is left
  // open.
  EXPECT_EQ(screen.run(test, "Interactive='x'").substr(0, 33), "Pellix Diagnostics internal error");
}

// The same three steps as for D3DIMTest, with the unattended mode chosen by the override. The flag
// it clears stays cleared for the two runs without attributes.
TEST(Direct3d9Test, AnUnattendedRunCalibratesThenPassesAndAStuckPixelFailsIt) {
  D3DRun screen;
  Direct3d9Test test(screen.device);
  screen.configure(calibrating);
  EXPECT_EQ(screen.run(test, "UnattendedOverride='1'"), "Video calibration error|");
  screen.configure("");
  EXPECT_EQ(screen.run(test, ""), "passed");
  screen.stick("10,10,00ff00");
  // The untranslated failure text has no places for the two checksums.
  EXPECT_EQ(screen.run(test, ""), "3D rendering test failure|3D rendering test failure");
  // D3DIMTest's record is its own.
  D3DIMTest other(screen.device);
  // The store exists by now, made by the calibrating run above, but it has no record under this
  // test's identifier. The expected checksum is therefore 0, and the text carries no note about a
  // missing store.
  EXPECT_EQ(screen.run(other, "Interactive='0'"),
            formatString("Direct 3D IM Test Failure|Invalid CheckSum Value, ErrorCode = 0x249052, "
                         "ActualChecksum=%x, ExpChecksum=0",
                         platform::frameBufferChecksum()));
}

// Before any calibrating run there is no store to hold a checksum to: the failure says so and how one
// is made, as the pattern tests' do.
TEST(Direct3DTests, AnUnattendedRunWithoutAStoreNamesTheMissingStore) {
  // The text that withStoreState adds after the failure when no store has been made.
  const std::string note =
      "; no calibration store JX_VIDEO.DAT in the write directory: a run of the test with calibrate=\"1\" on the "
      "display component's tc entry of diagconfig.xml makes it";
  D3DRun screen;
  D3DIMTest d3dim(screen.device);
  Direct3d9Test direct3d9(screen.device);
  // Run before the expected text is built, since that text takes its checksum from the picture
  // this run leaves behind.
  const std::string failed = screen.run(d3dim, "Interactive='0'");
  EXPECT_EQ(failed,
            formatString("Direct 3D IM Test Failure|Invalid CheckSum Value, ErrorCode = 0x249052, "
                         "ActualChecksum=%x, ExpChecksum=0",
                         platform::frameBufferChecksum()) +
                note);
  // The note is added after the checksum places are filled, so it also appears on this caption,
  // which has none.
  EXPECT_EQ(screen.run(direct3d9, ""), "3D rendering test failure|3D rendering test failure" + note);
}

// A host killed while a pattern run had the display in a test mode leaves it there, the desktop's mode
// kept in the write directory: a 3D run puts that one back before the library draws, so it compares in
// the mode it was calibrated in rather than failing a sound adapter in the test mode.
TEST(Direct3DTests, AnUnattendedRunPutsBackTheDesktopModeAKilledRunLeftInATestMode) {
  // The put-back waits the mode switch's second.
  if (!testsupport::runsOnClock("0.01", "Direct3DTests.AnUnattendedRunPutsBackTheDesktopModeAKilledRunLeftInATestMode"))
    return;
  // Both tests put the mode back on their own, so each is taken through the whole sequence on a
  // fresh screen.
  for (bool d3dim : {true, false}) {
    SCOPED_TRACE(d3dim ? "d3dimTest" : "Direct3d9Test");
    D3DRun screen("", "", "", "640x480x32@60 800x600x32@60");
    std::unique_ptr<::Test> test(d3dim ? static_cast<::Test*>(new D3DIMTest(screen.device))
                                       : static_cast<::Test*>(new Direct3d9Test(screen.device)));
    screen.configure(calibrating);
    // The record is made while the display is in 640x480, the mode the later run has to return to.
    EXPECT_EQ(screen.run(*test, "Interactive='0'"), "Video calibration error|");
    screen.configure("");
    // Together with the file written below, this reproduces what a killed run leaves: the display
    // in 800x600 and the desktop's width, height and depth kept on disk.
    ASSERT_TRUE(platform::setDisplayMode(0, platform::VideoMode{800, 600, 32, 60}));
    const std::string kept = videoWorkFile(keptDesktopModeFile);
    testsupport::writeTextFile(kept, "640 480 32\n");
    // Passing already shows that the mode was put back before the drawing, as the record was made
    // in 640x480. The next two checks confirm that the display stays there and that the kept file
    // is gone, so a later run does not put it back again.
    EXPECT_EQ(screen.run(*test, "Interactive='0'"), "passed");
    EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "640x480x32@60");
    EXPECT_FALSE(platform::entryExists(kept));
  }
}

// The display is every controller's: beside another job's run, which has it in a test mode and the
// desktop's mode kept, a 3D run is refused and leaves both alone.
TEST(Direct3DTests, ARunFindingAnotherControllerHeldElsewhereLeavesTheDisplayAlone) {
  // Both classes report that they change the device, which makes the run need the other controller
  // as well as its own.
  for (bool d3dim : {true, false}) {
    SCOPED_TRACE(d3dim ? "d3dimTest" : "Direct3d9Test");
    D3DRun screen("", "", "", "640x480x32@60 800x600x32@60");
    auto* second = new VideoDevice("Video");
    // The second controller has to belong to the same component, for its units are asked from that
    // component and held below.
    ASSERT_TRUE(screen.machine.component.AddDevice(second));
    std::unique_ptr<::Test> test(d3dim ? static_cast<::Test*>(new D3DIMTest(screen.device))
                                       : static_cast<::Test*>(new Direct3d9Test(screen.device)));
    ASSERT_TRUE(platform::setDisplayMode(0, platform::VideoMode{800, 600, 32, 60}));
    const std::string kept = videoWorkFile(keptDesktopModeFile);
    testsupport::writeTextFile(kept, "640 480 32\n");
    // Plays the other job. It is declared in the loop's scope so that the hold is still there
    // during the run and the checks after it.
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, screen.machine.component.DeviceUnits(second)));
    // Calls the base class's run to get the raw result, because only the caption is compared here.
    EXPECT_EQ(screen.outcome(screen.ControllerRun::run(*test, "Interactive='0'"), false), "Device in use");
    // The refusal must come before DoRun starts: once there, the display would go back to 640x480
    // and the kept file would be removed.
    EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "800x600x32@60");
    EXPECT_TRUE(platform::entryExists(kept));
  }
}

TEST(Direct3d9Test, TheLibrarysGapsAreTheTestsOwn) {
  // Some rows differ from D3DIMTest's. A missing launch is not reported as such; the status of 0
  // fails the run instead. A missing status gives no error at all, so the framework supplies its
  // own caption. The delete export is required even when the operator has passed the picture.
  // Where the code gives no text, the outcome ends at the "|".
  const struct {
    const char* what;
    const char* section;
    const char* attributes;
    unsigned key;
    std::string outcome;
  } cases[] = {
      {"operator passes", "", "Interactive='1'", d3dlibraries::passKey, "passed"},
      {"operator fails", "", "InteractiveOverride='1'", d3dlibraries::failKey, "3D rendering test failure|"},
      // Without a launch nothing was drawn, so the library has no verdict to give.
      {"no launch: skipped", "missing='d3dim9.dll:LaunchD3DIM9Test'", "Interactive='1'", 0, "3D rendering test failure|"},
      {"no status: not passed", "missing='d3dim9.dll:GetPublicStatus'", "Interactive='1'", d3dlibraries::passKey,
       "Missing Error Description|"},
      {"no create", "missing='d3dim9.dll:CreateD3DIM9Test'", "", 0, "3D rendering test failure|Invalid Pointer"},
      {"no checksum", "missing='d3dim9.dll:GetPublicChecksum'", "", 0,
       "3D rendering test failure|Invalid CheckSum pointer"},
      {"no end", "missing='d3dim9.dll:DeleteD3DIM9Test'", "Interactive='1'", d3dlibraries::passKey,
       "3D rendering test failure|Cleanup failed/Invalid Clean up pointer"},
      {"no library", "source='host' sysfs='/nonexistent'", "", 0, "3D rendering test failure|unable to load d3dim9.dll"},
  };
  for (const auto& c : cases) {
    D3DRun screen(c.section);
    Direct3d9Test test(screen.device);
    EXPECT_EQ(screen.run(test, c.attributes, c.key), c.outcome) << c.what;
  }
}

// Builds the machine directly from the base fixture, because D3DRun always describes its adapter
// with the runtime present.
TEST(Direct3DTests, TheyAreCataloguedOnlyWithTheDirect3DRuntime) {
  for (const char* d3d : {"9", "0"}) {
    videotest::ControllerRun screen(std::string("<machine><video><adapter bus='5' device='0' function='0' d3d='") + d3d +
                                        "'/></video></machine>",
                                    "");
    D3DIMTest d3dim(screen.device);
    Direct3d9Test d3d9(screen.device);
    // An empty entry is the sign that a test is not offered, so there is no XML to parse in this
    // round.
    if (std::string(d3d) == "0") {
      EXPECT_EQ(d3dim.ToXml(), "");
      EXPECT_EQ(d3d9.ToXml(), "");
      continue;
    }
    // Collects the switches of both tests into one list, in the order they are written: three from
    // D3DIMTest, then two from Direct3d9Test, which has no non-local memory switch.
    std::vector<std::string> names;
    for (const std::string& text : {d3dim.ToXml(), d3d9.ToXml()}) {
      const XmlObject entry(text);
      for (const XmlObject* p : entry.selectNodes("parameter"))
        if (p->getAttribute("type") == "bool") names.push_back(p->getAttribute("name"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"UnattendedOverride", "InteractiveOverride", "nonlocalvideomem",
                                               "UnattendedOverride", "InteractiveOverride"}));
  }
}

// Sends a device holding one test of each class through the stream and back, then checks the
// classes, their order and a flag set by a run.
TEST(VideoTestState, EveryTestClassComesBackFromTheStateStreamAndRuns) {
  D3DRun screen;
  for (::Test* t : std::initializer_list<::Test*>{new MonSNTest(screen.device), new PwrMTest(screen.device),
                                                  new ATITest(screen.device), new ModeTest(screen.device),
                                                  new VRAMTest(screen.device), new Direct3dTest(screen.device),
                                                  new D3DIMTest(screen.device), new Direct3d9Test(screen.device)})
    screen.device->AddTest(t);
  // The run leaves its interactive flag with the test.
  EXPECT_EQ(screen.run(*screen.device->GetTests().back(), "Interactive='1'", d3dlibraries::passKey), "passed");
  // Writing through the device's pointer takes its tests along, so they are restored with it and
  // need no reading of their own.
  optstream out;
  out.writeObjectPointer(screen.device);
  Device* restored = nullptr;
  iptstream in(out.buffer(), iptstream::memory);
  in.readPersistentPointer(restored);
  // Takes ownership before the assertion, so the restored device is freed however the test ends.
  std::unique_ptr<Device> owned(restored);
  ASSERT_NE(restored, nullptr);
  std::vector<std::string> classes;
  for (const ::Test* t : restored->GetTests()) classes.push_back(t->GetClassName());
  EXPECT_EQ(classes, (std::vector<std::string>{"MonSNTest", "PwrMTest", "ATITest", "ModeTest", "VRAMTest", "Direct3dTest",
                                               "D3DIMTest", "Direct3d9Test"}));
  // The last test is Direct3d9Test, whose flag was set by the interactive run before the writing;
  // it has to survive the stream.
  EXPECT_TRUE(restored->GetTests().back()->IsInteractive());
  // A restored mode sweep has no list; a restored 3D test calibrates and then passes.
  EXPECT_EQ(dynamic_cast<ModeTest*>(*std::next(restored->GetTests().begin(), 3))->ModeCount(), 0u);
  ::Test& d3dim = **std::next(restored->GetTests().begin(), 6);
  // The restored device was never added to the component, while the command names Video0. The test
  // is therefore tied to the screen's own device before it runs.
  d3dim.SetDevice(screen.device);
  screen.configure(calibrating);
  // Counting from 0, position 6 is D3DIMTest. Its calibrating run has to come first, as the
  // unattended pass below needs a record to match.
  EXPECT_EQ(screen.run(d3dim, "Interactive='0'"), "Video calibration error|");
  screen.configure("");
  EXPECT_EQ(screen.run(d3dim, ""), "passed");
}

}  // namespace
