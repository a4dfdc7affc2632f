// The decoders of the SMBIOS structure types that have one, each called by DecodeSmbiosStructure with
// the structure, its strings and the SMBIOS element, to which it appends one structure element.
#pragma once

#include <vector>

#include "vm/smbios/smbiosstructure.h"

// BIOS information (type 0).
void PrintBiosInformation(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                          XmlObject& smbios);
// System (1), base board (2) and chassis (3).
void PrintSystemInformation(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                            XmlObject& smbios);
void PrintBaseBoardInformation(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                               XmlObject& smbios);
void PrintSystemEnclosure(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                          XmlObject& smbios);
// The maker's other-ROM (193), SuperIO (194) and server system id (195) structures.
void PrintOtherRomInfo(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                       XmlObject& smbios);
void PrintSuperIoEnableDisable(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                               XmlObject& smbios);
void PrintServerSystemId(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                         XmlObject& smbios);

// Fields of the formatted area. A field not wholly inside it reads as zero and is noted, so the
// structure's properties from there on are left out (SmbiosElement); a short structure never reads its
// string set or the next structure.
inline bool smbiosFieldInside(const std::uint8_t* structure, std::size_t offset, std::size_t width) {
  if (smbiosFieldWithin(structure, offset, width)) return true;
  smbiosFieldOutsideNoted() = true;
  return false;
}
inline std::uint8_t smbiosByteAt(const std::uint8_t* structure, std::size_t offset) {
  return smbiosFieldInside(structure, offset, 1) ? structure[offset] : 0;
}
inline std::uint16_t smbiosWordAt(const std::uint8_t* structure, std::size_t offset) {
  return smbiosFieldInside(structure, offset, 2) ? smbiosWord(structure, offset) : 0;
}
inline std::uint32_t smbiosDwordAt(const std::uint8_t* structure, std::size_t offset) {
  return smbiosFieldInside(structure, offset, 4) ? smbiosDword(structure, offset) : 0;
}
inline std::uint64_t smbiosQwordAt(const std::uint8_t* structure, std::size_t offset) {
  return smbiosFieldInside(structure, offset, 8)
             ? static_cast<std::uint64_t>(smbiosDword(structure, offset)) |
                   static_cast<std::uint64_t>(smbiosDword(structure, offset + 4)) << 32
             : 0;
}
// The string a string-number field names (empty for number 0, a number past the strings or a field past
// the area).
inline const std::string& smbiosStringAt(const std::uint8_t* structure, const SmbiosStrings& strings,
                                         std::size_t offset) {
  return strings[smbiosByteAt(structure, offset)];
}
template <std::size_t N>
constexpr int smbiosCountOf(const char* const (&)[N]) {
  return static_cast<int>(N);
}
// The texts of the set bits `first` to `last` of a bit field, lowest first, joined by ", ".
std::string smbiosBitList(std::uint32_t bits, int first, int last, const std::vector<std::string>& texts);
// The error element an unnamed code adds to the SMBIOS element, ahead of the structure's own element:
// "Invalid SMBIOS record" with the detail format filled with the type and the code.
void reportInvalidSmbiosRecord(XmlObject& smbios, const char* detailFormat, int type, unsigned code);

// A string field of the formatted area as a text property; nothing when the field lies past the area.
void addSmbiosStringProperty(SmbiosElement& element, const std::uint8_t* structure, const SmbiosStrings& strings,
                             std::size_t offset, const std::string& name, const char* caption);

// The decoders of the standard structure types, one per type unless named together.
#define OSTREL_SMBIOS_DECODER(name) \
  void name(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount, XmlObject& smbios)
