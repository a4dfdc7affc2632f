// The record of a word that did not hold what a memory test wrote: made by the algorithm, caught and
// reported by the framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text/zunerror.h"

class MemDevice;

// The caption of every compare failure.
inline constexpr const char* memoryCompareMismatch = "Memory compare mismatch";

class MemoryError {
 public:
  // Both forms log the text to the details log and look up the word's physical address.
  MemoryError(std::uint64_t address, std::uint64_t expected, std::uint64_t actual, const std::string& logText,
              const std::string& caption);
  MemoryError(std::uint64_t address, std::uint64_t expected, std::uint64_t actual, const std::string& logText,
              std::uint64_t seed);
  MemoryError(const MemoryError& other) = default;
  virtual ~MemoryError();

  ZunError ToZunError(const std::vector<MemDevice*>& memoryDevices, std::uint16_t count) const;
  // Bank and DIMM name of every device whose mapped range holds the address strictly inside.
  std::string GetDimmLocation(const std::vector<MemDevice*>& memoryDevices, std::uint16_t count) const;

  std::uint64_t physicalAddress;
  std::uint64_t expected;
  std::uint64_t actual;
  std::string caption;
  std::uint64_t seed;
  // The failing word as the process sees it, for the framework's own log and for tests.
  std::uint64_t virtualAddress;
};

// The details log every record and allocator report is appended to.
inline constexpr const char* memoryDetailsLogName = "rambench-details.log";
// Where the component's logs go: the write directory as OSTRELWRITEDIR names it at the call, never the
// program's directory while a write directory is set.
std::string MemoryLogPath(const char* name);
// Appends the text to the details log whole, never through a link or into anything but a regular file.
void AppendMemoryDetails(const std::string& text);

// The physical address the kernel driver gives for a virtual one, or 0.
std::uint64_t GetPhysicalAddressFromVirtual(std::uint64_t address);

// Throws the compare failure of an algorithm whose message text is `text`.
[[noreturn]] void ThrowCompareMismatch(const char* text, const void* word, std::uint64_t expected,
                                       std::uint64_t actual);

// False only for a DIMM whose own error log is present and clean in both status bytes.
bool CheckDimmSpdErrorLog(std::uint8_t slot, std::uint8_t module);
