#include "tc/qrb/tests/qrbtest.h"

#include <cstring>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/board/qrbdevice.h"

namespace qrbtests {

bool pauseUnlessCanceled(const Test& test, std::uint64_t milliseconds) {
  return platform::sleepMsUnless(milliseconds, [&] { return test.IsCanceled(); });
}

std::string catalogWithParameters(const std::string& frameworkElement, const std::vector<CatalogParameter>& parameters) {
  XmlObject element(frameworkElement);
  for (const CatalogParameter& p : parameters) {
    XmlObject child;
    child.setName("parameter");
    child.setStringAttribute("name", p.name);
    for (const auto& [attribute, value] : p.attributes) {
      const bool translated = std::strcmp(attribute, "caption") == 0 || std::strcmp(attribute, "description") == 0;
      child.setStringAttribute(attribute, translated ? getLocalizedString(value) : std::string(value));
    }
    element.addChild(std::move(child));
  }
  return element.toString();
}

QRBDevice& boardOf(Test& test, const char* caption) {
  auto* board = test.GetDeviceAs<QRBDevice>();
  if (!board) throw ZunError(caption, getLocalizedString("The test's device is not the remote management board"), "");
  return *board;
}

void processorRequest(XMCclass& xmc, const std::uint8_t* request, std::uint8_t* reply, const std::string& caption,
                      const char* what) {
  xmc.SendPacket(request, reply);
  const std::uint32_t status = get32(reply, dwek::errorCodeOffset);
  if (status != 0) {
    debugPrint("%s refused: status %x\n", what, status);
    throw ZunError(caption, formatString("%s: %x", what, status), "");
  }
}

bool booleanParameter(const XmlObject& command, const char* name, const char* defaultValue) {
  const std::string text = command.getAttribute(name, defaultValue);
  return text == "1" || (text.size() == 4 && compareStringsNoCase(text, "true", 4) == 0);
}

std::uint32_t numberParameter(const XmlObject& command, const char* name, const char* defaultValue) {
  return parseulong(command.getAttribute(name, defaultValue), 10);
}

void put16(std::uint8_t* bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t get16(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t get32(const std::uint8_t* bytes, std::size_t offset) {
  return get16(bytes, offset) | static_cast<std::uint32_t>(get16(bytes, offset + 2)) << 16;
}

}  // namespace qrbtests
