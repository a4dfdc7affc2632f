// Requests that travel through a SCSI port as IOCTL_SCSI_MINIPORT: the header filled by kind, the
// controller-information record, the search of ports by controller class (with the process-wide list of
// claimed ports) and a port's PCI address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/device.h"

class ZunError;

namespace storageio {

// The signature and time-out of a request kind (0 and any unknown kind: "CSMIALL", 60).
struct MiniportSignature {
  const char* signature;
  std::uint32_t timeout;
};
MiniportSignature miniportSignature(std::uint8_t kind);
// The signature of a CSMI function code as `ScsiDriver::SendCsmi` sends it.
const char* csmiSignature(std::uint32_t controlCode);

// Fills the 28 header bytes and sends the buffer in place: true for ReturnCode 0, false for ReturnCode
// above 3; throws ZunError "Driver reported problem" for a failed control and ReturnCodes 1 to 3.
bool sendMiniportRequest(platform::Device& handle, std::uint8_t kind, std::uint32_t controlCode, std::uint8_t* buffer,
                         std::uint32_t bufferSize);
// The same with the request's data in the caller's buffer, in their place at `dataAt` of `fixed`
// (platform::Device::controlAround); the header is the first 28 bytes of `fixed`.
bool sendMiniportRequest(platform::Device& handle, std::uint8_t kind, std::uint32_t controlCode, std::uint8_t* fixed,
                         std::uint32_t fixedSize, std::uint32_t dataAt, std::uint8_t* data, std::uint32_t dataSize);
// The texts of the thrown errors; ReturnCode 4 is told apart only by `ScsiDriver::SendCsmi`.
void throwMiniportReturnCode(std::uint32_t returnCode, std::uint32_t controlCode, bool securityCode);
// "DeviceIoControl error code : <code>", with the platform's words when it failed the request itself.
void throwControlFailure(int lastError);
// Whether `error` is the failed control of a request that ran out of its time-out (the device never
// answered), as throwControlFailure reports it.
bool isTimedOutControl(const ZunError& error);

// The 512-byte record: configuration at 0, status at 196, driver information at 260.
inline constexpr std::size_t controllerInfoSize = 512;
inline constexpr std::size_t infoControllerClass = 46;
inline constexpr std::size_t infoIoBusType = 47;
inline constexpr std::size_t infoPciBus = 48;
bool getCsmiControllerInfo(platform::Device* handle, std::uint8_t record[controllerInfoSize], std::uint8_t kind);

// Ports that a search by controller class has assigned are claimed for the life of the library
// (discoverystate.h's g_claimedScsiPorts, saved with the component's state).
inline constexpr std::uint16_t noPort = 0xFFFF;
// Fills `count` entries with the ports whose controller reports `controllerClass` (the rest 65535) and
// claims them; a search finding more ports than entries stops at the last entry. A port whose status or
// driver information request fails is passed over, never ending the search.
void findScsiPortsByControllerClass(std::uint8_t kind, std::uint16_t* ports, std::size_t count,
                                    std::uint8_t controllerClass);
// The PCI address of a port's controller when it is on the PCI bus; otherwise unchanged.
void getCsmiPciAddress(std::uint8_t& bus, std::uint8_t& device, std::uint8_t& function, int port);
// The same on a device path, asked with the signature of `kind` ("DIRAVAD" above, "CSMIALL" for 0).
void getCsmiPciAddress(std::uint8_t& bus, std::uint8_t& device, std::uint8_t& function, const std::string& path,
                       std::uint8_t kind);

}  // namespace storageio
