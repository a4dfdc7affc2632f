#include "tc/qrb/xmc/dvcengine.h"

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "platform/multimedia/screen.h"
#include "platform/os/clock.h"
#include "tc/qrb/identity/showbmpwindow.h"

void DVCEngine::ShowTestImage(const std::function<bool()>& canceled) {
  if (!platform::displayAvailable()) throw ZunError("No display to show the test image on", "", "");
  const platform::WindowHandle taskBar = platform::findWindow(platform::taskBarClass);
  const bool taskBarWasShown = taskBar && platform::showWindow(taskBar, false);
  debugPrint("mgmtbench: DVC - show image\n");
  // A cancel ends the waits at once: the host kills a canceled run within seconds, which here would
  // leave the task bar hidden.
  platform::WindowHandle window{};
  if (platform::sleepMsUnless(2000, canceled)) {
    debugPrint("mgmtbench: DVC - selected new mode\n");
    window = ShowBmpWindow(dvcPictureResource);
    debugPrint("mgmtbench: DVC - showed bmp\n");
    platform::sleepMsUnless(4000, canceled);
  }
  if (window) platform::destroyWindow(window);
  // The operator gets the task bar back once the picture is gone.
  if (taskBarWasShown) platform::showWindow(taskBar, true);
}
