// What the LACI controller's firmware and the storage component agree on beyond the channel's request
// layout (tc/storage/passthrough/arraydrivers.h): command codes, drive addressing and the fixed texts
// the firmware checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace laci {

// The request after the 28-byte miniport header (signature "ZAVOREZ"): control 1 carries a command,
// its data at 92 and 4 bytes after them; control 2 a SCSI pass-through, its data at 124 and 4 after.
inline constexpr std::uint32_t commandControl = 1;
inline constexpr std::uint32_t passThroughControl = 2;
inline constexpr std::size_t commandSize = 96;  // plus the data
inline constexpr std::size_t commandUnit = 28;
inline constexpr std::size_t commandCode = 29;
inline constexpr std::size_t commandBlockCount = 30;
inline constexpr std::size_t commandBlockNumber = 32;
inline constexpr std::size_t commandStatus = 60;
inline constexpr std::size_t commandData = 92;
inline constexpr std::size_t scsiSize = 128;  // plus the data
inline constexpr std::size_t scsiBus = 28;
inline constexpr std::size_t scsiTarget = 29;
inline constexpr std::size_t scsiLun = 30;
inline constexpr std::size_t scsiCdbLength = 31;
inline constexpr std::size_t scsiCdb = 32;
inline constexpr std::size_t scsiTimeout = 48;
inline constexpr std::size_t scsiCompletion = 92;
inline constexpr std::size_t scsiResidual = 96;
inline constexpr std::size_t scsiSenseInformation = 100;
inline constexpr std::size_t scsiStatus = 104;
inline constexpr std::size_t scsiMachineError = 105;
inline constexpr std::size_t scsiAsc = 106;
inline constexpr std::size_t scsiSenseKey = 107;
inline constexpr std::size_t scsiSenseCode = 108;
inline constexpr std::size_t scsiAscq = 109;
inline constexpr std::size_t scsiData = 124;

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
// The rest of the fields the controller's information page shows; revisions are 4 characters.
inline constexpr std::size_t revisionLength = 4;
inline constexpr std::size_t configSignature = 1;
inline constexpr std::size_t romFirmwareRevision = 9;
inline constexpr std::size_t hardwareRevision = 13;
inline constexpr std::size_t bootBlockRevision = 14;
inline constexpr std::size_t swappedCableConfigError = 30;
inline constexpr std::size_t badHostRamAddress = 35;
inline constexpr std::size_t cpuRevision = 36;
inline constexpr std::size_t tkbvRevision = 37;
inline constexpr std::size_t orvicRevision = 38;
inline constexpr std::size_t jmqzRevision = 39;
inline constexpr std::size_t marketingRevision = 40;
inline constexpr std::size_t hostFlags = 42;
inline constexpr std::size_t expandDisableCode = 43;
inline constexpr std::size_t maxBlocks = 45;
inline constexpr std::size_t controllerClock = 49;
inline constexpr std::size_t taskFlags = 102;
inline constexpr std::size_t busesForInterControllerLink = 104;
inline constexpr std::size_t redundantModesSupported = 105;  // bits 0-5
inline constexpr std::size_t currentRedundancyMode = 106;
inline constexpr std::size_t redundantControllerStatus = 107;  // bits 0-3
inline constexpr std::size_t redundantOperationFailureReason = 108;
inline constexpr std::size_t unsupportedVarnBuses = 109;
inline constexpr std::size_t hostI2cAutoRevision = 110;
inline constexpr std::size_t cpldRevision = 111;
inline constexpr std::size_t fibreChipCount = 112;
inline constexpr std::size_t daughterboardType = 113;
inline constexpr std::size_t moreSwappedCableConfigError = 114;
inline constexpr std::size_t accessModuleStatus = 116;
inline constexpr std::size_t featuresSupported = 117;
inline constexpr std::size_t featuresSupportedSize = 12;
inline constexpr std::size_t recoveryRomInactiveImageRevision = 129;
inline constexpr std::size_t recoveryRomActiveImageFlags = 133;  // bits 0-3
inline constexpr std::uint8_t recoveryRomImageB = 1;
inline constexpr std::uint8_t recoveryRomActiveCorrupted = 2;
inline constexpr std::uint8_t recoveryRomInactiveCorrupted = 4;
inline constexpr std::uint8_t recoveryRomAutoFlashFailed = 8;
inline constexpr std::size_t ppcToPciBridgeStatus = 134;
inline constexpr std::size_t redundantServerInformation = 135;
inline constexpr std::size_t percentWriteCache = 139;
inline constexpr std::size_t cacheBatteryCount = 142;
inline constexpr std::size_t storageBoxCount = 160;
// Every field above lies before this offset.
inline constexpr std::size_t identifyControllerFieldsEnd = 161;

