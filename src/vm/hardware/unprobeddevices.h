// The `dvm` queries for devices the operating system cannot tell about: ACPI support, the UID light,
// the management processor's versions, the per-model feature switches and mezzanine cards of the system
// configuration database, the USB enumeration switch of the diagnostics configuration, the kernel
// version and a PCI function's slot number. Each query reads its sources anew and keeps nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MezzanineDevice {
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint8_t config = 0;
  std::string name;
};

bool dvmIsAcpiSupported();
bool dvmGetTamselIOBaseAddress(std::uint16_t& base);
bool dvmDoesUIDDeviceExist();

// The health driver's SDR extension of a record (the low 8 bits of its id): a power supply's (kind 3) or
// an indicator LED's (kinds 5 to 7) state test, the record's two bytes, the IPMI UID light, and the whole
// 64-byte extension of a device the IPMI summary names.
bool dvmGetSdrExtensionStatus(std::uint16_t recordId, std::uint8_t kind);
bool dvmGetSdrExtensionBytes(std::uint16_t recordId, std::uint8_t& first, std::uint8_t& second);
bool dvmDoesIpmiUidExist(std::uint16_t recordId);
bool dvmGetIpmiDeviceSdrExtension(const std::string& deviceName, std::uint8_t* buffer);

void dvmGetXmcFirmwareVersion(std::uint32_t& major, std::uint32_t& minor);
std::uint32_t dvmGetXmcHardwareVersion();
bool dvmIsXmcHardwareVersion2OrLater();

std::uint8_t dvmIsFruParsingEnabled();
std::uint8_t dvmIsLoadPreRequisiteEnabled();
bool IsMezzanineSlotInSysconf(std::uint32_t slot);
// Appends to the caller's list; a bus, device or config that is not hexadecimal throws parselong's error.
bool GetMezzanineDevices(std::uint32_t slot, std::vector<MezzanineDevice>& devices);

bool dvmUseUsbProcFs();

// Empty on this system, as on the one the agent was written for.
std::string dvmGetKernelVersion();
bool dvmIsNewerKernel();
// The check on a version text: (major, minor) at least 3.5; a text of fewer than two pieces is not newer.
bool dvmIsNewerKernelVersion(const std::string& version);

std::uint32_t dvmGetSlotNumber(std::uint32_t bus, std::uint32_t device, std::uint32_t function);
// The PCI function of the summary whose board id (subsystem id and subsystem vendor id, eight upper-case
// hexadecimal digits) is `boardId`; the outputs are 0 where the summary has no value. 1 when found.
std::int32_t dvmFindPciLocation(std::uint32_t boardId, std::uint8_t& bus, std::uint8_t& device,
                                std::uint8_t& function);
// The storage component's name for the same look-up.
inline std::uint32_t getPciSlotNumber(std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
  return dvmGetSlotNumber(bus, device, function);
}
