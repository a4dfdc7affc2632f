// The Broadcom management library "BMAPIa.DLL" as the network component imports it: by ordinal, each
// function returning a 32-bit status (0 success), with the records it fills at fixed offsets. The
// stand-in module (network/bmapi_library.cpp) answers from each 14E4 adapter's `diagnostics` in the
// network tree.
#pragma once

#include <cstdint>

namespace platform::bmapi {

inline constexpr const char* libraryName = "BMAPIa.DLL";

enum Ordinal : unsigned {
  ordinalVersion = 1,
  ordinalInitialize = 2,
  ordinalUninitialize = 3,
  ordinalGetNumPhyNic = 4,
  ordinalGetAllPhyNic = 5,
  ordinalPhyLoopbackPattern = 24,
  ordinalGetHandleByServiceName = 43,
  ordinalInitDiag = 47,
  ordinalUnInitDiag = 48,
  ordinalGetPhyNic = 51,
  ordinalGetASFTable = 52,
  ordinalTestControlRegisters = 55,
  ordinalTestMIIRegisters = 56,
  ordinalTestEEPROM = 57,
  ordinalTestInternalMemory = 58,
  ordinalTestInterrupt = 59,
  ordinalTestLoopBack = 60,
  ordinalTestCPU = 61,
  ordinalTestLEDs = 62,
  ordinalSuspendDriver = 63,
  ordinalResumeDriver = 64,
  ordinalGetFirmwareInfo = 65,
  ordinalTestASF = 66,
  ordinalGetBRCMNicInfo = 77,
  ordinalPerNicInfo = 90,
  ordinalGet5706FwInfo = 104,
  ordinalGet57710FwInfo = 116,
};

using VersionFunction = void (*)(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build);
using PlainFunction = std::uint32_t (*)();
using HandleFunction = std::uint32_t (*)(std::uint32_t handle);
using RecordFunction = std::uint32_t (*)(std::uint32_t handle, void* record);
using CountFunction = std::uint32_t (*)(std::uint32_t* count);
using AllPhyNicFunction = std::uint32_t (*)(void* records, std::uint32_t count);
using ServiceNameFunction = std::uint32_t (*)(const char* serviceName, std::uint32_t* handle);
using LoopbackFunction = std::uint32_t (*)(std::uint32_t handle, std::uint16_t loopbackTest);
using PatternLoopbackFunction = std::uint32_t (*)(std::uint32_t handle, std::uint32_t loopbackTest, void* pattern);
using LedFunction = std::uint32_t (*)(std::uint32_t handle, std::uint16_t blinks);

// The NIC information record: 306 bytes, version word 17.
inline constexpr std::uint32_t nicInfoSize = 306;
inline constexpr std::uint32_t nicInfoVersion = 17;
inline constexpr std::uint32_t nicInfoLineSpeed = 84;  // 0 none, 1 10, 2 100, 3 1000 Mbit/s
inline constexpr std::uint32_t nicInfoLinkStatus = 92;  // 4 active, 5 not yet
inline constexpr std::uint32_t linkActive = 4;

// The chip-class firmware records: version word 7, texts at fixed offsets (16 bytes each, NCSI 32).
inline constexpr std::uint32_t fwRecordVersion = 7;
inline constexpr std::uint32_t fw5706Size = 484;
inline constexpr std::uint32_t fw57710Size = 532;
inline constexpr std::uint32_t fwBootCode1 = 4, fwBootCode2 = 20, fwPxe = 36;
inline constexpr std::uint32_t fw5706Ump = 68, fw5706Iscsi = 132, fw5706Ncsi = 452;
inline constexpr std::uint32_t fw57710Ump = 52, fw57710Iscsi = 84, fw57710Ncsi = 500;
inline constexpr std::uint32_t fwTextSize = 16, fwNcsiTextSize = 32;

// The firmware information record: 688 bytes, version word 9.
inline constexpr std::uint32_t firmwareInfoSize = 688;
inline constexpr std::uint32_t firmwareInfoVersion = 9;
inline constexpr std::uint32_t firmwareInfoRevision = 516, firmwareInfoPxe = 532, firmwareInfoIscsi = 556,
                               firmwareInfoManagement = 592, firmwareInfoFlags = 608;
inline constexpr std::uint32_t managementUmp = 8;

// The ASF table: 1604 bytes, the revision text at 1576.
inline constexpr std::uint32_t asfTableSize = 1604;
inline constexpr std::uint32_t asfRevision = 1576;
inline constexpr std::uint32_t asfRevisionSize = 28;

// The physical NIC record: a size word of 16, the chip class at 8.
inline constexpr std::uint32_t phyNicSize = 16;
inline constexpr std::uint32_t phyNicChipClass = 8;
// Physical NIC list records: 420 bytes each, the handle at 4.
inline constexpr std::uint32_t phyNicListRecordSize = 420;
inline constexpr std::uint32_t phyNicListHandle = 4;
// The per-NIC information record: 40 bytes, version word 4, the related handle at 16.
inline constexpr std::uint32_t perNicInfoSize = 40;
inline constexpr std::uint32_t perNicInfoVersion = 4;
inline constexpr std::uint32_t perNicInfoRelated = 16;

inline constexpr std::uint32_t patternSize = 200;

// Status codes the stand-in gives of itself.
inline constexpr std::uint32_t statusInvalidHandle = 4;
inline constexpr std::uint32_t statusBufferTooShort = 3;
inline constexpr std::uint32_t statusNotInitialized = 39;
inline constexpr std::uint32_t statusDiagNotInitialized = 79;
inline constexpr std::uint32_t statusNotFound = 204;

}  // namespace platform::bmapi
