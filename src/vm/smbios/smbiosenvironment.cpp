// Probes (26, 28, 29) and cooling devices (27), the system event log (15), and the small board
// structures: on-board devices (10), configuration options (12), group associations (14) and hardware
// security (24). Codes a cooling device or on-board device cannot name add an error element.
#include <memory>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "vm/smbios/smbiosdecoders.h"

std::vector<std::string> probeLocationTexts;
std::vector<std::string> probeStatusTexts;

namespace {

const char* const locationNames[] = {"Other",       "Unknown",       "Processor",        "Disk",
                                     "Peripheral Bay", "System Management Module", "Motherboard",
                                     "Memory Module",  "Processor Module",         "Power Unit",
                                     "Add-in Card"};
const char* const temperatureLocationNames[] = {"Front Panel Board", "Back Panel Board", "Power System Board",
                                                "Drive Back Plane"};
const char* const statusNames[] = {"Other", "Unknown", "OK", "Non-critical", "Critical", "Non-recoverable"};

// The text of a code, empty when the list has none (codes past the list included).
std::string listText(const std::vector<std::string>& list, unsigned code) {
  return code < list.size() ? list[code] : std::string();
}

struct ProbeKind {
  const char* name;
  const char* caption;
  int type;
  const char* captions[6];  // maximum, minimum, resolution, tolerance, accuracy, nominal
};

const ProbeKind voltageProbe = {"voltageProbe",
                                "Voltage Probe",
                                26,
                                {"Maximum Level (millivolts)", "Minimum Level (millivolts)",
                                 "Resolution (tenths of millivolts)", "Tolerance (plus/minus millivolts)",
                                 "Accuracy (plus/minus 1/100th of a percent)", "Nominal Value (millivolts)"}};
const ProbeKind temperatureProbe = {"temperatureProbe",
                                    "Temperature Probe",
                                    28,
                                    {"Maximum Temperature (1/10th degrees C)", "Minimum Temperature (1/10th degrees C)",
                                     "Resolution (1/1000th degrees C)", "Tolerance (plus/minus 1/10th degrees C)",
                                     "Accuracy (plus/minus 1/100th degrees C)", "Nominal Value (1/10th degrees C)"}};
const ProbeKind currentProbe = {"currentProbe",
                                "Electrical Current Probe",
                                29,
                                {"Maximum Level (milliamps)", "Minimum Level (milliamps)",
                                 "Resolution (tenths of milliamps)", "Tolerance (plus/minus milliamps)",
                                 "Accuracy (plus/minus 1/100th of a percent)", "Nominal Value (milliamps)"}};

void addUnknownOrHexWord(SmbiosElement& element, const char* name, const char* caption, std::uint16_t word) {
  if (word == 0x8000)
    element.addTextProperty(name, getLocalizedString(caption), getLocalizedString("Unknown"));
  else
    element.addHexWordProperty(name, getLocalizedString(caption), word);
}

void printProbe(const ProbeKind& kind, const std::vector<std::string>& locations, const std::uint8_t* s,
                const SmbiosStrings& strings, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString(kind.caption), kind.name, kind.type);
  element.addTextProperty("probeDescription", getLocalizedString("Probe Description"), smbiosStringAt(s, strings, 0x04));
  const std::uint8_t locationAndStatus = smbiosByteAt(s, 0x05);
  // Codes without a text (past the list, status 7) show nothing after their label.
  element.addDecodedProperty("probeLocationAndStatus", getLocalizedString("Probe Location and Status"),
                             getLocalizedString("Location: ") + listText(locations, locationAndStatus & 0x1F) + ", " +
                                 getLocalizedString("Status: ") + listText(probeStatusTexts, locationAndStatus >> 5),
                             locationAndStatus);
  const char* const names[] = {"probeMaximumValue", "probeMinimumValue", "probeResolution", "probeTolerance",
                               "probeAccuracy"};
  for (int i = 0; i < 5; ++i)
    addUnknownOrHexWord(element, names[i], kind.captions[i], smbiosWordAt(s, 0x06 + 2u * static_cast<unsigned>(i)));
  element.addHexDwordProperty("oemSpecific", getLocalizedString("OEM Specific Information"), smbiosDwordAt(s, 0x10));
  if (s[1] > 20) addUnknownOrHexWord(element, "probeNominalValue", kind.captions[5], smbiosWordAt(s, 0x14));
  addSmbiosElement(smbios, std::move(element));
}

// The "invalid (xxh)" text of a code.
std::string invalidCode(unsigned code) { return formatString("invalid (%02xh)", code); }

}  // namespace

void reportInvalidSmbiosRecord(XmlObject& smbios, const char* detailFormat, int type, unsigned code) {
  ZunError error("Invalid SMBIOS record", formatLocalized(detailFormat, type, code), "");
  error.applyErrorTable("SMBIOS", "GetSMBIOS");
  smbios.addChild(XmlObject(error.toString()));
}

