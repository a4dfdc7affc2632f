#include "tc/qrb/component/infopages.h"

#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "vm/hardware/pciboards.h"

namespace infopage {

XmlObject* addRow(XmlObject& parent, const std::string& name, const std::string& caption, const std::string& value,
                  int kind) {
  return addProperty(parent, name, getLocalizedString(caption), value, kind);
}

XmlObject* addPhraseRow(XmlObject& parent, const std::string& name, const std::string& caption,
                        const std::string& phrase, int kind) {
  return addRow(parent, name, caption, getLocalizedString(phrase), kind);
}

XmlObject makeGroup(const std::string& name, const std::string& caption) {
  XmlObject group;
  group.setName("structure");
  group.setStringAttribute("name", name);
  group.setStringAttribute("caption", getLocalizedString(caption));
  return group;
}

std::string lookupPciDeviceName(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor,
                                std::uint16_t subsystem, const std::string& defaultText) {
  std::string name;
  if (dvmGetPCIDeviceName(name, vendor, device, subVendor, subsystem)) return name;
  debugPrint("Returned false\n");
  return defaultText;
}

void addControllerRow(XmlObject& element, std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor,
                      std::uint16_t subsystem) {
  const std::string name = lookupPciDeviceName(vendor, device, subVendor, subsystem, "");
  addRow(element, "Controller", "Controller", getLocalizedString(name));
}

PackedDate decodePackedDate(std::uint32_t word) {
  return {(word >> 22) & 0xF, (word >> 17) & 0x1F, word >> 26, (word >> 12) & 0x1F, (word >> 6) & 0x3F, word & 0x3F};
}

std::string dateText(const PackedDate& date, unsigned baseYear) {
  return formatString("%u/%u/%u", date.month, date.day, date.year + baseYear);
}

std::string timeText(const PackedDate& date) { return formatString("%u:%02u:%02u", date.hour, date.minute, date.second); }

std::uint16_t get16(const std::uint8_t* reply, std::size_t size, std::size_t offset) {
  if (offset + 2 > size) return 0;
  return static_cast<std::uint16_t>(reply[offset] | reply[offset + 1] << 8);
}

void traceFirmwareRevision(std::uint16_t revision, const PackedDate& firmware, unsigned baseYear,
                           const std::string& version) {
  debugPrint("trevision = %x \n", revision);
  debugPrint("tmonth = %x \n", firmware.month);
  debugPrint("tday = %x \n", firmware.day);
  debugPrint("tyear = %x \n", firmware.year);
  debugPrint("month = %s \n", std::to_string(firmware.month).c_str());
  debugPrint("day = %s \n", std::to_string(firmware.day).c_str());
  debugPrint("year = %s \n", std::to_string(firmware.year + baseYear).c_str());
  debugPrint("revision = %s \n", version.c_str());
}

std::uint32_t get32(const std::uint8_t* reply, std::size_t size, std::size_t offset) {
  if (offset + 4 > size) return 0;
  return static_cast<std::uint32_t>(reply[offset]) | static_cast<std::uint32_t>(reply[offset + 1]) << 8 |
         static_cast<std::uint32_t>(reply[offset + 2]) << 16 | static_cast<std::uint32_t>(reply[offset + 3]) << 24;
}

std::string fieldText(const std::uint8_t* reply, std::size_t size, std::size_t offset, std::size_t end) {
  std::string text;
  for (std::size_t i = offset; i < end && i < size && reply[i]; ++i) text += static_cast<char>(reply[i]);
  return text;
}

std::string addressText(const std::uint8_t* reply, std::size_t size, std::size_t offset) {
  if (offset + 4 > size) return "0.0.0.0";
  return formatString("%u.%u.%u.%u", reply[offset + 3], reply[offset + 2], reply[offset + 1], reply[offset]);
}

std::string macText(const std::uint8_t* reply, std::size_t size, std::size_t offset) {
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i) text += '-';
    text += formatString("%02x", offset + i < size ? reply[offset + i] : 0);
  }
  return text;
}

XmlObject networkInterfaceGroup(const std::uint8_t* reply, std::size_t size, bool processorOptions) {
  const std::uint32_t options = get32(reply, size, 16);
  const std::uint8_t condition = size > 23 ? reply[23] : 0;
  const std::uint8_t telnet = size > 154 ? reply[154] : 0;
  auto enabled = [&](std::uint32_t bit) { return options & bit ? "Enabled" : "Disabled"; };
  XmlObject group = makeGroup("NetworkInterface", "Network Interface");
  addRow(group, "ProductName", "Product Name", fieldText(reply, size, 98, 148));
  addRow(group, "DnsName", "DNS Name", fieldText(reply, size, 48, 98));
  XmlObject optionGroup = makeGroup("NetworkOptions", "Options");
  addPhraseRow(optionGroup, "NicOption", "NIC", enabled(0x1));
  if (processorOptions) addPhraseRow(optionGroup, "DhcpOption", "DHCP", enabled(0x2));
  addPhraseRow(optionGroup, "AutoSelectOption", "Auto Select", enabled(0x4));
  addPhraseRow(optionGroup, "Force10mbOption", "Force 10mb", enabled(0x8));
  addPhraseRow(optionGroup, "ForceHalfDuplexOption", "Force Half Duplex", enabled(0x10));
  if (processorOptions)
    addPhraseRow(optionGroup, "XmcPortStatus", "Xmc Port Status", options & 0x20 ? "Shared" : "Dedicated");
  group.addChild(std::move(optionGroup));
  if (condition & 0x2)
    addPhraseRow(group, "NicCondition", "NIC Condition", "OK");
  else if (condition & 0x4)
    addPhraseRow(group, "NicCondition", "NIC Condition", "Inactive");
  addRow(group, "MacAddress", "MAC Address", macText(reply, size, 26));
  addRow(group, "MTU", "Maximum Transfer Unit", std::to_string(get16(reply, size, 24)));
  addRow(group, "IPAddress", "IP Address", addressText(reply, size, 32));
  addRow(group, "SubNetMask", "Subnet Mask", addressText(reply, size, 36));
  addRow(group, "GatewayIP", "Gateway IP", addressText(reply, size, 40));
  addRow(group, "DNSServerIP", "DNS Server IP", addressText(reply, size, 44));
  addRow(group, "HTTPPort", "TCP Port for HTTP Server", std::to_string(get16(reply, size, 148)));
  addRow(group, "TelnetPort", "TCP Port for Telnet Server", std::to_string(get16(reply, size, 150)));
  addRow(group, "HTTPSPort", "TCP Port for HTTPS Server", std::to_string(get16(reply, size, 152)));
  if (telnet == 0)
    addPhraseRow(group, "TelnetStatus", "Telnet Status", "Enabled");
  else if (telnet & 0x1)
    addPhraseRow(group, "TelnetStatus", "Telnet Status", "Disabled");
  else if (telnet & 0x2)
    addPhraseRow(group, "TelnetStatus", "Telnet Status", "Enabled if Remote Console Session Opened");
  return group;
}

void runPage(XmlObject& element, const std::function<void()>& page) {
  try {
    page();
  } catch (ZunError& error) {
    element.addChild(XmlObject(error.toString()));
  }
}

}  // namespace infopage
