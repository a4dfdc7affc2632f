/*
 * Finds the RSDP in the BIOS image, follows it to the RSDT in physical memory and keeps the table
 * addresses listed there for the rest of the process. LoadAcpiTables has to succeed first; until
 * then the lookups answer 0. Only addresses are kept, so FindAcpiTable reads the signatures from
 * physical memory on every call. The TCPA query does not use the directory and asks Windows
 * through kernel32.
 */
#include "tc/sysman/firmware/acpidirectory.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/firmware/firmware_layout.h"
#include "platform/process/library.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/rombuffer.h"

namespace {

struct Directory {
  bool loaded = false;
  std::uint32_t rsdtLength = 0;
  std::vector<std::uint32_t> entries;
};
Directory& directory() {
  static Directory d;
  return d;
}

}  // namespace

bool LoadAcpiTables() {
  Directory& d = directory();
  if (d.loaded) return true;
  BIOS_Buffer rom;
  if (!rom.Load()) return false;
  const std::uint8_t* rsdp = rom.SearchForSignature(acpi::rsdpSignature);
  // The whole 20 bytes lie in the image: a signature in the last paragraph has no address after it.
  if (!rsdp || rsdp + acpi::rsdpLength > rom.image() + ROMBuffer::imageSize) return false;
  const std::uint32_t rsdtAddress = acpi::readWord(rsdp + acpi::rsdtAddressOffset);
  std::uint8_t header[40] = {};
  if (ReadPhysicalMemory(header, rsdtAddress, sizeof header) != sizeof header) return false;
  const std::uint32_t length = acpi::readWord(header + 4);
  std::vector<std::uint32_t> entries;
  // A length no greater than the header still loads, with no entries. The check also keeps the
  // subtraction below from wrapping.
  if (length > acpi::headerLength) {
    // Added in 64 bits: 0xFFFFFFF0 + 0x40 would wrap to 0x30 in 32 bits and pass.
    if (std::uint64_t{rsdtAddress} + length > acpi::addressSpaceEnd) {
      debugPrint("RSDT at 0x%X with length %u runs past the address space\n", rsdtAddress, length);
      return false;
    }
    // Not filled before the read: a huge length the read refuses costs no memory.
    std::unique_ptr<std::uint8_t[]> rsdt(new (std::nothrow) std::uint8_t[length]);
    if (!rsdt || ReadPhysicalMemory(rsdt.get(), rsdtAddress, length) != length) return false;
    // Whole entries only: a length that is not a multiple of 4 leaves its last bytes out.
    entries.resize((length - acpi::headerLength) / 4);
    // With a 36-byte header and a length of 47, (47 - 36) / 4 gives 2 entries, at offsets 36 and
    // 40.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = acpi::readWord(rsdt.get() + acpi::headerLength + 4 * i);
  }
  // Stored only after every read has succeeded, so a failed load changes nothing and a later call
  // tries again.
  d.rsdtLength = length;
  d.entries = std::move(entries);
  d.loaded = true;
  return true;
}

std::uint32_t GetAcpiTableAddress(std::uint32_t index) {
  const Directory& d = directory();
  return d.loaded && index < d.entries.size() ? d.entries[index] : 0;
}

std::uint32_t GetRsdtLength() { return directory().loaded ? directory().rsdtLength : 0; }

std::uint32_t FindAcpiTable(const char* signature) {
  if (!directory().loaded || !signature || std::strlen(signature) < 4) return 0;
  // Address 0 ends the walk, whether it means past the last entry or is an entry's own value.
  for (std::uint32_t index = 0; std::uint32_t address = GetAcpiTableAddress(index); ++index) {
    char bytes[5] = {};
    if (ReadPhysicalMemory(bytes, address, sizeof bytes) == sizeof bytes && std::memcmp(bytes, signature, 4) == 0)
      return address;
  }
  return 0;
}

bool IsTcpaTableInFirmware() {
  vm::installMachineHardware();
  platform::LibraryHandle kernel = platform::openLibrary(kernel32::libraryName);
  if (!kernel) {
    debugPrint("Could not load the Kernel32 dll\n");
    return false;
  }
  auto query = reinterpret_cast<kernel32::GetSystemFirmwareTableFunction>(
      platform::librarySymbol(kernel, "GetSystemFirmwareTable"));
  if (!query) {
    debugPrint("No entry point to the GetSystemFirmwareTable function\n");
    return false;
  }
  debugPrint("Found the entry  to GetSystemFirmwareTable function \n");
  const std::uint32_t tcpa = kernel32::tableSignature("TCPA");
  // Without a buffer the call returns the size needed, or 0 when there is no such table.
  const std::uint32_t size = query(kernel32::providerAcpi, tcpa, nullptr, 0);
  if (size == 0) return false;
  std::vector<std::uint8_t> buffer(size);
  return query(kernel32::providerAcpi, tcpa, buffer.data(), size) != 0;
}

namespace detail {
void resetAcpiTablesForTests() { directory() = Directory{}; }
}  // namespace detail
