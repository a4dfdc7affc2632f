// A simulated ATA drive: IDENTIFY (DEVICE and PACKET DEVICE), the SMART feature set with its off-line
// self tests and its logs, answered from the drive's blobs. The pass-through roads of the storage tree
// hand their task files to it. What a command changes (the SMART switch, a self-test run, a written
// log) is the drive's state, which the caller keeps between commands.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/storage/machine_storage.h"

namespace platform::sim {

namespace ata {
constexpr std::uint8_t identifyDevice = 0xEC;
constexpr std::uint8_t identifyPacketDevice = 0xA1;
constexpr std::uint8_t readLogExt = 0x2F;
constexpr std::uint8_t checkPowerMode = 0xE5;
constexpr std::uint8_t smart = 0xB0;
constexpr std::uint8_t smartReadData = 0xD0;
constexpr std::uint8_t smartReadThresholds = 0xD1;
constexpr std::uint8_t smartExecuteOffline = 0xD4;
constexpr std::uint8_t smartReadLog = 0xD5;
constexpr std::uint8_t smartWriteLog = 0xD6;
constexpr std::uint8_t smartEnable = 0xD8;
constexpr std::uint8_t smartDisable = 0xD9;
constexpr std::uint8_t smartReturnStatus = 0xDA;
constexpr std::uint8_t smartLbaMid = 0x4F;
constexpr std::uint8_t smartLbaHigh = 0xC2;
constexpr std::uint8_t exceededLbaMid = 0xF4;
constexpr std::uint8_t exceededLbaHigh = 0x2C;
// Status and error registers.
constexpr std::uint8_t statusGood = 0x50;
constexpr std::uint8_t statusError = 0x51;
constexpr std::uint8_t errorAborted = 0x04;
// Off-line sub-commands and self-test execution status values (byte 363, high nibble).
constexpr std::uint8_t abortSelfTest = 0x7F;
constexpr std::uint8_t selfTestDone = 0x00;
constexpr std::uint8_t selfTestAborted = 0x10;
constexpr std::uint8_t selfTestReadFailure = 0x70;
constexpr std::uint8_t selfTestRunning = 0xF0;
// Log addresses.
constexpr std::uint8_t logDirectory = 0x00;
constexpr std::uint8_t logSummaryErrors = 0x01;
constexpr std::uint8_t logSelfTest = 0x06;
constexpr std::uint8_t logSelectiveSelfTest = 0x09;
constexpr std::uint8_t logHostFirst = 0x80;
constexpr std::uint8_t logHostLast = 0x9F;
}  // namespace ata

// The task-file registers: the command's inputs, the drive's outputs written back in place.
struct AtaTaskFile {
  std::uint8_t features = 0;  // error on output
  std::uint8_t count = 0;
  std::uint8_t lbaLow = 0;
  std::uint8_t lbaMid = 0;
  std::uint8_t lbaHigh = 0;
  std::uint8_t device = 0;
  std::uint8_t command = 0;  // status on output
};

using AtaDriveData = StorageAta;

// What commands changed. Times are on the platform's scaled clock (milliseconds).
struct AtaDriveState {
  // -1: as IDENTIFY word 85 bit 0 says.
  int smartEnabled = -1;
  // The running off-line self test (0: none): its sub-command, start and length.
  std::uint8_t running = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  // Byte 363 after the last run; -1: the SMART data's own.
  int lastStatus = -1;
  // Logs as written or appended to, by address.
  std::map<std::uint8_t, std::vector<std::uint8_t>> logs;

  // "key value" lines (values without blanks) and back; a line that cannot be read is refused whole.
  std::vector<std::pair<std::string, std::string>> lines() const;
  static bool fromLines(const std::map<std::string, std::string>& lines, AtaDriveState& state);
};

class AtaDrive {
 public:
  explicit AtaDrive(AtaDriveData data, AtaDriveState state = {}, std::uint64_t now = 0);

  // Runs the command held in `taskFile` and writes the outputs there. A command that moves data needs
  // its sectors at `data` (else it is aborted, nothing moved); returns the bytes moved.
  std::uint32_t execute(AtaTaskFile& taskFile, std::uint8_t* data, std::uint32_t length);

  bool packet() const;
  bool smartEnabled() const;
  // Whether a pre-fail attribute is at or under its non-zero threshold.
  bool thresholdExceeded() const;
  const AtaDriveState& state() const { return state_; }

 private:
  std::uint16_t word(std::size_t index) const;
  std::uint32_t send(AtaTaskFile& taskFile, const std::vector<std::uint8_t>& block, std::uint8_t* data,
                     std::uint32_t length) const;
  std::uint32_t executeSmart(AtaTaskFile& taskFile, std::uint8_t* data, std::uint32_t length);
  void offline(AtaTaskFile& taskFile);
  std::uint32_t readLog(AtaTaskFile& taskFile, std::uint8_t* data, std::uint32_t length);
  void writeLog(AtaTaskFile& taskFile, const std::uint8_t* data, std::uint32_t length);
  // The sectors a log holds, 0 for an address the drive does not keep.
  std::size_t logSectors(std::uint8_t address) const;
  std::vector<std::uint8_t> logContent(std::uint8_t address) const;
  std::vector<std::uint8_t> smartAnswer() const;
  std::uint64_t testLength(std::uint8_t subCommand) const;
  // Ends the run with that status and logs it.
  void finish(std::uint8_t subCommand, std::uint8_t status, std::uint32_t lba);
  // A run whose time is up ends now.
  void settle();

  AtaDriveData data_;
  AtaDriveState state_;
  std::uint64_t now_;
};

}  // namespace platform::sim
