// Memory structures: the 2.0 controller (5) and module (6), the physical array (16), its devices (17)
// and the two mapped-address structures (19, 20). The memory component reads `size`, `extendedSize`,
// `cfgVoltage`, `deviceLocator` and `memoryRange` from here, so their texts and raw forms are fixed.
#include <cinttypes>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

std::vector<std::string> memoryTypeTexts;
std::vector<std::string> memorySpeedTexts;

namespace {

std::vector<std::string> translatedList(std::initializer_list<const char*> texts) {
  std::vector<std::string> list;
  for (const char* text : texts) list.push_back(*text ? getLocalizedString(text) : std::string());
  return list;
}

const char* const errorDetectingMethods[] = {"",           "Other",      "Unknown",     "None", "8-bit Parity",
                                             "32-bit ECC", "64-bit ECC", "128-bit ECC", "CRC"};
const char* const interleaves[] = {"",
                                   "Other",
                                   "Unknown",
                                   "One Way Interleave",
                                   "Two Way Interleave",
                                   "Four Way Interleave",
                                   "Eight Way Interleave",
                                   "Sixteen Way Interleave"};

std::vector<std::string> errorCorrections() {
  return translatedList({"", "Other", "Unknown", "None", "Single Bit Error Correcting", "Double Bit Error Correcting",
                         "Error Scrubbing"});
}

// The text of the lowest set bit among `first` to `last` (entry bit + 1 of the list), or empty.
std::string lowestBitText(std::uint32_t bits, int last, const std::vector<std::string>& texts) {
  for (int bit = 0; bit <= last; ++bit)
    if (bits & (1u << bit)) return texts[static_cast<std::size_t>(bit + 1)];
  return "";
}

const char* const arrayLocations[] = {
    "", "Other", "Unknown", "System Board or motherboard", "ISA add-on card", "EISA add-on card", "PCI add-on card",
    "MCA add-on card", "PCMCIA add-on card", "Proprietary add-on card", "NuBus"};
const char* const arrayLocationsFromA0[] = {"PC-98/C20 add-on card", "PC-98/C24 add-on card", "PC-98/E add-on card",
                                            "PC-98/Local Bus add-on card"};
const char* const arrayUses[] = {"",           "Other",           "Unknown",          "System Memory",
                                 "Video Memory", "Flash Memory", "Non-volatile RAM", "Cache Memory"};
const char* const arrayErrorCorrections[] = {"", "Other", "Unknown", "None", "Parity", "Single-bit ECC",
                                             "Multi-bit ECC", "CRC"};
const char* const formFactors[] = {"",     "Other", "Unknown",      "SIMM", "SIP",  "Chip",         "DIP",   "ZIP",
                                   "Proprietary Card", "DIMM", "TSOP", "Row of Chips", "RIMM", "SODIMM", "SRIMM",
                                   "FB-DIMM"};
const char* const deviceTypes[] = {"",       "Other", "Unknown", "DRAM",  "EDRAM", "VRAM",  "SRAM",     "RAM",  "ROM",
                                   "FLASH",  "EEPROM", "FEPROM", "EPROM", "CDRAM", "3DRAM", "SDRAM",    "SGRAM", "RDRAM",
                                   "DDR",    "DDR2",  "DDR2-FBD", "",     "",      "",      "DDR3",     "",     "DDR4"};

std::string unknownOr(std::uint32_t number, const char* format) {
  return number == 0 ? getLocalizedString("Unknown") : formatString(format, static_cast<int>(number));
}

std::string capacityText(std::uint32_t kilobytes) {
  std::uint32_t number = kilobytes;
  char unit = 'K';
  if (number > 1023) {
    number /= 1024;
    unit = 'M';
    if (number > 1023) {
      number /= 1024;
      unit = 'G';
    }
  }
  return formatString("%d %cB", static_cast<int>(number), unit);
}

std::string widthText(std::uint16_t width) {
  return width == 0xFFFF ? getLocalizedString("Unknown").substr(0, 15) : formatString("%u", unsigned{width});
}

std::string deviceSizeText(std::uint16_t size) {
  if (size == 0xFFFF) return getLocalizedString("Unknown");
  if (size == 0) return getLocalizedString("Not Installed");
  return formatString("%u %s", unsigned{size & 0x7FFFu},
                      getLocalizedString(size & 0x8000 ? "Kilobytes" : "Mbytes").c_str());
}

std::string locatorText(const std::string& text) {
  return text.empty() ? getLocalizedString("Unknown") : text;
}

// The 64-bit value as two eight-digit groups, high first.
std::string sixteenDigits(std::uint64_t value) {
  return formatString("%08X%08X", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value & 0xFFFFFFFFu));
}

