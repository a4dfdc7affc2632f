#include "tc/sysman/power/powerpic.h"

#include <exception>
#include <mutex>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmldocument.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/ipmi/ipmi.h"
#include "vm/ipmi/ipmii2c.h"
#include "vm/mp/i2ccontroller.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(PowerSupplyPIC);

namespace {

std::mutex loginMutex;
PowerPicLogin& storedLogin() {
  static PowerPicLogin login;
  return login;
}

struct Family {
  const char* name;
  std::uint8_t mask;  // 0: no updated revision
};

Family familyOf(int family) {
  static const Family named[] = {
      {"Invalid", 0},     {"Tivra", 0},       {"Tivra", 0},       {"Tivra", 0},       {"Mondrel", 0},
      {"Quenmoor 1", 0},  {"Quenmoor 2", 0},  {"Gastrol", 0},     {"Quenmoor 3", 0},  {"Quenmoor 4", 0},
      {"Pembrook", 0},    {"Quenmoor 5", 0},  {"Quilb", 0},       {"Quenmoor 6", 0},  {"Quenmoor 7", 0},
      {"Quenmoor 8", 0},  {"Quenmoor 9", 0},  {"Quenmoor 10", 0}, {"Quenmoor 11", 0}, {"Quenmoor 12", 0x7F},
      {"Dovak", 0x3F},    {"Quenmoor 13", 0x7F}, {"Quenmoor 14", 0x7F}, {"Quenmoor 15", 0x7F}};
  if (family <= 0 || family >= static_cast<int>(sizeof named / sizeof named[0])) return named[0];
  return named[family];
}

std::uint8_t hexAttribute(const XmlObject& entry, const char* name) {
  const std::string text = entry.getAttribute(name, "");
  if (text.empty()) throw ZunError("Failed to get a valid sysconf entry for the Power Supply PIC", "", "");
  return static_cast<std::uint8_t>(parseHexString(text));
}

}  // namespace

const PowerPicLogin& powerPicLogin() {
  std::lock_guard<std::mutex> guard(loginMutex);
  return storedLogin();
}

void setPowerPicLogin(const PowerPicLogin& login) {
  std::lock_guard<std::mutex> guard(loginMutex);
  storedLogin() = login;
}

PowerSupplyPIC::PowerSupplyPIC(const std::string& name)
    : SysManDevice(name, true), controller(std::make_unique<TamselController>()) {
  try {
    const std::string text = GetApparatusXml("powerManagementPIC");
    if (!text.empty()) {
      sysconfEntryFound = true;
      SetAttributes(XmlObject(text));
    }
  } catch (...) {
    debugPrint("PowerSupplyPIC::Initialize failed\n");
    sysconfEntryFound = false;
  }
}

PowerSupplyPIC::PowerSupplyPIC(const PowerSupplyPIC& other)
    : SysManDevice(other),
      bus(other.bus),
      address(other.address),
      versionOffset(other.versionOffset),
      typeOffset(other.typeOffset),
      updatedVersionOffset(other.updatedVersionOffset),
      updatedVersionMask(other.updatedVersionMask),
      ipmiReadCount(other.ipmiReadCount),
      firmwareVersion(other.firmwareVersion),
      picType(other.picType),
      hasUpdatedVersion(other.hasUpdatedVersion) {}

PowerSupplyPIC::~PowerSupplyPIC() = default;

void PowerSupplyPIC::Serialize(ptstream& stream, bool storing, int32_t version) {
  using namespace controllerstream;
  Device::Serialize(stream, storing, version);
  streamByte(stream, storing, bus);
  streamByte(stream, storing, address);
  streamText(stream, storing, picType);
  streamText(stream, storing, firmwareVersion);
}

void PowerSupplyPIC::Initialize() { debugPrint("PowerSupplyPIC::Initialize\n"); }

