// What an enclosure reports about itself: component firmware and expander ASIC revisions from its
// diagnostic inquiry buffer, and the state of its sensors, fans and supplies from their SES elements.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/enclosures/qacibackplane.h"

namespace {

struct Component {
  const char* key;
  const char* caption;
};
constexpr Component components[] = {
    {"sepFWRev", "SEP firmware revision"}, {"bpmFWRev", "BPM firmware revision"}, {"fcmFWRev", "FCM firmware revision"},
    {"hmmFWRev", "HMM firmware revision"}, {"ssdFWRev", "SSD firmware revision"}, {"mcFWRev", "MC firmware revision"},
    {"psFWRev", "PS firmware revision"},   {"psmFWRev", "PSM firmware revision"}, {"iomFWRev", "IOM firmware revision"},
    {"fanFWRev", "Fan firmware revision"}};

// Calls `visit` (offset) for every descriptor from byte 4 to the list's end; each step is at least one
// byte, and the walk ends with the buffer.
template <class Visit>
void walkDescriptors(const std::uint8_t* buffer, std::size_t size, Visit visit) {
  if (size < ses::diagFirstDescriptor) return;
  const std::size_t end = std::min<std::size_t>(storage::readBe(buffer + ses::diagListEnd, 2), size);
  if (end == 0) return;
  debugPrint("memcpy( descriptors, pInqData->Descriptors, bufLen); %d\n", static_cast<int>(end));
  if (size >= 8)
    debugPrint("%02x %02x %02x %02x %02x %02x %02x %02x\n", buffer[0], buffer[1], buffer[2], buffer[3], buffer[4],
               buffer[5], buffer[6], buffer[7]);
  for (std::size_t at = ses::diagFirstDescriptor; at < end && at + 1 < size;) {
    const std::size_t next = at + buffer[at + 1] + 1u;
    visit(at);
    at = next;
  }
}

std::string yesNo(bool on) { return getLocalizedString(on ? "Yes" : "No"); }

struct ElementKind {
  const char* count;
  const char* key;
  const char* caption;
};

ElementKind elementKind(std::uint8_t type) {
  switch (type) {
    case ses::typeTemperature:
      return {"Got number of elements for temperature is %d\n", "tempElement", "Temperature element"};
    case ses::typeCooling: return {"Got number of elements for Fan is %d\n", "fanElement", "Fan element"};
    default: return {"Got number of elements for PowerSupply is %d\n", "powerElement", "Power supply element"};
  }
}

void addFlag(XmlObject& s, const char* name, const char* caption, bool on) {
  addProperty(s, name, getLocalizedString(caption), yesNo(on));
}

}  // namespace

std::string backplanestatus::ElementStatusText(std::uint8_t code) {
  static const char* const texts[] = {
      "Status detection is not implemented",
      "OK",
      "Critical condition is detected",
      "Non critical condition is detected",
      "Unrecoverable condition is detected",
      "Element is not installed",
      "Sensor has failed or element status is not available",
      "Element installed, no know error, but element has not been turned on or set into operation"};
  return code < 8 ? texts[code] : "Invalid";
}

void backplanestatus::AddFirmwareRevisions(XmlObject& deviceXml, int componentType, const std::uint8_t* buffer,
                                           std::size_t size) {
  if (componentType < 0 || componentType > 9) return;
  const Component& c = components[componentType];
  debugPrint("AddFirmwareInfo()--Going in while\n");
  int k = 0;
  walkDescriptors(buffer, size, [&](std::size_t at) {
    if (buffer[at] != ses::firmwareDescriptor || at + 8 > size) return;
    debugPrint("PFIRMWARE_REVISION_STRUCT pFWVer =\n");
    debugPrint("memcpy(temp, pFWVer->RevisionLevel, 4);\n");
    const char* level = reinterpret_cast<const char*>(buffer + at + 4);
    const std::string revision(level, strnlen(level, 4));
    debugPrint("%s = %s\n", c.caption, revision.c_str());
    if (buffer[at + 2] != componentType) return;
    ++k;
    addProperty(deviceXml, formatString("%s(%d)", c.key, k), formatString("%s (%d)", c.caption, k), revision);
  });
  debugPrint("AddFirmwareInfo()--Out of while\n");
}

