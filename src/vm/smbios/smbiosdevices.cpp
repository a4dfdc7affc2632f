// Device structures: pointing device (21), battery (22), system reset (23), power controls (25), IPMI
// device (38), power supply (39), management device and component (34, 35), memory errors (18, 33),
// remote access (30), boot integrity services (31), port connectors (8), system slots (9), product id
// (11), BIOS language (13) and system boot (32).
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

namespace {

std::string localized(const char* text) { return *text ? getLocalizedString(text) : std::string(); }

}  // namespace

void PrintBuiltInPointingDevice(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const types[] = {"",           "Other",       "Unknown",   "Mouse",        "Track Ball",
                                      "Track Point", "Glide Point", "Touch Pad", "Touch Screen", "Optical Sensor"};
  static const char* const interfaces[] = {"",     "Other",     "Unknown",   "Serial", "PS/2",
                                           "Infrared", "HIL",   "Bus Mouse", "ADB (Apple Desktop Bus)"};
  static const char* const interfacesFromA0[] = {"Bus Mouse DB-9", "Bus Mouse micro-DIN", "USB"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Built-in Pointing Device"), "builtInPointingDevice", 21);
  element.addStringTableProperty("pointingDeviceType", getLocalizedString("Pointing Device Type"), types,
                                 smbiosCountOf(types), smbiosByteAt(s, 0x04));
  const std::uint8_t interface = smbiosByteAt(s, 0x05);
  std::string text = getLocalizedString("Undetermined");
  if (interface < smbiosCountOf(interfaces))
    text = localized(interfaces[interface]);
  else if (interface >= 0xA0 && interface <= 0xA2)
    text = localized(interfacesFromA0[interface - 0xA0]);
  element.addDecodedProperty("pointingDeviceInterfaceType", getLocalizedString("Pointing Device Interface Type"), text,
                             interface);
  element.addHexWordProperty("pointingDeviceButtons", getLocalizedString("Pointing Device Button Count"),
                             smbiosByteAt(s, 0x06));
  addSmbiosElement(smbios, std::move(element));
}

void PrintPortableBattery(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  static const char* const chemistries[] = {"",           "Other",    "Unknown",         "Lead Acid", "Nickel Cadmium",
                                            "Nickel Metal Hydride", "Lithium-ion", "Zinc Air", "Lithium Polymer"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Portable Battery"), "portableBattery", 22);
  const struct {
    std::size_t offset;
    const char* name;
    const char* caption;
  } texts[] = {{0x04, "batteryLocation", "Battery Location"},
               {0x05, "batteryManufacturer", "Battery Manufacturer"},
               {0x06, "batteryMfgDate", "Portable Manufacture Date"},
               {0x07, "batterySerialNo", "Portable Serial Number"},
               {0x08, "batteryDevName", "Portable Device Name"}};
  for (const auto& t : texts)
    addSmbiosStringProperty(element, s, strings, t.offset, t.name, t.caption);
  if (smbiosFieldWithin(s, 0x09, 1))
    element.addStringTableProperty("deviceChemistry", getLocalizedString("Portable Device Chemistry"), chemistries,
                                   smbiosCountOf(chemistries), s[0x09]);
  if (smbiosFieldWithin(s, 0x0A, 2)) {
    std::uint32_t capacity = smbiosWord(s, 0x0A);
    if (s[1] > 21) capacity *= s[0x15];
    element.addTextProperty("designCapacity", getLocalizedString("Design Capacity (mWatt-hours)"),
                            formatString("%04Xh", capacity));
  }
  if (smbiosFieldWithin(s, 0x0C, 2))
    element.addHexWordProperty("designVoltage", getLocalizedString("Design Voltage (mVolts)"), smbiosWord(s, 0x0C));
  addSmbiosStringProperty(element, s, strings, 0x0E, "sbdsVersion", "SBDS Version Number");
  if (smbiosFieldWithin(s, 0x0F, 1))
    element.addTextProperty("batteryDataMaxError", getLocalizedString("Maximum Error in Watt-hour Data"),
                            formatString("%d percent", int{s[0x0F]}));
  if (smbiosFieldWithin(s, 0x10, 2))
    element.addHexWordProperty("sbdsSerialNo", getLocalizedString("SBDS Serial Number"), smbiosWord(s, 0x10));
  if (smbiosFieldWithin(s, 0x12, 2))
    element.addHexWordProperty("sbdsMfgDate", getLocalizedString("SBDS Manufacture Date"), smbiosWord(s, 0x12));
  addSmbiosStringProperty(element, s, strings, 0x14, "sbdsDevChemistry", "SBDS Device Chemistry");
  if (smbiosFieldWithin(s, 0x15, 1))
    element.addHexWordProperty("designCapacityMultiplier", getLocalizedString("Design Capacity Multiplier"), s[0x15]);
  if (smbiosFieldWithin(s, 0x16, 4))
    element.addHexDwordProperty("oemSpecific", getLocalizedString("OEM Specific Information"), smbiosDword(s, 0x16));
  addSmbiosElement(smbios, std::move(element));
}

void PrintSystemReset(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const bootOptions[] = {"Unknown", "Operating System", "System Utilities", "Do Not Reboot"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Automatic System Reset"), "autoSystemReset", 23);
  const std::uint8_t c = smbiosByteAt(s, 0x04);
  const std::string text =
      getLocalizedString(c & 1 ? "System Reset Enabled" : "System Reset Disabled") + ", " +
      getLocalizedString("Boot Option: ") + getLocalizedString(bootOptions[(c >> 1) & 3]) + ", " +
      getLocalizedString("Boot Option on Limit: ") + getLocalizedString(bootOptions[(c >> 3) & 3]) + ", " +
      getLocalizedString(c & 0x20 ? "Watchdog Timer Present" : "Watchdog Timer Not Present");
  element.addDecodedProperty("resetCapabilities", getLocalizedString("Reset Capabilities"), text, c);
  element.addHexWordProperty("resetCount", getLocalizedString("Reset Count"), smbiosWordAt(s, 0x05));
  element.addHexWordProperty("resetLimit", getLocalizedString("Reset Limit"), smbiosWordAt(s, 0x07));
  element.addHexWordProperty("resetTimerInterval", getLocalizedString("Reset Timer Interval"), smbiosWordAt(s, 0x09));
  element.addHexWordProperty("resetTimeout", getLocalizedString("Reset Timeout"), smbiosWordAt(s, 0x0B));
  addSmbiosElement(smbios, std::move(element));
}

std::string FormatBcdByte(std::uint8_t byte, char separator) {
  std::string text{static_cast<char>('0' + (byte >> 4)), static_cast<char>('0' + (byte & 0x0F))};
  if (separator) text += separator;
  return text;
}

void PrintSystemPowerControls(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("System Power Controls"), "systemPowerControls", 25);
  std::string text;
  for (std::size_t offset = 0x04; offset <= 0x08; ++offset)
    text += FormatBcdByte(smbiosByteAt(s, offset), offset < 0x08 ? '/' : '\0');
  element.addTextProperty("nextScheduledPowerOn",
                          getLocalizedString("Next Scheduled Power-on Month, Day, Hour, Minute, Second"), text);
  addSmbiosElement(smbios, std::move(element));
}

void PrintIpmiDeviceInformation(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const interfaces[] = {"Unknown", "KCS: Keyboard Controller Style",
                                           "SMIC: Server Management Interface Chip", "BT: Block Transfer",
                                           "SSIF: SMBus System Interface"};
  static const char* const spacings[] = {"Successive Byte Boundaries", "32-bit Boundaries", "16-byte Boundaries",
                                         "Reserved"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("IPMI Device Information"), "SMBSTRUCT", s[0]);
  const std::uint8_t interface = smbiosByteAt(s, 0x04);
  element.addTextProperty("InterfaceType", getLocalizedString("Interface Type"),
                          getLocalizedString(interface < 5 ? interfaces[interface] : "Unspecified"));
  const std::uint8_t revision = smbiosByteAt(s, 0x05);
  element.addTextProperty("IPMISpecRev", getLocalizedString("IPMI Specification Version"),
                          formatString("%u.%u", revision >> 4u, revision & 0x0Fu));
  element.addTextProperty("I2CSlaveAddr", getLocalizedString("I2C Slave Address"),
                          formatString("%02Xh", unsigned{smbiosByteAt(s, 0x06)}));
  const std::uint8_t storage = smbiosByteAt(s, 0x07);
  element.addTextProperty("NVStorageDevAddr", getLocalizedString("NV Storage Device Address"),
                          storage == 0xFF ? getLocalizedString("Unavailable") : formatString("%02Xh", unsigned{storage}));
  const std::uint32_t low = smbiosDwordAt(s, 0x08);
  element.addTextProperty("BaseAddress", getLocalizedString("Base Address"),
                          formatString("%08X%08Xh", smbiosDwordAt(s, 0x0C), low));
  element.addTextProperty("BaseAddressMapping", getLocalizedString("Base Address Mapping"),
                          getLocalizedString(low & 1 ? "IO" : "Memory"));
  // A 16-byte structure ends before these two: they read as zero, and their properties are still shown.
  const auto pastTheAddress = [s](std::size_t offset) -> std::uint8_t {
    return smbiosFieldWithin(s, offset, 1) ? s[offset] : 0;
  };
  const std::uint8_t modifier = pastTheAddress(0x10);
  element.addTextProperty("RegisterSpacing", getLocalizedString("Register Spacing"),
                          getLocalizedString(spacings[modifier >> 6]));
  if (modifier & 0x08) {
    element.addTextProperty("IntrPolarity", getLocalizedString("Interrupt Polarity"),
                            getLocalizedString(modifier & 0x02 ? "Active High" : "Active Low"));
    element.addTextProperty("IntrTrigMode", getLocalizedString("Interrupt Trigger Mode"),
                            getLocalizedString(modifier & 0x01 ? "Level" : "Edge"));
  }
  const std::uint8_t interrupt = pastTheAddress(0x11);
  if (interrupt != 0)
    element.addNumberProperty("IntNumber", getLocalizedString("Interrupt Number"), interrupt);
  else
    element.addTextProperty("IntNumber", getLocalizedString("Interrupt Number"), getLocalizedString("Unspecified"));
  addSmbiosElement(smbios, std::move(element));
}

void PrintSystemPowerSupply(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Power Supply Info"), "PowerSupplyInfo", 39);
  element.addNumberProperty("PowerUnitGroup", getLocalizedString("Power Unit Group"), smbiosByteAt(s, 0x04));
  addSmbiosStringProperty(element, s, strings, 0x05, "Location", "Location");
  addSmbiosStringProperty(element, s, strings, 0x06, "DeviceName", "Device Name");
  addSmbiosStringProperty(element, s, strings, 0x07, "Manufacturer", "Manufacturer");
  addSmbiosStringProperty(element, s, strings, 0x08, "SerialNumber", "Serial Number");
  addSmbiosStringProperty(element, s, strings, 0x09, "AssetTagNumber", "Asset Tag Number");
  addSmbiosStringProperty(element, s, strings, 0x0A, "ModelPartNumber", "Model Part Number");
  addSmbiosStringProperty(element, s, strings, 0x0B, "RevisionLevel", "Revision Level");
  addSmbiosElement(smbios, std::move(element));
}

void PrintManagementDevice(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  // The device names are makers' part names and stay as they are.
  static const char* const devices[] = {"",
                                        nullptr,
                                        nullptr,
                                        "National Semiconductor LM75",
                                        "National Semiconductor LM78",
                                        "National Semiconductor LM79",
                                        "National Semiconductor LM80",
                                        "National Semiconductor LM81",
                                        "Analog Devices ADM9240",
                                        "Dallas Semiconductor DS1780",
                                        "Maxim 1617",
                                        "Genesys GL518SM",
                                        "Winbond W83781D",
                                        "Holtek HT82h791"};
  static const char* const addressTypes[] = {"", "Other", "Unknown", "I/O Port", "Memory", "SM Bus"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Management Device"), "managementDevice", 34);
  addSmbiosStringProperty(element, s, strings, 0x04, "mgmtDeviceDescription", "Management Device Description");
  std::string deviceTexts[smbiosCountOf(devices)];
  deviceTexts[1] = getLocalizedString("Other");
  deviceTexts[2] = getLocalizedString("Unknown");
  for (int i = 3; i < smbiosCountOf(devices); ++i) deviceTexts[i] = devices[i];
  element.addStringTableProperty("mgmtDeviceType", getLocalizedString("Management Device Type"), deviceTexts,
                                 smbiosCountOf(devices), smbiosByteAt(s, 0x05));
  element.addHexDwordProperty("mgmtDeviceAddress", getLocalizedString("Management Device Address"),
                              smbiosDwordAt(s, 0x06));
  element.addStringTableProperty("mgmtDeviceAddressType", getLocalizedString("Management Device Address Type"),
                                 addressTypes, smbiosCountOf(addressTypes), smbiosByteAt(s, 0x0A));
  addSmbiosElement(smbios, std::move(element));
}

void PrintManagementDeviceComponent(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Management Device Component"), "mgmtDeviceComponent", 35);
  addSmbiosStringProperty(element, s, strings, 0x04, "mgmtDevComponentDescription", "Management Device Component Description");
  element.addHexWordProperty("mgmtDeviceHandle", getLocalizedString("Management Device Handle"), smbiosWordAt(s, 0x05));
  element.addHexWordProperty("mgmtDevComponentHandle", getLocalizedString("Management Device Component Handle"),
                             smbiosWordAt(s, 0x07));
  element.addHexWordProperty("mgmtDevThresholdHandle", getLocalizedString("Management Device Threshold Handle"),
                             smbiosWordAt(s, 0x09));
  addSmbiosElement(smbios, std::move(element));
}

void PrintMemoryErrorInformation(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const types[] = {"",
                                      "Other",
                                      "Unknown",
                                      "OK",
                                      "Bad Read",
                                      "Parity Error",
                                      "Single-bit Error",
                                      "Double-bit Error",
                                      "Multi-bit Error",
                                      "Nibble Error",
                                      "Checksum Error",
                                      "CRC Error",
                                      "Corrected Single-bit Error",
                                      "Corrected Error",
                                      "Uncorrectable Error"};
  static const char* const granularities[] = {"", "Other", "Unknown", "Device Level", "Memory Partition Level"};
  static const char* const operations[] = {"", "Other", "Unknown", "Read", "Write", "Partial Write"};
  const bool wide = s[0] == 33;
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString(wide ? "64-Bit Memory Error Info" : "32-Bit Memory Error Info"),
                     "memError32BitInfo", s[0]);
  element.addStringTableProperty("errorType", getLocalizedString("Error Type"), types, smbiosCountOf(types),
                                 smbiosByteAt(s, 0x04));
  element.addStringTableProperty("errorGranularity", getLocalizedString("Error Granularity"), granularities,
                                 smbiosCountOf(granularities), smbiosByteAt(s, 0x05));
  element.addStringTableProperty("errorOperation", getLocalizedString("Error Operation"), operations,
                                 smbiosCountOf(operations), smbiosByteAt(s, 0x06));
  const std::uint32_t syndrome = smbiosDwordAt(s, 0x07);
  if (syndrome != 0)
    element.addHexQwordProperty("vendorECCSyndrome", getLocalizedString("Vendor ECC Syndrome"), syndrome);
  else
    element.addTextProperty("vendorECCSyndrome", getLocalizedString("Vendor ECC Syndrome"),
                            getLocalizedString("Unknown"));
  const auto address = [&](std::size_t offset32, std::size_t offset64) {
    if (wide) {
      const std::uint64_t value = smbiosQwordAt(s, offset64);
      return value == 0x8000000000000000ull
                 ? getLocalizedString("Unknown")
                 : formatString("%08X%08X", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value));
    }
    const std::uint32_t value = smbiosDwordAt(s, offset32);
    return value == 0x80000000u ? getLocalizedString("Unknown") : formatString("%08X", value);
  };
  element.addTextProperty("memArrayErrAddress", getLocalizedString("Memory Array Error Address"), address(0x0B, 0x0B));
  element.addTextProperty("devErrorAddress", getLocalizedString("Device Error Address"), address(0x0F, 0x13));
  const std::uint32_t resolution = smbiosDwordAt(s, wide ? 0x1B : 0x13);
  if (resolution == 0x80000000u)
    element.addTextProperty("errorResolution", getLocalizedString("Error Resolution"), getLocalizedString("Unknown"));
  else
    element.addHexDwordProperty("errorResolution", getLocalizedString("Error Resolution"), resolution);
  addSmbiosElement(smbios, std::move(element));
}

void PrintOutOfBandRemoteAccess(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Out-of-band Remote Access"), "outOfBandRemoteAccess", 30);
  addSmbiosStringProperty(element, s, strings, 0x04, "remoteAccessMfg", "Remote Access Facility Manufacturer");
  const std::uint8_t connections = smbiosByteAt(s, 0x05);
  const std::string text = getLocalizedString("Inbound Connection: ") +
                           getLocalizedString(connections & 1 ? "Enabled" : "Disabled") + ", " +
                           getLocalizedString("Outbound Connection: ") +
                           getLocalizedString(connections & 2 ? "Enabled" : "Disabled");
  element.addDecodedProperty("remoteAccessConnections", getLocalizedString("Remote Access Connections"), text,
                             connections);
  addSmbiosElement(smbios, std::move(element));
}

void PrintBootIntegrityServices(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Boot Integrity Services"), "bootIntegrityServices", 31);
  addSmbiosElement(smbios, std::move(element));
}

void PrintPortConnector(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  static const char* const low[] = {"None",
                                    "Parallel Port XT/AT Compatible",
                                    "Parallel Port PS/2",
                                    "Parallel Port ECP",
                                    "Parallel Port EPP",
                                    "Parallel Port ECP/EPP",
                                    "Serial Port XT/AT Compatible",
                                    "Serial Port 16450 Compatible",
                                    "Serial Port 16550 Compatible",
                                    "Serial Port 16550A Compatible",
                                    "SCSI Port",
                                    "MIDI Port",
                                    "Joy Stick Port",
                                    "Keyboard Port",
                                    "Mouse Port",
                                    "SSA SCSI",
                                    "USB",
                                    "FireWire (IEEE 1394)",
                                    "PCMCIA Type I",
                                    "PCMCIA Type II",
                                    "PCMCIA Type III",
                                    "Cardbus",
                                    "Access Bus Port",
                                    "SCSI II",
                                    "SCSI Wide",
                                    "PC-98",
                                    "PC-98-Hireso",
                                    "PC-H98",
                                    "Video Port",
                                    "Audio Port",
                                    "Modem Port",
                                    "Network Port",
                                    "SATA",
                                    "SAS"};
  const std::uint8_t type = smbiosByteAt(s, 0x08);
  const char* text = "";
  if (type < smbiosCountOf(low))
    text = low[type];
  else if (type == 0xA0)
    text = "8251 Compatible";
  else if (type == 0xA1)
    text = "8251 FIFO Compatible";
  else if (type == 0xFF)
    text = "Other";
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Port Connector Information"), "portInfo", 8);
  addSmbiosStringProperty(element, s, strings, 0x04, "internalReferenceDesignator", "Internal Reference Designator");
  addSmbiosStringProperty(element, s, strings, 0x06, "externalReferenceDesignator", "External Reference Designator");
  element.addTextProperty("portType", getLocalizedString("Port Type"), localized(text));
  addSmbiosElement(smbios, std::move(element));
}

void PrintSystemSlots(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  static const char* const low[] = {"",
                                    "Other",
                                    "Unknown",
                                    "ISA",
                                    "MCA",
                                    "EISA",
                                    "PCI",
                                    "PC Card (PCMCIA)",
                                    "VL-VESA",
                                    "Proprietary",
                                    "Processor Card Slot",
                                    "Proprietary Memory Card Slot",
                                    "I/O Riser Card Slot",
                                    "NuBus",
                                    "PCI - 66MHz Capable",
                                    "AGP",
                                    "AGP 2X",
                                    "AGP 4X",
                                    "PCI-X",
                                    "AGP 8X"};
  static const char* const fromA0[] = {"PC-98/C20",
                                       "PC-98/C24",
                                       "PC-98/E",
                                       "PC-98/Local Bus",
                                       "PC-98/Card",
                                       "PCI Express",
                                       "PCI Express 1x",
                                       "PCI Express 2x",
                                       "PCI Express 4x",
                                       "PCI Express 8x",
                                       "PCI Express 16x",
                                       "PCI Express Gen 2",
                                       "PCI Express Gen 2 1x",
                                       "PCI Express Gen 2 2x",
                                       "PCI Express Gen 2 4x",
                                       "PCI Express Gen 2 8x",
                                       "PCI Express Gen 2 16x",
                                       "PCI Express Gen3",
                                       "PCI Express Gen3 1x",
                                       "PCI Express Gen3 2x",
                                       "PCI Express Gen3 4x",
                                       "PCI Express Gen3 8x",
                                       "PCI Express Gen3 16x"};
  static const char* const widths[] = {"",       "Other",  "Unknown", "8 bit", "16 bit", "32 bit", "64 bit", "128 bit",
                                       "1x",     "2x",     "4x",      "8x",    "12x",    "16x",    "32x"};
  static const char* const usages[] = {"Unknown", "Other", "Unknown", "Available", "In Use"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("System Slot"), "slotInfo", 9);
  addSmbiosStringProperty(element, s, strings, 0x04, "slotDesignation", "Slot Designation");
  const std::uint8_t type = smbiosByteAt(s, 0x05);
  if (type < 0xB7) {
    const char* text = type < smbiosCountOf(low) ? low[type] : type >= 0xA0 ? fromA0[type - 0xA0] : "";
    element.addDecodedProperty("slotType", getLocalizedString("Slot Type"), localized(text), type);
  } else {
    // The code in hexadecimal, as the table's own codes are written.
    element.addTextProperty("slotType", getLocalizedString("Slot Type"),
                            formatString("Slot type out of range: (%02Xh)", unsigned{type}));
  }
  if (type >= 0xA5 && type <= 0xB6)
    element.addTextProperty("slotLinkSpeed", getLocalizedString("Slot Link Speed"),
                            type <= 0xAA ? "2.5 GT/s" : type <= 0xB0 ? "5.0 GT/s" : "8.0 GT/s");
  element.addStringTableProperty("slotDataBusWidth", getLocalizedString("Slot Data Bus Width"), widths,
                                 smbiosCountOf(widths), smbiosByteAt(s, 0x06));
  const std::uint8_t usage = smbiosByteAt(s, 0x07);
  element.addDecodedProperty("CurrentUsage", getLocalizedString("Current Usage"),
                             getLocalizedString(usages[usage < smbiosCountOf(usages) ? usage : 0]), usage);
  element.addTextProperty("SlotID", getLocalizedString("Slot ID"), formatString("%u", unsigned{smbiosWordAt(s, 0x09)}));
  // The bus and device/function bytes came with 2.6; a structure too short for them has none.
  if (smbiosVersionAtLeast(2, 6) && smbiosFieldWithin(s, 0x0F, 2)) {
    const std::uint8_t bus = s[0x0F];
    const std::uint8_t deviceFunction = s[0x10];
    if (bus != 0xFF || deviceFunction != 0xFF) {
      element.addTextProperty("PCIBus", getLocalizedString("PCI Bus"), formatString("%d", int{bus}));
      element.addTextProperty("PCIDev", getLocalizedString("PCI Device"), formatString("%d", deviceFunction >> 3));
      element.addTextProperty("PCIFun", getLocalizedString("PCI Function"), formatString("%d", deviceFunction & 7));
    }
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintProductIdInformation(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  // The product id is the one string of a structure that counts exactly one; any other is left out.
  if (smbiosByteAt(s, 0x04) != 1) return;
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Product ID Information"), "productID", 11);
  element.addTextProperty("productID", getLocalizedString("Product ID"), strings[1]);
  addSmbiosElement(smbios, std::move(element));
}

void PrintBiosLanguageInformation(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("BIOS Language Information"), "biosLanguage", 13);
  element.addNumberProperty("installableLanguages", getLocalizedString("Installable Languages"),
                            static_cast<std::uint32_t>(smbiosByteAt(s, 0x04)));
  addSmbiosStringProperty(element, s, strings, 0x15, "currentLanguage", "Current Language");
  addSmbiosElement(smbios, std::move(element));
}

void PrintSystemBootInformation(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const statuses[] = {"No Error",
                                         "No Bootable Media",
                                         "Normal OS Failed Load",
                                         "Firmware Detected Hardware Failure",
                                         "OS Detected Hardware Failure",
                                         "User Requested Reboot",
                                         "System Security Violation",
                                         "Previously Requested Image",
                                         "Watchdog Expired Reboot",
                                         "Reserved"};
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("System Boot Information"), "SystemBootInfo", 32);
  element.addStringTableProperty("BootStatus", getLocalizedString("Boot Status"), statuses, smbiosCountOf(statuses),
                                 smbiosByteAt(s, 0x0A));
  addSmbiosElement(smbios, std::move(element));
}
