#include "tc/qrb/xmc/dvcengine.h"

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "platform/multimedia/screen.h"
#include "platform/os/clock.h"
#include "tc/qrb/identity/showbmpwindow.h"

void DVCEngine::ShowTestImage() {
  if (!platform::displayAvailable()) throw ZunError("No display to show the test image on", "", "");
  const platform::WindowHandle taskBar = platform::findWindow(platform::taskBarClass);
  const bool taskBarWasShown = taskBar && platform::showWindow(taskBar, false);
  debugPrint("mgmtbench: DVC - show image\n");
  platform::sleepMs(2000);
  debugPrint("mgmtbench: DVC - selected new mode\n");
  const platform::WindowHandle window = ShowBmpWindow(dvcPictureResource);
  debugPrint("mgmtbench: DVC - showed bmp\n");
  platform::sleepMs(4000);
  if (window) platform::destroyWindow(window);
  // The operator gets the task bar back once the picture is gone.
  if (taskBarWasShown) platform::showWindow(taskBar, true);
}