bool PowerSupplyPIC::SetAttributes(const XmlObject& entry) {
  try {
    bus = hexAttribute(entry, "bus");
    address = hexAttribute(entry, "device");
    versionOffset = hexAttribute(entry, "versionoffset");
    typeOffset = hexAttribute(entry, "typeoffset");
    picType = entry.getAttribute("type", "");
    SetDescription(entry.getAttribute("desc", ""));
    return true;
  } catch (const ZunError&) {
    debugPrint(" ==> sysconf entry format errors \n");
  } catch (const std::exception&) {
    debugPrint(" ==> other errors \n");
  }
  return false;
}

void PowerSupplyPIC::SetFamilyType(int family) {
  const Family named = familyOf(family);
  if (named.mask) {
    hasUpdatedVersion = true;
    updatedVersionMask = named.mask;
  }
  if (picType.empty() || picType == "N/A" || picType == named.name) {
    picType = named.name;
    return;
  }
  debugPrint("PowerSupplyPIC: the configuration expects \"%s\", the controller is \"%s\"\n", picType.c_str(), named.name);
  ZunError error("Failed to get Power Management PIC version or type through I2C", "", "");
  error.applyErrorTable("ENUMERATE", "DummyTest");
  throw error;
}

std::uint16_t PowerSupplyPIC::ReadByte(std::uint8_t offset) {
  if (!controller) throw ZunError("Failed to get Power Management PIC version or type through I2C", "", "");
  return controller->ReadPicBytes(bus, address, offset, 2, 3);
}

void PowerSupplyPIC::GetVersion() {
  const std::uint16_t value = ReadByte(versionOffset);
  if (value == 0) return;
  picInfoFound = true;
  firmwareVersion = formatString("%d.%d", (value >> 12) & 0x0F, (value >> 8) & 0x0F);
}

void PowerSupplyPIC::GetType() { SetFamilyType((ReadByte(typeOffset) >> 8) & 0xFF); }

void PowerSupplyPIC::GetUpdatedFirmwareVersion() {
  const std::uint16_t value = ReadByte(updatedVersionOffset);
  firmwareVersion = formatString("%s.%d", firmwareVersion.c_str(), value & updatedVersionMask);
}

std::string PowerSupplyPIC::FirmwareVersionsScript(const PowerPicLogin& login) {
  return "<QRBCL VERSION=\"2.0\"><LOGIN USER_LOGIN=\"" + xml::escapeAttributeValue(login.user) + "\" PASSWORD=\"" +
         xml::escapeAttributeValue(login.secret) +
         "\"><SERVER_INFO MODE=\"read\"><GET_EMBEDDED_HEALTH><GET_ALL_FIRMWARE_VERSIONS/></GET_EMBEDDED_HEALTH>"
         "</SERVER_INFO></LOGIN></QRBCL>";
}

void PowerSupplyPIC::GetVersionAndFamilyTypeFromXmc(bool& found) {
  firmwareVersion = "N/A";
  found = false;
  if (!controller) return;
  std::string reply;
  controller->SendXmlPassThrough(FirmwareVersionsScript(powerPicLogin()), reply);
  const std::size_t start = reply.find("<FIRMWARE_INFORMATION>");
  const std::size_t close = start == std::string::npos ? start : reply.find("</FIRMWARE_INFORMATION>", start);
  if (close == std::string::npos) return;
  const XmlObject information(reply.substr(start, close + std::string("</FIRMWARE_INFORMATION>").size() - start));
  const std::string entry =
      "//FIRMWARE_NAME[@VALUE='Power Management Controller Firmware']/parent::*/";
  firmwareVersion = information.getValue(entry + "FIRMWARE_VERSION/@VALUE", "N/A", true);
  const std::string family = information.getValue(entry + "FIRMWARE_FAMILY/@VALUE", "N/A", true);
  if (family != "N/A") {
    const std::size_t h = family.rfind('h');
    SetFamilyType(static_cast<int>(parseHexString(h == std::string::npos ? family : family.substr(0, h))));
  }
  found = firmwareVersion != "N/A";
  if (found) picInfoFound = true;
}

