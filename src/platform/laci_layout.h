// What the LACI controller's firmware and the storage component agree on beyond the channel's request
// layout (tc/storage/passthrough/arraydrivers.h): command codes, drive addressing and the fixed texts
// the firmware checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace laci {

inline constexpr std::uint8_t identifyLogicalDrive = 0x10;
inline constexpr std::uint8_t identifyController = 0x11;
inline constexpr std::uint8_t senseLogicalDriveStatus = 0x12;
inline constexpr std::uint8_t resumeAfterReset = 0x13;
inline constexpr std::uint8_t identifyPhysicalDrive = 0x15;
inline constexpr std::uint8_t blinkDriveLeds = 0x16;
inline constexpr std::uint8_t senseBlinkLeds = 0x17;
inline constexpr std::uint8_t readBlocks = 0x20;
inline constexpr std::uint8_t writeBlocks = 0x30;
inline constexpr std::uint8_t resetController = 0x40;
inline constexpr std::uint8_t senseLogicalDriveParameters = 0x50;
inline constexpr std::uint8_t setConfiguration = 0x51;
inline constexpr std::uint8_t senseBusParameters = 0x65;
inline constexpr std::uint8_t senseSubsystemInfo = 0x66;
inline constexpr std::uint8_t scsiPassThrough = 0x91;
inline constexpr std::uint8_t pauseBackgroundActivity = 0x98;
inline constexpr std::uint8_t resumeBackgroundActivity = 0x99;
inline constexpr std::uint8_t senseMonitorPerformance = 0xA0;
inline constexpr std::uint8_t readDriveErrorLog = 0xA6;
inline constexpr std::uint8_t senseCacheConfiguration = 0xC1;

// Reply sizes.
inline constexpr std::size_t identifyControllerSize = 4096;
inline constexpr std::size_t subsystemInfoSize = 512;
inline constexpr std::size_t physicalDriveSize = 2048;
inline constexpr std::size_t monitorPerformanceSize = 256;

// Identify-controller fields.
inline constexpr std::size_t configLogicalDrive = 0;
inline constexpr std::size_t firmwareRevision = 5;
inline constexpr std::size_t drivePresentBitMap = 18;
inline constexpr std::size_t externalDriveBitMap = 22;
inline constexpr std::size_t boardId = 26;
inline constexpr std::size_t nonDiskMap = 31;
inline constexpr std::size_t controllerFlags = 41;
inline constexpr std::uint8_t bigMapsInUse = 0x08;
inline constexpr std::size_t scsiChipCount = 44;
inline constexpr std::size_t drivesPerScsiBus = 53;
inline constexpr std::size_t bigDriveBitMap = 54;
inline constexpr std::size_t bigExternalDriveBitMap = 70;
inline constexpr std::size_t bigNonDiskMap = 86;
inline constexpr std::size_t bigMapSize = 16;
inline constexpr std::size_t daughterboardSizeInMB = 140;
inline constexpr std::size_t totalMemorySizeInMB = 143;

// The identify-physical-drive reply's device type byte.
inline constexpr std::size_t physicalDeviceType = 120;

// Monitor-and-performance requests: the drive address with a page selector in bits 16-23. A controller
// that refuses the first page is asked for the second, with the guard text over the buffer's start.
inline constexpr std::uint32_t monitorPerformancePage = 0x020000;
inline constexpr std::uint32_t monitorPerformanceRetryPage = 0x820000;
inline constexpr char monitorPerformanceGuard[] =
    "OSTREL MONITOR AND PERFORMANCE DATA REQUEST - SECOND FORM - DRIVE PAGE FOLLOWS..";
static_assert(sizeof monitorPerformanceGuard == 81, "80 characters and a NUL");

// Blink-LED request: duration word, a reserved word, then one byte per drive address.
inline constexpr std::size_t blinkDuration = 0;
inline constexpr std::size_t blinkReserved = 4;
inline constexpr std::size_t blinkDrives = 8;
inline constexpr std::size_t blinkRequestSize = 512;

// The pass-through's machine error codes the decoding distinguishes.
inline constexpr std::uint8_t machineDataOverrun = 18;
// Reported with no clause of its own when the SCSI status is good.
inline constexpr std::uint8_t machineQuietError = 34;
inline constexpr std::uint32_t passThroughTimeout = 30;

// Identify-logical-drive (10h, 512 bytes): block size, block count (FFFFFFFFh: the 64-bit count at 94),
// the fault-tolerance code as identified and the volume id.
inline constexpr std::size_t logicalDriveSize = 512;
inline constexpr std::size_t volumeBlockSize = 0;
inline constexpr std::size_t volumeBlockCount = 2;
inline constexpr std::size_t volumeIdentifyFaultTolerance = 22;
inline constexpr std::size_t volumeId = 26;
inline constexpr std::size_t volumeBlockCount64 = 94;
// Logical-drive parameters (50h, 512 bytes): fault tolerance, its drive count, the drive maps.
inline constexpr std::size_t parametersFaultTolerance = 12;
inline constexpr std::size_t parametersFaultToleranceDrives = 14;
inline constexpr std::size_t parametersStripeSize = 16;
inline constexpr std::size_t parametersDriveMap = 46;
inline constexpr std::size_t parametersBigDriveMap = 98;
// Logical-drive status (12h, 1024 bytes): the status code, then the failed drives' maps.
inline constexpr std::size_t logicalDriveStatusSize = 1024;
inline constexpr std::size_t statusCode = 0;
inline constexpr std::size_t statusFailedMap = 1;
inline constexpr std::size_t statusBigFailedMap = 539;
// Identify-physical-drive (15h, 2048 bytes) fields the drive objects read.
inline constexpr std::size_t physicalBus = 0;
inline constexpr std::size_t physicalTarget = 1;
inline constexpr std::size_t physicalModel = 12;
inline constexpr std::size_t physicalSerialNumber = 52;
inline constexpr std::size_t physicalFirmware = 92;
inline constexpr std::size_t physicalDriveFlags = 103;
inline constexpr std::uint8_t driveFlagTape = 0x02;
inline constexpr std::size_t physicalRotationRate = 116;
inline constexpr std::size_t physicalTemperature = 1792;
// Cache configuration (C1h, 512 bytes) and bus parameters (65h, 536 bytes).
inline constexpr std::size_t cacheConfigurationSize = 512;
inline constexpr std::size_t cacheUsableSize = 38;
inline constexpr std::size_t cacheBatteryCount = 40;
inline constexpr std::size_t cacheBatteryCharged = 42;
inline constexpr std::size_t cacheBatteryFailed = 208;
inline constexpr std::size_t busParametersSize = 536;
inline constexpr std::size_t busBackplaneModel = 8;
inline constexpr std::size_t busBackplaneModelLong = 16;
inline constexpr std::size_t busBackplaneRevision = 32;
inline constexpr std::size_t busBackplanePresent = 36;

}  // namespace laci
