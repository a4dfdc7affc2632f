// The memory figures the operating system gives a process: physical memory from the proc directory's
// meminfo (MemTotal, MemAvailable), and the process's address space: its size (the application address
// range, or the address-space limit when that is lower) and what of it the process has not taken yet
// (less its VmSize from the proc directory's self/status). The proc directory is the one os_facts.h reads.
#pragma once

#include <cstdint>

namespace platform {

struct MemoryStatus {
  std::uint64_t totalPhysical = 0;
  std::uint64_t availablePhysical = 0;
  std::uint64_t totalVirtual = 0;
  std::uint64_t availableVirtual = 0;
};

// False when meminfo cannot be read; the figures it could not give stay 0.
bool memoryStatus(MemoryStatus& status);

}  // namespace platform
