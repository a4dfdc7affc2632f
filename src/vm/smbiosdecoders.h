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
