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
      : label(label), present(present), status(status), readingType(readingType), sensorIndex(sensorIndex),
        idString(idString) {}

  std::string label;
  bool present = false;
  std::string status;
  std::string capacity;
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
  // The sensor the record came from: its event/reading type, index and ID string.
  unsigned char readingType = 0;
  unsigned char sensorIndex = 0;
  std::string idString;
  // "1/1/P" and the supply's number.
  std::string hardwarePath;
  Optional<bool> redundancySupported;
  // Bit 7 of the supply's type byte.
  bool typeFlag = false;
};

}  // namespace thermalbench
