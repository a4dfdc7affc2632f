// The process-wide directory of the ACPI tables: the RSDT found behind the RSDP of the BIOS image,
// read through the kernel driver's physical memory; and the operating system's firmware-table call.
#pragma once

#include <cstdint>

// Loads the directory once per process; true once it is loaded. An RSDT shorter than its header has no
// entries; one that runs past the 32-bit address space, or a header that cannot be read, is refused.
bool LoadAcpiTables();
// The address of the first table of the RSDT whose signature is the first four characters, or 0 (also
// before the directory is loaded).
std::uint32_t FindAcpiTable(const char* signature);
// The index-th entry of the RSDT, 0 past the last one or before the directory is loaded.
std::uint32_t GetAcpiTableAddress(std::uint32_t index);
// The RSDT's length field, 0 before the directory is loaded.
std::uint32_t GetRsdtLength();
// Whether the firmware-table call of "kernel32.dll" answers the ACPI table "TCPA".
bool IsTcpaTableInFirmware();

namespace detail {
// Forgets the directory, as a new process would start.
void resetAcpiTablesForTests();
}  // namespace detail
