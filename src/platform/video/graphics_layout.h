// The graphics adapters' registry and library layout as the display drivers leave it, and the E-EDID
// block the monitors answer with (VESA E-EDID 1.3/1.4).
#pragma once

#include <cstddef>
#include <cstdint>

namespace graphics {

// The video device map: one value per adapter, "\Device\VideoN", whose data is the adapter's driver key
// under the registry root prefix; the map also holds the object count and the VGA save driver's entry.
inline constexpr const char* deviceMapKey = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\VIDEO";
inline constexpr const char* registryRootPrefix = "\\Registry\\Machine\\";
inline constexpr std::size_t registryRootPrefixLength = 18;
// The adapters' driver keys: <root>\<adapter GUID>\0000.
inline constexpr const char* driverKeyRoot = "SYSTEM\\CurrentControlSet\\Control\\Video";
inline constexpr const char* vgaSaveKey = "SYSTEM\\CurrentControlSet\\Services\\VgaSave\\Device0";
// The display enumeration: <root>\<model>\<instance>, with Control while the monitor is started and
// Device Parameters holding its EDID.
inline constexpr const char* displayEnumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Enum\\Display";

// Registry value types.
inline constexpr std::uint32_t regSz = 1;
inline constexpr std::uint32_t regBinary = 3;
inline constexpr std::uint32_t regDword = 4;

// The Direct3D 9 runtime that the video tests probe by loading it, and the DirectDraw library the agent
// looks for before it runs the video component (its drawing entry points are the DirectDraw wrapper's).
inline constexpr const char* d3d9Library = "D3D9.DLL";
inline constexpr const char* directDrawLibrary = "ddraw.dll";

// E-EDID: 128-byte blocks, the base block beginning with the fixed header, its bytes summing to 0
// modulo 256; the manufacturer's three letters packed five bits each (big-endian, 1 = 'A') at 08h, the
// product code little-endian at 0Ah, the serial number at 0Ch, the extension count at 7Eh.
inline constexpr std::size_t edidBlockSize = 128;
inline constexpr std::uint8_t edidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
inline constexpr std::size_t edidManufacturer = 0x08;
inline constexpr std::size_t edidProduct = 0x0A;
inline constexpr std::size_t edidSerial = 0x0C;
inline constexpr std::size_t edidWeek = 0x10;
inline constexpr std::size_t edidYear = 0x11;
inline constexpr std::size_t edidVersion = 0x12;
inline constexpr std::size_t edidExtensions = 0x7E;

}  // namespace graphics
