// The registry keys the operating system makes of the firmware's ACPI tables:
// HKEY_LOCAL_MACHINE\HARDWARE\ACPI\<DSDT|FADT|RSDT>\<OEM id>\<OEM table id>\<OEM revision>, the last
// holding the table's bytes as the value "00000000". Blanks of the identifiers read as '_', the revision
// as eight hexadecimal digits. The simulated machine makes them of the tables in its physical memory
// (firmware/acpi_registry.cpp); paths are compared without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The names of the key's subkeys; false when there is no such key.
bool acpiRegistrySubkeys(const std::string& path, std::vector<std::string>& names);
// A value's bytes; false when the key or the value is not there.
bool acpiRegistryValue(const std::string& path, const std::string& name, std::vector<std::uint8_t>& data);

}  // namespace platform
