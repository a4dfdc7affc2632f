#include "tc/qrb/bmc/tevronbasedevice.h"

#include "common/text/translator.h"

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
  IdentifyDevice(element, catalogOnly);
}
