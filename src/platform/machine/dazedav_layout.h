// The diagnostics kernel driver "\\.\dazedav": its control codes and the request records that its
// callers build and the driver answers in place. One buffer serves as input and output; every field is
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dazedav {

inline constexpr const char* deviceName = "\\\\.\\dazedav";
inline constexpr const char* serviceName = "dazedav";
inline constexpr const char* displayName = "VK Pellix Diagnostics Driver";

inline constexpr std::uint32_t ioctlMapPhysicalMemory = 0x220004;
inline constexpr std::uint32_t ioctlReadPciConfigDword = 0x220008;
inline constexpr std::uint32_t ioctlReadIoPort = 0x22000C;
inline constexpr std::uint32_t ioctlWriteIoPort = 0x220010;
inline constexpr std::uint32_t ioctlUnmapPhysicalMemory = 0x22001C;
inline constexpr std::uint32_t ioctlReadCmosByte = 0x220020;
inline constexpr std::uint32_t ioctlWriteCmosByte = 0x220024;
inline constexpr std::uint32_t ioctlVirtualToPhysical = 0x220028;
inline constexpr std::uint32_t ioctlReadPciSpace = 0x22002C;
inline constexpr std::uint32_t ioctlWritePciSpace = 0x220030;
inline constexpr std::uint32_t ioctlReadPhysicalMemory = 0x22003C;
inline constexpr std::uint32_t ioctlWritePhysicalMemory = 0x220040;
inline constexpr std::uint32_t ioctlGetPaeEnabled = 0xCDD0;

#pragma pack(push, 1)

// Map and unmap physical memory (40 bytes). The mapped address is returned by the map request and names
// the mapping to the unmap request.
struct PhysicalMemoryMapRequest {
  std::uint64_t physicalAddress;
  std::uint64_t length;
  std::uint64_t mappedAddress;
  std::uint8_t reserved[16];
};

// One PCI configuration dword (8 bytes); the value is preset to 0xFFFFFFFF by the caller.
struct PciConfigDwordRequest {
  std::uint8_t bus;
  std::uint8_t device;
  std::uint8_t function;
  std::uint8_t offset;
  std::uint32_t value;
};

// An I/O port access (16 bytes): size 1, 2 or 4.
struct IoPortRequest {
  std::uint64_t port;
  std::uint32_t size;
  std::uint32_t value;
};

// One byte of the clock's CMOS RAM (16 bytes, the same buffer in and out): index 0 to 7Fh, width 1;
// the byte read comes back in the low 8 bits of the value.
// The physical address behind a virtual one of the process (24 bytes): the address at 0, the answer at 16.
struct VirtualToPhysicalRequest {
  std::uint64_t virtualAddress;
  std::uint64_t reserved;
  std::uint64_t physicalAddress;
};

struct CmosByteRequest {
  std::uint64_t index;
  std::uint32_t width;
  std::uint32_t value;
};

inline constexpr std::size_t pciSpaceDataSize = 256;

// A block of PCI configuration space (264 bytes): at most 256 bytes from the first offset.
struct PciSpaceRequest {
  std::uint8_t bus;
  std::uint8_t device;
  std::uint8_t function;
  std::uint8_t offset;
  std::uint16_t length;
  std::uint16_t reserved;
  std::uint8_t data[pciSpaceDataSize];
};

// A physical memory access of 1 to 4 bytes (16 bytes).
struct PhysicalMemoryRequest {
  std::uint64_t physicalAddress;
  std::uint32_t length;
  std::uint32_t data;
};

#pragma pack(pop)

static_assert(sizeof(PhysicalMemoryMapRequest) == 40);
static_assert(sizeof(PciConfigDwordRequest) == 8);
static_assert(sizeof(IoPortRequest) == 16);
static_assert(sizeof(CmosByteRequest) == 16);
static_assert(sizeof(PciSpaceRequest) == 264);
static_assert(sizeof(PhysicalMemoryRequest) == 16);

// The PAE query: a caller's buffer of this size whose 16-bit word at paeRequestTypeOffset holds
// paeRequestType; the answer's 16-bit word at paeEnabledOffset is non-zero when PAE is on.
inline constexpr std::uint32_t paeBufferSize = 537288;
inline constexpr std::size_t paeRequestTypeOffset = 0x00;
inline constexpr std::uint16_t paeRequestType = 0x5B;
inline constexpr std::size_t paeEnabledOffset = 0x22;

}  // namespace dazedav
