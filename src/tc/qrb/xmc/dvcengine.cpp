#include "tc/qrb/xmc/dvcengine.h"

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/multimedia/screen.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/qrb/identity/showbmpwindow.h"

void DVCEngine::ShowTestImage(const std::function<bool()>& canceled, const std::string& kept) {
  if (!platform::displayAvailable()) throw ZunError("No display to show the test image on", "", "");
  const platform::WindowHandle taskBar = platform::findWindow(platform::taskBarClass);
  // Kept before it is hidden, so no kill leaves it hidden unkept; one found hidden is none of ours.
  if (taskBar && !kept.empty() && !keepState(kept, "hidden\n"))
    debugPrint("mgmtbench: DVC - the task bar could not be kept in %s\n", kept.c_str());
  const bool taskBarWasShown = taskBar && platform::showWindow(taskBar, false);
  if (!taskBarWasShown && !kept.empty()) platform::removeFile(kept);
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
  if (taskBarWasShown) {
    platform::showWindow(taskBar, true);
    if (!kept.empty()) platform::removeFile(kept);
  }
}
