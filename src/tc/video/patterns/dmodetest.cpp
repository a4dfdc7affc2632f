// The mode test: a mode screen that states the mode and shows four colour ramps and eight colour boxes.
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/persistent.h"
#include "tc/video/patterns/patterntest.h"
#include "tc/video/patterns/patternwindow.h"

using namespace platform::gdi;

namespace {

// Holds what the mode test's window and its test object share: flags and a number going in,
// checksums and a verdict coming out. An unattended paint draws the mode screen, captures it if
// asked and sends a user message, whose handler takes the checksum, stores the verdict and
// destroys the window. An interactive paint adds the number and stops there.
PatternRunState runState;

std::intptr_t ModeWindowProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  const DisplayNow display = displayNow();
  debugPrint("TestName is %s", "modetest");
  // Handled ahead of commonPatternMessage, which therefore does not see this test's user message.
  if (message == platform::WindowMessage::user) {
    runState.lastChecksum = ComputeScreenChecksum();
    debugPrint("Checksum=%x\n", runState.lastChecksum);
    debugPrint("Expected Check Sum =%x\n", runState.expectedChecksum);
    if (!runState.calibrate) debugPrint("In Unattended mode\n");
    runState.checksumVerdict =
        CompareScreenChecksum(modeTestId, runState.lastChecksum, runState.calibrate, &runState.expectedChecksum);
    // Destroyed last, since the checksum is read from the screen while the window still shows the
    // pattern.
    platform::destroyWindow(window);
    return 0;
  }
  const std::intptr_t common = commonPatternMessage(runState, modeTestId, window, message, wParam, lParam);
  if (message != platform::WindowMessage::paint) return common;
  const DeviceContext dc = beginPaint(window);
  CreateModeScreen(window, dc);
  if (runState.interactive) {
    DrawNumber(dc, runState.number);
    endPaint(window, dc);
    return 0;
  }
  endPaint(window, dc);
  if (runState.capture) capturePattern(window, display, "modetest");
  // The handler has destroyed the window by the time this returns, so the capture comes before it
  // and nothing after it may use the handle.
  platform::sendWindowMessage(window, platform::WindowMessage::user, 0, 0);
  return 0;
}

const PatternMember modeMember{"DModeTest",
                           "DModeTest",
                           "Mode Test/DirectX",
                           "This test verifies the functionality of the graphics system to change to a particular "
                           "graphics mode. It verifies mode switches automatically.",
                           "Screen Mode Test",
                           modeTestId,
                           "Mode Test Failure",
                           0x249017,
                           false,
                           true,
                           false,
                           ModeWindowProc,
                           &runState};

// An outline of the rectangle in the current pen.
void outline(DeviceContext dc, int left, int top, int right, int bottom) {
  // The null brush leaves the inside alone: CreateModeScreen outlines each ramp after filling it,
  // and a solid brush would paint over the colours.
  const Object before = selectObject(dc, getStockObject(nullBrush));
  rectangle(dc, left, top, right, bottom);
  selectObject(dc, before);
}

}  // namespace

ZUN_REGISTER_PERSISTENT(DModeTest);

PatternRunState& modeRunState() { return runState; }

DModeTest::DModeTest() : DPatternTest(modeMember) {}

DModeTest::DModeTest(Device* device, bool catalog) : DPatternTest(modeMember, device, catalog) {
  // The state outlives a test object, so a new one clears the results of the one before. The
  // default constructor leaves them as they are.
  runState.checksumVerdict = false;
  runState.lastChecksum = runState.expectedChecksum = 0;
}

void DModeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string DModeTest::ToXml() {
  const std::string xml = DPatternTest::ToXml();
  debugPrint("dmode xml = %s\n", xml.c_str());
  return xml;
}

void CreateModeScreen(platform::WindowHandle, DeviceContext dc) {
  // Everything is placed by the display's size, not the window's client area, so the layout fits a
  // window that covers the display.
  const DisplayNow d = displayNow();
  const double w = d.width, h = d.height;
  debugPrint("CreateModeScreen()\n");
  const Object pen = selectObject(dc, getStockObject(blackPen));
  for (int inset : {5, 10, 15}) outline(dc, inset, inset, d.width - inset, d.height - inset);

  const bool small = d.width == 320 && d.height == 200;
  setBackgroundColour(dc, small ? rgb(255, 255, 255) : rgb(0xC0, 0xC0, 0xC0));
  setTextColour(dc, 0);
  textOut(dc, static_cast<int>(small ? 0.33 * w : 0.45 * w), static_cast<int>(small ? 0.025 * h : 0.05 * h),
          formatString("%d x %d x %d", d.width, d.height, d.bits));

  const double left = 0.1 * w, right = 0.9 * w;
  // At 1024 wide the span is 819.2 and the step 3. Below 320 wide the division gives 0, and
  // without the lower bound of 1 the loop on x would not end.
  const int step = std::max(1, static_cast<int>((right - left) / 256));
  const double tops[4] = {0.2 * h, 0.35 * h, 0.5 * h, 0.65 * h};
  const int starts[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int ramp = 0; ramp < 4; ++ramp) {
    int c[3] = {starts[ramp][0], starts[ramp][1], starts[ramp][2]};
    const int top = static_cast<int>(tops[ramp]), bottom = static_cast<int>(tops[ramp] + 0.125 * h);
    for (double x = left; x + step <= right; x += step) {
      const Object brush = createSolidBrush(rgb(c[0], c[1], c[2]));
      fillRect(dc, Rect{static_cast<int>(x), top, static_cast<int>(x + step), bottom}, brush);
      deleteObject(brush);
      // Each band is one level darker, and a component stops at 0. At 1024 wide there are 273
      // bands: the first has 255, the 256th has 0, and the last 18 are black.
      for (int& component : c)
        if (component > 0) --component;
    }
    outline(dc, static_cast<int>(left), top, static_cast<int>(right), bottom);
  }

  const int boxes[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255}, {255, 255, 0},
                           {0, 255, 255}, {255, 0, 255}, {0, 0, 0},   {255, 255, 255}};
  for (int i = 0; i < 8; ++i) {
    const Object brush = createSolidBrush(rgb(boxes[i][0], boxes[i][1], boxes[i][2]));
    const Object before = selectObject(dc, brush);
    // Eight boxes of 0.05 w run from 0.3 w to 0.7 w. A box's right edge is computed as the next
    // one's left, so rounding opens no gap: at 1024 wide the first spans 307 to 358.
    rectangle(dc, static_cast<int>(0.3 * w + i * 0.05 * w), static_cast<int>(0.1 * h),
              static_cast<int>(0.3 * w + (i + 1) * 0.05 * w), static_cast<int>(0.15 * h));
    selectObject(dc, before);
    deleteObject(brush);
  }
  // Despite its name, pen is the one found in the context on entry, put back for the caller.
  selectObject(dc, pen);
}
