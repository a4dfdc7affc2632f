// The miniport request that carries controller-management functions through a SCSI port
// (IOCTL_SCSI_MINIPORT): the 28-byte SRB_IO_CONTROL header, then the function's payload, as the public
// Common Storage Management Interface lays them out. Every integer is little-endian; the records are
// packed at the offsets the interface gives (asserted below), and read through byte_order.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace csmi {

inline constexpr std::uint32_t ioctlScsiMiniport = 0x0004D008;
inline constexpr std::uint32_t ioctlScsiGetInquiryData = 0x0004100C;

// Function codes.
inline constexpr std::uint32_t getDriverInfo = 1;
inline constexpr std::uint32_t getCntlrConfig = 2;
inline constexpr std::uint32_t getCntlrStatus = 3;
inline constexpr std::uint32_t getRaidInfo = 10;
inline constexpr std::uint32_t getRaidConfig = 11;
inline constexpr std::uint32_t getPhyInfo = 20;
inline constexpr std::uint32_t sspPassthru = 24;
inline constexpr std::uint32_t stpPassthru = 25;

// Return codes in the header.
inline constexpr std::uint32_t statusSuccess = 0;
inline constexpr std::uint32_t statusFailed = 1;
inline constexpr std::uint32_t statusBadCtrlCode = 2;
inline constexpr std::uint32_t statusInvalidParameter = 3;
inline constexpr std::uint32_t statusWriteAttempted = 4;

// Controller flags, class and bus.
inline constexpr std::uint32_t cntlrSasHba = 0x1;
inline constexpr std::uint32_t cntlrSasRaid = 0x2;
inline constexpr std::uint32_t cntlrSataHba = 0x4;
inline constexpr std::uint32_t cntlrSataRaid = 0x8;
inline constexpr std::uint8_t cntlrClassHba = 5;
inline constexpr std::uint8_t busTypePci = 3;
inline constexpr std::uint32_t cntlrStatusGood = 1;

// Attached device types and target protocols of a phy.
inline constexpr std::uint8_t noDeviceAttached = 0x00;
inline constexpr std::uint8_t endDevice = 0x10;
inline constexpr std::uint8_t protocolSata = 0x01;
inline constexpr std::uint8_t protocolStp = 0x04;
inline constexpr std::uint8_t protocolSsp = 0x08;

// Pass-through flags and reply codes.
inline constexpr std::uint32_t flagRead = 0x1;
inline constexpr std::uint32_t flagWrite = 0x2;
inline constexpr std::uint32_t flagUnspecified = 0x4;
inline constexpr std::uint32_t flagPio = 0x10;
inline constexpr std::uint8_t openAccept = 0;
inline constexpr std::uint8_t openRejectNoDestination = 3;
inline constexpr std::uint8_t noData = 0;
inline constexpr std::uint8_t responseData = 1;
inline constexpr std::uint8_t senseData = 2;

#pragma pack(push, 1)
struct IoctlHeader {  // SRB_IO_CONTROL
  std::uint32_t headerLength;
  char signature[8];
  std::uint32_t timeout;
  std::uint32_t controlCode;
  std::uint32_t returnCode;
  std::uint32_t length;
};

struct DriverInfo {
  char name[81];
  char description[81];
  std::uint16_t majorRevision, minorRevision, buildRevision, releaseRevision;
  std::uint16_t csmiMajorRevision, csmiMinorRevision;
};

struct CntlrConfig {
  std::uint32_t baseIoAddress;
  std::uint32_t baseMemoryLow, baseMemoryHigh;
  std::uint32_t boardId;
  std::uint16_t slotNumber;
  std::uint8_t controllerClass;
  std::uint8_t ioBusType;
  std::uint8_t busNumber, deviceNumber, functionNumber, busReserved;  // the PCI form of the bus address
  std::uint8_t busAddressReserved[28];
  char serialNumber[81];
  std::uint8_t pad0;
  std::uint16_t revisions[8];
  std::uint8_t pad2[2];
  std::uint32_t controllerFlags;
  std::uint16_t romRevisions[8];
  std::uint8_t reserved[7];
  std::uint8_t pad1;
};

struct CntlrStatus {
  std::uint32_t status;
  std::uint32_t offlineReason;
  std::uint8_t reserved[28];
};

struct RaidInfo {
  std::uint32_t numRaidSets;
  std::uint32_t maxDrivesPerSet;
  std::uint8_t reserved[92];
};

struct RaidDrive {
  char model[40];
  char firmware[8];
  char serialNumber[40];
  std::uint8_t sasAddress[8];
  std::uint8_t sasLun[8];
  std::uint8_t driveStatus;
  std::uint8_t driveUsage;
  std::uint8_t reserved[30];
};

