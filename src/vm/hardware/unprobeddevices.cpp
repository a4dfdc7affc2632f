#include "vm/hardware/unprobeddevices.h"

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <regex>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/healthrequests.h"
#include "vm/ipmi/ipmi.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"
#include "vm/smbios/smbiosxml.h"

namespace {

// A decimal integer from the leading digits of a text; none give 0.
std::int32_t decimalOf(const std::string& text) { return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::uint8_t featureSwitch(const char* apparatus, std::uint8_t absent) {
  XmlObject node;
  const std::string text = GetApparatusXml(apparatus);
  if (!text.empty()) node.parseXml(text);
  if (node.isEmpty()) return absent;
  const std::string enable = node.getAttribute("enable");
  if (enable.empty()) return absent;
  return static_cast<std::uint8_t>(decimalOf(enable));
}

std::vector<const XmlObject*> mezzanineCards(const XmlObject& entry, std::uint32_t slot) {
  return entry.selectNodes(formatString("APPARATUS[@type='%s' @slotNumber='%d']", "MEZZ", static_cast<int>(slot & 0xFF)));
}

constexpr std::size_t sdrExtensionSize = 64;

bool sdrExtension(std::uint16_t recordId, std::uint8_t* reply) {
  const std::uint8_t request[3] = {2, static_cast<std::uint8_t>(recordId), 0};
  std::memset(reply, 0, sdrExtensionSize);
  return dvmGetSdrExtension(request, sizeof request, reply, sdrExtensionSize);
}

std::uint8_t hexByte(const XmlObject& node, const char* name) {
  const std::string text = node.getAttribute(name);
  return text.empty() ? 0 : static_cast<std::uint8_t>(parselong(text, 16));
}

}  // namespace

bool dvmIsAcpiSupported() {
  // The decoder writes the bit as "Yes" in the run's language, so a translated "Yes" says so too.
  const std::string value = GetSmbiosXml().getValue(
      "structure[@type='0']/structure[@name='bioscharacteristics']/property[@name='acpi_support']/@value", "");
  return isWordOrItsTranslation(value, "Yes");
}

bool dvmGetTamselIOBaseAddress(std::uint16_t& base) {
  base = 0;
  const std::uint16_t found = TamselController(XmlObject()).GetIOBase();
  if (found == 0) return false;
  base = found;
  return true;
}

bool dvmGetSdrExtensionStatus(std::uint16_t recordId, std::uint8_t kind) {
  std::uint8_t reply[sdrExtensionSize];
  if (!sdrExtension(recordId, reply)) return false;
  if (kind == 3) {
    debugPrint("Ps->bPowerSupplyStatus is %x \n", reply[42]);
    debugPrint("Ps->bFeature1 is %x \n", reply[47]);
    return (reply[42] & 1) && (reply[47] & 1);
  }
  if (kind >= 5 && kind <= 7) {
    debugPrint("Led->bLEDStatus is %x \n", reply[42]);
    return (reply[42] & 4) != 0;
  }
  return false;
}

bool dvmGetSdrExtensionBytes(std::uint16_t recordId, std::uint8_t& first, std::uint8_t& second) {
  first = second = 0;
  std::uint8_t reply[sdrExtensionSize];
  if (!sdrExtension(recordId, reply)) return false;
  first = reply[11];
  second = reply[12] & 0x80;
  return true;
}

bool dvmDoesIpmiUidExist(std::uint16_t recordId) {
  if (dvmDoesUIDDeviceExist() || dvmIsFactory() || !IsIpmiAvailable()) return false;
  return dvmGetSdrExtensionStatus(recordId, 5);
}

bool dvmGetIpmiDeviceSdrExtension(const std::string& deviceName, std::uint8_t* buffer) {
  debugPrint("In dvmGetIpmiDeviceSdrExtension(), calling dvmGetIPMISummary()\n");
  const XmlObject summary(dvmGetIPMISummary());
  const XmlObject* device = nullptr;
  for (const XmlObject& child : summary.getChildren())
    if (child.getName() == "property" && child.getAttribute("value") == deviceName) {
      device = &child;
      break;
    }
  if (!device) return false;
  std::uint8_t reply[sdrExtensionSize];
  if (!sdrExtension(static_cast<std::uint16_t>(decimalOf(device->getAttribute("recordId"))), reply)) return false;
  std::memcpy(buffer, reply, sdrExtensionSize);
  return true;
}

bool dvmDoesUIDDeviceExist() {
  debugPrint("Inside dvmDoesUIDDeviceExist()\n");
  XmlObject entry;
  try {
    entry.parseXml(GetUnprobedDeviceXmlString());
  } catch (const ZunError& error) {
    debugPrint("unprobedevice line %d, %s\n", 243, error.caption.c_str());
    entry = XmlObject();
  } catch (const std::exception& error) {
    debugPrint("unprobedevice line %d, exception: %s\n", 248, error.what());
    entry = XmlObject();
  }
  for (const XmlObject* apparatus : entry.selectNodes("APPARATUS"))
    if (equalIgnoringCase(apparatus->getAttribute("desc"), "UID light")) {
      debugPrint("unprobedevice line %d,  Found UID Light entry in sysconf\n", 261);
      return true;
    }
  debugPrint("unprobedevice line %d,  No UID Light entry in sysconf\n", 256);
  return false;
}

void dvmGetXmcFirmwareVersion(std::uint32_t& major, std::uint32_t& minor) {
  TamselInterface tamsel;
  major = tamsel.getFirmwareMajor();
  minor = tamsel.getFirmwareMinor();
}

std::uint32_t dvmGetXmcHardwareVersion() { return TamselInterface().getHardwareVersion(); }

bool dvmIsXmcHardwareVersion2OrLater() { return TamselInterface().getHardwareVersion() > 1; }

std::uint8_t dvmIsFruParsingEnabled() { return featureSwitch("FRUPARSING", 0); }

std::uint8_t dvmIsLoadPreRequisiteEnabled() { return featureSwitch("LoadPreRequisite", 1); }

bool IsMezzanineSlotInSysconf(std::uint32_t slot) {
  if (dvmIsFruParsingEnabled() == 0) return false;
  return !mezzanineCards(GetUnprobedDeviceXml(), slot).empty();
}

bool GetMezzanineDevices(std::uint32_t slot, std::vector<MezzanineDevice>& devices) {
  if (dvmIsFruParsingEnabled() == 0) return false;
  const XmlObject entry = GetUnprobedDeviceXml();
  const std::vector<const XmlObject*> cards = mezzanineCards(entry, slot);
  for (const XmlObject* card : cards) {
    MezzanineDevice device;
    device.name = card->getAttribute("name");
    device.bus = hexByte(*card, "bus");
    device.device = hexByte(*card, "device");
    device.config = hexByte(*card, "config");
    devices.push_back(device);
  }
  return !cards.empty();
}

bool dvmUseUsbProcFs() {
  if (!isReadableFile("diagconfig.xml")) return false;
  XmlObject config;
  config.loadFromFile("diagconfig.xml");
  if (config.getValue("tc[@#name='portbench']/@useProcFs", "") != "1") return false;
  debugPrint("USING PROC/BUS/USB forcing from diagconfig\n");
  return true;
}

std::string dvmGetKernelVersion() { return ""; }

bool dvmIsNewerKernel() { return dvmIsNewerKernelVersion(dvmGetKernelVersion()); }

bool dvmIsNewerKernelVersion(const std::string& version) {
  if (version.empty()) debugPrint("Could not get the kernel version\n");
  std::vector<std::string> pieces;
  static const std::regex dots("([.]+)");
  for (std::sregex_token_iterator it(version.begin(), version.end(), dots, -1), end; it != end; ++it)
    pieces.push_back(*it);
  // Without a minor piece there is nothing to compare.
  if (pieces.size() < 2) return false;
  debugPrint("kernelVersionMajorString = %s\n", pieces[0].c_str());
  debugPrint("kernelVersionMinorString = %s\n", pieces[1].c_str());
  const int major = decimalOf(pieces[0]), minor = decimalOf(pieces[1]);
  debugPrint("Kernel Version is: %d.%d\n", major, minor);
  return major > 3 || (major == 3 && minor >= 5);
}

std::int32_t dvmFindPciLocation(std::uint32_t boardId, std::uint8_t& bus, std::uint8_t& device,
                                std::uint8_t& function) {
  const std::string wanted = formatString("%08X", boardId);
  XmlObject summary(dvmGetPCISummary());
  for (const XmlObject& node : summary.getChildren()) {
    std::string id = getPropertyValue(node, "subsystemID") + getPropertyValue(node, "subVendorID");
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (id != wanted) continue;
    bus = static_cast<std::uint8_t>(decimalOf(getPropertyValue(node, "bus")));
    device = static_cast<std::uint8_t>(decimalOf(getPropertyValue(node, "device")));
    function = static_cast<std::uint8_t>(decimalOf(getPropertyValue(node, "function")));
    return 1;
  }
  return 0;
}

std::uint32_t dvmGetSlotNumber(std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
  const std::string b = formatString("%d", static_cast<int>(bus & 0xFF));
  const std::string d = formatString("%d", static_cast<int>(device & 0xFF));
  const std::string f = formatString("%d", static_cast<int>(function & 0xFF));
  XmlObject summary(dvmGetPCISummary());
  const XmlObject* node = summary.selectNode(
      formatString("structure[$bus='%s' $device='%s' $function='%s']", b.c_str(), d.c_str(), f.c_str()));
  return node ? static_cast<std::uint32_t>(decimalOf(getPropertyValue(*node, "slotNumber"))) : 0;
}
