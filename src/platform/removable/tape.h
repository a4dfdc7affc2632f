// The operating system's tape controls on a tape device ("\\.\TAPEn"): status, drive parameters,
// positioning and block transfers over a handle. A handle that no open gave out answers
// tapeErrorInvalidHandle to everything. A drive is one put in place by name (tests) or the storage
// tree's tape of that name; a host's tape answers its status and block limits only, nothing here moves
// or writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using TapeHandle = std::uint64_t;
inline constexpr TapeHandle invalidTapeHandle = ~TapeHandle{0};

// The operating system's error codes that the tape controls answer with.
inline constexpr std::uint32_t tapeSuccess = 0;
inline constexpr std::uint32_t tapeErrorInvalidHandle = 6;
inline constexpr std::uint32_t tapeErrorAccessDenied = 5;
inline constexpr std::uint32_t tapeErrorWriteProtect = 19;
inline constexpr std::uint32_t tapeErrorNotReady = 21;
inline constexpr std::uint32_t tapeErrorNotSupported = 50;
inline constexpr std::uint32_t tapeErrorInvalidParameter = 87;
inline constexpr std::uint32_t tapeErrorEndOfMedia = 1100;
inline constexpr std::uint32_t tapeErrorFilemark = 1101;
inline constexpr std::uint32_t tapeErrorBeginningOfMedia = 1102;
inline constexpr std::uint32_t tapeErrorNoData = 1104;
inline constexpr std::uint32_t tapeErrorInvalidBlockLength = 1106;
inline constexpr std::uint32_t tapeErrorMediaChanged = 1110;
inline constexpr std::uint32_t tapeErrorBusReset = 1111;
inline constexpr std::uint32_t tapeErrorNoMedia = 1112;

// The drive-information record, 32 bytes as the operating system lays it out.
struct TapeDriveParameters {
  std::uint8_t ECC = 0;
  std::uint8_t Compression = 0;
  std::uint8_t DataPadding = 0;
  std::uint8_t ReportSetmarks = 0;
  std::uint32_t DefaultBlockSize = 0;
  std::uint32_t MaximumBlockSize = 0;
  std::uint32_t MinimumBlockSize = 0;
  std::uint32_t MaximumPartitionCount = 0;
  std::uint32_t FeaturesLow = 0;
  std::uint32_t FeaturesHigh = 0;
  std::uint32_t EOTWarningZoneSize = 0;
};
static_assert(sizeof(TapeDriveParameters) == 32, "the drive-information record is 32 bytes");

inline constexpr std::uint32_t tapeRewind = 0;

// One drive's answers to the controls.
class TapeControls {
 public:
  virtual ~TapeControls() = default;
  virtual std::uint32_t status() = 0;
  virtual std::uint32_t driveParameters(TapeDriveParameters& record) = 0;
  virtual std::uint32_t setPosition(std::uint32_t method, std::uint32_t partition, std::uint64_t offset,
                                    bool immediate) = 0;
  virtual std::uint32_t read(void* buffer, std::uint32_t length, std::uint32_t& done) = 0;
  virtual std::uint32_t write(const void* buffer, std::uint32_t length, std::uint32_t& done) = 0;
};

// Puts a drive under a device name ("\\.\TAPE0"); null takes it away (handles open on it then answer
// tapeErrorInvalidHandle). Thread-safe.
void setTapeDrive(const std::string& deviceName, std::shared_ptr<TapeControls> drive);

// A handle on the named drive (one put in place first, else the storage tree's), or invalidTapeHandle
// when none is there.
TapeHandle openTape(const std::string& deviceName);
void closeTape(TapeHandle handle);

std::uint32_t getTapeStatus(TapeHandle handle);
// Fills record; the drive's code otherwise.
std::uint32_t getTapeDriveParameters(TapeHandle handle, TapeDriveParameters& record);
std::uint32_t setTapePosition(TapeHandle handle, std::uint32_t method, std::uint32_t partition,
                              std::uint32_t offsetLow, std::uint32_t offsetHigh, bool immediate);
// True when the transfer succeeded.
bool readTape(TapeHandle handle, void* buffer, std::uint32_t length, std::uint32_t& done);
bool writeTape(TapeHandle handle, const void* buffer, std::uint32_t length, std::uint32_t& done);

}  // namespace platform
