// The decoders of the SMBIOS structure types that have one, each called by DecodeSmbiosStructure with
// the structure, its strings and the SMBIOS element, to which it appends one structure element.
#pragma once

#include "vm/smbiosstructure.h"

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

// A string field of the formatted area as a text property; nothing when the field lies past the area.
void addSmbiosStringProperty(XmlObject& element, const std::uint8_t* structure, const SmbiosStrings& strings,
                             std::size_t offset, const std::string& name, const char* caption);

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
void addSmbiosDesignatorProperty(XmlObject& element, const std::uint8_t* structure, std::size_t offset,
                                 const char* name, const char* caption, const char* unused);
