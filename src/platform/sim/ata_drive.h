// A simulated ATA drive: IDENTIFY (DEVICE and PACKET DEVICE) and the SMART feature set, answered from
// the drive's blobs. The pass-through roads of the storage tree hand their task files to it.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::sim {

namespace ata {
constexpr std::uint8_t identifyDevice = 0xEC;
constexpr std::uint8_t identifyPacketDevice = 0xA1;
constexpr std::uint8_t smart = 0xB0;
constexpr std::uint8_t smartReadData = 0xD0;
constexpr std::uint8_t smartReadThresholds = 0xD1;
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

struct AtaDriveData {
  std::vector<std::uint8_t> identify;
  std::vector<std::uint8_t> smartData;
  std::vector<std::uint8_t> thresholds;
};

class AtaDrive {
 public:
  explicit AtaDrive(AtaDriveData data);

  // Runs the command held in `taskFile` and writes the outputs there. A command that returns data
  // needs 512 bytes at `data` (else it is aborted, nothing written); returns the bytes moved.
  std::uint32_t execute(AtaTaskFile& taskFile, std::uint8_t* data, std::uint32_t length);

  bool packet() const;
  bool smartEnabled() const { return smartEnabled_; }
  // Whether a pre-fail attribute is at or under its non-zero threshold.
  bool thresholdExceeded() const;

 private:
  std::uint16_t word(std::size_t index) const;
  std::uint32_t send(AtaTaskFile& taskFile, const std::vector<std::uint8_t>& block, std::uint8_t* data,
                     std::uint32_t length) const;

  AtaDriveData data_;
  bool smartEnabled_ = false;
};

}  // namespace platform::sim
