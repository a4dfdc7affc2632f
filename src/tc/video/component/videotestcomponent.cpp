#include "tc/video/component/videotestcomponent.h"

#include <new>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine_hardware.h"
#include "platform/multimedia/screen.h"
#include "platform/video/machine_video.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/directdraw/calibrationstore.h"
#include "tc/video/directdraw/dxbase.h"
#include "tc/video/discovery/videoinformation.h"
#include "tc/video/outputs/pwrmtest.h"
#include "tc/video/processing/processingdevice.h"

ZUN_REGISTER_PERSISTENT(VideoTestComponent);

XmlObject& VideoComponentNode() {
  static XmlObject node;
  return node;
}

void VideoTestComponent::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const VideoTestComponent*>(&other);
  if (!source || source == this) return;
  this->~VideoTestComponent();
  new (this) VideoTestComponent(*source);
}

void VideoTestComponent::Initialize() {
  loadMessageCatalog("sdl");
  loadMessageCatalog("displaybench");
}

std::string VideoTestComponent::Catalog() {
  XmlObject result;
  result.setName("catResult");
  {
    VideoDevice video("Video");
    video.SetCaption(getLocalizedString("Video Device"));
    result.addChild(XmlObject(video.Discover(true)));
  }
  {
    ProcessingDevice processing("ProcessingDevice");
    processing.SetCaption("Processing Device");
    result.addChild(XmlObject(processing.Discover(true)));
  }
  return result.toString();
}

std::string VideoTestComponent::CancelTest(XmlObject& command) {
  std::string answer = TestComponent::CancelTest(command);
  platform::postQuitMessage(0);
  return answer;
}

std::vector<std::string> VideoTestComponent::DeviceUnits(Device* device) {
  std::vector<std::string> units = NamedUnits(device);
  units.push_back(displayUnit);
  return units;
}

std::string VideoTestComponent::ID() {
  DeleteDevices();
  // What a host killed in a test left kept is put back first, unless a live run holds the display (what is
  // set now is that run's): the desktop mode, which the controllers' mode lists mark as they read it, and
  // the display time-out, which would otherwise blank the machine at 2 seconds until the next power run.
  if (platform::fileExists(videoWorkFile(keptDesktopModeFile)) || platform::fileExists(KeptVideoTimeoutFile())) {
    DeviceHold hold;
    if (hold.TakeIfFree({displayUnit})) {
      PutBackKeptDesktopMode();
      try {
        PutBackKeptVideoTimeout();
      } catch (const ZunError& refused) {
        debugPrint("the display time-out a killed run left was not put back: %s\n", refused.text.c_str());
      }
    }
  }
  XmlObject result;
  result.setName("idResult");
  debugPrint("Discovering Display controllers\n");
  DiscoverDisplayControllers(*this);
  debugPrint("Discovering Processing devices\n");
  discoverProcessingDevices(*this);
  for (Device* device : DeviceList()) result.addChild(XmlObject(device->Discover(false)));
  // An adapter left out for its damaged description (an EDID file that does not read) is named.
  if (const auto video = platform::machineVideo())
    addDamagedDescriptionErrors(result, video->descriptionErrors);
  // So is a screen whose size does not read, which leaves the server without a display.
  if (const auto hardware = platform::machineHardware())
    addDamagedDescriptionErrors(result, hardware->screenDescriptionErrors());
  return result.toString();
}

void VideoTestComponent::Serialize(ptstream& stream, bool storing, int32_t version) {
  TestComponent::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeObject(VideoComponentNode());
  else
    stream.input().readObject(VideoComponentNode());
}

TestComponent* createTestComponent(const std::string& initXml) {
  (void)initXml;
  return new VideoTestComponent();
}