void backplanestatus::AddAsicRevisions(XmlObject& deviceXml, const std::uint8_t* buffer, std::size_t size) {
  debugPrint("AddAsicRevInfo()--Going in while\n");
  int k = 0;
  walkDescriptors(buffer, size, [&](std::size_t at) {
    debugPrint("bytesParsed=%d, pDesc is pointing to %02x\n", static_cast<int>(at), buffer[at]);
    if (buffer[at] != ses::asicDescriptor || at + 12 > size) return;
    ++k;
    const std::uint32_t vendor = storage::readBe(buffer + at + 2, 2);
    const std::uint32_t asic = storage::readBe(buffer + at + 4, 4);
    const std::uint32_t revision = storage::readBe(buffer + at + 8, 4);
    XmlObject s("<structure/>");
    s.setStringAttribute("techDetail", "1");
    s.setStringAttribute("name", formatString("%s%d", "expAsicRev", k));
    s.setStringAttribute("caption", formatString("%s (%d)", getLocalizedString("Expander ASIC revision").c_str(), k));
    debugPrint("PSAS_EXPANDER_ASIC_REVISION_STRUCT pAsic = \n");
    debugPrint("VenID=%04X, ASICID=%08X, ASICRev=%08X\n", vendor, asic, revision);
    addProperty(s, "vendorID", getLocalizedString("Vendor ID"), formatString("%04x", vendor));
    addProperty(s, "asicID", getLocalizedString("ASIC ID"), formatString("%08x", asic));
    addProperty(s, "asicRev", getLocalizedString("ASIC revision"), formatString("%08x", revision));
    deviceXml.addChild(s);
  });
  debugPrint("AddAsicRevInfo()--Out of while\n");
}

void backplanestatus::AddElements(XmlObject& deviceXml, std::uint8_t type, const std::uint8_t* elements,
                                  std::size_t count, std::size_t size) {
  const ElementKind kind = elementKind(type);
  const std::size_t n = std::min(count, size / ses::elementSize);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = elements + i * ses::elementSize;
    debugPrint("Looping through the elements\n");
    XmlObject s("<structure/>");
    s.setStringAttribute("techDetail", "1");
    s.setStringAttribute("name", formatString("%s%d", kind.key, static_cast<int>(i)));
    s.setStringAttribute("caption", formatString("%s (%d)", getLocalizedString(kind.caption).c_str(), static_cast<int>(i)));
    const std::uint8_t code = e[0] & ses::statusCodeMask;
    debugPrint("status value %d\n", code);
    addProperty(s, "status", getLocalizedString("Status"), ElementStatusText(code));
    if (type == ses::typeTemperature) {
      addProperty(s, "temperature", getLocalizedString("Temperature"), formatString("%d", e[2]));
      addFlag(s, "otFail", "Over temperature failure", e[3] & 0x08);
      addFlag(s, "otWarn", "Over temperature warning", e[3] & 0x04);
      addFlag(s, "utFail", "Under temperature failure", e[3] & 0x02);
      addFlag(s, "utWarn", "Under temperature warning", e[3] & 0x01);
    } else if (type == ses::typeCooling) {
      addProperty(s, "actSpeed", getLocalizedString("Actual Bus Speed"), formatString("%d", (e[1] & 0x07) << 8 | e[2]));
      addFlag(s, "fail", "Fail", e[3] & 0x40);
      addFlag(s, "requestOn", "Requested on", e[3] & 0x20);
      addFlag(s, "off", "Off", e[3] & 0x18);
      addProperty(s, "actSpeedCode", getLocalizedString("Actual speed code"), formatString("%02x", e[3] & 0x07));
    } else {
      addFlag(s, "dcOverVoltage", "DC over voltage", e[2] & 0x08);
      addFlag(s, "dcUnderVoltage", "DC under voltage", e[2] & 0x04);
      addFlag(s, "dcOverCurrent", "DC over current", e[2] & 0x02);
      addFlag(s, "fail", "Fail", e[3] & 0x40);
      addFlag(s, "off", "Off", e[3] & 0x10);
      addFlag(s, "overTempFail", "Over temperature failure", e[3] & 0x08);
      addFlag(s, "tempWarn", "Temperature warning", e[3] & 0x04);
      addFlag(s, "acFail", "AC failure", e[3] & 0x02);
      addFlag(s, "dcFail", "DC failure", e[3] & 0x01);
      if (code == 5) {
        debugPrint("Power supply NOT installed -- NOT adding to xml for act_cfg\n");
        continue;
      }
      debugPrint("Power supply installed -- adding to xml\n");
    }
    deviceXml.addChild(s);
  }
}