void PowerSupplyPIC::GetVersionIpmi() {
  firmwareVersion = "N/A";
  ipmiReadCount = 2;
  IpmiReply reply;
  const std::uint8_t version[1] = {0x00};
  const bool first = ipmii2c::MasterWriteRead(0, bus, address, version, 1, ipmiReadCount, reply, 20) &&
                     reply.completionCode == 0 && reply.dataLength >= ipmiReadCount && versionOffset < ipmiReadCount;
  if (!first) {
    debugPrint("No ack from IPMI I2C set offset\n");
    firmwareVersion = picType = "N/A";
    return;
  }
  const std::uint8_t byte = reply.data[versionOffset];
  firmwareVersion = formatString("%d.%d", byte >> 4, byte & 0x0F);
  picInfoFound = true;
  const std::uint8_t type[1] = {typeOffset};
  IpmiReply second;
  if (ipmii2c::MasterWriteRead(0, bus, address, type, 1, ipmiReadCount, second, 20) && second.completionCode == 0 &&
      second.dataLength >= 2) {
    SetFamilyType(second.data[1]);
  } else {
    debugPrint("No ack from IPMI I2C read request\n");
    firmwareVersion = picType = "N/A";
  }
}

void PowerSupplyPIC::GetVersionFromSmbios() {
  const XmlObject smbios = GetSmbiosXml();
  const XmlObject* record = smbios.selectNode("structure", "@type='216' $firmwareType='powerManagementControllerFirmware'");
  if (!record) record = smbios.selectNode("structure", "@type='216' $firmwareType='VQChassisFirmware'");
  if (record) {
    firmwareVersion = record->getValue("property[@name='firmwareVersion']/@value", "");
  } else if (const XmlObject* oem = smbios.selectNode("structure", "@type='193'")) {
    firmwareVersion = oem->getValue("property[@name='PowerPicRevision']/@value", "");
  } else {
    firmwareVersion = "Not Available";
  }
  picInfoFound = firmwareVersion != "N/A" && firmwareVersion != "Not Available";
}

bool PowerSupplyPIC::IsPicAvailable() {
  try {
    TamselInterface processor;
    bool found = false;
    if (processor.isXmc4FirmwareV2()) {
      debugPrint("Xmc4 Version 2.00+ found\n");
      GetVersionAndFamilyTypeFromXmc(found);
    }
    const bool factory = dvmIsFactory() != 0;
    if (sysconfEntryFound && !found) {
      if (processor.checkxmcdriver()) {
        GetVersion();
        if (factory) {
          GetType();
          if (hasUpdatedVersion) GetUpdatedFirmwareVersion();
        }
      } else if (IsIpmiAvailable()) {
        GetVersionIpmi();
      }
    } else if (!factory) {
      GetVersionFromSmbios();
    }
    return picInfoFound;
  } catch (const ZunError& error) {
    debugPrint("PowerSupplyPIC::IsPicAvailable: %s\n", error.caption.c_str());
  } catch (const std::exception& error) {
    debugPrint("PowerSupplyPIC::IsPicAvailable: %s\n", error.what());
  } catch (...) {
    debugPrint("PowerSupplyPIC::IsPicAvailable: unknown exception\n");
  }
  return false;
}

void PowerSupplyPIC::DoID(XmlObject& element, bool) {
  element.setStringAttribute("caption", getLocalizedString("Power Monitoring"));
  element.setStringAttribute("description", getLocalizedString("Power Management Controller"));
  element.setAttribute("class", "powerManagementPIC");
  addProperty(element, "Firmware", getLocalizedString("Firmware Version"), firmwareVersion);
  if (dvmIsFactory()) addProperty(element, "Type", getLocalizedString("Type"), picType);
}
