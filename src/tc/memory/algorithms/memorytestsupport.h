// Faulty memory for the algorithms' tests: one bit of one word stuck at 0 or 1, or flipped whenever
// another word is written (coupling); and a working directory of the test's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/config/fileutils.h"
#include "testalgorithm.h"
#include "testsupport.h"

struct FaultyMemoryAccess {
  enum Kind { none, stuckAtZero, stuckAtOne, coupled };

  std::uint64_t Load(const void* address) const {
    std::uint64_t value = PlainMemoryAccess::Load(address);
    if (address == victim && kind == stuckAtZero) value &= ~mask();
    if (address == victim && kind == stuckAtOne) value |= mask();
    return value;
  }
  void Store(void* address, std::uint64_t value) const {
    PlainMemoryAccess::Store(address, value);
    if (kind == coupled && address == aggressor) PlainMemoryAccess::Store(victim, PlainMemoryAccess::Load(victim) ^ mask());
  }
  std::uint32_t Load32(const void* address) const {
    ++loads32;
    return PlainMemoryAccess::Load32(address);
  }
  std::uint64_t mask() const { return std::uint64_t{1} << bit; }

  Kind kind = none;
  void* victim = nullptr;
  int bit = 0;
  void* aggressor = nullptr;
  mutable std::uint64_t loads32 = 0;
};

// The current directory is a fresh temporary one while the object lives, and it is the write directory
// the component's logs go to.
struct InTempDirectory {
  InTempDirectory() : previous(std::filesystem::current_path()) { std::filesystem::current_path(dir.path); }
  ~InTempDirectory() { std::filesystem::current_path(previous); }
  testsupport::TempWriteDir dir;
  std::filesystem::path previous;
};

// Whether a mapping of this process starts at the address.
inline bool windowMapped(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const std::string start = formatString("%lx-", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)));
  std::string line;
  while (std::getline(maps, line))
    if (line.rfind(start, 0) == 0) return true;
  return false;
}
