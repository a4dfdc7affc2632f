// The stand-ins of "ntdll.dll" (the physical-memory section object and its views) and "kernel32.dll"
// (the firmware-table call, whose 0 answer leaves error code 2, not found), answering from the simulated
// machine's physical memory. A view is a copy of the machine's bytes taken when it is mapped, so nothing
// a reader does reaches the machine. Kernel32's processor-group calls answer from this machine's own
// processors.
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/firmware/firmware_layout.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/sim_devices.h"
#include "platform/process/affinity.h"

namespace platform::sim {
namespace {

// Largest view or table the stand-ins hand out.
constexpr std::uint64_t maxViewLength = 16ull << 20;
constexpr std::uint32_t maxTableLength = 1u << 20;

struct Objects {
  std::mutex mutex;
  std::set<void*> sections;
  std::map<void*, std::unique_ptr<std::vector<std::uint8_t>>> views;
};
Objects& objects() {
  static Objects o;
  return o;
}

bool isPhysicalMemoryName(const ntdll::CountedText* name, bool ignoreCase) {
  static const char expected[] = "\\Device\\PhysicalMemory";
  if (!name || !name->buffer || name->length != 2 * (sizeof expected - 1)) return false;
  for (std::size_t i = 0; i + 1 < sizeof expected; ++i) {
    char16_t c = name->buffer[i], e = static_cast<char16_t>(expected[i]);
    if (ignoreCase) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (e >= u'A' && e <= u'Z') e = static_cast<char16_t>(e - u'A' + u'a');
    }
    if (c != e) return false;
  }
  return true;
}

void initCountedText(ntdll::CountedText* text, const char16_t* source) {
  if (!text) return;
  std::size_t count = 0;
  while (source && source[count] && count < 0x7FFE) ++count;
  text->buffer = source;
  text->length = static_cast<std::uint16_t>(2 * count);
  text->maximumLength = static_cast<std::uint16_t>(source ? 2 * count + 2 : 0);
}

std::int32_t openSection(void** section, std::uint32_t access, ntdll::ObjectAttributes* attributes) {
  if (!section || !attributes || attributes->length != sizeof(ntdll::ObjectAttributes))
    return ntdll::statusInvalidParameter;
  *section = nullptr;
  if (!isPhysicalMemoryName(attributes->objectName, (attributes->attributes & ntdll::caseInsensitive) != 0))
    return ntdll::statusObjectNameNotFound;
  auto hardware = machineHardware();
  // Only reading is ever granted.
  if (!hardware || hardware->physicalMemorySectionRefused() || (access & ~ntdll::sectionMapRead) != 0)
    return ntdll::statusAccessDenied;
  Objects& o = objects();
  std::lock_guard<std::mutex> guard(o.mutex);
  void* handle = new char;
  o.sections.insert(handle);
  *section = handle;
  return ntdll::statusSuccess;
}

std::int32_t mapView(void* section, void* process, void** base, std::uintptr_t, std::size_t, std::int64_t* offset,
                     std::size_t* viewSize, std::uint32_t, std::uint32_t, std::uint32_t protection) {
  if (!base || !offset || !viewSize || process != ntdll::currentProcess || *offset < 0 || *viewSize == 0)
    return ntdll::statusInvalidParameter;
  if (protection != ntdll::pageReadOnly) return ntdll::statusAccessDenied;
  Objects& o = objects();
  std::lock_guard<std::mutex> guard(o.mutex);
  if (!o.sections.count(section)) return ntdll::statusInvalidHandle;
  const std::uint64_t start = static_cast<std::uint64_t>(*offset) / ntdll::allocationGranularity *
                              ntdll::allocationGranularity;
  const std::uint64_t wanted = static_cast<std::uint64_t>(*offset) - start + *viewSize;
  if (*viewSize > maxViewLength || wanted > maxViewLength) return ntdll::statusNoMemory;
  // The section is the 32-bit physical space.
  if (static_cast<std::uint64_t>(*offset) + *viewSize > acpi::addressSpaceEnd) return ntdll::statusInvalidParameter;
  const std::uint64_t length = (wanted + 0xFFF) / 0x1000 * 0x1000;
  auto view = std::make_unique<std::vector<std::uint8_t>>(length);
  readMachinePhysicalMemory(start, length, view->data());
  *base = view->data();
  *offset = static_cast<std::int64_t>(start);
  *viewSize = static_cast<std::size_t>(length);
  o.views[view->data()] = std::move(view);
  return ntdll::statusSuccess;
}

std::int32_t unmapView(void* process, void* base) {
  if (process != ntdll::currentProcess) return ntdll::statusInvalidParameter;
  Objects& o = objects();
  std::lock_guard<std::mutex> guard(o.mutex);
  return o.views.erase(base) ? ntdll::statusSuccess : ntdll::statusInvalidParameter;
}

std::uint32_t statusToError(std::int32_t status) {
  switch (status) {
    case ntdll::statusSuccess: return 0;
    case ntdll::statusAccessDenied: return 5;
    case ntdll::statusObjectNameNotFound: return 2;
    case ntdll::statusInvalidHandle: return 6;
    case ntdll::statusNoMemory: return 8;
    default: return 87;
  }
}

int closeHandle(void* handle) {
  Objects& o = objects();
  std::lock_guard<std::mutex> guard(o.mutex);
  if (!o.sections.erase(handle)) return 0;
  delete static_cast<char*>(handle);
  return 1;
}

// Like the system's call, a 0 answer leaves the error code of "not found" (2) for the caller to read.
std::uint32_t tableNotFound() {
  errno = ENOENT;
  return 0;
}

std::uint32_t getSystemFirmwareTable(std::uint32_t provider, std::uint32_t table, void* buffer,
                                     std::uint32_t size) {
  std::vector<std::uint8_t> bytes;
  if (provider == kernel32::providerSmbios) {
    if (table != 0 || !smbiosFirmwareTable(bytes)) return tableNotFound();
  } else if (provider == kernel32::providerAcpi) {
    const char signature[4] = {static_cast<char>(table), static_cast<char>(table >> 8),
                               static_cast<char>(table >> 16), static_cast<char>(table >> 24)};
    if (!findAcpiTableInMemory(signature, bytes)) return tableNotFound();
  } else {
    return tableNotFound();
  }
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  if (!buffer || size < needed) return needed;
  std::memcpy(buffer, bytes.data(), needed);
  return needed;
}

std::uint16_t getMaximumProcessorGroupCount() { return processorGroupCount(); }

std::uint32_t getActiveProcessorCount(std::uint16_t group) {
  return group == kernel32::allProcessorGroups ? logicalProcessorCount() : processorsInGroup(group);
}

int getThreadGroupAffinity(void* thread, kernel32::GroupAffinity* affinity) {
  if (thread != kernel32::currentThread || !affinity) {
    errno = EINVAL;
    return 0;
  }
  kernel32::GroupAffinity answer{};
  if (!currentThreadGroupAffinity(answer.group, answer.mask)) return 0;
  *affinity = answer;
  return 1;
}

int setThreadGroupAffinity(void* thread, const kernel32::GroupAffinity* affinity, kernel32::GroupAffinity* previous) {
  if (thread != kernel32::currentThread || !affinity || affinity->reserved[0] || affinity->reserved[1] ||
      affinity->reserved[2]) {
    errno = EINVAL;
    return 0;
  }
  kernel32::GroupAffinity before{};
  if (previous && !currentThreadGroupAffinity(before.group, before.mask)) return 0;
  if (!setCurrentThreadGroupAffinity(affinity->group, affinity->mask)) return 0;
  if (previous) *previous = before;
  return 1;
}

std::uint8_t sum(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total = static_cast<std::uint8_t>(total + bytes[i]);
  return total;
}

// A whole table at the address, by its header's length; false when it is shorter than a header or
// runs past the 32-bit space.
bool readTable(std::uint64_t address, std::vector<std::uint8_t>& bytes) {
  std::uint8_t header[acpi::headerLength];
  readMachinePhysicalMemory(address, sizeof header, header);
  const std::uint32_t length = acpi::readWord(header + 4);
  if (length < acpi::headerLength || length > maxTableLength || address + length > acpi::addressSpaceEnd)
    return false;
  bytes.resize(length);
  readMachinePhysicalMemory(address, length, bytes.data());
  return true;
}

}  // namespace

