// The operating system's own modules that the board component reaches firmware through, with the layouts
// their functions take: "ntdll.dll" maps windows of the physical-memory section object, "kernel32.dll"
// answers the firmware-table call. Their stand-ins (firmware/firmware_modules.cpp) answer from the simulated
// machine's physical memory; the ACPI tables are found there as firmware lays them (RSDP, RSDT).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntdll {

inline constexpr const char* libraryName = "ntdll.dll";

// A counted text of 16-bit characters; the lengths are in bytes, the buffer need not end in 0.
struct CountedText {
  std::uint16_t length;
  std::uint16_t maximumLength;
  const char16_t* buffer;
};

struct ObjectAttributes {
  std::uint32_t length;
  void* rootDirectory;
  CountedText* objectName;
  std::uint32_t attributes;
  void* securityDescriptor;
  void* securityQualityOfService;
};
static_assert(sizeof(void*) != 8 || sizeof(ObjectAttributes) == 48);

inline constexpr std::uint32_t caseInsensitive = 0x40;
inline constexpr std::uint32_t sectionMapRead = 4;
inline constexpr std::uint32_t viewShare = 1;
inline constexpr std::uint32_t pageReadOnly = 2;
// Views start at a multiple of this.
inline constexpr std::uint64_t allocationGranularity = 0x10000;
// The current process as a handle value.
inline void* const currentProcess = reinterpret_cast<void*>(~std::uintptr_t{0});

inline constexpr std::int32_t statusSuccess = 0;
inline constexpr std::int32_t statusAccessDenied = static_cast<std::int32_t>(0xC0000022);
inline constexpr std::int32_t statusObjectNameNotFound = static_cast<std::int32_t>(0xC0000034);
inline constexpr std::int32_t statusInvalidParameter = static_cast<std::int32_t>(0xC000000D);
inline constexpr std::int32_t statusInvalidHandle = static_cast<std::int32_t>(0xC0000008);
inline constexpr std::int32_t statusNoMemory = static_cast<std::int32_t>(0xC0000017);

using InitCountedTextFunction = void (*)(CountedText* text, const char16_t* source);
using OpenSectionFunction = std::int32_t (*)(void** section, std::uint32_t desiredAccess,
                                             ObjectAttributes* attributes);
using MapViewOfSectionFunction = std::int32_t (*)(void* section, void* process, void** baseAddress,
                                                  std::uintptr_t zeroBits, std::size_t commitSize,
                                                  std::int64_t* sectionOffset, std::size_t* viewSize,
                                                  std::uint32_t inheritDisposition, std::uint32_t allocationType,
                                                  std::uint32_t protection);
using UnmapViewOfSectionFunction = std::int32_t (*)(void* process, void* baseAddress);
using StatusToErrorFunction = std::uint32_t (*)(std::int32_t status);

}  // namespace ntdll

namespace kernel32 {

inline constexpr const char* libraryName = "kernel32.dll";

// Provider and table identifiers: four characters, the first in the high byte ('ACPI'); an ACPI table's
// identifier is its signature's bytes in memory order read as a little-endian word.
constexpr std::uint32_t fourCharacters(const char (&text)[5]) {
  return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
         std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint8_t(text[3]);
}
constexpr std::uint32_t tableSignature(const char (&text)[5]) {
  return std::uint32_t(std::uint8_t(text[3])) << 24 | std::uint32_t(std::uint8_t(text[2])) << 16 |
         std::uint32_t(std::uint8_t(text[1])) << 8 | std::uint8_t(text[0]);
}
inline constexpr std::uint32_t providerAcpi = fourCharacters("ACPI");
inline constexpr std::uint32_t providerSmbios = fourCharacters("RSMB");

// The bytes of the table (or, with too small a buffer, the size it needs); 0 when there is no such table.
using GetSystemFirmwareTableFunction = std::uint32_t (*)(std::uint32_t provider, std::uint32_t table,
                                                         void* buffer, std::uint32_t size);
using CloseHandleFunction = int (*)(void* handle);

// The processor-group calls, answered from this machine's processors (process/affinity.h). A thread is
// named by the current-thread pseudo handle; a group's mask has one bit per processor of the group.
struct GroupAffinity {
  std::uint64_t mask;
  std::uint16_t group;
  std::uint16_t reserved[3];
};
inline void* const currentThread = reinterpret_cast<void*>(-2);
inline constexpr std::uint16_t allProcessorGroups = 0xFFFF;
using GetMaximumProcessorGroupCountFunction = std::uint16_t (*)();
// All groups together for allProcessorGroups.
using GetActiveProcessorCountFunction = std::uint32_t (*)(std::uint16_t group);
// 0 on failure, the reason in the thread's last error.
using GetThreadGroupAffinityFunction = int (*)(void* thread, GroupAffinity* affinity);
using SetThreadGroupAffinityFunction = int (*)(void* thread, const GroupAffinity* affinity, GroupAffinity* previous);

}  // namespace kernel32

namespace acpi {

inline constexpr const char rsdpSignature[] = "RSD PTR ";
inline constexpr std::size_t rsdpLength = 20;
inline constexpr std::size_t rsdpExtendedLength = 36;
inline constexpr std::size_t headerLength = 36;
inline constexpr std::uint32_t rsdtAddressOffset = 16;
// The two areas firmware lays the RSDP in, on a paragraph.
inline constexpr std::uint64_t lowerAreaStart = 0x9FC00, lowerAreaEnd = 0x9FFFF;
inline constexpr std::uint64_t upperAreaStart = 0xE0000, upperAreaEnd = 0xFFFFF;
// The RSDT's entries are 32-bit addresses: a table that runs past 4 GiB lies nowhere.
inline constexpr std::uint64_t addressSpaceEnd = 0x100000000ull;

inline std::uint32_t readWord(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[3]) << 24;
}

}  // namespace acpi
