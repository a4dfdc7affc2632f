#include "tc/storage/backplanes/selvaricbackplane.h"

#include <cstring>
#include <memory>

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/os/clock.h"
#include "tc/storage/backplanes/alarmpage.h"
#include "tc/storage/tests/enclosures/backplanetests.h"

using namespace scsibackplane;

namespace {

// Bytes 2 onward against the serial over its length (the rest of the page is not compared).
bool holds(const std::uint8_t* page, const std::string& serial) {
  return std::memcmp(page + serialText, serial.data(), serial.size()) == 0;
}

}  // namespace

void SelvaricBackplane::Assign(const Persistent& other) { assignSameClass(this, other); }

void SelvaricBackplane::ToXml(XmlObject& element, bool catalogOnly) {
  Backplane::ToXml(element, catalogOnly);
  std::uint8_t alarm[alarmPageSize] = {};
  if (ReceivePage(alarmPage, alarm, sizeof alarm) == 0) AlarmPage(alarm).ToXml(element, catalogOnly);
  std::uint8_t serial[serialPageSize] = {};
  if (ReceivePage(scsibackplane::serialPage, serial, sizeof serial) == 0) {
    XmlObject structure;
    structure.setName("structure");
    structure.setStringAttribute("name", "Chassis Serial Number");
    structure.setStringAttribute("caption", getLocalizedString("Chassis serial number"));
    std::string raw;
    char hex[4];
    for (std::size_t i = serialText; i < serialText + 12; ++i) {
      std::snprintf(hex, sizeof hex, "%02X ", unsigned{serial[i]});
      raw += hex;
    }
    std::string text(reinterpret_cast<const char*>(serial + serialText), 12);
    text = text.substr(0, text.find('\0'));
    addProperty(structure, "Raw Data in Hex", getLocalizedString("Raw Data in Hex"), raw);
    addProperty(structure, "Text", getLocalizedString("Text"), text);
    element.addChild(structure);
  }
  std::unique_ptr<Test> tests[] = {std::make_unique<LEDTest>("LEDTest", this),
                                   std::make_unique<AlarmPageTest>("AlarmPageTest", this),
                                   std::make_unique<ChassisSerialNumberTest>("ChassisSerialNumberTest", this)};
  for (auto& test : tests) {
    const std::string entry = test->ToXml();
    AddTest(test.release());
    element.addChild(XmlObject(entry));
  }
}

int SelvaricBackplane::WriteChassisSerialNumber(const std::string& serial) {
  if (serial.size() > serialTextSize) return serialFailed;
  std::uint8_t page[serialPageSize] = {};
  if (ReceivePage(scsibackplane::serialPage, page, sizeof page) != 0) return serialFailed;
  std::memcpy(page + serialText, serial.data(), serial.size());
  if (SendPage(scsibackplane::serialPage, page, sizeof page) != 0) return serialFailed;
  std::memset(page, 0, sizeof page);
  platform::sleepMs(storeWaitMs);
  // A failed read back leaves the cleared page, which holds no serial.
  ReceivePage(scsibackplane::serialPage, page, sizeof page);
  return holds(page, serial) ? 0 : serialMismatch;
}

int SelvaricBackplane::VerifyChassisSerialNumber(const std::string& serial) {
  if (serial.size() > serialTextSize) return serialFailed;
  std::uint8_t page[serialPageSize] = {};
  if (ReceivePage(scsibackplane::serialPage, page, sizeof page) != 0) return serialFailed;
  return holds(page, serial) ? 0 : serialMismatch;
}

std::uint8_t SelvaricBackplane::ReadChassisSerialNumber(std::string& text) {
  std::uint8_t page[serialPageSize] = {};
  const std::uint8_t status = ReceivePage(scsibackplane::serialPage, page, sizeof page);
  if (status != 0) return status;
  std::string serial(reinterpret_cast<const char*>(page + serialText), serialTextSize);
  text = serial.substr(0, serial.find('\0'));
  return 0;
}

ZUN_REGISTER_PERSISTENT(SelvaricBackplane);
