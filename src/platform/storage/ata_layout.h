// The ATA drives' requests as the system lays them out: the SMART controls with their command and
// reply records, the IDE pass-through block and the miniport's SMART log channel. Every record is
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace storage {

inline constexpr std::uint32_t ioctlSmartGetVersion = 0x00074080;
inline constexpr std::uint32_t ioctlSmartSendDriveCommand = 0x0007C084;
inline constexpr std::uint32_t ioctlSmartRcvDriveData = 0x0007C088;
inline constexpr std::uint32_t ioctlIdePassThrough = 0x0004D028;
inline constexpr std::uint32_t ioctlScsiMiniport = 0x0004D008;
inline constexpr std::uint32_t ioctlScsiMiniportReadSmartLog = 0x001B050B;
inline constexpr std::uint32_t ioctlScsiMiniportWriteSmartLog = 0x001B050C;

// The task file as the records carry it: features, sector count, sector number, cylinder low,
// cylinder high, drive/head, command, reserved.
inline constexpr std::size_t taskFileSize = 8;
inline constexpr std::size_t taskFeatures = 0;
inline constexpr std::size_t taskCount = 1;
inline constexpr std::size_t taskNumber = 2;
inline constexpr std::size_t taskCylinderLow = 3;
inline constexpr std::size_t taskCylinderHigh = 4;
inline constexpr std::size_t taskDriveHead = 5;
inline constexpr std::size_t taskCommand = 6;

// SENDCMDINPARAMS: buffer size (32-bit), the task file, drive number, 3 + 16 reserved bytes, then the
// data; 32 bytes are passed before the data.
inline constexpr std::size_t sendCmdInSize = 32;
inline constexpr std::size_t sendCmdInBufferSize = 0;
inline constexpr std::size_t sendCmdInTaskFile = 4;
inline constexpr std::size_t sendCmdInDriveNumber = 12;
// SENDCMDOUTPARAMS: buffer size (32-bit), driver error, IDE error, 2 + 8 reserved bytes, then the data
// (or, for a status request, the returned task file).
inline constexpr std::size_t sendCmdOutSize = 16;
inline constexpr std::size_t sendCmdOutBufferSize = 0;
inline constexpr std::size_t sendCmdOutDriverError = 4;
inline constexpr std::size_t sendCmdOutIdeError = 5;
inline constexpr std::uint8_t smartIdeError = 1;  // the driver's error byte when the drive failed the command

// ATA_PASS_THROUGH of the IDE pass-through: the task file, the data length (32-bit), the data.
inline constexpr std::size_t idePassThroughHeader = 12;
inline constexpr std::size_t idePassThroughDataLength = 8;

// SRB_IO_CONTROL: header length, signature (8 bytes), time-out, control code, return code, length.
inline constexpr std::size_t srbIoControlSize = 28;
inline constexpr std::size_t srbSignature = 4;
inline constexpr std::size_t srbTimeout = 12;
inline constexpr std::size_t srbControlCode = 16;
inline constexpr std::size_t srbReturnCode = 20;
inline constexpr std::size_t srbLength = 24;
inline constexpr const char* smartSignature = "SCSIDISK";

inline constexpr std::size_t ataSectorSize = 512;

namespace op {
// ATA PASS-THROUGH (12); the (16) form is storage::op::ataPassThrough16.
inline constexpr std::uint8_t ataPassThrough12 = 0xA1;
}  // namespace op

}  // namespace storage