// A byte in decimal with its description and no raw.
void addDescribedNumber(SmbiosElement& element, const char* name, const char* caption, const char* description,
                        std::uint8_t number) {
  element.addTextProperty(name, getLocalizedString(caption), getLocalizedString(description),
                          formatString("%u", unsigned{number}), "");
}

}  // namespace

std::string smbiosBitList(std::uint32_t bits, int first, int last, const std::vector<std::string>& texts) {
  std::string text;
  for (int bit = first; bit <= last; ++bit) {
    if (!(bits & (1u << bit))) continue;
    if (!text.empty()) text += ", ";
    text += texts[static_cast<std::size_t>(bit + 1)];
  }
  return text;
}

void InitMemoryTextTables() {
  if (memoryTypeTexts.empty())
    memoryTypeTexts = translatedList({"", "Other", "Unknown", "Standard", "Fast Page Mode", "EDO", "Parity", "ECC",
                                      "SIMM", "DIMM", "Burst EDO", "SDRAM"});
  if (memorySpeedTexts.empty()) memorySpeedTexts = translatedList({"", "Other", "Unknown", "70ns", "60ns", "50ns"});
}

std::string FormatMemorySizeExponent(std::uint8_t exponent) {
  if (exponent == 0) return getLocalizedString("Unknown");
  // Past 2^30 MB a signed count of megabytes overflows: the size is given in gigabytes from the start.
  if (exponent > 30) {
    // Past 2^63 GB no integer holds the count; a power of two is exact in a long double and printed whole.
    if (exponent - 10 < 64) return formatString("%lluGB", 1ull << (exponent - 10));
    long double gigabytes = 1.0L;
    for (int i = 0; i < exponent - 10; ++i) gigabytes *= 2;
    return formatString("%.0LfGB", gigabytes);
  }
  int size = 2 << (exponent - 1);
  const char* unit = "MB";
  if (size > 1023) {
    size /= 1024;
    unit = "GB";
  }
  return formatString("%d%s", size, unit);
}

std::string FormatMemoryModuleSize(std::uint8_t size) {
  const int n = size & 0x7F;
  if (n == 0x7D) return "Not determinable";
  if (n == 0x7E) return "Installed but not enabled";
  if (n == 0x7F) return "Not installed";
  return std::string(size & 0x80 ? "double" : "single") + "-bank connection, Size Value " +
         FormatMemorySizeExponent(static_cast<std::uint8_t>(n));
}

