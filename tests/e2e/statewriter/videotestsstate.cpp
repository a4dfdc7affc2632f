// videotestsstate STATEFILE: the video component's identified state with the tests its identification
// never offers added to each video device (the 3D tests, the video memory test and the mode sweep), as a
// state saved by an identification that offered them would hold them.
#include <stdexcept>

#include "statewriter.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/external/d3dimtest.h"
#include "tc/video/external/direct3dtest.h"
#include "tc/video/external/vramtest.h"
#include "tc/video/outputs/modetest.h"

std::vector<Device*> addToState(TestComponent& component, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) throw std::invalid_argument("no arguments are taken");
  bool found = false;
  for (Device* device : component.GetDevices()) {
    auto* video = dynamic_cast<VideoDevice*>(device);
    if (!video) continue;
    found = true;
    video->AddTest(new D3DIMTest(video));
    video->AddTest(new Direct3d9Test(video));
    video->AddTest(new Direct3dTest(video));
    video->AddTest(new VRAMTest(video));
    video->AddTest(new ModeTest(video));
  }
  if (!found) throw std::runtime_error("the state holds no video device");
  return {};
}
