// The simulated machine's SMBIOS firmware: one table dump (entry point, then the structure table) that
// every firmware-side way of reading it answers from: physical memory (the entry point at a paragraph of
// the BIOS area, its table address set to where the table lies), WMI's raw SMBIOS class, and the
// firmware-table call for the 'RSMB' provider. The description is read above the platform layer
// (vm/smbios/smbiosfirmware.h), which installs it here; without one nothing is overlaid and nothing answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SmbiosFirmware {
  // The entry point as stored ("_SM_" or "_SM3_"), its own length.
  std::vector<std::uint8_t> entryPoint;
  // The structure table as stored; bytes after the table's stated length are kept and laid out too.
  std::vector<std::uint8_t> table;
  // Where the entry point lies (a paragraph of F0000h-FFFFFh) and where its table address points.
  std::uint64_t entryPointAddress = 0xF0000;
  std::uint64_t tableAddress = 0xF0100;
  // Faults: the table is not laid into memory (its address points at nothing described); WMI or the
  // firmware-table call are off; WMI's "Size" differs from the array it gives.
  bool tableInMemory = true;
  bool wmiAvailable = true;
  bool firmwareTableAvailable = true;
  std::optional<std::uint32_t> wmiSize;
  // The files this firmware was read from (a machine description's), for whoever keeps an answer about it.
  std::vector<std::string> sourceFiles;
};

// Installs the firmware (null removes it). Thread-safe.
void setSmbiosFirmware(std::shared_ptr<const SmbiosFirmware> firmware);
std::shared_ptr<const SmbiosFirmware> smbiosFirmware();

// Lays the entry point and the table over the bytes of a physical read of `length` bytes at `address`.
// The entry point's table address is set to tableAddress and its checksums moved by the same amount, so
// a sound one stays sound and a damaged one stays damaged.
void overlaySmbiosOnPhysicalRead(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes);

// The 2.x or 3.x version and the table's stated length, from an entry point as stored; false when it is
// neither kind or too short to say.
struct SmbiosEntryPointFacts {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t dmiRevision = 0;
  bool is64Bit = false;
  std::uint32_t tableLength = 0;
  std::uint64_t tableAddress = 0;
};
bool readSmbiosEntryPoint(const std::vector<std::uint8_t>& entryPoint, SmbiosEntryPointFacts& facts);

// WMI's MSSmBios_RawSMBiosTables instance: "Size", "SMBiosData" (the table, no entry point),
// "SmbiosMajorVersion", "SmbiosMinorVersion", "DmiRevision", "Used20CallingMethod". False when WMI is off
// or there is no table.
struct SmbiosRawTables {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> data;
  std::uint8_t majorVersion = 0;
  std::uint8_t minorVersion = 0;
  std::uint8_t dmiRevision = 0;
  bool used20CallingMethod = false;
};
bool smbiosRawTables(SmbiosRawTables& tables);

// The firmware-table call's answer for 'RSMB': an 8-byte header (calling method, major, minor, DMI
// revision, table length as a 32-bit word) and the table. False when the call is off or there is no table.
bool smbiosFirmwareTable(std::vector<std::uint8_t>& answer);

}  // namespace platform
