// The fan and temperature microcontroller behind the management processor: get/set packets (service 10h)
// on its memory map (command, status and options bytes, 64 temperature, 24 tachometer and 16 PWM records
// of 32 bytes), and, where the processor supports it, the fan PWM records of its APML platform
// definitions. A plain object: every transaction opens its own channel; a table read starts the
// monitoring service, a record write stops it first (and starts it again when the write fails).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace gustbell {

inline constexpr std::size_t recordSize = 32;
inline constexpr std::size_t temperatureCount = 64, tachCount = 24, pwmCount = 16;
inline constexpr std::uint32_t commandBase = 0x0001, statusBase = 0x0002, optionsBase = 0x000C;
inline constexpr std::uint32_t temperatureBase = 0x0020, tachBase = 0x0820, pwmBase = 0x1D20;
inline constexpr std::uint16_t getCommand = 0x40, setCommand = 0x42, serviceType = 0x10;
inline constexpr std::size_t replyHeaderSize = 16, requestHeaderSize = 20;

// Record fields used by the component.
inline constexpr std::size_t tempOffset = 17, tempAdjusted = 19;
inline constexpr std::size_t pwmOut = 16, pwmMinimum = 17, pwmMaximum = 18, pwmBlowout = 20, pwmStatus = 21,
                             pwmLockSpeed = 23;
inline constexpr std::uint8_t pwmInUse = 0x01, pwmLocked = 0x20;
inline constexpr std::size_t apmlRecordSize = 128;

// Whether a get/set reply of `received` bytes answers a request for `wanted` bytes (0 for a set): a
// length, the service, and the data length the operation expects.
bool ReplyAccepted(const std::uint8_t* reply, std::size_t received, std::uint32_t wanted, bool set, bool byteGet);

}  // namespace gustbell

class Gustbell {
 public:
  using Record = std::array<std::uint8_t, gustbell::recordSize>;
  using ApmlRecord = std::array<std::uint8_t, gustbell::apmlRecordSize>;

  Gustbell() = default;
  virtual ~Gustbell() = default;

  // Virtual so that the monitoring and polling steps use a derived kind's byte operations.
  virtual bool GetStatusByte(std::uint8_t& status);
  virtual bool SetCommandByte(std::uint8_t command);
  virtual bool GetOptionsByte(std::uint8_t& options);
  virtual bool SetOptionsByte(std::uint8_t options);
  bool StartXmcMonitoring();
  virtual bool StopXmcMonitoring();
  // Eight reads half a second apart; true with `matched` false when none showed the bit.
  bool PollForStatus(std::uint8_t mask, bool& matched);
  // Counts and indexes beyond the tables are refused.
  bool ReadTempSensorData(std::size_t count);
  bool SetTemperature(std::size_t sensor, std::int8_t temperature);
  bool SetTemperatureOffset(std::size_t sensor, std::int8_t offset);
  bool ReadFanTachsData(std::uint8_t* buffer);
  bool ReadFanPWMData(std::uint8_t* buffer);
  // 255 locks the output at its blowout speed, 0 releases it.
  bool SetFanPWMSpeed(std::size_t pwm, std::uint8_t speed);

  std::uint8_t GetSupportedSensorCount();
  bool IsTempSensorValid(std::size_t sensor);
  std::uint8_t GetSupportedFanCount();
  bool IsFanValid(std::size_t fan);

  bool GetFanPWMDeviceRecordIDs(std::vector<std::uint16_t>& ids);
  bool GetFanPWMPlatDef(std::uint16_t recordId, ApmlRecord& record);
  bool ReadFanPWMDataAPML(std::vector<ApmlRecord>& records);
  bool SetFanPWMSpeedAPML(std::uint16_t recordId, std::uint8_t speed, std::uint8_t defaultSpeed);

  const Record& TemperatureRecord(std::size_t sensor) const { return temperatures[sensor]; }
  const Record& PwmRecord(std::size_t pwm) const { return pwms[pwm]; }

 protected:
  // One packet to the microcontroller through the management processor; the reply buffer holds
  // `capacity` bytes. Returns the transaction's status (0: sent and answered).
  virtual std::uint32_t Send(std::uint8_t* request, std::uint8_t* reply, std::size_t capacity);
  // Whether the last transaction itself failed (a non-zero status or no channel), as against a reply
  // that was refused.
  bool LastTransactionFailed() const { return lastFailed; }
  // The record of `sensor` with its new offset written; false when the reply or the transaction failed.
  bool WriteTemperatureRecord(std::size_t sensor, const Record& record);
  // The offset that puts the sensor's adjusted reading at `temperature`.
  std::int8_t OffsetFor(std::size_t sensor, std::int8_t temperature) const;
  std::array<Record, gustbell::temperatureCount>& Temperatures() { return temperatures; }
  // Asks for the status bit with the command (up to `attempts` times) unless it shows already.
  bool TurnMonitoring(std::uint8_t bit, std::uint8_t command, int attempts);

 private:
  bool lastFailed = false;
  // One get (data into `data`, `length` bytes) or set (`data` written); `exact` asks a zero status too.
  bool transaction(bool set, std::uint32_t base, std::uint32_t length, std::uint8_t* data, std::size_t capacity,
                   bool exact, const char* operation);
  bool writeRecord(std::uint32_t base, const Record& record, const char* operation);

  std::array<Record, gustbell::temperatureCount> temperatures{};
  std::array<Record, gustbell::tachCount> tachs{};
  std::array<Record, gustbell::pwmCount> pwms{};
};