struct RaidConfigHead {
  std::uint32_t raidSetIndex;
  std::uint32_t capacity;
  std::uint32_t stripeSize;
  std::uint8_t raidType;
  std::uint8_t status;
  std::uint8_t information;
  std::uint8_t driveCount;
  std::uint8_t reserved[20];
};

struct Identify {
  std::uint8_t deviceType;
  std::uint8_t restricted;
  std::uint8_t initiatorPortProtocol;
  std::uint8_t targetPortProtocol;
  std::uint8_t restricted2[8];
  std::uint8_t sasAddress[8];
  std::uint8_t phyIdentifier;
  std::uint8_t signalClass;
  std::uint8_t reserved[6];
};

struct PhyEntity {
  Identify identify;
  std::uint8_t portIdentifier;
  std::uint8_t negotiatedLinkRate;
  std::uint8_t minimumLinkRate;
  std::uint8_t maximumLinkRate;
  std::uint8_t phyChangeCount;
  std::uint8_t autoDiscover;
  std::uint8_t phyFeatures;
  std::uint8_t reserved;
  Identify attached;
};

struct PhyInfo {
  std::uint8_t numberOfPhys;
  std::uint8_t reserved[3];
  PhyEntity phy[32];
};

struct SspPassthruBuffer {
  IoctlHeader header;
  std::uint8_t phyIdentifier;
  std::uint8_t portIdentifier;
  std::uint8_t connectionRate;
  std::uint8_t reserved;
  std::uint8_t destinationSasAddress[8];
  std::uint8_t lun[8];
  std::uint8_t cdbLength;
  std::uint8_t additionalCdbLength;
  std::uint8_t reserved2[2];
  std::uint8_t cdb[16];
  std::uint32_t flags;
  std::uint8_t additionalCdb[24];
  std::uint32_t dataLength;
  std::uint8_t connectionStatus;
  std::uint8_t reserved3[3];
  std::uint8_t dataPresent;
  std::uint8_t status;
  std::uint8_t responseLength[2];
  std::uint8_t response[256];
  std::uint32_t dataBytes;
  std::uint8_t dataBuffer[4];
};

struct StpPassthruBuffer {
  IoctlHeader header;
  std::uint8_t phyIdentifier;
  std::uint8_t portIdentifier;
  std::uint8_t connectionRate;
  std::uint8_t reserved;
  std::uint8_t destinationSasAddress[8];
  std::uint8_t reserved2[4];
  std::uint8_t commandFis[20];
  std::uint32_t flags;
  std::uint32_t dataLength;
  std::uint8_t connectionStatus;
  std::uint8_t reserved3[3];
  std::uint8_t statusFis[20];
  std::uint32_t scr[16];
  std::uint32_t dataBytes;
  std::uint8_t dataBuffer[4];
};
#pragma pack(pop)

inline constexpr std::size_t headerSize = sizeof(IoctlHeader);
inline constexpr std::size_t cntlrConfigSize = sizeof(CntlrConfig);
inline constexpr std::size_t raidDriveSize = sizeof(RaidDrive);
inline constexpr std::size_t raidConfigHeadSize = sizeof(RaidConfigHead);
inline constexpr std::size_t phyEntitySize = sizeof(PhyEntity);
inline constexpr std::size_t phyInfoSize = sizeof(PhyInfo);
// The pass-through buffers without their data: the data area starts here.
inline constexpr std::size_t sspDataOffset = offsetof(SspPassthruBuffer, dataBuffer);
inline constexpr std::size_t stpDataOffset = offsetof(StpPassthruBuffer, dataBuffer);
inline constexpr std::size_t sspBufferSize = sizeof(SspPassthruBuffer);
inline constexpr std::size_t stpBufferSize = sizeof(StpPassthruBuffer);

