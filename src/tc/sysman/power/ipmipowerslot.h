// A power supply seen through the management controller's sensors: its presence sensor, and the spare
// part number from the supply's FRU on a private bus behind the controller when the system
// configuration says where it is. Its status test reads the supply's power sensor.
#pragma once

#include <cstdint>
#include <string>

#include "tc/sysman/bmc/ipmidevice.h"

class ptstream;

// This system's "PowerSupplyFru<number>" entry, the system found by the trimmed product name; false
// when there is none. Errors of the configuration or the identity pass through.
bool findSupplyFruEntry(std::uint8_t number, XmlObject& entry);
// The whole text as a hexadecimal byte; false for an empty or partly hexadecimal text.
bool wholeHexByte(const std::string& text, std::uint8_t& value);

class IpmiPowerSlotDevice : public SysManDevice<IpmiPowerSlotDevice, IpmiDevice> {
 public:
  static constexpr const char* className = "IpmiPowerSlotDevice";
  static constexpr const char* deviceClass = "powerSlot";

  IpmiPowerSlotDevice() = default;
  IpmiPowerSlotDevice(const std::string& name, std::uint8_t supplyNumber, std::uint8_t sensor, std::uint8_t reading);
  IpmiPowerSlotDevice(const IpmiPowerSlotDevice& other) = default;

  // The device's fields, the sensor number and the supply number (reading and spare part are read anew).
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  // The supply's FRU location ("PowerSupplyFru<n>" of this system's entry); false when any of the
  // three hexadecimal attributes is missing or not a number. Never throws.
  bool GetFruInfo(std::uint8_t& bus, std::uint8_t& deviceAddress, std::uint8_t& sparePartNumberOffset);
  // Ten bytes of digits and hyphens at the offset; never throws.
  bool ReadSparePartNumber(std::uint8_t bus, std::uint8_t deviceAddress, std::uint8_t offset);
  // The presence sensor's first state byte is exactly 01h.
  bool IsPresentBySensor();
  std::uint8_t GetPowerSupplyNumber() const { return powerSupplyNumber; }
  const std::string& GetSparePartNumber() const { return sparePartNumber; }

 private:
  std::uint8_t presenceReading = 0;
  std::uint8_t sensorNumber = 0;
  std::string sparePartNumber;
  std::uint8_t powerSupplyNumber = 0;
};

class IpmiPowerSlotStatusTest : public SysManClass<IpmiPowerSlotStatusTest, IpmiTest> {
 public:
  static constexpr const char* className = "IpmiPowerSlotStatusTest";

  IpmiPowerSlotStatusTest() { setFlags(); }
  explicit IpmiPowerSlotStatusTest(IpmiPowerSlotDevice* device);
  IpmiPowerSlotStatusTest(const IpmiPowerSlotStatusTest& other) = default;

  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};
