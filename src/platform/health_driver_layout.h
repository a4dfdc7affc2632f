// The server's health driver "\\.\KvnHlth": the control codes and request records of the requests that
// the hardware-access layer sends it (port input and output, a PCI function's slot). One buffer serves as
// input and output; every field is little-endian and the records are packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace healthdriver {

inline constexpr const char* deviceName = "\\\\.\\KvnHlth";

inline constexpr std::uint32_t ioctlPortRead = 0x720D0;
inline constexpr std::uint32_t ioctlPortWrite = 0x720D4;
inline constexpr std::uint32_t ioctlPciSlot = 0x721F8;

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

#pragma pack(pop)

static_assert(sizeof(PortRequest) == 17);
static_assert(sizeof(PciSlotRequest) == 4);

inline constexpr std::uint8_t noSlot = 0xFF;

}  // namespace healthdriver