static_assert(headerSize == 28);
static_assert(offsetof(IoctlHeader, signature) == 4 && offsetof(IoctlHeader, timeout) == 12);
static_assert(offsetof(IoctlHeader, controlCode) == 16 && offsetof(IoctlHeader, returnCode) == 20);
static_assert(offsetof(IoctlHeader, length) == 24);
static_assert(sizeof(DriverInfo) == 174);
static_assert(cntlrConfigSize == 180);
static_assert(offsetof(CntlrConfig, slotNumber) == 16 && offsetof(CntlrConfig, controllerClass) == 18);
static_assert(offsetof(CntlrConfig, ioBusType) == 19 && offsetof(CntlrConfig, busNumber) == 20);
static_assert(offsetof(CntlrConfig, deviceNumber) == 21 && offsetof(CntlrConfig, functionNumber) == 22);
static_assert(offsetof(CntlrConfig, serialNumber) == 52 && offsetof(CntlrConfig, controllerFlags) == 152);
static_assert(sizeof(CntlrStatus) == 36);
static_assert(sizeof(RaidInfo) == 100);
static_assert(raidDriveSize == 136);
static_assert(offsetof(RaidDrive, sasAddress) == 88 && offsetof(RaidDrive, sasLun) == 96);
static_assert(raidConfigHeadSize == 36);
static_assert(offsetof(RaidConfigHead, driveCount) == 15);
static_assert(sizeof(Identify) == 28);
static_assert(phyEntitySize == 64);
static_assert(offsetof(PhyEntity, portIdentifier) == 28 && offsetof(PhyEntity, attached) == 36);
static_assert(offsetof(PhyEntity, attached) + offsetof(Identify, sasAddress) == 48);
static_assert(offsetof(PhyEntity, attached) + offsetof(Identify, phyIdentifier) == 56);
static_assert(phyInfoSize == 2052);
static_assert(offsetof(SspPassthruBuffer, phyIdentifier) == 28 && offsetof(SspPassthruBuffer, portIdentifier) == 29);
static_assert(offsetof(SspPassthruBuffer, connectionRate) == 30);
static_assert(offsetof(SspPassthruBuffer, destinationSasAddress) == 32 && offsetof(SspPassthruBuffer, lun) == 40);
static_assert(offsetof(SspPassthruBuffer, cdbLength) == 48 && offsetof(SspPassthruBuffer, additionalCdbLength) == 49);
static_assert(offsetof(SspPassthruBuffer, cdb) == 52 && offsetof(SspPassthruBuffer, flags) == 68);
static_assert(offsetof(SspPassthruBuffer, additionalCdb) == 72 && offsetof(SspPassthruBuffer, dataLength) == 96);
static_assert(offsetof(SspPassthruBuffer, dataPresent) == 104 && offsetof(SspPassthruBuffer, status) == 105);
static_assert(offsetof(SspPassthruBuffer, response) == 108 && offsetof(SspPassthruBuffer, dataBytes) == 364);
static_assert(sspDataOffset == 368 && sspBufferSize == 372);
static_assert(offsetof(StpPassthruBuffer, destinationSasAddress) == 32);
static_assert(offsetof(StpPassthruBuffer, commandFis) == 44 && offsetof(StpPassthruBuffer, flags) == 64);
static_assert(offsetof(StpPassthruBuffer, dataLength) == 68 && offsetof(StpPassthruBuffer, statusFis) == 76);
static_assert(offsetof(StpPassthruBuffer, scr) == 96 && offsetof(StpPassthruBuffer, dataBytes) == 160);
static_assert(stpDataOffset == 164 && stpBufferSize == 168);

// The request sizes of the fixed functions: header plus payload, padded as the system sends them.
inline constexpr std::uint32_t driverInfoRequestSize = 204;
inline constexpr std::uint32_t cntlrConfigRequestSize = 208;
inline constexpr std::uint32_t cntlrStatusRequestSize = 64;
inline constexpr std::uint32_t raidInfoRequestSize = 128;
inline constexpr std::uint32_t phyInfoRequestSize = 2080;

// SCSI_GET_INQUIRY_DATA's answer: SCSI_ADAPTER_BUS_INFO (the bus count, then one 8-byte
// SCSI_BUS_DATA per bus from offset 4: logical-unit count, initiator id, first record's offset) and a
// chain of SCSI_INQUIRY_DATA records (path, target, LUN, claimed, INQUIRY length, next record's offset,
// then the INQUIRY data); offsets count from the start of the answer, 0 ends a chain.
inline constexpr std::size_t busInfoBusData = 4;
inline constexpr std::size_t busDataSize = 8;
inline constexpr std::size_t busDataLogicalUnits = 0;
inline constexpr std::size_t busDataInitiatorId = 1;
inline constexpr std::size_t busDataInquiryOffset = 4;
inline constexpr std::size_t inquiryRecordPathId = 0;
inline constexpr std::size_t inquiryRecordTargetId = 1;
inline constexpr std::size_t inquiryRecordLun = 2;
inline constexpr std::size_t inquiryRecordClaimed = 3;
inline constexpr std::size_t inquiryRecordLength = 4;
inline constexpr std::size_t inquiryRecordNext = 8;
inline constexpr std::size_t inquiryRecordData = 12;

}  // namespace csmi
