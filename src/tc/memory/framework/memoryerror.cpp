/*
 * Turns a failed memory comparison into a reportable error and, separately, judges a module by
 * bytes read from its SPD. Constructing a MemoryError translates the virtual address to a physical
 * one and appends the log text to the details file. ToZunError later matches that physical address
 * against the ranges of the memory devices to name the module. Address translation and SPD reads
 * go through the driver, and a failure of either is represented by 0 instead of an exception.
 */
#include "memoryerror.h"

#include <cstdio>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "tc/memory/inventory/memdevice.h"
#include "vm/hardware/driver.h"
#include "vm/health/healthrequests.h"

namespace {

void appendDetailsLog(const std::string& text) {
  AppendMemoryDetails("-------------------------------\n" + text + "\n-------------------------------\n");
}

}  // namespace

std::string MemoryLogPath(const char* name) { return joinPath(resolveWriteDirectory(), name); }

// A failed write is just noted in the debug output, so a MemoryError under construction is still
// completed and thrown.
void AppendMemoryDetails(const std::string& text) {
  if (!platform::writeFile(MemoryLogPath(memoryDetailsLogName), text, platform::WriteOpen::append))
    debugPrint("%s could not be written\n", memoryDetailsLogName);
}

MemoryError::MemoryError(std::uint64_t address, std::uint64_t expected, std::uint64_t actual,
                         const std::string& logText, const std::string& caption)
    : physicalAddress(GetPhysicalAddressFromVirtual(address)),
      expected(expected),
      actual(actual),
      caption(caption),
      seed(0),
      virtualAddress(address) {
  appendDetailsLog(logText);
}

MemoryError::MemoryError(std::uint64_t address, std::uint64_t expected, std::uint64_t actual,
                         const std::string& logText, std::uint64_t seed)
    : physicalAddress(GetPhysicalAddressFromVirtual(address)),
      expected(expected),
      actual(actual),
      seed(seed),
      virtualAddress(address) {
  appendDetailsLog(logText);
}

MemoryError::~MemoryError() = default;

// Matching labels are joined without a separator, null devices are skipped, and count may exceed
// the vector's size. A physical address of 0, left by a failed translation, matches no range, so
// the result is empty.
std::string MemoryError::GetDimmLocation(const std::vector<MemDevice*>& memoryDevices, std::uint16_t count) const {
  debugPrint("PhysicalAddress: %llx\n", static_cast<unsigned long long>(physicalAddress));
  std::string location;
  for (std::size_t i = 0; i < count && i < memoryDevices.size(); ++i) {
    const MemDevice* device = memoryDevices[i];
    if (device == nullptr) continue;
    // Range bounds are in units of 1024 bytes: 1024 to 2048 becomes 0x100000 to 0x200000, which
    // takes in 0x180000.
    const std::uint64_t start = device->firstRangeStart * 1024;
    const std::uint64_t end = device->firstRangeEnd * 1024;
    debugPrint("StartAdrK: %x,  EndAdrK: %x\n", static_cast<unsigned>(start), static_cast<unsigned>(end));
    if (start < physicalAddress && physicalAddress < end) location += device->bankLabel + " - " + device->dimmName;
  }
  return location;
}

ZunError MemoryError::ToZunError(const std::vector<MemDevice*>& memoryDevices, std::uint16_t count) const {
  const std::string seedText = formatString("%u", static_cast<unsigned>(seed));
  const auto hex = [](std::uint64_t value) { return formatString("%llx", static_cast<unsigned long long>(value)); };
  // Without a matching module the text starts with the comma. Addresses and values are in hex, the
  // seed in decimal.
  const std::string text = GetDimmLocation(memoryDevices, count) + ", " + getLocalizedString("Failed address") +
                           " 0x" + hex(physicalAddress) + ", " + getLocalizedString("Expected") + " 0x" +
                           hex(expected) + ", " + getLocalizedString("Actual") + " 0x" + hex(actual) +
                           ",Seed: " + seedText;
  return ZunError(memoryCompareMismatch, text, seedText);
}

std::uint64_t GetPhysicalAddressFromVirtual(std::uint64_t address) {
  std::uint64_t request[3] = {address, 0, 0};
  std::uint32_t returned = 0;
  // One buffer serves as input and output: the virtual address goes in as the first word and the
  // physical one is read from the third. A nonzero return means failure.
  if (ZunDeviceIoControl(0x220028, request, sizeof request, request, sizeof request, &returned) != 0) return 0;
  return request[2];
}

void ThrowCompareMismatch(const char* text, const void* word, std::uint64_t expected, std::uint64_t actual) {
  throw MemoryError(reinterpret_cast<std::uintptr_t>(word), expected, actual, text, memoryCompareMismatch);
}

// Returns true if the first area with a valid signature has a faulty status byte, and also if
// neither area has one, which includes the case where the signature reads fail.
bool CheckDimmSpdErrorLog(std::uint8_t slot, std::uint8_t module) {
  // A failed read leaves the byte 0.
  const auto read = [&](std::uint8_t offset) {
    // Built afresh for each read, because the driver puts the byte it read into address[0].
    std::uint8_t address[4] = {0, offset, module, slot};
    if (!HealthDriverReadSpdByte(address)) return std::uint8_t{0};
    return address[0];
  };
  const auto signed_ = [&](std::uint8_t first) {
    return read(first) == 0x24 && read(first + 1) == 0x0E && read(first + 2) == 0x11;
  };
  const auto faulty = [&](std::uint8_t offset) {
    const std::uint8_t status = read(offset);
    // A status passes when it is 0 or its low three bits are all set: 0x07 and 0x0F pass, 0x05 and
    // 0x08 count as faulty.
    return (status & 7) != 7 && status != 0;
  };
  struct Area {
    std::uint8_t signature, status;
  };
  // Each area pairs the offset of its three signature bytes with the first of two adjacent status
  // bytes, so 142 goes with 177 and 178. Once an area's signature matches, the next area is not
  // consulted.
  for (const Area area : {Area{142, 177}, Area{190, 218}}) {
    if (!signed_(area.signature)) continue;
    bool result = false;
    if (faulty(area.status)) result = true;
    if (faulty(area.status + 1)) result = true;
    return result;
  }
  return true;
}