bool findRsdpInMemory(std::uint64_t& address) {
  const std::pair<std::uint64_t, std::uint64_t> areas[] = {{acpi::lowerAreaStart, acpi::lowerAreaEnd},
                                                           {acpi::upperAreaStart, acpi::upperAreaEnd}};
  for (const auto& [start, end] : areas) {
    std::vector<std::uint8_t> area(end - start + 1);
    readMachinePhysicalMemory(start, area.size(), area.data());
    for (std::size_t at = 0; at + acpi::rsdpLength <= area.size(); at += 16)
      if (std::memcmp(area.data() + at, acpi::rsdpSignature, 8) == 0 && sum(area.data() + at, acpi::rsdpLength) == 0) {
        address = start + at;
        return true;
      }
  }
  return false;
}

bool findAcpiTableInMemory(const char signature[4], std::vector<std::uint8_t>& bytes) {
  std::uint64_t rsdpAddress = 0;
  if (!findRsdpInMemory(rsdpAddress)) return false;
  std::uint8_t rsdp[acpi::rsdpLength];
  readMachinePhysicalMemory(rsdpAddress, sizeof rsdp, rsdp);
  std::vector<std::uint8_t> rsdt;
  if (!readTable(acpi::readWord(rsdp + acpi::rsdtAddressOffset), rsdt)) return false;
  if (std::memcmp(signature, "RSDT", 4) == 0) {
    bytes = std::move(rsdt);
    return true;
  }
  // The DSDT is named by the FADT, not by the RSDT.
  const bool dsdt = std::memcmp(signature, "DSDT", 4) == 0;
  for (std::size_t at = acpi::headerLength; at + 4 <= rsdt.size(); at += 4) {
    std::vector<std::uint8_t> table;
    if (!readTable(acpi::readWord(rsdt.data() + at), table)) continue;
    if (dsdt && std::memcmp(table.data(), "FACP", 4) == 0 && table.size() >= 44)
      return readTable(acpi::readWord(table.data() + 40), bytes) && std::memcmp(bytes.data(), "DSDT", 4) == 0;
    if (!dsdt && std::memcmp(table.data(), signature, 4) == 0) {
      bytes = std::move(table);
      return true;
    }
  }
  return false;
}

StandInSymbols ntdllSymbols() {
  return {{"RtlInitUnicodeString", reinterpret_cast<void*>(&initCountedText)},
          {"NtOpenSection", reinterpret_cast<void*>(&openSection)},
          {"NtMapViewOfSection", reinterpret_cast<void*>(&mapView)},
          {"NtUnmapViewOfSection", reinterpret_cast<void*>(&unmapView)},
          {"RtlNtStatusToDosError", reinterpret_cast<void*>(&statusToError)}};
}

StandInSymbols kernel32Symbols() {
  return {{"GetSystemFirmwareTable", reinterpret_cast<void*>(&getSystemFirmwareTable)},
          {"CloseHandle", reinterpret_cast<void*>(&closeHandle)},
          {"GetMaximumProcessorGroupCount", reinterpret_cast<void*>(&getMaximumProcessorGroupCount)},
          {"GetActiveProcessorCount", reinterpret_cast<void*>(&getActiveProcessorCount)},
          {"GetThreadGroupAffinity", reinterpret_cast<void*>(&getThreadGroupAffinity)},
          {"SetThreadGroupAffinity", reinterpret_cast<void*>(&setThreadGroupAffinity)}};
}

}  // namespace platform::sim