void PrintMemoryControllerInformation(const std::uint8_t* s, const SmbiosStrings& strings, int stringCount,
                                      XmlObject& smbios) {
  // Decoded only in tables of a minor version 0; elsewhere its bytes stand, so nothing is lost.
  if (smbiosMinorVersion != 0) return DumpUnknownStructure(s, strings, stringCount, smbios);
  InitMemoryTextTables();
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Memory Controller Information"), "memCtrlrInfo", 5);
  element.addStringTableProperty("errDetectingMethod", getLocalizedString("Error Detecting Method"),
                                 errorDetectingMethods, smbiosCountOf(errorDetectingMethods), smbiosByteAt(s, 0x04));
  const std::vector<std::string> corrections = errorCorrections();
  if (const std::uint8_t capability = smbiosByteAt(s, 0x05))
    element.addDecodedProperty("errCorrectingCapability", getLocalizedString("Error Correcting Capability"),
                               lowestBitText(capability, 5, corrections), capability);
  element.addStringTableProperty("interleaveSupport", getLocalizedString("Interleave Support"), interleaves,
                                 smbiosCountOf(interleaves), smbiosByteAt(s, 0x06));
  element.addStringTableProperty("interleaveCurrent", getLocalizedString("Current Interleave"), interleaves,
                                 smbiosCountOf(interleaves), smbiosByteAt(s, 0x07));
  element.addTextProperty("maxMemoryModuleSize", getLocalizedString("Maximul Memory Module Size"),
                          FormatMemorySizeExponent(smbiosByteAt(s, 0x08)));
  if (const std::uint16_t speeds = smbiosWordAt(s, 0x09))
    element.addDecodedProperty("supportedSpeeds", getLocalizedString("Supported Speeds"),
                               smbiosBitList(speeds, 0, 4, memorySpeedTexts), speeds);
  if (const std::uint16_t types = smbiosWordAt(s, 0x0B))
    element.addDecodedProperty("supportedMemTypes", getLocalizedString("Supported Memory Types"),
                               smbiosBitList(types, 0, 10, memoryTypeTexts), types);
  if (const std::uint8_t volts = smbiosByteAt(s, 0x0D))
    element.addDecodedProperty("memModuleVolts", getLocalizedString("Memory Module Voltage"),
                               smbiosBitList(volts, 0, 2, translatedList({"", "5V", "3.3V", "2.9V"})), volts);
  const std::uint8_t slots = smbiosByteAt(s, 0x0E);
  element.addHexWordProperty("numAssociatedMemorySlots", getLocalizedString("Number of Associated Memory Slots"),
                             slots);
  // The 2.0 form ends with the slot handles: the byte past them reads as zero.
  if (const std::uint8_t enabled = smbiosByteAt(s, 0x0F + 2u * slots))
    element.addDecodedProperty("enabledErrCorrectingCapabilities",
                               getLocalizedString("Enabled Error Correcting Capabilities"),
                               smbiosBitList(enabled, 0, 5, corrections), enabled);
  addSmbiosElement(smbios, std::move(element));
}

void PrintMemoryModuleInformation(const std::uint8_t* s, const SmbiosStrings& strings, int stringCount,
                                  XmlObject& smbios) {
  if (smbiosMinorVersion != 0) return DumpUnknownStructure(s, strings, stringCount, smbios);
  InitMemoryTextTables();
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Memory Module Information"), "memModuleInfo", 6);
  element.addTextProperty("socketDesignation", getLocalizedString("Socket Designation"), smbiosStringAt(s, strings, 0x04));
  element.addHexWordProperty("bankConnections", getLocalizedString("Bank (RAS#) Connections"), smbiosByteAt(s, 0x05));
  if (const std::uint8_t speed = smbiosByteAt(s, 0x06))
    element.addDecodedProperty("currentMemSpeed", getLocalizedString("Current Memory Speed"),
                               formatString("%uns", unsigned{speed}), speed);
  if (const std::uint16_t type = smbiosWordAt(s, 0x07))
    element.addDecodedProperty("currentMemType", getLocalizedString("Current Memory Type"),
                               smbiosBitList(type, 0, 10, memoryTypeTexts), type);
  element.addTextProperty("installedMemSize", getLocalizedString("Installed Memory Size"),
                          FormatMemoryModuleSize(smbiosByteAt(s, 0x09)));
  element.addTextProperty("enabledMemSize", getLocalizedString("Enabled Memory Size"),
                          FormatMemoryModuleSize(smbiosByteAt(s, 0x0A)));
  if (const std::uint8_t status = smbiosByteAt(s, 0x0B))
    element.addDecodedProperty(
        "errStatus", getLocalizedString("Error Status"),
        lowestBitText(status, 2,
                      translatedList({"", "Uncorrectable Errors Received", "Correctable Errors Received",
                                      "Obtain Errors From Event Log"})),
        status);
  addSmbiosElement(smbios, std::move(element));
}

