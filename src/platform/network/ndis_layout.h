// NDIS queries as the network adapters' drivers answer them: the query control code, the object
// identifiers (OIDs) the system asks, and the vendors' private identifiers with their answer layouts.
// An adapter opens by its device-interface path (platform/network/machine_network.h gives it).
#pragma once

#include <cstdint>

namespace platform::ndis {

// The NDIS LAN adapters' device-interface class.
inline constexpr const char* lanInterfaceGuid = "{AD498944-762F-11D0-8DCB-00C04FC3358C}";

// The query: 4 bytes of OID in, the object's value out (its own length; a short buffer is refused).
inline constexpr std::uint32_t ioctlQueryGlobalStats = 0x00170002;

inline constexpr std::uint32_t oidPermanentAddress = 0x01010101;    // 6 bytes
inline constexpr std::uint32_t oidMediaConnectStatus = 0x00010114;  // 4 bytes: 0 connected, 1 not
inline constexpr std::uint32_t oidLinkSpeed = 0x00010107;           // 4 bytes, units of 100 bit/s
inline constexpr std::uint32_t mediaStateConnected = 0;
inline constexpr std::uint32_t mediaStateDisconnected = 1;

// Private identifiers of the adapters' makers.
inline constexpr std::uint32_t oidMellanoxFirmware = 0xFFA0C915;  // one 64-bit value, 16-bit groups 47-0
inline constexpr std::uint32_t oidEmulexFirmware = 0xFF020295;    // 128 bytes of text
inline constexpr std::uint32_t oidQLogicFirmware = 0xFF01011E;    // three 32-bit values
inline constexpr std::uint32_t oidIntelControlDevice = 0xFF0201A9;  // the control device's name, text
inline constexpr std::uint32_t oidIntelFirmware = 0xFF0201D3;

inline constexpr std::uint32_t mellanoxFirmwareSize = 8;
inline constexpr std::uint32_t emulexFirmwareSize = 128;
inline constexpr std::uint32_t qlogicFirmwareSize = 12;

// The Intel control device's request: the block goes in and comes back filled.
inline constexpr std::uint32_t ioctlIntelRequest = 0x00172800;

#pragma pack(push, 1)
struct IntelRequestBlock {
  std::uint32_t oid;
  std::uint32_t status;  // the driver's answer, 0 for success
  std::uint32_t reserved1;
  std::uint8_t data[72];
  std::uint32_t reserved2;
};
#pragma pack(pop)
static_assert(sizeof(IntelRequestBlock) == 88);
// The firmware version word within the block's data.
inline constexpr std::uint32_t intelVersionOffset = 68;

}  // namespace platform::ndis
