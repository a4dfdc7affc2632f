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
bool dvmDoesUIDDeviceExist();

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
