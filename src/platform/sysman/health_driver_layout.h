// The server's health driver "\\.\KvnHlth": the control codes and the records of the requests sent to
// it (port input and output, a PCI function's slot, the maintenance log, data tables, firmware variables,
// the identification light, thresholds, record extensions, memory, version) and the request block that
// the health layer hands its device. Every field is little-endian and the records are packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/machine/byte_order.h"

namespace healthdriver {

inline constexpr const char* deviceName = "\\\\.\\KvnHlth";

inline constexpr std::uint32_t ioctlPortRead = 0x720D0;
inline constexpr std::uint32_t ioctlPortWrite = 0x720D4;
inline constexpr std::uint32_t ioctlPciSlot = 0x721F8;
inline constexpr std::uint32_t ioctlVersion = 0x720C8;
inline constexpr std::uint32_t ioctlPhysicalMemory = 0x72154;
inline constexpr std::uint32_t ioctlDataTable = 0x721E0;
inline constexpr std::uint32_t ioctlEventLog = 0x7220C;
inline constexpr std::uint32_t ioctlEvRead = 0x72210;
inline constexpr std::uint32_t ioctlEvWrite = 0x72214;
inline constexpr std::uint32_t ioctlUidLight = 0x72220;
inline constexpr std::uint32_t ioctlThreshold = 0x7223C;
inline constexpr std::uint32_t ioctlTempTool = 0x7224C;
inline constexpr std::uint32_t ioctlSdrExtension = 0x72260;

// Event-log driver commands.
inline constexpr std::uint32_t imlAppend = 0xE800;
inline constexpr std::uint32_t imlRead = 0xE801;
inline constexpr std::uint32_t imlUpdate = 0xE802;
inline constexpr std::uint32_t imlClear = 0xE803;
// Reply byte 1 of an event-log request that the driver could not serve.
inline constexpr std::uint8_t imlStatusFailed = 0x87;

// Data-table codes the health layer asks for.
inline constexpr std::uint16_t dtFanHeader = 351;
inline constexpr std::uint16_t dtFanBasic = 353;
inline constexpr std::uint16_t dtFanCommon = 356;
inline constexpr std::uint16_t dtTempHeader = 251;
inline constexpr std::uint16_t dtTemperature = 254;
inline constexpr std::uint16_t dtTempCommon = 256;
inline constexpr std::uint16_t dtPowerHeader = 151;
inline constexpr std::uint16_t dtPower = 156;
inline constexpr std::uint16_t dtPowerFlag = 159;
inline constexpr std::uint16_t dtPowerCommon = 162;
inline constexpr std::uint16_t dtSingleByte = 1504;
inline constexpr std::uint16_t dtAmpConfiguration = 1700;
inline constexpr std::uint16_t dtResMemStatus = 1701;
inline constexpr std::uint16_t dtResMemFirstIndex = 1702;
inline constexpr std::uint16_t dtCartridgeStatus = 1705;
inline constexpr std::uint16_t dtSpdInfo = 1706;
// The SPD configuration record of data table 1706 (little-endian).
inline constexpr std::uint32_t spdInfoSize = 638;
inline constexpr std::uint32_t spdInfoCartOffset = 0;
inline constexpr std::uint32_t spdInfoModuleOffset = 4;
inline constexpr std::uint32_t spdInfoPresentOffset = 12;
inline constexpr std::uint32_t spdInfoValidOffset = 122;
inline constexpr std::uint32_t spdInfoImageOffset = 126;
inline constexpr std::uint32_t spdInfoImageSize = 512;
inline constexpr std::uint16_t dtDimmStatus = 1707;
inline constexpr std::uint16_t dtResidentMemory = 1711;
inline constexpr std::uint16_t dtInitStatus = 7000;
inline constexpr std::uint16_t dtI2c = 3001;
// Operations of the single-byte sub-request: 518 reads a byte (its value comes back), 519 writes one.
inline constexpr std::uint32_t singleByteRead = 518;
inline constexpr std::uint32_t singleByteWrite = 519;

// Sizes the driver's buffers fix.
inline constexpr std::uint32_t replySize = 1024;
inline constexpr std::uint32_t eventLogBufferSize = 288;
inline constexpr std::uint32_t eventLogEntryOffset = 32;
inline constexpr std::uint32_t eventLogEntrySize = 256;
inline constexpr std::uint32_t dataTableMaxSize = replySize - 2;
inline constexpr std::uint32_t evNameSize = 16;
inline constexpr std::uint32_t evValueOffset = 260;
inline constexpr std::uint32_t evMaxValue = replySize - evValueOffset;
inline constexpr std::uint32_t evReadReplySize = 264;
inline constexpr std::uint32_t evReadValueOffset = 8;
inline constexpr std::uint32_t versionReplySize = 79;
inline constexpr std::uint32_t thresholdPacketSize = 17;

#pragma pack(push, 1)

// A port access (17 bytes): size 1, 2 or 4; the value is written for an output, returned for an input.
struct PortRequest {
  std::uint8_t size;
  std::uint32_t port;
  std::uint32_t value;
  std::uint8_t reserved[8];
};

// A PCI function's physical slot (4 bytes): the device number in bits 7-3 of the second byte, the
// function in bits 2-0; the slot comes back in the third byte, 0xFF when the driver knows none.
struct PciSlotRequest {
  std::uint8_t bus;
  std::uint8_t deviceFunction;
  std::uint8_t slot;
  std::uint8_t reserved;
};

// The health layer's request block (75 bytes; the type-0 block goes on with 256 entry bytes).
struct HealthRequest {
  std::uint32_t type;
  std::uint32_t code;
  std::uint32_t param1;
  std::uint32_t param2;
  std::uint32_t size;
  std::uint64_t data;  // the address of the data buffer
  std::uint8_t extra[47];
};

// The type-1 request as the data-table requesters fill it: the block's first 28 bytes.
struct DtRequest {
  std::int32_t type;
  std::int32_t command;
  std::int32_t param1;
  std::int32_t param2;
  std::int32_t size;
  std::uint64_t data;
};

// The type-2 block: the value follows at evBlockValueOffset.
struct EvRequest {
  std::uint32_t type;
  std::uint32_t operation;  // 1 read, 2 write
  std::uint32_t reserved;
  std::uint64_t lengthAddress;  // address of the caller's u32 value length
  std::uint32_t blockLength;    // value length + 75
  char name[evNameSize];
};

// The type-5 request: one I2C byte transfer through a data-table packet.
struct I2cRequest {
  std::int32_t type;
  std::int32_t direction;  // 1 write, 0 read
  std::int32_t bus;
  std::int32_t selector;
  std::int32_t address;
  std::int32_t index1;  // -1: absent
  std::uint8_t data;
  std::int32_t index2;
  std::int32_t index3;
  std::int32_t index4;
};

// The 16-byte data-table packet of code 0x721E0.
struct DtPacket {
  std::uint16_t code;
  std::uint16_t size;
  std::uint8_t zero[4];
  std::uint8_t bytes[8];  // param bytes, or the address of a sub-request
};

// The input of an event-log request (288 bytes).
struct EventLogInput {
  std::uint32_t command;
  std::uint32_t zero;
  std::uint32_t length;
  std::uint32_t index;
  std::uint8_t reserved[16];
  std::uint8_t entry[eventLogEntrySize];
};

// The 32-byte single-byte sub-request of code 1504.
struct SingleByteRequest {
  std::uint32_t operation;
  std::uint16_t low;
  std::uint16_t high;
  std::uint8_t reserved[24];
};

#pragma pack(pop)

static_assert(sizeof(PortRequest) == 17);
static_assert(sizeof(PciSlotRequest) == 4);
static_assert(sizeof(HealthRequest) == 75);
static_assert(offsetof(HealthRequest, data) == 20);
static_assert(sizeof(DtRequest) == 28);
static_assert(offsetof(EvRequest, name) == 24);
static_assert(sizeof(EvRequest) == 40);
static_assert(sizeof(I2cRequest) == 37);
static_assert(sizeof(DtPacket) == 16);
static_assert(sizeof(EventLogInput) == eventLogBufferSize);
static_assert(sizeof(SingleByteRequest) == 32);

inline constexpr std::uint32_t requestSize = sizeof(HealthRequest);
inline constexpr std::uint32_t eventLogBlockSize = requestSize + eventLogEntrySize;
inline constexpr std::uint32_t eventLogBlockEntryOffset = 12;
inline constexpr std::uint32_t evBlockValueOffset = sizeof(EvRequest);

inline constexpr std::uint8_t noSlot = 0xFF;

// Little-endian fields of the byte buffers, at any alignment.
inline std::uint32_t readU32(const void* at) { return platform::readLe32(static_cast<const std::uint8_t*>(at)); }
inline std::uint16_t readU16(const void* at) { return platform::readLe16(static_cast<const std::uint8_t*>(at)); }
inline void writeU32(void* at, std::uint32_t v) { platform::writeLe32(static_cast<std::uint8_t*>(at), v); }
inline void writeU16(void* at, std::uint16_t v) { platform::writeLe16(static_cast<std::uint8_t*>(at), v); }

}  // namespace healthdriver
