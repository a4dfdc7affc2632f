#include "tc/qrb/identity/showbmpwindow.h"

#include <atomic>

#include "common/text/debugoutput.h"

namespace {

std::atomic<unsigned> shownResource{0};
std::atomic<platform::ModuleHandle> pictureModule{0};

void paint(platform::WindowHandle window) {
  debugPrint("showbmp: starting paint\n");
  platform::Bitmap bitmap;
  unsigned long error = 0;
  const bool loaded = platform::loadBitmap(pictureModule.load(), shownResource.load(), bitmap, &error);
  debugPrint("showbmp: after loadbitmap\n");
  if (!loaded) {
    debugPrint("Showbmp:: WM_PAINT - LoadBitmap Error (%d)!\n", static_cast<int>(error));
    return;
  }
  debugPrint("showbmp: after assert\n");
  debugPrint("showbmp: before bitblit\n");
  platform::drawBitmap(window, bitmap, 0, 0);
  debugPrint("showbmp: after bitblit\n");
}

}  // namespace

platform::WindowHandle ShowBmpWindow(unsigned resourceId) {
  shownResource = resourceId;
  const bool registered = platform::registerWindowClass("ShowBmp", &ShowBmpWndProc);
  debugPrint("showbmp: start\n");
  if (!registered) return 0;
  const platform::ScreenSize screen = platform::primaryScreenSize();
  const platform::WindowHandle window = platform::createWindow("ShowBmp", "", 0, 0, screen.width, screen.height);
  if (!window) return 0;
  platform::showWindow(window, true);
  platform::updateWindow(window);
  platform::showCursor(false);
  return window;
}

std::intptr_t ShowBmpWndProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  using platform::WindowMessage;
  switch (message) {
    case WindowMessage::create: {
      unsigned long error = 0;
      const platform::ModuleHandle module = platform::moduleHandle("mgmtbench.dll", &error);
      pictureModule = module;
      if (module)
        debugPrint("Showbmp:: WM_CREATE - GetModuleHandle hInstance = %x\n", static_cast<unsigned>(module));
      else
        debugPrint("Showbmp:: WM_CREATE - GetModuleHandle Error (%d)!\n", static_cast<int>(error));
      return 0;
    }
    case WindowMessage::paint:
      paint(window);
      return 0;
    case WindowMessage::keyDown:
    case WindowMessage::sysKeyDown:
      if (wParam == platform::virtualKeyF1) platform::destroyWindow(window);
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
    case WindowMessage::command:
      platform::destroyWindow(window);
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
    case WindowMessage::destroy:
      // The cursor hidden when the window opened comes back with it.
      platform::showCursor(true);
      platform::postQuitMessage(0);
      return 0;
    default:
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
  }
}
