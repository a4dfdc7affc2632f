// The memory component's record of one SMBIOS memory device (one DIMM slot, installed or empty): filled
// by the inventory at identification, kept in the component's state file for later test runs.
#pragma once

#include <cstdint>
#include <string>

#include "common/streams/persistent.h"

class MemDevice : public Persistent {
 public:
  MemDevice() = default;
  // Every member but the hardware path, which is derived again at identification.
  MemDevice(const MemDevice& other);
  MemDevice& operator=(const MemDevice&) = delete;

  int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "MemDevice"; }
  Persistent* Clone() const override { return new MemDevice(*this); }

  uint16_t type17_Handle = 0;
  int32_t dimmIndexNumber = 0;
  int32_t reservedNumber = 0;
  int32_t boardNumber = 0;
  int32_t dimmNumber = 0;
  std::string slotLabel;
  uint64_t firstRangeStart = 0;
  uint64_t firstRangeEnd = 0;
  uint64_t secondRangeStart = 0;
  uint64_t secondRangeEnd = 0;
  uint64_t size = 0;  // kilobytes; 0 for an empty slot
  uint64_t sizeCopy = 0;
  std::string deviceLocator;
  std::string bankLabel;
  std::string dimmName;
  std::string hardwarePath;
  std::string memoryType;
  std::string reservedText;
  std::string sizeText;
  std::string sizeDisplayText;
  std::string speedText;
  bool ecc = false;
  uint8_t mcpSpdAddress = 0;
  uint8_t i2cBus = 0;
  uint8_t i2cAddress = 0;
  uint8_t thirdMappingByte = 0;
  uint8_t sysconfChannel = 0;
  uint8_t sysconfBus = 0;
  uint8_t sysconfAddress = 0;
  bool sysconfLocationFound = false;
  uint8_t dwekModuleIndex = 0;
  uint8_t rankAttribute = 0;
  uint64_t extendedSize = 0;  // megabytes
  std::string configuredClockSpeedText;
  uint64_t reservedNumber2 = 0;
  uint64_t reservedNumber3 = 0;
  std::string minimumVoltageText;
  std::string maximumVoltageText;
  std::string configuredVoltageText;
};