// Sense-subsystem-information reply: texts of fixed width, ending at their first NUL.
inline constexpr std::size_t subsystemControllerSlot = 0;
inline constexpr std::size_t subsystemChassisSerialNumber = 4;
inline constexpr std::size_t subsystemPortName = 36;
inline constexpr std::size_t subsystemControllerSerialNumber = 44;
inline constexpr std::size_t subsystemCacheSerialNumber = 76;
inline constexpr std::size_t subsystemLinkedPortName = 108;
inline constexpr std::size_t subsystemLinkedControllerSerialNumber = 116;
inline constexpr std::size_t subsystemLinkedCacheSerialNumber = 148;
inline constexpr std::size_t subsystemSerialNumberLength = 32;
inline constexpr std::size_t subsystemPortNameLength = 8;
// Seven enclosure components, one block each: serial number, then board revision to the block's end.
inline constexpr std::size_t subsystemComponents = 180;
inline constexpr std::size_t subsystemComponentSize = 32;
inline constexpr std::size_t subsystemComponentCount = 7;
inline constexpr std::size_t componentSerialNumberLength = 23;
inline constexpr std::size_t componentBoardRevision = 23;
inline constexpr std::size_t componentBoardRevisionLength = 9;
inline constexpr std::size_t subsystemInfoFieldsEnd = 404;

// Sense-logical-drive-parameters reply (50h; 51h sends the same record).
inline constexpr std::size_t logicalDriveParametersSize = 512;
inline constexpr std::size_t parametersConfigSignature = 0;
inline constexpr std::size_t parametersPortAddress = 4;
inline constexpr std::size_t parametersDataDistribution = 6;
inline constexpr std::size_t parametersSurfaceAnalysis = 7;
inline constexpr std::size_t parametersControllerDrives = 8;
inline constexpr std::size_t parametersVolumeDrives = 10;
inline constexpr std::size_t parametersFaultTolerance = 12;
inline constexpr std::size_t parametersFaultToleranceDrives = 14;
inline constexpr std::size_t parametersBlockCount = 16;  // 64 bits
inline constexpr std::size_t parametersBlockSize = 24;
// The drive parameter table, bytes 30 to 45 summing to 0.
inline constexpr std::size_t parametersCylinders = 30;
inline constexpr std::size_t parametersHeads = 32;
inline constexpr std::size_t parametersTranslationSignature = 33;
inline constexpr std::size_t parametersPhysicalSectors = 34;
inline constexpr std::size_t parametersWritePrecompensation = 35;
inline constexpr std::size_t parametersMaxEcc = 37;
inline constexpr std::size_t parametersDriveControl = 38;
inline constexpr std::size_t parametersPhysicalCylinders = 39;
inline constexpr std::size_t parametersPhysicalHeads = 41;
inline constexpr std::size_t parametersLandingZone = 42;
inline constexpr std::size_t parametersSectorsPerTrack = 44;
inline constexpr std::size_t parametersChecksum = 45;
inline constexpr std::size_t parametersDriveMap = 46;  // 4 bytes, bit n: drive number n
inline constexpr std::size_t parametersDistributionFactor = 50;  // stripe size in blocks
inline constexpr std::size_t parametersDataOffset = 66;
inline constexpr std::size_t parametersParityShift = 72;
inline constexpr std::size_t parametersBiosDisable = 73;
inline constexpr std::size_t parametersBlockCount32 = 74;
inline constexpr std::size_t parametersScratchPad = 82;
inline constexpr std::size_t parametersScratchPadSize = 16;
inline constexpr std::size_t parametersBigDriveMap = 98;  // 16 bytes, with the big maps
// The page shows the fields before this offset.
inline constexpr std::size_t parametersPageEnd = 98;

// Identify-physical-drive reply.
inline constexpr std::size_t physicalBus = 0;
inline constexpr std::size_t physicalTarget = 1;
inline constexpr std::size_t physicalBlockSize = 2;  // 16-bit, least significant byte first
inline constexpr std::size_t physicalModel = 12;
inline constexpr std::size_t physicalModelLength = 40;
inline constexpr std::size_t physicalSerialNumber = 52;
inline constexpr std::size_t physicalSerialNumberLength = 40;
inline constexpr std::size_t physicalFirmwareLength = 8;
inline constexpr std::size_t physicalLastFailureReason = 102;
inline constexpr std::size_t physicalDriveFlags = 103;
inline constexpr std::uint8_t drivePresentAndOperational = 0x01;
inline constexpr std::uint8_t driveWideBus = 0x04;
inline constexpr std::uint8_t driveFast10 = 0x08;
inline constexpr std::uint8_t driveUltra20 = 0x40;
inline constexpr std::uint8_t driveUltra2Fast40 = 0x80;
inline constexpr std::size_t physicalSmartFlags = 104;
inline constexpr std::uint8_t smartSupported = 0x01;
inline constexpr std::uint8_t smartEnabled = 0x04;
inline constexpr std::size_t physicalSpeedFlags = 106;
inline constexpr std::uint8_t speedUltra160 = 0x01;
inline constexpr std::uint8_t speedUltra320 = 0x08;
inline constexpr std::size_t physicalConnector = 112;  // two characters, 0: none
inline constexpr std::size_t physicalBox = 114;       // 255: none
inline constexpr std::size_t physicalBay = 115;       // 255: none
inline constexpr std::uint8_t noPosition = 255;
inline constexpr std::size_t physicalRotationRate = 116;
// The identify-physical-drive reply's device type byte.
inline constexpr std::size_t physicalDeviceType = 120;
inline constexpr std::uint8_t deviceParallelScsi = 0;
inline constexpr std::uint8_t deviceSata = 1;
inline constexpr std::uint8_t deviceSas = 2;
inline constexpr std::size_t physicalLinkRate = 1224;  // one byte per phy, phy 0 first
inline constexpr std::size_t physicalTemperature = 1792;  // degrees Celsius; 0 and 255: none
inline constexpr std::size_t physicalFieldsEnd = 1793;

