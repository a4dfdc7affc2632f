// The storage device tree's requests as the system lays them out: the device names it opens, the
// control codes it sends, the pass-through and disk records, the system error codes the requests end
// with, and the SCSI command set's codes. Every record is little-endian; CDB fields are big-endian as
// SCSI defines them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace storage {

// Names of the tree's nodes (decimal numbers): "\\.\SCSI<port>:" is a controller's port device,
// "\\.\PHYSICALDRIVE<n>" a disk, "\\.\CDROM<n>" an optical drive, "\\.\TAPE<n>" a tape drive,
// "\\.\<letter>:" a diskette.
inline constexpr const char* scsiPortPrefix = "\\\\.\\SCSI";
inline constexpr const char* physicalDrivePrefix = "\\\\.\\PHYSICALDRIVE";
inline constexpr const char* cdromPrefix = "\\\\.\\CDROM";
inline constexpr const char* tapePrefix = "\\\\.\\TAPE";

// Control codes.
inline constexpr std::uint32_t ioctlScsiPassThrough = 0x0004D004;
inline constexpr std::uint32_t ioctlScsiPassThroughDirect = 0x0004D014;
inline constexpr std::uint32_t ioctlScsiGetAddress = 0x00041018;
inline constexpr std::uint32_t ioctlStorageCheckVerify = 0x002D4800;
inline constexpr std::uint32_t ioctlStorageQueryProperty = 0x002D1400;
inline constexpr std::uint32_t ioctlStorageEjectMedia = 0x002D4808;
inline constexpr std::uint32_t ioctlStorageLoadMedia = 0x002D480C;
inline constexpr std::uint32_t ioctlStorageResetDevice = 0x002D5004;
inline constexpr std::uint32_t ioctlDiskGetDriveGeometry = 0x00070000;
inline constexpr std::uint32_t ioctlDiskIsWritable = 0x00070024;
inline constexpr std::uint32_t ioctlDiskFormatTracks = 0x0007C018;
inline constexpr std::uint32_t fsctlLockVolume = 0x00090018;
inline constexpr std::uint32_t fsctlUnlockVolume = 0x0009001C;

// System error codes (texts: platform/files/error_text.h's storageErrorText).
inline constexpr int errorInvalidFunction = 1;
inline constexpr int errorFileNotFound = 2;
inline constexpr int errorAccessDenied = 5;
inline constexpr int errorWriteProtect = 19;
inline constexpr int errorNotReady = 21;
inline constexpr int errorNotEnoughMemory = 8;
inline constexpr int errorSharingViolation = 32;
inline constexpr int errorNotSupported = 50;
inline constexpr int errorInvalidParameter = 87;
inline constexpr int errorDiskFull = 112;
inline constexpr int errorInsufficientBuffer = 122;
inline constexpr int errorSemTimeout = 121;
inline constexpr int errorMediaChanged = 1110;
inline constexpr int errorNoMediaInDrive = 1112;
inline constexpr int errorIoDevice = 1117;
inline constexpr int errorDeviceNotConnected = 1167;

// SCSI_PASS_THROUGH and SCSI_PASS_THROUGH_DIRECT, 64-bit layout: 56 bytes. The buffered form carries
// the data's offset in the request at passThroughDataBuffer, the direct form a pointer to it there.
inline constexpr std::size_t passThroughSize = 56;
inline constexpr std::size_t passThroughLength = 0;            // 16-bit
inline constexpr std::size_t passThroughScsiStatus = 2;
inline constexpr std::size_t passThroughPathId = 3;
inline constexpr std::size_t passThroughTargetId = 4;
inline constexpr std::size_t passThroughLun = 5;
inline constexpr std::size_t passThroughCdbLength = 6;
inline constexpr std::size_t passThroughSenseInfoLength = 7;
inline constexpr std::size_t passThroughDataIn = 8;
inline constexpr std::size_t passThroughDataTransferLength = 12;  // 32-bit
inline constexpr std::size_t passThroughTimeOutValue = 16;        // 32-bit, seconds
inline constexpr std::size_t passThroughDataBuffer = 24;          // 64-bit offset or pointer
inline constexpr std::size_t passThroughSenseInfoOffset = 32;     // 32-bit
inline constexpr std::size_t passThroughCdb = 36;                 // 16 bytes
inline constexpr std::size_t maxCdbLength = 16;

