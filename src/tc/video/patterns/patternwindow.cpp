#include "tc/video/patterns/patternwindow.h"

#include "common/text/debugoutput.h"

using namespace platform::gdi;

void capturePattern(platform::WindowHandle window, const DisplayNow& display, const char* captureName) {
  debugPrint("Before CaptureScreen function \n");
  const int result = CaptureScreen(window, display.bits, display.width, display.height, captureName);
  debugPrint("return value = %d, if not equal zero, error\n", result);
  if (result == 1) LogCaptureFailure();
}

void checksumStep(PatternRunState& state, std::uint32_t testCode, platform::WindowHandle window) {
  state.lastChecksum = ComputeScreenChecksum();
  debugPrint("Checksum=%x\n", state.lastChecksum);
  state.checksumVerdict = CompareScreenChecksum(testCode, state.lastChecksum, state.calibrate, &state.expectedChecksum);
  platform::destroyWindow(window);
}

std::intptr_t commonPatternMessage(PatternRunState& state, std::uint32_t testCode, platform::WindowHandle window,
                                   platform::WindowMessage message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case platform::WindowMessage::create: {
      // The font's metrics are kept as the family does; nothing reads them.
      return 0;
    }
    case platform::WindowMessage::destroy:
      platform::postQuitMessage(0);
      return 0;
    case platform::WindowMessage::keyDown:
      state.keyVerdict = CheckNumberKey(wParam, window, state.number);
      return 0;
    case platform::WindowMessage::user:
      checksumStep(state, testCode, window);
      return 0;
    case platform::WindowMessage::paint:
      return -1;
    default:
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
  }
}