// Monitor-and-performance data (A0h): the drive's three texts, then counters.
inline constexpr std::size_t mnpFirstText = 0;  // 20 characters
inline constexpr std::size_t mnpSecondText = 20;  // 8
inline constexpr std::size_t mnpThirdText = 28;  // 40
inline constexpr std::size_t mnpReferenceTime = 68;
inline constexpr std::size_t mnpSectorsRead = 72;  // 64 bits
inline constexpr std::size_t mnpReadErrorsHard = 80;
inline constexpr std::size_t mnpReadErrorsRetryRecovered = 84;
inline constexpr std::size_t mnpReadErrorsCorrected = 88;  // 64 bits
inline constexpr std::size_t mnpSectorsWritten = 96;  // 64 bits
inline constexpr std::size_t mnpWriteErrorsHard = 104;
inline constexpr std::size_t mnpWriteErrorsRetryRecovered = 108;
inline constexpr std::size_t mnpSeekCount = 112;  // 64 bits
inline constexpr std::size_t mnpSeekErrors = 120;  // 64 bits
inline constexpr std::size_t mnpTimeouts = 152;  // 16 bits from here to 162
inline constexpr std::size_t mnpRecovers = 154;
inline constexpr std::size_t mnpRecoversFailedRead = 158;
inline constexpr std::size_t mnpRecoversFailedWrite = 160;
inline constexpr std::size_t mnpFormatErrors = 162;
inline constexpr std::size_t mnpNotReadyFailures = 166;
inline constexpr std::size_t mnpBusFaults = 178;
inline constexpr std::size_t mnpHotPlugCount = 182;
inline constexpr std::size_t mnpMediaFailures = 198;  // 16 bits to 206
inline constexpr std::size_t mnpHardwareErrors = 200;
inline constexpr std::size_t mnpAbortedCommandFailures = 202;
inline constexpr std::size_t mnpBadTargetCount = 206;
inline constexpr std::size_t mnpPredictiveFailureErrors = 208;
inline constexpr std::size_t mnpFieldsEnd = 212;

// Drive error log (A6h): entry size, capacity (16 bits), next index, errors logged (32 bits), the
// entries, then the current service time (32 bits). This firmware writes 100 entries of 18 bytes.
inline constexpr std::size_t errorLogSize = 2048;
inline constexpr std::size_t errorLogEntries = 8;
inline constexpr std::size_t errorEntrySize = 18;
inline constexpr std::uint16_t errorLogCapacity = 100;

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
// Logical-drive status (12h, 1024 bytes): the status code, then the failed drives' maps.
inline constexpr std::size_t logicalDriveStatusSize = 1024;
inline constexpr std::size_t statusCode = 0;
inline constexpr std::size_t statusFailedMap = 1;
inline constexpr std::size_t statusBigFailedMap = 539;
// Identify-physical-drive (15h, 2048 bytes) fields the drive objects read.
inline constexpr std::size_t physicalFirmware = 92;
inline constexpr std::uint8_t driveFlagTape = 0x02;
// Cache configuration (C1h, 512 bytes) and bus parameters (65h, 536 bytes).
inline constexpr std::size_t cacheConfigurationSize = 512;
inline constexpr std::size_t cacheUsableSize = 38;
inline constexpr std::size_t cacheConfigurationBatteryCount = 40;
inline constexpr std::size_t cacheBatteryCharged = 42;
inline constexpr std::size_t cacheBatteryFailed = 208;
inline constexpr std::size_t busParametersSize = 536;
inline constexpr std::size_t busBackplaneModel = 8;
inline constexpr std::size_t busBackplaneModelLong = 16;
inline constexpr std::size_t busBackplaneRevision = 32;
inline constexpr std::size_t busBackplanePresent = 36;

}  // namespace laci
