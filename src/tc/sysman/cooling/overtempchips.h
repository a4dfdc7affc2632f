// The over-temperature chip kinds: WD lowers health-driver sensor limits and watches an interrupt status
// port, HW lowers the hardware monitor's limits behind the Super I/O and watches its status registers,
// both watching the fans (or, interrupts only, the health LED); GC reads one chip register.
#pragma once

#include <cstdint>
#include <string>

#include "tc/sysman/cooling/overtemp.h"

class ptstream;

namespace overtemp {

// The internal health LED's register (configuration entry "InternalHealthLED").
struct HealthLed {
  // Darkens the red and amber bits, waits a second.
  static void Reset();
  // Darkens them without the wait.
  static void Darken();
  static bool IsGreen();
};

// "<label> Sensor <n>" from overtemp.xml's entry of the machine id, else "Sensor <n>" (n = index + 1). An
// overtemp.xml that is there but unusable or damaged is thrown as such (files named from outside).
std::string SensorName(std::uint32_t machineId, int index);
// The failure text's detail for sensor `index`: its name.
std::string SensorDetail(std::uint32_t machineId, int index);
// Waits for a present fan among the first 20 slots to reach `speed`, then for every present one; false
// at once when the run of `device`'s test is canceled.
bool FanCheckLoop(int speed, const OverTempBaseDevice& device);
// The lowered limit: ten below the temperature, never below 0.
std::uint8_t LoweredLimit(std::uint8_t temperature);

}  // namespace overtemp

class OverTempDeviceWD : public SysManClass<OverTempDeviceWD, OverTempBaseDevice> {
 public:
  static constexpr const char* className = "OverTempDeviceWD";

  OverTempDeviceWD() = default;
  explicit OverTempDeviceWD(const std::string& name) : SysManClass(name) {}
  OverTempDeviceWD(const OverTempDeviceWD& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Initialize() override;
  bool forceOverTemp(bool interruptsOnly, std::int32_t delaySeconds) override;
  // The limit a killed run left lowered, from its note.
  void PutBackKilledRun() override;

  std::uint8_t GetSensorTemperature(int index);
  std::uint8_t GetSensorHighLimit(int index);
  // Tried again once after five seconds.
  bool SetSensorHighLimit(int index, std::uint8_t value);
  std::uint8_t ReadInterruptStatus();
  std::uint16_t GetSensors() const { return sensors; }
  std::uint16_t GetInterruptRegister() const { return interruptRegister; }
  std::uint8_t GetInterruptMask() const { return interruptMask; }
  std::uint8_t GetAlert() const { return alert; }

 private:
  bool reading(int index, int& temperature, int& limit);
  std::uint16_t sensors = 0;
  std::uint16_t interruptRegister = 0;
  std::uint8_t interruptMask = 0;
  std::uint8_t alert = 0;
  std::uint32_t machineId = 0;
};

class OverTempDeviceGC : public SysManClass<OverTempDeviceGC, OverTempBaseDevice> {
 public:
  static constexpr const char* className = "OverTempDeviceGC";

  OverTempDeviceGC() = default;
  explicit OverTempDeviceGC(const std::string& name) : SysManClass(name) {}
  OverTempDeviceGC(const OverTempDeviceGC& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  // A missing or malformed offset: "Invalid Offset Value" with the device name.
  void Initialize() override;
  bool forceOverTemp(bool interruptsOnly, std::int32_t delaySeconds) override;

  // localtemp, remote1temp, remote2temp, lowlimit, hilimit, status.
  const std::uint8_t* GetOffsets() const { return offsets; }

 private:
  std::uint8_t offsets[6] = {};
  std::uint32_t reserved = 0;
};

class OverTempDeviceHW : public SysManClass<OverTempDeviceHW, OverTempBaseDevice> {
 public:
  static constexpr const char* className = "OverTempDeviceHW";

  OverTempDeviceHW() = default;
  explicit OverTempDeviceHW(const std::string& name) : SysManClass(name) {}
  OverTempDeviceHW(const OverTempDeviceHW& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Initialize() override;
  // Register 7Fh, the limits and TDEADLY registers restored and configuration mode left on every exit.
  bool forceOverTemp(bool interruptsOnly, std::int32_t delaySeconds) override;
  // The registers a killed run left changed, from its note.
  void PutBackKilledRun() override;

  bool IsInterruptEnabled(int index);
  bool IsSensorUsable(int index);
  std::uint8_t CountInstalledFans();
  std::uint16_t GetSensors() const { return sensors; }

 private:
  bool testSensor(int index, bool interruptsOnly, int wait);
  // Writes back the noted registers, in configuration mode with hwmBase read; false without a note.
  bool putBackKeptRegisters();
  std::uint16_t hwmBase = 0;
  std::uint16_t sensors = 0;
  std::uint32_t machineId = 0;
};
