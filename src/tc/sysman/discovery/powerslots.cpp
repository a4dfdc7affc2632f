#include "tc/sysman/discovery/powerslots.h"

#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "tc/sysman/discovery/discoveryvalues.h"
#include "vm/hardware/sysconf.h"

PowerSlotSettings readPowerSlotSettings(const XmlObject& configuration, const std::string& productName) {
  PowerSlotSettings settings;
  if (const XmlObject* diagnosis = apparatusNamed(configuration, "PowerSupplyDiagnosis")) {
    const std::string enable = diagnosis->getAttribute("enable", "");
    if (!enable.empty()) settings.diagnosisSwitch = static_cast<std::uint8_t>(std::atoi(enable.c_str()) & 0xFF);
  }
  if (productName.find("Vantle") != std::string::npos) settings.accessType = "i2c_uC";
  if (const XmlObject* access = apparatusNamed(configuration, "PowerSupplyAccessType")) {
    settings.accessType = access->getAttribute("value", "");
    if (settings.accessType.empty()) settings.accessType = "i2cFRU";
  }
  return settings;
}

namespace {

// "bus" then "device", both hexadecimal: a failure after the bus keeps the bus.
void readHexAddress(const XmlObject& entry, std::uint8_t& bus, std::uint8_t& address) {
  bus = parsedByte(entry.getAttribute("bus", ""), 16);
  address = parsedByte(entry.getAttribute("device", ""), 16);
}

}  // namespace

void readBlockAccessAddress(const XmlObject& configuration, std::uint8_t& bus, std::uint8_t& address) {
  try {
    if (const XmlObject* entry = apparatusNamed(configuration, "PowerSupplyAccessType"))
      readHexAddress(*entry, bus, address);
  } catch (...) {
    debugPrint("SysManTestComponent::getI2C_Address_ForBlockRW() line %d, sysconf entry error\n", __LINE__);
  }
}

void readSlotEntryAddress(const XmlObject& configuration, const std::string& name, int index, std::uint8_t& bus,
                          std::uint8_t& address) {
  try {
    if (const XmlObject* entry = apparatusNamed(configuration, formatString("%s%d", name.c_str(), index)))
      readHexAddress(*entry, bus, address);
  } catch (...) {
    debugPrint("SysManTestComponent::SysconfPSDiscovery() line %d, sysconf entry error\n", __LINE__);
  }
}

void readSmbiosSlotAddress(const std::vector<const XmlObject*>& supplies, const std::vector<const XmlObject*>& oem,
                           int index, std::uint8_t& bus, std::uint8_t& address, std::string& serialNumber) {
  const std::string expectedName = formatString("Power Supply %d", index + 1);
  for (std::size_t i = 0; i < supplies.size() && i < oem.size(); ++i) {
    try {
      const std::string handle = supplies[i]->getAttribute("handle", "");
      const std::string supplyHandle = oem[i]->getValue("property[@name='PowerSupplyHandle']/@value", "");
      const std::string deviceName = supplies[i]->getValue("property[@name='DeviceName']/@value", "");
      debugPrint("SmbiosPSDiscovery: smbiosDeviceName=%s\n", deviceName.c_str());
      debugPrint("SmbiosPSDiscovery: deviceName=%s\n", expectedName.c_str());
      if (deviceName != expectedName || handle != supplyHandle) continue;
      bus = parsedByte(oem[i]->getValue("property[@name='FRUI2CBus']/@value", ""), 10);
      address = parsedByte(oem[i]->getValue("property[@name='FRUI2CAddress']/@value", ""), 10);
      serialNumber = supplies[i]->getValue("property[@name='SerialNumber']/@value", "");
      return;
    } catch (...) {
      debugPrint("SysManTestComponent::SmbiosPSDiscovery() line %d, smbios entry error\n", __LINE__);
    }
  }
}
