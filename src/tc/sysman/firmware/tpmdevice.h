// The trusted platform module as a device of its own: its state comes from the maker's SMBIOS structure
// of type 224 where there is one; otherwise the module is only detected, by the ACPI TCPA table or by a
// bit of the system board's scan chain. The device has no tests.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class TPMDevice : public SysManDevice<TPMDevice, Device> {
 public:
  static constexpr const char* className = "TPMDevice";
  static constexpr const char* deviceClass = "TPMDevice";
  // A status of at least this came from SMBIOS; its low byte is the structure's TPM status.
  static constexpr std::uint16_t fromSmbios = 0xFF00;

  TPMDevice() = default;
  explicit TPMDevice(const std::string& name) : SysManDevice(name, true) {}
  // The status is not copied (nor streamed): a copy, an assigned or a restored device has none.
  TPMDevice(const TPMDevice& other) : SysManDevice(other) {}

  void DoID(XmlObject& element, bool catalogOnly) override;

  std::uint16_t tpmStatus = 0;
};

// The SMBIOS TPM status with FF00h added, or 0 when the first type-224 structure has no "TpmStatus".
std::uint16_t GetTpmStatusFromSmbios();
// With the TCPA table (true) or by the scan chain (false).
bool IsTpmPresent(bool useTcpaTable);
// Through the kernel driver's BIOS image where the driver opens, else the firmware-table call.
bool IsTcpaTablePresent();
// The directory is loaded first: nothing else loads it, and unloaded it finds nothing.
bool IsTcpaTableInRom();
// An unsigned 16-bit number of the text in the base; 0 for a text that is not one.
bool parseUnsignedShort(const std::string& text, std::uint16_t& value, int base);
