// Optical and disk commands through the buffered SCSI pass-through: each function opens the device
// path, sends one command (or a fixed sequence) with the data inside the request buffer, closes the
// path and reports the outcome. A command succeeds when the request succeeds and the status is GOOD.
#pragma once

#include <cstdint>
#include <string>

namespace storageio {

// The data area of the request buffer; a longer transfer is refused (a buffer pre-filled with DDh keeps
// the pattern).
inline constexpr std::uint32_t maxBufferedData = 33024;

// TEST UNIT READY with a time-out in seconds; the 6-byte sense summary (when given) is zeroed and, on
// CHECK CONDITION, filled from sense bytes 2, 12, 13, 15, 16, 17. The drive path is the IDE device's.
bool IdeCdromTestUnitReady(const std::string& drivePath, std::uint32_t timeout, std::uint8_t* summary);
// 1 when the unit is ready, else throws ZunError "Unit is not ready" with "<caption>: <system text>".
int CheckUnitReady(const std::string& caption, const std::string& drivePath);

bool ReadTocTrackAddress(const std::string& path, std::uint8_t track, std::uint32_t& address);
bool PlayAudio(const std::string& path, std::uint32_t startAddress, std::uint16_t blocks);
bool StopPlayScan(const std::string& path);
bool PauseAudio(const std::string& path);
bool GetConfiguration(const std::string& path, std::uint8_t* buffer, std::uint32_t length, std::uint8_t requestType,
                      std::uint16_t startFeature);
// `transferred` (when given) receives the bytes the drive sent (0 on failure).
bool MODESense(const std::string& path, std::uint8_t* buffer, std::uint32_t length, std::uint8_t pageCode,
               bool disableBlockDescriptors, std::uint8_t pageControl, std::uint32_t* transferred = nullptr);
bool MODESelect(const std::string& path, const std::uint8_t* data, std::uint32_t length);
bool GetMediaBGFormat(const std::string& path, std::uint8_t& state);
// The last address and the block size READ CAPACITY reports (through the one capacity reader); false
// and zeros when it fails.
bool READCapacity(const std::string& path, std::uint32_t values[2]);
bool GetTracksNextWritableAddress(const std::string& path, std::uint8_t* info);
bool WriteOpticalDriveBlocks(const std::string& path, const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t address, std::uint16_t blocks);
bool SynchronizeCache(const std::string& path, std::uint32_t address, std::uint16_t blocks);
// `transferred` (when given) receives the bytes the drive sent (0 on failure).
bool ReadOpticalDriveBlocks(const std::string& path, std::uint8_t* buffer, std::uint32_t length, std::uint32_t address,
                            std::uint16_t blocks, std::uint32_t* transferred = nullptr);
// Writes blocks 0 to 1000 of an ATA disk, one WRITE(10) each, with "Pellix Diagnostics <ctime>".
bool WriteDiagnosticStamps(const std::string& drivePath);

}  // namespace storageio
