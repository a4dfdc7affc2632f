/*
 * Checks the primary display's frame buffer against simulated machines that Display installs and
 * removes. Pixels are reached by two routes: the raw vector, which takes what a test writes, and
 * read(), which gives what the display shows once colour depth and stuck pixel are applied. The
 * installed machine is process-wide, so each test that needs one installs its own.
 */
#include "platform/video/frame_buffer.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/video/display_settings.h"
#include "testsupport.h"

namespace {

struct Display {
  explicit Display(const std::string& stuck = "", bool host = false) {
    auto video = std::make_shared<platform::MachineVideo>();
    platform::GraphicsAdapter a;
    a.modes = {{640, 480, 32, 60}, {320, 200, 16, 60}, {320, 200, 8, 60}};
    a.stuckPixel = stuck;
    video->adapters = {a};
    video->host = host;
    platform::setMachineVideo(video);
  }
  ~Display() { platform::setMachineVideo(nullptr); }
};

TEST(FrameBuffer, FollowsTheDisplaysModeAndStartsBlackAtEachChange) {
  // Declared before the display, so it is destroyed after it.
  testsupport::TempWriteDir dir{"framebuffer"};
  Display display;
  {
    platform::FrameBufferAccess fb = platform::primaryFrameBuffer();
    ASSERT_NE(fb.buffer, nullptr);
    EXPECT_EQ(fb.buffer->mode.width, 640u);
    EXPECT_EQ(fb.buffer->pixels.size(), 640u * 480u);
    fb.buffer->pixels[5] = 0x123456;
  }
  // Index 5 of the row-major vector is x 5, y 0. The picture outlasts the access that wrote it.
  EXPECT_EQ(platform::primaryFrameBuffer().buffer->read(5, 0), 0x123456u);
  ASSERT_TRUE(platform::setDisplayMode(0, {320, 200, 16, 60}));
  {
    platform::FrameBufferAccess fb = platform::primaryFrameBuffer();
    ASSERT_NE(fb.buffer, nullptr);
    EXPECT_EQ(fb.buffer->pixels.size(), 320u * 200u);
    EXPECT_EQ(fb.buffer->read(5, 0), 0u);
    fb.buffer->pixels[5] = 0xFFFFFF;
    EXPECT_EQ(fb.buffer->read(5, 0), 0xF8FCF8u);
    EXPECT_FALSE(fb.buffer->contains(320, 0));
    EXPECT_FALSE(fb.buffer->contains(-1, 0));
  }
  // Another machine of the same mode starts black.
  Display other;
  // The same mode as before, so only the machine differs; this pixel was last written as 0xFFFFFF.
  ASSERT_TRUE(platform::setDisplayMode(0, {320, 200, 16, 60}));
  EXPECT_EQ(platform::primaryFrameBuffer().buffer->read(5, 0), 0u);
}

TEST(FrameBuffer, DepthsKeepTheirShareOfEachColourAndAStuckPixelReadsItsOwn) {
  // 16 bits keep 5, 6 and 5 bits, so 0x0F becomes 0x08, 0x0C and 0x08; 8 bits keep 3, 3 and 2, so
  // white reads 0xE0E0C0.
  struct Case {
    std::uint32_t bits, colour, kept;
  } cases[] = {{32, 0xFF123456, 0x123456}, {24, 0x123457, 0x123457}, {16, 0x0F0F0F, 0x080C08}, {8, 0xFFFFFF, 0xE0E0C0}};
  for (const Case& c : cases) EXPECT_EQ(platform::keptColour(c.colour, c.bits), c.kept) << c.bits;

  testsupport::TempWriteDir dir{"framebuffer"};
  Display display("3,4,ff0000");
  platform::FrameBufferAccess fb = platform::primaryFrameBuffer();
  ASSERT_NE(fb.buffer, nullptr);
  std::fill(fb.buffer->pixels.begin(), fb.buffer->pixels.end(), 0x00FF00u);
  EXPECT_EQ(fb.buffer->read(3, 4), 0xFF0000u);
  // The swapped coordinates stay green: the text gives x first, then y.
  EXPECT_EQ(fb.buffer->read(4, 3), 0x00FF00u);
  for (const char* bad : {"", "3,4", "3,4,ff00", "3,4,ff00001", "x,4,ff0000", "3,4,ff0000 "})
    EXPECT_FALSE(platform::parseStuckPixel(bad)) << bad;
}

TEST(FrameBuffer, AHostHasNone) {
  testsupport::TempWriteDir dir{"framebuffer"};
  Display display("", true);
  EXPECT_EQ(platform::primaryFrameBuffer().buffer, nullptr);
}

}  // namespace
