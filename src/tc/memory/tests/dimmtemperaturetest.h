// Reads every installed DIMM's temperature sensor and fails when one lies outside the minimum and the
// maximum. The sensor is reached through the IPMI sensor summary (when the system configuration asks
// for it), the management processor's I2C master (when the resilient-memory layout says the sensors are
// there), its memory-module command, or an IPMI Master Write-Read, in that order of choice.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"

class MemDevice;
class MemoryTestComponent;
class TotalMemoryDevice;

class DimmTemperatureTest : public Test {
 public:
  static constexpr const char* className = "DimmTemperatureTest";
  DimmTemperatureTest() { setFlags(); }
  explicit DimmTemperatureTest(Device* device);
  // The copy's parameters are its own, named again by its SetParameters.
  DimmTemperatureTest(const DimmTemperatureTest& other)
      : Test(other), reserved(other.reserved), m_UseLongRequest(other.m_UseLongRequest) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new DimmTemperatureTest(*this); }
  bool LocksDevice() const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  bool CheckDimmTemperatures();
  static bool GetBoardRange(std::int32_t& boards, std::int32_t& dimmsPerBoard, std::int32_t& firstBoard);
  bool IsMemoryModuleCommandSupported();
  // False when no temperature came: the transaction failed or the DIMM is not present.
  bool ReadTemperatureThroughProcessor(std::uint32_t dimmIndex, std::uint8_t* buffer, std::uint32_t length);
  // False when no reply with the register came.
  static bool ReadTemperatureThroughIpmi(const MemDevice& memoryDevice, std::uint16_t& raw);
  static std::uint16_t ConvertTemperature(std::uint16_t raw);
  static void ParseBool(const std::string& text, bool& flag, int base);
  static void CheckRange(std::uint16_t temperature, std::uint8_t minimum, std::uint8_t maximum,
                         const std::string& dimmName);
  bool UsesLongRequest() const { return m_UseLongRequest; }

 private:
  void setFlags();

  NumericParameter<int> VerifyDimmTempMin;
  NumericParameter<int> VerifyDimmTempMax;
  std::int32_t reserved = 0;
  bool m_UseLongRequest = false;
  TotalMemoryDevice* mpMemoryDevice = nullptr;
  MemoryTestComponent* mpMemTestComp = nullptr;
};

// Adds the test when the system configuration enables it, or when the health driver reports the
// resilient-memory layout and the configuration does not disable the DIMM temperatures.
void AddDimmTemperatureTest(TotalMemoryDevice& device, XmlObject& element);
