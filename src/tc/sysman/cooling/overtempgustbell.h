// The over-temperature circuitry of servers whose temperatures the fan and temperature microcontroller
// keeps: OverTempTest raises one sensor's offset until its reading stands above the caution threshold,
// gives the offset back and looks for the system's overheat shutdown entry in the maintenance log.
#pragma once

#include <cstdint>
#include <string>

#include "tc/sysman/cooling/gustbell.h"
#include "tc/sysman/cooling/overtemp.h"

class ptstream;

namespace overtemp {

// The microcontroller as the over-temperature test drives it: a failed transaction of a byte operation
// or of the table read is a ZunError ("DWEK Command Failed"), a refused reply a false result; stopping
// the monitoring service asks up to four times; a record write always starts the service again.
class GustbellChip : public Gustbell {
 public:
  bool GetStatusByte(std::uint8_t& status) override;
  bool SetCommandByte(std::uint8_t command) override;
  bool GetOptionsByte(std::uint8_t& options) override;
  bool SetOptionsByte(std::uint8_t options) override;
  bool StopXmcMonitoring() override;
  // Throws when monitoring does not start, the transaction fails or the reply is refused.
  void ReadGustbellTempSensorData(std::size_t count);
  // Stop (throws), write (a failure only traced), start again (throws).
  void SetTemperature(std::size_t sensor, std::int8_t temperature);
  void SetTemperatureOffset(std::size_t sensor, std::int8_t offset);
  void PrintTempSensorValues(std::size_t count) const;
  using Gustbell::OffsetFor;

 private:
  bool checked(bool result);
  void rewrite(std::size_t sensor, std::int8_t offset, const char* operation);
};

// The offset that puts `adjusted` at caution + 2 must fit a signed byte: else "Invalid value for
// calculated offset" with the four values.
void CheckOffsetRange(std::int8_t adjustedTemp, std::int8_t cautionTemp, std::int8_t offset);

// Whether a maintenance-log entry counts as the system's overheat shutdown: "Operating System" /
// "Auto Shutdown" (exact) with a cause containing "Overheat". `cause` is the entry's own Cause property,
// or, where the log gives none, the cause as the log's schema decodes the entry.
bool IsOverheatShutdown(const std::string& cls, const std::string& code, const std::string& cause);

}  // namespace overtemp

class OverTempDeviceGustbell : public SysManClass<OverTempDeviceGustbell, OverTempBaseDevice> {
 public:
  static constexpr const char* className = "OverTempDeviceGustbell";

  OverTempDeviceGustbell() = default;
  explicit OverTempDeviceGustbell(const std::string& name) : SysManClass(name) {}
  OverTempDeviceGustbell(const OverTempDeviceGustbell& other) : SysManClass(other) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Initialize() override;
  // Succeeds or throws; interruptsOnly changes nothing.
  bool forceOverTemp(bool interruptsOnly, std::int32_t delaySeconds) override;

  std::uint32_t GetSensorCount();
  bool IsSensorUsable(std::size_t sensor);
  std::size_t CountOverheatEntries();
  bool SystemResponseVerified(std::size_t previousCount);
  // Darkens the internal health LED's red and amber bits.
  void ResetHealthLed();
  // The offset and options byte a killed run left changed, from its note.
  void PutBackKilledRun() override;

 private:
  std::size_t countOverheatEntries(const char* unreadable);
  // Puts back what the note holds, the table read; false without a usable note.
  bool putBackKept();
  overtemp::GustbellChip chip;
  std::uint32_t sensorCount = 0;
};
