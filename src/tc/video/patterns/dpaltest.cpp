// The palette test: 236 bars, one per entry of a logical palette of three colour ramps; an interactive
// run shows three digits, drawn afresh for each mode.
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/persistent.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/video/patterns/patterntest.h"
#include "tc/video/patterns/patternwindow.h"

using namespace platform::gdi;

namespace {

// Window procedures are free functions without an object, so the verdicts, digits and options
// travel through this one instance, which every DPalTest object shares. DoRun and RunMode fill it
// before a window opens, and RunMode reads the verdicts back.
PatternRunState runState;

// Each ramp starts at 255 and falls by 3 per entry: red fills 0 to 79 and ends at 18, green 80 to
// 159 likewise, and blue 160 to 235 ends at 30. Entry 100, for instance, is green 255 - 3 * 20 =
// 195. No value drops below zero, so the narrowing casts lose nothing. Entries 236 to 255 keep
// their initial value.
std::vector<PaletteEntry> rampPalette() {
  constexpr std::uint8_t reserved = 0x01;
  std::vector<PaletteEntry> entries(256);
  for (int i = 0; i < 236; ++i) {
    PaletteEntry& e = entries[static_cast<std::size_t>(i)];
    e.flags = reserved;
    if (i < 80) e.red = static_cast<std::uint8_t>(255 - 3 * i);
    else if (i < 160) e.green = static_cast<std::uint8_t>(255 - 3 * (i - 80));
    else e.blue = static_cast<std::uint8_t>(255 - 3 * (i - 160));
  }
  return entries;
}

std::intptr_t PaletteWindowProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  switch (message) {
    case platform::WindowMessage::keyDown:
      debugPrint("Before Get Interactive Response\n");
      // Each key overwrites the verdict, so the value that counts is the one standing when the
      // window has closed.
      runState.keyVerdict = GetInteractiveResponse(wParam, window, runState.numbers);
      return 0;
    case platform::WindowMessage::user:
      // The checksum is taken from the screen, so it must come before the window is destroyed.
      runState.lastChecksum = ComputeScreenChecksum();
      debugPrint("Checksum=%x\n", runState.lastChecksum);
      runState.checksumVerdict =
          CompareScreenChecksum(paletteTestId, runState.lastChecksum, runState.calibrate, &runState.expectedChecksum);
      platform::destroyWindow(window);
      return 0;
    case platform::WindowMessage::paint: break;
    default: return commonPatternMessage(runState, paletteTestId, window, message, wParam, lParam);
  }
  const DeviceContext dc = beginPaint(window);
  const Object pen = createPen(penNull, 1, 0);
  const Object oldPen = selectObject(dc, pen);
  const DisplayNow d = displayNow();
  setBackgroundColour(dc, rgb(0xC0, 0xC0, 0xC0));
  setTextColour(dc, 0);
  textOut(dc, static_cast<int>(0.45 * d.width), static_cast<int>(0.05 * d.height),
          formatString("%d x %d x %d", d.width, d.height, d.bits));
  const DeviceContext own = getWindowContext(window);
  const Object palette = createPalette(rampPalette());
  // A palette failure is only logged. Painting goes on, and the checksum or the operator decides
  // the mode.
  if (!palette) debugPrint("CreatePalette failed\n");
  if (!selectPalette(own, palette, false)) debugPrint("SelectPalette failed\n");
  realizePalette(own);
  for (int i = 0; i < 236; ++i) {
    const Object brush = createSolidBrush(paletteIndex(static_cast<unsigned>(i)));
    // Each bar begins where the one before ends: bar 0 spans x 80 to 82, bar 235 spans 550 to 552.
    // The sizes do not scale with the mode, and the row still fits a width of 640.
    fillRect(dc, Rect{80 + 2 * i, 50, 82 + 2 * i, 400}, brush);
    deleteObject(brush);
  }
  setBackgroundColour(dc, 0);
  setTextColour(dc, rgb(255, 255, 255));
  if (runState.interactive) {
    debugPrint("Before call BltInteractiveResponse\n");
    BltInteractiveResponse(dc, runState.numbers);
  }
  selectPalette(own, 0, false);
  deleteContext(own);
  selectObject(dc, oldPen);
  deleteObject(pen);
  endPaint(window, dc);
  deleteObject(palette);
  // This comes after endPaint, when the picture is complete, and leads to the checksum branch
  // above, which also closes the window. An interactive run skips it and leaves the window open
  // for the keys.
  if (!runState.interactive) platform::sendWindowMessage(window, platform::WindowMessage::user, 0, 0);
  return 0;
}

// The values follow the field order of PatternMember. The three flags mean no command copy, no
// display activation and the highest mode when none is selected. DPatternTest keeps only a
// reference, so this object must outlive every test.
const PatternMember paletteMember{"DPalTest",
                           "DPalTest",
                           "Palette Test/DirectX",
                           "Palette Test/DirectX",
                           "Palette Test",
                           paletteTestId,
                           "Palette Test Failure",
                           0x249014,
                           false,
                           false,
                           true,
                           PaletteWindowProc,
                           &runState};

}  // namespace

ZUN_REGISTER_PERSISTENT(DPalTest);

PatternRunState& paletteRunState() { return runState; }

DPalTest::DPalTest() : DPatternTest(paletteMember) {}
DPalTest::DPalTest(Device* device, bool catalog) : DPatternTest(paletteMember, device, catalog) {}
void DPalTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void DPalTest::DrawRunNumbers() {
  // The remainder keeps each number to a single digit, and digits may repeat. In an interactive
  // run DoRun draws once, then RunMode draws again before each window.
  cRandomNumber random(-1);
  for (int& n : runState.numbers) {
    n = static_cast<int>(random.NextInRange(10) % 10);
    debugPrint("RandomNumber = %d\n", n);
  }
}

bool DPalTest::RunMode(XmlObject&) {
  debugPrint("Width=%d, Height=%d, BPP=%d\n", testMode.width, testMode.height, testMode.bits);
  // Clearing first makes a mode that opens no window count as failed instead of inheriting the
  // previous mode's verdict.
  runState.keyVerdict = runState.checksumVerdict = false;
  runState.lastChecksum = 0;
  if (runState.interactive) DrawRunNumbers();
  DDrawState* state = dxBase->GetDDrawState();
  if (state && dxBase->GetDDrawLibrary()
                   ->FindMode(state, static_cast<std::uint32_t>(testMode.width), static_cast<std::uint32_t>(testMode.height),
                              static_cast<std::uint32_t>(testMode.bits))
                   ->modeFound) {
    debugPrint("Mode %d/%d/%d is supported, call InitDDWindow()\n", testMode.width, testMode.height, testMode.bits);
    dxBase->InitDDWindow(state, "Palette Test", PaletteWindowProc, static_cast<std::uint32_t>(testMode.width),
                         static_cast<std::uint32_t>(testMode.height), static_cast<std::uint32_t>(testMode.bits));
  }
  debugPrint("TestStatus = %d\n", runState.checksumVerdict ? 1 : 0);
  return runState.interactive ? runState.keyVerdict : runState.checksumVerdict;
}
