// The memory tests' search of the maintenance log for the DIMM of a corrected memory error.
#pragma once

#include <cstdint>

// The first class-3 code-1 entry of caution or failed severity with a usable location gives its slot
// and module; `healthAvailable` says whether the health driver could be asked at all. The log is read
// through the health-driver facade (vm/health/healthhelpers.h's dvmFindMemoryErrorInIml).
bool FindImlMemoryErrorLocation(std::int32_t& slot, std::int32_t& module, bool& healthAvailable);
