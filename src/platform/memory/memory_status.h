// The memory figures the operating system gives a process: physical memory from the proc directory's
// meminfo (MemTotal, MemAvailable), or a simulated machine's described memory, and the process's address space: its size (the application address
// range, or the address-space limit when that is lower) and what of it the process has not taken yet
// (less its VmSize from the proc directory's self/status). The proc directory is the one os_facts.h reads.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct MemoryStatus {
  std::uint64_t totalPhysical = 0;
  std::uint64_t availablePhysical = 0;
  std::uint64_t totalVirtual = 0;
  std::uint64_t availableVirtual = 0;
};

// False when meminfo cannot be read; the figures it could not give stay 0. With a described memory
// installed, the physical figures are the simulated operating system's: its total the described bytes,
// and free what of them this host's processes leave (the described total less the host's memory in use).
bool memoryStatus(MemoryStatus& status);

// The physical memory of a simulated machine (its description's), or none for this host's own.
// Thread-safe.
void setDescribedPhysicalMemory(std::optional<std::uint64_t> bytes);

}  // namespace platform
