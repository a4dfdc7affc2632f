// The records, codes and entry points of the common Fibre Channel HBA library, "hbaapi.dll", as its
// public interface lays them out: character fields are NUL-padded text of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hba {

inline constexpr const char* libraryName = "hbaapi.dll";

using HBA_UINT32 = std::uint32_t;
using HBA_HANDLE = std::uint32_t;
using HBA_STATUS = std::uint32_t;

inline constexpr HBA_STATUS HBA_STATUS_OK = 0;
inline constexpr HBA_STATUS HBA_STATUS_ERROR = 1;
inline constexpr HBA_STATUS HBA_STATUS_ERROR_NOT_SUPPORTED = 2;
inline constexpr HBA_STATUS HBA_STATUS_ERROR_INVALID_HANDLE = 3;
inline constexpr HBA_STATUS HBA_STATUS_ERROR_ARG = 4;
inline constexpr HBA_STATUS HBA_STATUS_ERROR_ILLEGAL_WWN = 5;
inline constexpr HBA_STATUS HBA_STATUS_ERROR_ILLEGAL_INDEX = 6;

// Port types.
inline constexpr HBA_UINT32 HBA_PORTTYPE_UNKNOWN = 1;
inline constexpr HBA_UINT32 HBA_PORTTYPE_OTHER = 2;
inline constexpr HBA_UINT32 HBA_PORTTYPE_NOTPRESENT = 3;
inline constexpr HBA_UINT32 HBA_PORTTYPE_NPORT = 5;
inline constexpr HBA_UINT32 HBA_PORTTYPE_NLPORT = 6;
inline constexpr HBA_UINT32 HBA_PORTTYPE_FLPORT = 7;
inline constexpr HBA_UINT32 HBA_PORTTYPE_FPORT = 8;
inline constexpr HBA_UINT32 HBA_PORTTYPE_EPORT = 9;
inline constexpr HBA_UINT32 HBA_PORTTYPE_GPORT = 10;
inline constexpr HBA_UINT32 HBA_PORTTYPE_LPORT = 20;
inline constexpr HBA_UINT32 HBA_PORTTYPE_PTP = 21;

// Port states.
inline constexpr HBA_UINT32 HBA_PORTSTATE_UNKNOWN = 1;
inline constexpr HBA_UINT32 HBA_PORTSTATE_ONLINE = 2;
inline constexpr HBA_UINT32 HBA_PORTSTATE_OFFLINE = 3;
inline constexpr HBA_UINT32 HBA_PORTSTATE_BYPASSED = 4;
inline constexpr HBA_UINT32 HBA_PORTSTATE_DIAGNOSTICS = 5;
inline constexpr HBA_UINT32 HBA_PORTSTATE_LINKDOWN = 6;
inline constexpr HBA_UINT32 HBA_PORTSTATE_ERROR = 7;
inline constexpr HBA_UINT32 HBA_PORTSTATE_LOOPBACK = 8;

// Port speeds (a bit each).
inline constexpr HBA_UINT32 HBA_PORTSPEED_UNKNOWN = 0;
inline constexpr HBA_UINT32 HBA_PORTSPEED_1GBIT = 1;
inline constexpr HBA_UINT32 HBA_PORTSPEED_2GBIT = 2;
inline constexpr HBA_UINT32 HBA_PORTSPEED_10GBIT = 4;
inline constexpr HBA_UINT32 HBA_PORTSPEED_4GBIT = 8;
inline constexpr HBA_UINT32 HBA_PORTSPEED_8GBIT = 0x10;
inline constexpr HBA_UINT32 HBA_PORTSPEED_16GBIT = 0x20;
inline constexpr HBA_UINT32 HBA_PORTSPEED_NOT_NEGOTIATED = 1u << 15;

struct HBA_WWN {
  std::uint8_t wwn[8];
};

struct HBA_FC4TYPES {
  std::uint8_t bits[32];
};

struct HBA_ADAPTERATTRIBUTES {
  char Manufacturer[64];
  char SerialNumber[64];
  char Model[256];
  char ModelDescription[256];
  HBA_WWN NodeWWN;
  char NodeSymbolicName[256];
  char HardwareVersion[256];
  char DriverVersion[256];
  char OptionROMVersion[256];
  char FirmwareVersion[256];
  HBA_UINT32 VendorSpecificID;
  HBA_UINT32 NumberOfPorts;
  char DriverName[256];
};

struct HBA_PORTATTRIBUTES {
  HBA_WWN NodeWWN;
  HBA_WWN PortWWN;
  HBA_UINT32 PortFcId;
  HBA_UINT32 PortType;
  HBA_UINT32 PortState;
  HBA_UINT32 PortSupportedClassofService;
  HBA_FC4TYPES PortSupportedFc4Types;
  HBA_FC4TYPES PortActiveFc4Types;
  char PortSymbolicName[256];
  char OSDeviceName[256];
  HBA_UINT32 PortSupportedSpeed;
  HBA_UINT32 PortSpeed;
  HBA_UINT32 PortMaxFrameSize;
  HBA_WWN FabricName;
  HBA_UINT32 NumberofDiscoveredPorts;
};

static_assert(sizeof(HBA_WWN) == 8);
static_assert(sizeof(HBA_FC4TYPES) == 32);
static_assert(sizeof(HBA_ADAPTERATTRIBUTES) == 2192);
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NodeWWN) == 640);
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, VendorSpecificID) == 1928);
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, DriverName) == 1936);
static_assert(sizeof(HBA_PORTATTRIBUTES) == 632);
static_assert(offsetof(HBA_PORTATTRIBUTES, PortSymbolicName) == 96);
static_assert(offsetof(HBA_PORTATTRIBUTES, PortSupportedSpeed) == 608);
static_assert(offsetof(HBA_PORTATTRIBUTES, FabricName) == 620);

// The ten entry points, by the names the library exports.
using GetVersionFn = HBA_UINT32();
using LoadLibraryFn = HBA_STATUS();
using FreeLibraryFn = HBA_STATUS();
using GetNumberOfAdaptersFn = HBA_UINT32();
using GetAdapterNameFn = HBA_STATUS(HBA_UINT32 index, char* name);
using OpenAdapterFn = HBA_HANDLE(char* name);
using CloseAdapterFn = void(HBA_HANDLE handle);
using GetAdapterAttributesFn = HBA_STATUS(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* attributes);
using GetAdapterPortAttributesFn = HBA_STATUS(HBA_HANDLE handle, HBA_UINT32 port, HBA_PORTATTRIBUTES* attributes);
using GetDiscoveredPortAttributesFn = HBA_STATUS(HBA_HANDLE handle, HBA_UINT32 port, HBA_UINT32 discovered,
                                                 HBA_PORTATTRIBUTES* attributes);

inline constexpr std::size_t adapterNameSize = 256;

}  // namespace hba
