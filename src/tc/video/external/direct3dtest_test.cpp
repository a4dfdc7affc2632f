/*
 * Runs Direct3dTest against described machines and compares the outcome text, the key queue and
 * the window events with what each row expects. A key is queued before the run, which must use it
 * up, and the screen events and frame buffer are looked at afterwards.
 */
#include "tc/video/external/direct3dtest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine/machine.h"
#include "platform/multimedia/screen.h"
#include "platform/video/gl/d3d_test_libraries.h"
#include "tc/video/discovery/videomachine_fixture.h"

namespace {

const char* const calibrating = "<tc name='libdisplaybench.so' calibrate='1'/>";
// An outcome is the error's caption, a bar, the device's text and then the error's detail, which
// is empty for a fail key and "unable to load d3dtest.dll" for a failed load.
const char* const failure = "3D rendering test failure|VGA one, ";

// A primary adapter of the Direct3D generation, with or without a display, the section's attributes.
std::string d3dMachine(const std::string& section, const std::string& adapter, bool screen = true) {
  return std::string("<machine>") + (screen ? "<screen width='640' height='480'/>" : "") + "<video " + section +
         "><adapter bus='5' device='0' function='0' description='VGA one' primary='1' modes='640x480x32@60' " + adapter +
         "/></video></machine>";
}

TEST(Direct3dTest, TheOperatorsKeyOnTheDrawnPictureDecides) {
  // Adapters with d3d 9 and 8 reach the picture, and 7 already fails the load. Without a display
  // the library still loads, so the failure carries no detail. A missing export is reported under
  // the name given to Load, D3D8TEST.DLL.
  const struct {
    const char* what;
    std::string machine;
    const char* config;
    unsigned key;  // 0: none pressed
    std::string outcome;
  } cases[] = {
      {"passed", d3dMachine("", "d3d='9'"), "", d3dlibraries::passKey, "passed"},
      {"failed", d3dMachine("", "d3d='9'"), "", d3dlibraries::failKey, failure},
      {"an older adapter", d3dMachine("", "d3d='8'"), "", d3dlibraries::passKey, "passed"},
      {"calibrating", d3dMachine("", "d3d='9'"), calibrating, d3dlibraries::passKey, "Video calibration error|VGA one, "},
      {"no display", d3dMachine("", "d3d='9'", false), "", 0, failure},
      {"no library", d3dMachine("", "d3d='7'"), "", 0, std::string(failure) + "unable to load d3dtest.dll"},
      {"no status", d3dMachine("missing='D3D8TEST.DLL:GetPublicStatus'", "d3d='9'"), "", 0,
       std::string(failure) + "D3D8TEST.DLL has no export GetPublicStatus"},
      {"no end", d3dMachine("missing='D3D8TEST.DLL:DeleteD3DIMTest'", "d3d='9'"), "", 0,
       std::string(failure) + "D3D8TEST.DLL has no export DeleteD3DIMTest"},
  };
  for (const auto& c : cases) {
    videotest::ControllerRun screen(c.machine, c.config);
    screen.identify();
    const std::string dir = platform::currentWriteDirectory();
    if (c.key) {
      // The key must be waiting before the run starts, since nothing here can press it while the
      // run is under way.
      ASSERT_TRUE(platform::appendKeyInput(dir, {{true, c.key, 0}}));
    }
    auto* test = new Direct3dTest(screen.device);
    screen.device->AddTest(test);
    EXPECT_EQ(screen.outcome(screen.run(*test, ""), true), c.outcome) << c.what;
    EXPECT_TRUE(platform::pendingKeyInput(dir).empty()) << c.what;
    // Rows without a key fail before a verdict, so there is no picture to check.
    if (!c.key) continue;
    // The picture was the scene's, shown in the library's window, which is gone again.
    bool shown = false, gone = false;
    for (const platform::ScreenEvent& e : platform::screenEvents(dir)) {
      shown = shown || e.what.find(" shown ") != std::string::npos;
      gone = gone || e.what.find(" gone") != std::string::npos;
    }
    EXPECT_TRUE(shown && gone) << c.what;
    EXPECT_NE(platform::frameBufferChecksum(), 0u) << c.what;
  }
}

}  // namespace
