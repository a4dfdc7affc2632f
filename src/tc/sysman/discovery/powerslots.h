// How each power slot's supply is reached for power-supply diagnosis: the access type and the diagnosis
// switch of the system configuration, and the I2C bus and address of a slot from the block-access entry,
// the slot's own entry, or the SMBIOS power-supply structures (type 39 with its type 230 partner).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"

struct PowerSlotSettings {
  std::uint8_t diagnosisSwitch = 0;
  std::string accessType = "i2cFRU";
};

// A present slot as discovery hands it to its device.
struct PowerSlotFinding {
  int index = 0;
  std::uint8_t bus = 0xFF;
  std::uint8_t address = 0xFF;
  std::string serialNumber;
  bool diagnosisEnabled = false;
  std::string accessType;
};

PowerSlotSettings readPowerSlotSettings(const XmlObject& configuration, const std::string& productName);
// Each changes only the values it can read; a missing or malformed attribute writes the step's debug line
// and keeps what was read before it.
void readBlockAccessAddress(const XmlObject& configuration, std::uint8_t& bus, std::uint8_t& address);
void readSlotEntryAddress(const XmlObject& configuration, const std::string& name, int index, std::uint8_t& bus,
                          std::uint8_t& address);
void readSmbiosSlotAddress(const std::vector<const XmlObject*>& supplies, const std::vector<const XmlObject*>& oem,
                           int index, std::uint8_t& bus, std::uint8_t& address, std::string& serialNumber);
