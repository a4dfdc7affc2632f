// The disks behind the example disk controller (storage/exampledisk.cpp), as the machine description's
// exampleDisks section lists them. The description is read above the platform layer (vm/hardware/exampledisks.h),
// which installs them here; until then the controller cannot be opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ExampleDiskEntry {
  std::string model;
  std::uint64_t blocks = 0;
  bool failing = false;
};

// Installs the disks (replacing any before). Thread-safe.
void setExampleDisks(const std::vector<ExampleDiskEntry>& disks);
// Removes them: the controller is absent again.
void clearExampleDisks();

}  // namespace platform
