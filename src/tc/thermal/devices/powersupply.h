// One power supply as the component knows it: what the management controller's sensor or the management
// processor's health report says of it (label, presence, status, capacity, efficiency mode) and what its
// own registers or the supply block tell (part and serial numbers, firmware, where it answers on the I2C
// bus, how its memory is reached: accessMethod "i2cBlock", "i2c_uC" or "i2cFRU").
#pragma once

#include <string>

#include "tc/thermal/base/optional.h"

namespace thermalbench {

// The properties report accessMethod as "powerSupplyAccessType", bus and address as "i2cBus" and
// "i2cAddress", firmwareVersion as "firmwareRevision", highEfficiencyMode as "redundancyMode" and
// featureClass (empty: not read) as "powerSupplyFeatureClassValue".
struct PowerSupply {
  PowerSupply() = default;
  PowerSupply(const std::string& label, bool present, const std::string& status, const std::string& capacity,
              const std::string& highEfficiencyMode)
      : label(label), present(present), status(status), capacity(capacity), highEfficiencyMode(highEfficiencyMode) {}
  // A supply as the management controller's sensor of it reports it.
  PowerSupply(const std::string& label, bool present, const std::string& status, unsigned char readingType,
              unsigned char sensorIndex, const std::string& idString)
      : label(label), present(present), status(status), idString(idString), readingType(readingType),
        sensorIndex(sensorIndex) {}

  std::string label;
  bool present = false;
  std::string status;
  std::string capacity;
  // The ID string of the IPMI sensor record the supply was found by.
  std::string idString;
  // "1/1/P" and the supply's number.
  std::string hardwarePath;
  unsigned char bay = 0;
  unsigned char supplyType = 0;
  std::string model;
  std::string serialNumber;
  std::string sparePartNumber;
  std::string firmwareVersion;
  std::string productName;
  Optional<unsigned char> featureClass;
  std::string highEfficiencyMode;
  unsigned char redundancy = 0;
  // How the supply was read, for instance "i2cBlock".
  std::string accessMethod;
  unsigned char bus = 255;
  unsigned char address = 255;
  unsigned char microcontrollerAddress = 255;
  // Empty until the supply has told; only a supply that says so is taken through a hot plug.
  Optional<bool> redundancySupported;
  // The sensor the record came from: its event/reading type and index.
  unsigned char readingType = 0;
  unsigned char sensorIndex = 0;
  // Bit 7 of the supply's type byte: false for a DC supply, which cannot be tested.
  bool typeFlag = false;
};

}  // namespace thermalbench
