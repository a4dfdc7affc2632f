// The factory's I2C devices named by the system configuration: the discovery-service interface module
// with its bus and address, and the EEPROM and generic I2C entries whose controller discovery accepts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"

struct I2CAddress {
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
};

// Absent without a valid "discoveryServiceInterface" entry. The bus defaults to the SMBIOS segment of
// the OEM structure 228 for segment information 4, else 0x10; the address to 0x34. A number that does
// not parse throws parselong's error.
std::optional<I2CAddress> findDiscoveryServiceInterface(const XmlObject& configuration, const XmlObject& smbios);
// The entries of the type ("eeprom", "generici2c") in document order, one per accepted entry: a
// "HealthController" or "ICHController" (any case), or a "TamselController" when `tamselDriverPresent`
// answers true. Each entry's name is logged with the kind ("EEPROM", "Generic I2C").
std::vector<const XmlObject*> acceptedI2CEntries(const XmlObject& configuration, const char* type,
                                                 const char* kindText,
                                                 const std::function<bool()>& tamselDriverPresent);