void PrintPhysicalMemoryArray(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Physical Memory Array"), "memArray", 16);
  std::vector<std::string> locations(0xA4);
  for (int code = 1; code < smbiosCountOf(arrayLocations); ++code)
    locations[static_cast<std::size_t>(code)] = getLocalizedString(arrayLocations[code]);
  for (int code = 0xA0; code <= 0xA3; ++code)
    locations[static_cast<std::size_t>(code)] = getLocalizedString(arrayLocationsFromA0[code - 0xA0]);
  element.addStringTableProperty("location", getLocalizedString("Location"), locations.data(),
                                 static_cast<int>(locations.size()), smbiosByteAt(s, 0x04));
  element.addStringTableProperty("use", getLocalizedString("Use"), arrayUses, smbiosCountOf(arrayUses),
                                 smbiosByteAt(s, 0x05));
  element.addStringTableProperty("memoryErrorCorrection", getLocalizedString("Memory Error Correction"),
                                 arrayErrorCorrections, smbiosCountOf(arrayErrorCorrections), smbiosByteAt(s, 0x06));
  const std::uint32_t capacity = smbiosDwordAt(s, 0x07);
  if (capacity == 0x80000000u)
    element.addTextProperty("maxCapacity", getLocalizedString("Maximum Capacity"), getLocalizedString("Unknown"));
  else
    element.addDecodedProperty("maxCapacity", getLocalizedString("Maximum Capacity"), capacityText(capacity), capacity);
  element.addHexWordProperty("memoryErrorInfoHandle", getLocalizedString("Memory Error Information Handle"),
                             smbiosWordAt(s, 0x0B));
  element.addNumberProperty("numberOfMemoryDevices", getLocalizedString("Number of Memory Devices"),
                            smbiosWordAt(s, 0x0D));
  addSmbiosElement(smbios, std::move(element));
}

