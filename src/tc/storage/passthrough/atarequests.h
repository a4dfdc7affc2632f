// ATA identify and SMART requests: each opens the drive, sends one or two requests (the SMART
// controls or the IDE pass-through), closes it and answers. Three families differ only in how the
// drive is reached: an IDE device's drive path, an optical drive's number ("\\.\CDROM<n>", the low
// byte), a SATA device's SCSI driver path (no driver: the failure answer, nothing sent). No function
// throws; buffers are 512 bytes and zeroed before each request.
#pragma once

#include <cstdint>
#include <string>

class ScsiDevice;

namespace ataio {

inline constexpr std::size_t sectorSize = 512;

// SMART data fields.
inline constexpr std::size_t smartSelfTestStatus = 363;  // bits 4-7; Fh: a self test is under way
inline constexpr std::size_t smartCapability = 367;      // bit 5: conveyance self test
inline constexpr std::size_t smartExtendedTime = 373;    // FFh: the minutes at 375-376
inline constexpr std::size_t smartConveyanceTime = 374;
// IDENTIFY fields.
inline constexpr std::size_t identifySmartSupport = 164;  // bit 0
inline constexpr std::size_t identifyUdmaModes = 176;

// The SATA device's SCSI driver path, or empty when it has none.
std::string sataDrivePath(const ScsiDevice& device);
// "\\.\CDROM<n>" of the low byte of the number.
std::string cdromPath(int driveNumber);
// The 8-bit sum of 512 bytes.
std::uint8_t sectorSum(const std::uint8_t* sector);

// Identify through the SMART controls: ECh, then A1h when that fails.
bool IdeSmartIdentify(const std::string& drivePath, std::uint8_t* out);
bool CdromSmartIdentify(int driveNumber, std::uint8_t* out);
bool SataSmartIdentify(const ScsiDevice& device, std::uint8_t* out);
// Identify through the IDE pass-through: one command each.
bool IdeIdentifyPassThrough(const std::string& drivePath, std::uint8_t* out);
bool IdeIdentifyPacketPassThrough(const std::string& drivePath, std::uint8_t* out);
bool CdromIdentifyPassThrough(int driveNumber, std::uint8_t* out);
bool CdromIdentifyPacketPassThrough(int driveNumber, std::uint8_t* out);

// SMART READ DATA: 1 (true) with the data when its sum check holds; else 0 and (after a failed sum)
// zeros.
int IdeSmartReadData(const std::string& drivePath, std::uint8_t* out);
int IdeSmartReadDataVerbose(const std::string& drivePath, std::uint8_t* out);
bool SataSmartReadData(const ScsiDevice& device, std::uint8_t* out);

// A SMART command without data: 0 on success, else the last error (1 when it is 0, or the drive does
// not open).
int send_smart_cmd(const std::string& drivePath, std::uint8_t features, std::uint8_t sectorNumber);
// The same answered 1 on success, 0 on failure.
int SataSendSmartCmd(const ScsiDevice& device, std::uint8_t features, std::uint8_t sectorNumber);
int SataExecuteOffline(std::uint8_t subCommand, const ScsiDevice& device);
int SataEnableSmart(const ScsiDevice& device);
int SataDisableSmart(const ScsiDevice& device);

// RETURN STATUS: -1 failed (no drive, no driver, a failed request, an error byte), 1 a threshold
// exceeded, 0 not.
int IdeSmartReturnStatus(const std::string& drivePath);
int SataSmartReturnStatus(const ScsiDevice& device);
// The SATA SMART status test's entry.
int SataSmartStatus(const ScsiDevice& device);

// EXECUTE OFF-LINE IMMEDIATE through the IDE pass-through.
bool IdeExecuteOfflineImmediate(const std::string& drivePath, std::uint8_t subCommand);

// Polling times in minutes (0: not supported) and the UDMA check.
int IdeExtendedSelfTestTime(const std::string& drivePath);
int IdeConveyanceSelfTestTime(const std::string& drivePath);
bool IdeSupportsUltraDma(const std::string& drivePath);

// Attribute C2h's raw value; -1 when there is none or the data does not read.
int SataGetTemperature(const ScsiDevice& device);
// The extended self test's polling time once a short test is seen to start and abort; 0 otherwise.
int DoesSatahddSupportExtendedOfflineSelfTest(const ScsiDevice& device);
int DoesSatahddSupportConveyanceOfflineSelfTest(const ScsiDevice& device);

}  // namespace ataio
