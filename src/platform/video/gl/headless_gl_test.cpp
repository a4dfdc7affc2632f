/*
 * Tests the off-screen renderer directly, then the Direct3D test libraries loaded by name as a
 * program would load them. Adapter installs a one-adapter machine and unattendedChecksum drives a
 * whole launch through looked-up symbols. The checksum is compared with a Python computation over
 * the pixels the display shows, and with that of an adapter with a stuck pixel.
 */
#include "platform/video/gl/headless_gl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "platform/process/library.h"
#include "platform/video/display_settings.h"
#include "platform/video/frame_buffer.h"
#include "platform/video/gl/d3d_test_libraries.h"
#include "testsupport.h"

namespace {

TEST(HeadlessGl, TheSceneRepeatsPixelForPixelAndTurnsWithItsFrame) {
  std::vector<std::uint32_t> first, again, turned;
  std::string why;
  ASSERT_TRUE(headlessgl::renderScene(320, 240, 0, first, why)) << why;
  ASSERT_TRUE(headlessgl::renderScene(320, 240, 0, again, why)) << why;
  ASSERT_TRUE(headlessgl::renderScene(320, 240, 1, turned, why)) << why;
  ASSERT_EQ(first.size(), 320u * 240u);
  EXPECT_EQ(first, again);
  // Frame 1 turns the scene by 0.25 radians.
  EXPECT_NE(first, turned);
  // The background, the floor and the shaded faces: many colours, not one.
  EXPECT_GT(std::set<std::uint32_t>(first.begin(), first.end()).size(), 100u);
  // The clear colour's blue of 0.25 is 63.75 of 255, rounded to 0x40. The highest vertex lands at
  // y 0.54, so the corner shows background.
  EXPECT_EQ(first.front(), 0x000040u);
  EXPECT_FALSE(headlessgl::renderScene(0, 240, 0, first, why));
}

// A primary adapter in 640x480x32 with the given fault, and the libraries over it.
struct Adapter {
  explicit Adapter(const std::string& stuckPixel = "", int d3d = 9) {
    auto video = std::make_shared<platform::MachineVideo>();
    platform::GraphicsAdapter a;
    a.description = "VGA one";
    a.primary = true;
    a.d3d = d3d;
    a.modes = {{640, 480, 32, 60}};
    a.stuckPixel = stuckPixel;
    video->adapters.push_back(a);
    platform::setMachineVideo(video);
    // Registers the hook on the first call in the process; for later adapters setMachineVideo has
    // already run it.
    platform::installDirect3DTestLibraries();
  }
  ~Adapter() { platform::setMachineVideo(nullptr); }
  // As a member it exists before the constructor's body installs the machine and goes after the
  // destructor has removed it.
  testsupport::TempWriteDir writeDir;
};

// The library's unattended checksum of its launch.
std::uint32_t unattendedChecksum(const char* library) {
  platform::LibraryHandle h = platform::openLibrary(library);
  EXPECT_NE(h, nullptr) << library;
  if (!h) return 0;
  // Of the three libraries only D3DTEST.DLL exports all four of these names.
  auto setMode = reinterpret_cast<d3dlibraries::SetModeFunction>(platform::librarySymbol(h, "SetTestMode"));
  auto create = reinterpret_cast<d3dlibraries::IntFunction>(platform::librarySymbol(h, "CreateD3DIMTest"));
  auto launch = reinterpret_cast<d3dlibraries::IntFunction>(platform::librarySymbol(h, "LaunchD3DIMTest"));
  auto checksum = reinterpret_cast<d3dlibraries::ChecksumFunction>(platform::librarySymbol(h, "GetPublicChecksum"));
  EXPECT_TRUE(setMode && create && launch && checksum);
  std::uint32_t sum = 0;
  // EXPECT_TRUE does not stop the function, so the calls need their own guard against null.
  if (setMode && create && launch && checksum) {
    // Unattended; an interactive launch would wait for a key.
    setMode(2);
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(launch(), 1);
    sum = checksum();
  }
  platform::closeLibrary(h);
  return sum;
}

TEST(Direct3DTestLibraries, TheChecksumIsThatOfTheShownFrameBuffer) {
  Adapter adapter;
  const std::uint32_t sum = unattendedChecksum(d3dlibraries::d3dTestLibrary);
  EXPECT_EQ(unattendedChecksum(d3dlibraries::d3dTestLibrary), sum);
  // The frame buffer as the display shows it, checked by an independent reading.
  testsupport::TempDir dir("d3dframe");
  {
    // The block ends the access and closes the file before Python reads it.
    platform::FrameBufferAccess access = platform::primaryFrameBuffer();
    ASSERT_NE(access.buffer, nullptr);
    std::ofstream out(dir.file("frame.bin"), std::ios::binary);
    for (std::uint32_t y = 0; y < access.buffer->mode.height; ++y)
      for (std::uint32_t x = 0; x < access.buffer->mode.width; ++x) {
        const std::uint32_t c = access.buffer->read(x, y);
        // Writes the word in the machine's byte order, which matches the checksum's on a
        // little-endian processor. 640 x 480 pixels make 1228800 bytes.
        out.write(reinterpret_cast<const char*>(&c), 4);
      }
  }
  int status = -1;
  // Python's integers do not wrap, so the mask does what 32-bit arithmetic does in the library.
  const std::string said = dmidecode::runTool(
      {"python3", "-c",
       "import sys\nh=2166136261\nfor b in open(sys.argv[1],'rb').read():\n h=((h^b)*16777619)&0xFFFFFFFF\nprint(h)",
       dir.file("frame.bin")},
      &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(std::stoul(said), sum);
}

TEST(Direct3DTestLibraries, AStuckPixelChangesTheChecksumAndAnOlderAdapterHasNoLibrary) {
  std::uint32_t sound = 0;
  {
    Adapter adapter;
    sound = unattendedChecksum(d3dlibraries::d3dTestLibrary);
  }
  {
    Adapter adapter("100,100,ff00ff");
    EXPECT_NE(unattendedChecksum(d3dlibraries::d3dTestLibrary), sound);
  }
  // Generation 8 is short of the 9 two of the libraries need, but enough for the third.
  Adapter older("", 8);
  EXPECT_EQ(platform::openLibrary(d3dlibraries::d3dTestLibrary), nullptr);
  EXPECT_EQ(platform::openLibrary(d3dlibraries::d3dim9Library), nullptr);
  platform::LibraryHandle d3d8 = platform::openLibrary(d3dlibraries::d3d8TestLibrary);
  EXPECT_NE(d3d8, nullptr);
  if (d3d8) platform::closeLibrary(d3d8);
}

}  // namespace