void PrintMemoryDevice(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Memory Device"), "MEMDEVICE", 17);
  element.setStringAttribute("arrayHandle", formatString("%04Xh", unsigned{smbiosWordAt(s, 0x04)}));
  element.addHexWordProperty("memoryErrorInfoHandle", getLocalizedString("Memory Error Information Handle"),
                             smbiosWordAt(s, 0x06));
  const std::uint16_t totalWidth = smbiosWordAt(s, 0x08);
  element.addDecodedProperty("totalWidth", getLocalizedString("Total Width"), widthText(totalWidth), totalWidth);
  const std::uint16_t dataWidth = smbiosWordAt(s, 0x0A);
  element.addDecodedProperty("dataWidth", getLocalizedString("Data Width"), widthText(dataWidth), dataWidth);
  const std::uint16_t size = smbiosWordAt(s, 0x0C);
  element.addTextProperty("size", getLocalizedString("Size"), deviceSizeText(size), formatString("%04Xh", unsigned{size}));
  element.addStringTableProperty("formFactor", getLocalizedString("Form Factor"), formFactors,
                                 smbiosCountOf(formFactors), smbiosByteAt(s, 0x0E));
  element.addNumberProperty("deviceSet", getLocalizedString("Device Set"), smbiosByteAt(s, 0x0F));
  element.addTextProperty("deviceLocator", getLocalizedString("Device Locator"),
                          locatorText(smbiosStringAt(s, strings, 0x10)));
  element.addTextProperty("bankLocator", getLocalizedString("Bank Locator"),
                          locatorText(smbiosStringAt(s, strings, 0x11)));
  element.addStringTableProperty("memoryType", getLocalizedString("Memory Type"), deviceTypes,
                                 smbiosCountOf(deviceTypes), smbiosByteAt(s, 0x12));
  element.addNumberProperty("typeDetail", getLocalizedString("Type Detail"), smbiosWordAt(s, 0x13));
  const std::uint8_t length = s[1];
  if (length > 0x15) {
    const std::uint16_t speed = smbiosWordAt(s, 0x15);
    element.addDecodedProperty("speed", getLocalizedString("Speed"), formatString("%d MHz", int{speed}), speed);
    element.addTextProperty("manufacturer", getLocalizedString("Manufacturer"), smbiosStringAt(s, strings, 0x17));
    element.addTextProperty("serialNumber", getLocalizedString("Serial Number"), smbiosStringAt(s, strings, 0x18));
    element.addTextProperty("assetTagNumber", getLocalizedString("Asset Tag Number"), smbiosStringAt(s, strings, 0x19));
    element.addTextProperty("partNumber", getLocalizedString("Part Number"), smbiosStringAt(s, strings, 0x1A));
  }
  if (length > 0x20) {
    const std::uint8_t attributes = smbiosByteAt(s, 0x1B);
    element.addDecodedProperty("attributes", getLocalizedString("Attributes"), formatString("%02Xh", unsigned{attributes}),
                               attributes);
    if (size == 0x7FFF) {
      const std::uint32_t extended = smbiosDwordAt(s, 0x1C);
      element.addDecodedProperty("extendedSize", getLocalizedString("Extended Size"),
                                 formatString("%d %s", static_cast<int>(extended), getLocalizedString("Mbytes").c_str()),
                                 extended);
    }
    const std::uint16_t clock = smbiosWordAt(s, 0x20);
    element.addDecodedProperty("cfgMemClockSpeed", getLocalizedString("Configured Memory Clock Speed"),
                               unknownOr(clock, "%d MHz"), clock);
  }
  if (length > 0x27) {
    const struct {
      const char* name;
      const char* caption;
      std::size_t offset;
    } voltages[] = {{"minimumVoltage", "Minimum Voltage", 0x22},
                    {"maximumVoltage", "Maximum Voltage", 0x24},
                    {"cfgVoltage", "Configured Voltage", 0x26}};
    for (const auto& v : voltages) {
      const std::uint16_t millivolts = smbiosWordAt(s, v.offset);
      element.addDecodedProperty(v.name, getLocalizedString(v.caption), unknownOr(millivolts, "%d mV"), millivolts);
    }
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintMemoryArrayMappedAddress(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Memory Array Mapped Address"), "MemArrayMapAddr", 19);
  const std::uint32_t start = smbiosDwordAt(s, 0x04);
  const std::uint32_t end = smbiosDwordAt(s, 0x08);
  element.addHexDwordProperty("StartAddr", getLocalizedString("Starting Address"), start);
  element.addHexDwordProperty("EndAddr", getLocalizedString("Ending Address"), end);
  element.addHexWordProperty("MemArrayHandle", getLocalizedString("Memory Array Handle"), smbiosWordAt(s, 0x0C));
  addDescribedNumber(element, "PartitionWidth", "Partition Width",
                     "Identifies the number of Memory Devices that form a single row of memory for the address "
                     "partition defined by this structure.",
                     smbiosByteAt(s, 0x0E));
  float gigabytes = static_cast<float>(static_cast<std::uint32_t>(end - start + 1u)) / 1048576.0f;
  // Both extended fields must lie inside the structure.
  if (start == 0xFFFFFFFFu && end == 0xFFFFFFFFu && s[1] >= 0x1F) {
    const std::uint64_t extendedStart = smbiosQwordAt(s, 0x0F);
    const std::uint64_t extendedEnd = smbiosQwordAt(s, 0x17);
    element.addTextProperty("extendedStartAddress", getLocalizedString("Extended Starting Address"),
                            sixteenDigits(extendedStart));
    element.addTextProperty("extendedEndAddress", getLocalizedString("Extended Ending Address"),
                            sixteenDigits(extendedEnd));
    gigabytes = static_cast<float>(static_cast<std::uint64_t>(extendedEnd - extendedStart + 1u)) / 1073741824.0f;
  }
  element.addTextProperty("memoryRange", getLocalizedString("Mapped memory size"),
                          formatString("%f %s", static_cast<double>(gigabytes), getLocalizedString("Gbytes").c_str()),
                          formatString("%f", static_cast<double>(gigabytes)));
  addSmbiosElement(smbios, std::move(element));
}

void PrintMemoryDeviceMappedAddress(const std::uint8_t* s, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Memory Device Mapped Address"), "MemDeviceMapAddr", 20);
  element.addHexDwordProperty("StartAddr", getLocalizedString("Starting Address"), smbiosDwordAt(s, 0x04));
  element.addHexDwordProperty("EndAddr", getLocalizedString("Ending Address"), smbiosDwordAt(s, 0x08));
  element.addHexWordProperty("MemDeviceHandle", getLocalizedString("Memory Device Handle"), smbiosWordAt(s, 0x0C));
  element.addHexWordProperty("MemArrayHandle", getLocalizedString("Memory Array Handle"), smbiosWordAt(s, 0x0E));
  const struct {
    const char* name;
    const char* caption;
    const char* description;
    std::size_t offset;
  } positions[] = {
      {"PartitionRowPosition", "Partition Row Position",
       "Identifies the position of the referenced Memory Device in a row of the address partition.", 0x10},
      {"InterleavePosition", "Interleave Position", "The position of the referenced Memory Device in an interleave.",
       0x11},
      {"InterleaveDataDepth", "Interleave Data Depth",
       "The maximum number of consecutive rows from the referenced Memory Device that are accessed in a single "
       "interleaved transfer.",
       0x12},
  };
  for (const auto& p : positions)
    addDescribedNumber(element, p.name, p.caption, p.description, smbiosByteAt(s, p.offset));
  addSmbiosElement(smbios, std::move(element));
}