inline constexpr std::uint8_t dataOut = 0;          // SCSI_IOCTL_DATA_OUT
inline constexpr std::uint8_t dataIn = 1;           // SCSI_IOCTL_DATA_IN
inline constexpr std::uint8_t dataUnspecified = 2;  // SCSI_IOCTL_DATA_UNSPECIFIED

// SCSI_ADDRESS: length (32-bit), port number, path id, target id, LUN.
inline constexpr std::size_t scsiAddressSize = 8;

// DISK_GEOMETRY: cylinders (64-bit), media type, tracks per cylinder, sectors per track, bytes per
// sector (32-bit each).
inline constexpr std::size_t diskGeometrySize = 24;
// FORMAT_PARAMETERS: media type, start and end cylinder, start and end head (32-bit each).
inline constexpr std::size_t formatParametersSize = 20;
inline constexpr std::uint32_t mediaF3_1Pt44_512 = 2;
inline constexpr std::uint32_t mediaFixed = 12;
inline constexpr std::uint32_t mediaRemovable = 11;

// SCSI status bytes.
inline constexpr std::uint8_t statusGood = 0x00;
inline constexpr std::uint8_t statusCheckCondition = 0x02;
inline constexpr std::uint8_t statusBusy = 0x08;

// Sense keys.
inline constexpr std::uint8_t senseNoSense = 0x0;
inline constexpr std::uint8_t senseRecoveredError = 0x1;
inline constexpr std::uint8_t senseNotReady = 0x2;
inline constexpr std::uint8_t senseMediumError = 0x3;
inline constexpr std::uint8_t senseHardwareError = 0x4;
inline constexpr std::uint8_t senseIllegalRequest = 0x5;
inline constexpr std::uint8_t senseUnitAttention = 0x6;
inline constexpr std::uint8_t senseDataProtect = 0x7;

// Fixed-format sense data: 18 bytes.
inline constexpr std::size_t fixedSenseSize = 18;

// Operation codes.
namespace op {
inline constexpr std::uint8_t testUnitReady = 0x00;
inline constexpr std::uint8_t requestSense = 0x03;
inline constexpr std::uint8_t formatUnit = 0x04;
inline constexpr std::uint8_t inquiry = 0x12;
inline constexpr std::uint8_t modeSelect6 = 0x15;
inline constexpr std::uint8_t modeSense6 = 0x1A;
inline constexpr std::uint8_t startStopUnit = 0x1B;
inline constexpr std::uint8_t sendDiagnostic = 0x1D;
inline constexpr std::uint8_t preventAllow = 0x1E;
inline constexpr std::uint8_t readCapacity10 = 0x25;
inline constexpr std::uint8_t read10 = 0x28;
inline constexpr std::uint8_t write10 = 0x2A;
inline constexpr std::uint8_t verify10 = 0x2F;
inline constexpr std::uint8_t synchronizeCache10 = 0x35;
inline constexpr std::uint8_t readDefectData10 = 0x37;
inline constexpr std::uint8_t readToc = 0x43;
inline constexpr std::uint8_t playAudio10 = 0x45;
inline constexpr std::uint8_t getConfiguration = 0x46;
inline constexpr std::uint8_t pauseResume = 0x4B;
inline constexpr std::uint8_t logSelect = 0x4C;
inline constexpr std::uint8_t logSense = 0x4D;
inline constexpr std::uint8_t stopPlayScan = 0x4E;
inline constexpr std::uint8_t readDiscInformation = 0x51;
inline constexpr std::uint8_t readTrackInformation = 0x52;
inline constexpr std::uint8_t modeSelect10 = 0x55;
inline constexpr std::uint8_t modeSense10 = 0x5A;
inline constexpr std::uint8_t ataPassThrough16 = 0x85;
inline constexpr std::uint8_t read16 = 0x88;
inline constexpr std::uint8_t write16 = 0x8A;
inline constexpr std::uint8_t verify16 = 0x8F;
inline constexpr std::uint8_t serviceActionIn16 = 0x9E;  // READ CAPACITY(16) is service action 10h
inline constexpr std::uint8_t reportLuns = 0xA0;
inline constexpr std::uint8_t readDefectData12 = 0xB7;
inline constexpr std::uint8_t readCapacity16ServiceAction = 0x10;
}  // namespace op

// Big-endian CDB and parameter fields.
inline std::uint32_t readBe(const std::uint8_t* p, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}
inline std::uint64_t readBe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(readBe(p, 4)) << 32 | readBe(p + 4, 4);
}
inline void writeBe(std::uint8_t* p, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) p[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace storage