// Memory controller (5) and module (6), decoded only in tables of a minor version 0, else dumped raw.
OSTREL_SMBIOS_DECODER(PrintMemoryControllerInformation);
OSTREL_SMBIOS_DECODER(PrintMemoryModuleInformation);
// Physical memory array (16), memory device (17), array (19) and device (20) mapped addresses.
OSTREL_SMBIOS_DECODER(PrintPhysicalMemoryArray);
OSTREL_SMBIOS_DECODER(PrintMemoryDevice);
OSTREL_SMBIOS_DECODER(PrintMemoryArrayMappedAddress);
OSTREL_SMBIOS_DECODER(PrintMemoryDeviceMappedAddress);
// Processor (4) and cache (7).
OSTREL_SMBIOS_DECODER(PrintProcessorInformation);
OSTREL_SMBIOS_DECODER(PrintCacheInformation);
// Voltage (26), temperature (28) and current (29) probes, cooling device (27).
OSTREL_SMBIOS_DECODER(PrintVoltageProbe);
OSTREL_SMBIOS_DECODER(PrintTemperatureProbe);
OSTREL_SMBIOS_DECODER(PrintElectricalCurrentProbe);
OSTREL_SMBIOS_DECODER(PrintCoolingDevice);
// System event log (15).
OSTREL_SMBIOS_DECODER(PrintSystemEventLog);
// On-board devices (10), configuration options (12), group associations (14), hardware security (24).
OSTREL_SMBIOS_DECODER(PrintOnBoardDevicesInformation);
OSTREL_SMBIOS_DECODER(PrintSystemConfigurationOptions);
OSTREL_SMBIOS_DECODER(PrintGroupAssociations);
OSTREL_SMBIOS_DECODER(PrintHardwareSecurity);
// Pointing device (21), portable battery (22), system reset (23), power controls (25).
OSTREL_SMBIOS_DECODER(PrintBuiltInPointingDevice);
OSTREL_SMBIOS_DECODER(PrintPortableBattery);
OSTREL_SMBIOS_DECODER(PrintSystemReset);
OSTREL_SMBIOS_DECODER(PrintSystemPowerControls);
// IPMI device (38) and system power supply (39).
OSTREL_SMBIOS_DECODER(PrintIpmiDeviceInformation);
OSTREL_SMBIOS_DECODER(PrintSystemPowerSupply);
// Management device (34) and its component (35).
OSTREL_SMBIOS_DECODER(PrintManagementDevice);
OSTREL_SMBIOS_DECODER(PrintManagementDeviceComponent);
// Memory error (18 and 33), out-of-band remote access (30), boot integrity services (31).
OSTREL_SMBIOS_DECODER(PrintMemoryErrorInformation);
OSTREL_SMBIOS_DECODER(PrintOutOfBandRemoteAccess);
OSTREL_SMBIOS_DECODER(PrintBootIntegrityServices);
// Port connector (8), system slot (9).
OSTREL_SMBIOS_DECODER(PrintPortConnector);
OSTREL_SMBIOS_DECODER(PrintSystemSlots);
// OEM strings as product id (11), BIOS language (13), system boot (32).
OSTREL_SMBIOS_DECODER(PrintProductIdInformation);
OSTREL_SMBIOS_DECODER(PrintBiosLanguageInformation);
OSTREL_SMBIOS_DECODER(PrintSystemBootInformation);
#undef OSTREL_SMBIOS_DECODER

// Texts the decoders share.
std::string FormatMemorySizeExponent(std::uint8_t exponent);
std::string FormatMemoryModuleSize(std::uint8_t size);
void InitMemoryTextTables();
extern std::vector<std::string> memoryTypeTexts;
extern std::vector<std::string> memorySpeedTexts;
void InitProbeTextTables();
extern std::vector<std::string> probeLocationTexts;
extern std::vector<std::string> probeStatusTexts;
std::string GetProcessorFamilyText(std::uint8_t family);
std::string FormatCacheSize(std::uint8_t low, std::uint8_t high);
std::string GetSramTypeText(std::uint8_t bits);
std::string FormatBcdByte(std::uint8_t byte, char separator);
// ---- The maker's OEM structures, declared by the decoder's function type ----
using SmbiosOemDecoder = void(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                              XmlObject& smbios);
// OEM firmware (216, 219, 212, 213, 214, 218, 203, 205, 201).
SmbiosOemDecoder PrintVersionIndicatorRecord;
SmbiosOemDecoder PrintRomFeatureSupport;
SmbiosOemDecoder PrintBiosServiceInfo64;
SmbiosOemDecoder PrintSmbiosEnvironmentSupport;
SmbiosOemDecoder PrintImlSupportEntry;
SmbiosOemDecoder PrintSmbiosInvalidationRecord;
SmbiosOemDecoder PrintUpgradeMigrationPathRomInfo;
SmbiosOemDecoder PrintEmbeddedRomVirtualDiskTable;
SmbiosOemDecoder PrintSalAccessTable;
// OEM system, processor and management (196, 197, 220, 217, 211, 199, 198, 210).
SmbiosOemDecoder PrintOemSystemInformation;
SmbiosOemDecoder PrintOemProcessorInformation;
SmbiosOemDecoder PrintLogicalProcessorMapping;
SmbiosOemDecoder PrintProcessorDiodeOffset;
SmbiosOemDecoder PrintProcessorTControl;
SmbiosOemDecoder PrintMicrocodePatchSupport;
SmbiosOemDecoder PrintManagementAgentInformation;
SmbiosOemDecoder PrintPowerConsumption;
// OEM memory (200, 202, 206, 208).
SmbiosOemDecoder PrintServiceRequiredDimmSpd;
SmbiosOemDecoder PrintMemoryLocation;
SmbiosOemDecoder PrintHotPlugMemoryExtensions;
SmbiosOemDecoder PrintDualChannelMemory;
// OEM device and enclosure (209, 221, 228, 230, 236, 204, 207, 224, 222, 215).
SmbiosOemDecoder PrintEmbeddedNicMacAddresses;
SmbiosOemDecoder PrintEmbeddedIscsiMacAddresses;
SmbiosOemDecoder PrintI2CSegmentMapping;
SmbiosOemDecoder PrintOemPowerSupply;
SmbiosOemDecoder PrintBackplaneFruInfo;
SmbiosOemDecoder PrintSystemRackLocator;
SmbiosOemDecoder PrintHoodSensorExtensions;
SmbiosOemDecoder PrintTpmInfo;
SmbiosOemDecoder PrintFactoryInformation;
SmbiosOemDecoder PrintShaftReplacementInfo;
// A slot or socket byte: FFh as the text `unused`, any other value as its number; nothing past the area.
void addSmbiosDesignatorProperty(SmbiosElement& element, const std::uint8_t* structure, std::size_t offset,
                                 const char* name, const char* caption, const char* unused);
