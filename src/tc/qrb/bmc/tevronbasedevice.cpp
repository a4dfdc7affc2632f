#include "tc/qrb/bmc/tevronbasedevice.h"

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/test.h"

std::string TevronBaseDevice::kindDescription(std::int32_t kind) {
  switch (kind) {
    case 1: return getLocalizedString("Integrated Tevron");
    case 2: return getLocalizedString("Remote Pellix Board");
    case 3: return getLocalizedString("ZQLi");
    case 4: return getLocalizedString("Integrated Tevron II");
    case 5: return getLocalizedString("Remote Pellix Tevron Edition II (NAVDU II)");
    default: return getLocalizedString("Integrated Tevron, ZQLi, or Remote Pellix Board");
  }
}

void TevronBaseDevice::DoID(XmlObject& element, bool catalogOnly) {
  const std::int32_t kind = GetDeviceKind();
  SetCaption(getLocalizedString("Tevron System Management Device"));
  element.setStringAttribute("caption", GetCaption());
  element.setStringAttribute("description", kindDescription(kind));
  element.setStringAttribute("category", getLocalizedString("Asset Control"));
  // Only while no run holds the device: a live loopback run's loopback is its own.
  if (!catalogOnly) {
    DeviceHold hold;
    if (TakeDeviceUnits(hold, {this})) StopLoopbackLeftByKilledRun();
  }
  IdentifyDevice(element, catalogOnly);
}

void TevronBaseDevice::StopLoopbackLeftByKilledRun() {
  const std::string kept = keptStateFile("mgmtbench.nicloopback.", GetName());
  std::string left;
  if (!readKeptState(kept, left)) return;
  // Anything else in the file is no loopback of ours: passed over.
  const bool looping = left == "continuous\n" && NicLoopbackContinues();
  if (looping) debugPrint("TevronBaseDevice: stopping the continuous loopback a killed run left\n");
  if (!looping || StopNicLoopback()) platform::removeFile(kept);
}
