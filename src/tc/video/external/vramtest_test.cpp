/*
 * Runs VRAMTest against described adapters and checks both the outcome text and the memory fault
 * the library recorded. Each row runs the same test object twice to show that one run leaves
 * nothing behind for the next. A second test checks that ToXml depends on the Direct3D runtime.
 */
#include "tc/video/external/vramtest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/video/video_libraries.h"
#include "tc/video/discovery/videomachine_fixture.h"

namespace {

// One primary adapter of 16 MB with the adapter's and the section's further attributes.
std::string vramMachine(const std::string& section, const std::string& adapter) {
  return "<machine><video " + section + "><adapter bus='5' device='0' function='0' description='VGA one' primary='1' "
         "memory='16777216' " + adapter + "/></video></machine>";
}

TEST(VRAMTest, TheLibraryDecidesAndEachFailureIsTheTestsOwn) {
  // The stuck bit is bit 7, of value 80h: FFFFFFFFh written to address 0 comes back as FFFFFF7Fh.
  // With no memory the library loads but a step fails, so the outcome has no detail, while a
  // machine without an adapter already fails the load.
  const struct {
    const char* what;
    std::string machine;
    const char* outcome;
    // Empty by default, so rows that leave it out also demand that no memory fault was recorded.
    const char* failure = "";  // where the library found memory that did not keep its pattern
  } cases[] = {
      {"sound memory", vramMachine("vramTestBytes='65536'", ""), "passed"},
      {"the whole of a small memory", vramMachine("vramTestBytes='1048576'", "memory='4096'"), "passed"},
      {"a stuck bit", vramMachine("vramTestBytes='65536'", "memoryFault='7'"), "VRAM Test Failure|VGA one, ",
       "00000000h reads FFFFFF7Fh after FFFFFFFFh"},
      {"no memory", vramMachine("", "memory='0' adapterRam='0'"), "VRAM Test Failure|VGA one, "},
      {"no delete", vramMachine("missing='VRAM.DLL:DeleteVRAMTest'", ""),
       "VRAM Test Failure|VGA one, VRAM.DLL has no export DeleteVRAMTest"},
      {"no launch", vramMachine("missing='vram.dll:LaunchVRAMTest'", ""),
       "VRAM Test Failure|VGA one, VRAM.DLL has no export LaunchVRAMTest"},
      {"no adapter", "<machine/>", "VRAM Test Failure|VGA one, unable to load vram.dll"},
      {"this host's", "<machine><video source='host' sysfs='/nonexistent'/></machine>",
       "VRAM Test Failure|VGA one, unable to load vram.dll"},
  };
  for (const auto& c : cases) {
    videotest::ControllerRun screen(c.machine, "");
    auto* test = new VRAMTest(screen.device);
    screen.device->AddTest(test);
    EXPECT_EQ(screen.outcome(screen.run(*test, ""), true), c.outcome) << c.what;
    EXPECT_EQ(platform::vramFailure(), c.failure) << c.what;
    // Released after every run: the next one loads and ends it afresh.
    EXPECT_EQ(screen.outcome(screen.run(*test, ""), true), c.outcome) << c.what;
  }
}

TEST(VRAMTest, ItIsCataloguedOnlyWithTheDirect3DRuntime) {
  for (const char* d3d : {"d3d='9'", "d3d='0'"}) {
    videotest::ControllerRun screen(vramMachine("", d3d), "");
    // Only ToXml is asked here, so the test is neither added to the device nor run.
    VRAMTest test(screen.device);
    // Both sides are true for d3d='0', where the text must be empty, and both are false for
    // d3d='9'.
    EXPECT_EQ(test.ToXml().empty(), std::string(d3d) == "d3d='0'") << d3d;
  }
}

}  // namespace
