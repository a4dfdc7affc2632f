// The blit test: the window filled with copies of a 128 x 128 picture, the top row from the picture and
// every further tile from the window's own top-left block with four raster operations in turn; an
// interactive run blends a digit into the first tile and asks for it.
#include "common/text/debugoutput.h"
#include "common/streams/persistent.h"
#include "platform/os/clock.h"
#include "tc/video/patterns/patterntest.h"
#include "tc/video/patterns/patternwindow.h"

using namespace platform::gdi;

namespace {

PatternRunState runState;

const std::uint32_t cycle[4] = {srcCopy, blackness, notSrcCopy, whiteness};

// The component's bitmap resource as a bitmap; 0 when the module has none.
Object resource(unsigned id) {
  unsigned long error = 0;
  const platform::ModuleHandle module = platform::moduleHandle("displaybench.dll", &error);
  platform::Bitmap picture;
  if (!module || !platform::loadBitmap(module, id, picture, &error)) {
    debugPrint("LoadBitmap %u failed (%lu)\n", id, error);
    return 0;
  }
  return createBitmap(picture);
}

// A memory context holding the bitmap, and the bitmap's size.
struct Held {
  Held(DeviceContext dc, Object b) : bitmap(b), memory(createCompatibleContext(dc)) {
    int bits = 0;
    if (!bitmap || !bitmapInfo(bitmap, width, height, bits)) width = height = 0;
    if (bitmap) before = selectObject(memory, bitmap);
  }
  ~Held() {
    if (before) selectObject(memory, before);
    deleteContext(memory);
    if (bitmap) deleteObject(bitmap);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Object bitmap;
  DeviceContext memory;
  Object before = 0;
  int width = 0, height = 0;
};

std::intptr_t BltWindowProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  const DisplayNow display = displayNow();
  debugPrint("TestName is %s", "Blttest");
  if (message == platform::WindowMessage::user) {
    // Nothing is left to repaint (the paint just ended); the wait the design gives the blitter.
    platform::sleepMs(100);
    checksumStep(runState, bltTestId, window);
    return 0;
  }
  const std::intptr_t common = commonPatternMessage(runState, bltTestId, window, message, wParam, lParam);
  if (message != platform::WindowMessage::paint) return common;
  Rect client;
  const DeviceContext dc = beginPaint(window, &client);
  {
    Held tile(dc, resource(40));
    const int w = tile.width ? tile.width : 128, h = tile.height ? tile.height : 128;
    std::uint32_t topRop = srcCopy;
    if (runState.interactive) {
      Held digit(dc, resource(static_cast<unsigned>(38 - runState.number)));
      if (digit.bitmap) bitBlt(dc, 0, 0, digit.width, digit.height, digit.memory, 0, 0, srcCopy);
      topRop = srcAnd;
    }
    if (tile.bitmap)
      for (int x = 0; x < client.right; x += w) bitBlt(dc, x, 0, w, h, tile.memory, 0, 0, topRop);
    int position = 0;
    for (int y = h; y < client.bottom; y += h)
      for (int x = 0; x < client.right; x += w) bitBlt(dc, x, y, w, h, dc, 0, 0, cycle[position++ % 4]);
  }
  if (runState.capture) capturePattern(window, display, "Blttest");
  if (runState.interactive) {
    DrawPromptText(dc, 32);
    endPaint(window, dc);
    return 0;
  }
  endPaint(window, dc);
  platform::sendWindowMessage(window, platform::WindowMessage::user, 0, 0);
  return 0;
}

const PatternMember bltMember{"DBltTest",
                              "DBLTTest",
                              "Blt Test/DirectX",
                              "This test verifies the Blitter (video memory to video memory copy) operation. A square "
                              "bitmap will appear in a window. Blitter hardware in the video adapter is used to move "
                              "the image within the window.",
                              "Blt Test",
                              bltTestId,
                              "Blt Test Failure",
                              0x249006,
                              true,
                              true,
                              false,
                              BltWindowProc,
                              &runState};

}  // namespace

ZUN_REGISTER_PERSISTENT(DBltTest);

PatternRunState& bltRunState() { return runState; }

DBltTest::DBltTest() : DPatternTest(bltMember) {}
DBltTest::DBltTest(Device* device, bool catalog) : DPatternTest(bltMember, device, catalog) {}
void DBltTest::Assign(const Persistent& other) { assignSameClass(this, other); }