void InitProbeTextTables() {
  if (probeLocationTexts.empty()) {
    probeLocationTexts.push_back("");
    for (const char* text : locationNames) probeLocationTexts.push_back(getLocalizedString(text));
  }
  if (probeStatusTexts.empty()) {
    probeStatusTexts.push_back("");
    for (const char* text : statusNames) probeStatusTexts.push_back(getLocalizedString(text));
  }
}

void PrintVoltageProbe(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  InitProbeTextTables();
  printProbe(voltageProbe, probeLocationTexts, s, strings, smbios);
}

void PrintTemperatureProbe(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  InitProbeTextTables();
  std::vector<std::string> locations = probeLocationTexts;
  for (const char* text : temperatureLocationNames) locations.push_back(getLocalizedString(text));
  printProbe(temperatureProbe, locations, s, strings, smbios);
}

void PrintElectricalCurrentProbe(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  InitProbeTextTables();
  printProbe(currentProbe, probeLocationTexts, s, strings, smbios);
}

void PrintCoolingDevice(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  InitProbeTextTables();
  // 11h, passive cooling, is a cooling device like the rest.
  static const char* const typeNames[0x20] = {
      "",         "Other",       "Unknown",         "Fan", "Centrifugal Blower", "Chip Fan", "Cabinet Fan",
      "Power Supply Fan", "Heat Pipe", "Integrated Refrigeration", nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr,    "Active Cooling", "Passive Cooling"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Cooling Device"), "coolingDevice", 27);
  element.addHexWordProperty("tempProbeHandle", getLocalizedString("Temperature Probe Handle"), smbiosWordAt(s, 0x04));
  const std::uint8_t typeAndStatus = smbiosByteAt(s, 0x06);
  const unsigned type = typeAndStatus & 0x1Fu;
  const unsigned status = typeAndStatus >> 5;
  std::string text = getLocalizedString("Device Type: ");
  if (typeNames[type]) {
    text += *typeNames[type] ? getLocalizedString(typeNames[type]) : std::string();
  } else {
    text += invalidCode(type);
    reportInvalidSmbiosRecord(smbios, "record type: %d, device type: %02xh", 27, type);
  }
  text += ", " + getLocalizedString("Status: ");
  if (status < 7) {
    text += probeStatusTexts[status];
  } else {
    text += invalidCode(status);
    reportInvalidSmbiosRecord(smbios, "record type: %d, status: %02xh", 27, status);
  }
  element.addDecodedProperty("devTypeAndStatus", getLocalizedString("Cooling Device Type and Status"), text,
                             typeAndStatus);
  element.addHexWordProperty("coolingUnitGroup", getLocalizedString("Cooling Unit Group"), smbiosByteAt(s, 0x07));
  element.addHexDwordProperty("oemSpecific", getLocalizedString("OEM Specific Information"), smbiosDwordAt(s, 0x08));
  if (s[1] > 12)
    addUnknownOrHexWord(element, "coolingNominalSpeed", "Cooling Device Nominal Speed (RPM)", smbiosWordAt(s, 0x0C));
  addSmbiosElement(smbios, std::move(element));
}

void PrintSystemEventLog(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const named[] = {"",
                                      "Single-bit ECC Memory Error",
                                      "Multi-bit ECC Memory Error",
                                      "Parity Memory Error",
                                      "Bus Time-out",
                                      "I/O Channel Check",
                                      "Software NMI",
                                      "POST Memory Resize",
                                      "POST Error",
                                      "PCI Parity Error",
                                      "PCI System Error",
                                      "CPU Failure",
                                      "EISA FailSafe Timer Time-out",
                                      "Correctable Memory Log Disabled",
                                      "Logging Disabled For Specific Event Type",
                                      "",
                                      "System Limit Exceeded, e.g. Voltage or Temperature",
                                      "Asynchronous Hardware Timer Expired",
                                      "System Configuration Info",
                                      "Hard-disk Info",
                                      "System Reconfigured",
                                      "Uncorrectable CPU-complex Error",
                                      "Log Area Reset/Cleared",
                                      "System Boot"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("System Event Log"), "systemEventLog", 15);
  element.addHexWordProperty("logAreaLength", getLocalizedString("Log Area Length"), smbiosWordAt(s, 0x04));
  element.addHexWordProperty("logHdrStartOffset", getLocalizedString("Log Header Start Offset"), smbiosWordAt(s, 0x06));
  element.addHexWordProperty("logDataStartOffset", getLocalizedString("Log Data Start Offset"), smbiosWordAt(s, 0x08));
  element.addHexWordProperty("logAccessMethod", getLocalizedString("Log Access Method"), smbiosByteAt(s, 0x0A));
  element.addHexWordProperty("logStatus", getLocalizedString("Log Status"), smbiosByteAt(s, 0x0B));
  element.addHexDwordProperty("logChangeToken", getLocalizedString("Log Change Token"), smbiosDwordAt(s, 0x0C));
  element.addHexDwordProperty("logAccessMethodAddr", getLocalizedString("Log Access Method Address"),
                              smbiosDwordAt(s, 0x10));
  const std::size_t length = s[1];
  if (length > 20) {
    element.addHexWordProperty("logHdrFormat", getLocalizedString("Log Header Format"), smbiosByteAt(s, 0x14));
    const unsigned count = smbiosByteAt(s, 0x15);
    const std::size_t each = smbiosByteAt(s, 0x16);
    for (unsigned k = 0; k < count; ++k) {
      const std::size_t p = 0x17 + k * each;
      if (p + 2 > length) break;
      const std::uint8_t type = s[p];
      const char* text = type < smbiosCountOf(named) ? named[type]
                         : type < 0x80                ? "Unused Type"
                         : type < 0xFF                ? "OEM Type"
                                                      : "End of Log";
      element.addDecodedProperty("logType", getLocalizedString("Log Type"), *text ? getLocalizedString(text) : "", type);
      element.addHexWordProperty("logDataFormatType", getLocalizedString("Log Variable Data Format Type"), s[p + 1]);
    }
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintOnBoardDevicesInformation(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  // 08h-10h are the controllers later tables name; past 10h a code has no name.
  static const char* const typeNames[] = {"",
                                          "Other",
                                          "Unknown",
                                          "Video",
                                          "SCSI Controller",
                                          "Ethernet",
                                          "Token Ring",
                                          "Sound",
                                          "PATA Controller",
                                          "SATA Controller",
                                          "SAS Controller",
                                          "Wireless LAN",
                                          "Bluetooth",
                                          "WWAN",
                                          "eMMC",
                                          "NVMe Controller",
                                          "UFS Controller"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("OnBoard Devices Information"), "onboardDevicesInfo", 10);
  const std::size_t count = s[1] < 4 ? 0 : (s[1] - 4u) / 2;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t entry = s[4 + 2 * k];
    const unsigned code = entry & 0x7Fu;
    std::string text = getLocalizedString(entry & 0x80 ? "Enabled" : "Disabled") + ", ";
    if (code < static_cast<unsigned>(smbiosCountOf(typeNames))) {
      if (*typeNames[code]) text += getLocalizedString(typeNames[code]);
    } else {
      text += invalidCode(code);
      reportInvalidSmbiosRecord(smbios, "record type: %d, device type: %02xh", 10, code);
    }
    element.addDecodedProperty("deviceType", getLocalizedString("Device Type"), text, entry);
    element.addTextProperty("deviceDescription", getLocalizedString("Device Description"), strings[s[5 + 2 * k]]);
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintSystemConfigurationOptions(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("System Configuration Options"), "sysConfigOptions", 12);
  const unsigned count = smbiosByteAt(s, 0x04);
  for (unsigned i = 1; i <= count; ++i)
    element.addTextProperty("sysConfigOptionStrings", getLocalizedString("System Configuration Option Strings"),
                            strings[i]);
  addSmbiosElement(smbios, std::move(element));
}

void PrintGroupAssociations(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Group Associations"), "groupAssociations", 14);
  element.addTextProperty("associationGroupName", getLocalizedString("Association Group Name"),
                          smbiosStringAt(s, strings, 0x04));
  const std::size_t items = s[1] < 8 ? 0 : (s[1] - 5u) / 3;
  for (std::size_t k = 0; k < items; ++k) {
    element.addHexWordProperty("associatedItemType", getLocalizedString("Associated Item Type"), s[5 + 3 * k]);
    element.addHexWordProperty("associatedItemHandle", getLocalizedString("Associated Item Handle"),
                               smbiosWord(s, 6 + 3 * k));
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintHardwareSecurity(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const statuses[] = {"Disabled", "Enabled", "Not Implemented", "Unknown"};
  static const char* const labels[] = {"Front Panel Reset Status: ", "Administrator Password Status: ",
                                       "Keyboard Password Status: ", "Power-on Password Status: "};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Hardware Security"), "hardwareSecurity", 24);
  const std::uint8_t settings = smbiosByteAt(s, 0x04);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i) text += ", ";
    text += getLocalizedString(labels[i]) + getLocalizedString(statuses[(settings >> (2 * i)) & 3]);
  }
  element.addDecodedProperty("hardwareSecuritySettings", getLocalizedString("Hardware Security Settings"), text,
                             settings);
  addSmbiosElement(smbios, std::move(element));
}