// ---- the device's steps ----

void QaciBackPlane::AddSesInfo(XmlObject& deviceXml) {
  if (IsEmulator()) {
    debugPrint("Is isEmulator is set to false\n");
    return;
  }
  struct Step {
    void (QaciBackPlane::*run)(XmlObject&);
    const char* name;
    const char* caption;
  } steps[] = {{&QaciBackPlane::AddDiagInquiryInfo, "errAddDiagInquiry", "Error adding diagnostic inquiry information"},
               {&QaciBackPlane::AddTemperatureInfo, "errTempInfo", "Error adding temperature Info"},
               {&QaciBackPlane::AddFanInfo, "errFanInfo", "Error adding fan Info"},
               {&QaciBackPlane::AddPowerSupplyInfo, "errPowerSupplyInfo", "Error adding power supply Info"}};
  for (const Step& step : steps) {
    try {
      (this->*step.run)(deviceXml);
    } catch (...) {
      addIntProperty(deviceXml, step.name, step.caption, 0);
    }
  }
}

void QaciBackPlane::AddDiagInquiryInfo(XmlObject& deviceXml) {
  std::uint8_t buffer[backplanestatus::diagInquirySize] = {};
  if (!sesApi.ReadBufferByIndex(GetEnclosureIndex(), ses::diagInquiryBuffer, 0, buffer, sizeof buffer)) {
    debugPrint("diag inquiry failed\n");
    return;
  }
  static const char* const lines[] = {"Adding firmware info\n", "Adding firmware info 2\n", "Adding firmware info 3\n",
                                      "Adding firmware info 4\n", "Adding firmware info 5\n"};
  for (int type = 0; type <= 9; ++type) {
    if (type < 5) debugPrint("%s", lines[type]);
    AddFirmwareInfo(deviceXml, type, buffer);
  }
  debugPrint("Adding asic info\n");
  AddAsicRevInfo(deviceXml, buffer);
}

void QaciBackPlane::AddFirmwareInfo(XmlObject& deviceXml, int componentType, const std::uint8_t* buffer) {
  backplanestatus::AddFirmwareRevisions(deviceXml, componentType, buffer, backplanestatus::diagInquirySize);
}

void QaciBackPlane::AddAsicRevInfo(XmlObject& deviceXml, const std::uint8_t* buffer) {
  backplanestatus::AddAsicRevisions(deviceXml, buffer, backplanestatus::diagInquirySize);
}

void QaciBackPlane::addElements(XmlObject& deviceXml, std::uint8_t type) {
  const std::uint16_t count = sesApi.GetElementStatus(GetEnclosureIndex(), type);
  debugPrint(elementKind(type).count, int{count});
  if (count == 0) return;
  // The transfer length is 16 bits: a count too large for it reads what fits, and no more is decoded.
  const std::size_t size = std::min<std::size_t>(std::size_t{count} * ses::elementSize + 1024, 0xFFFF);
  std::vector<std::uint8_t> buffer(size, 0);
  if (!sesApi.ReadEnclosureBuffer(GetEnclosureIndex(), type, buffer.data(), static_cast<std::uint16_t>(size))) {
    // Nothing came: the zeros are no reading.
    debugPrint("reading the elements failed\n");
    return;
  }
  backplanestatus::AddElements(deviceXml, type, buffer.data(), count, sesApi.GetLastTransferred());
}

void QaciBackPlane::AddTemperatureInfo(XmlObject& deviceXml) {
  addElements(deviceXml, ses::typeTemperature);
  debugPrint("end of QaciBackPlane::AddTemperatureInfo\n");
}

void QaciBackPlane::AddFanInfo(XmlObject& deviceXml) { addElements(deviceXml, ses::typeCooling); }

void QaciBackPlane::AddPowerSupplyInfo(XmlObject& deviceXml) { addElements(deviceXml, ses::typePowerSupply); }
