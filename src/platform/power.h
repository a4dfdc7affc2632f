// Keeping the machine and its display awake while long work runs. The desktop's power manager has no
// counterpart here, so the request is recorded and nothing else happens; the count lets tests see it.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t esSystemRequired = 0x00000001;
inline constexpr std::uint32_t esDisplayRequired = 0x00000002;
inline constexpr std::uint32_t esContinuous = 0x80000000;

// Returns the previous state (0 before the first call).
std::uint32_t setThreadExecutionState(std::uint32_t flags);
// How often this process asked, and with which flags the last time.
std::uint32_t executionStateRequestCount();
std::uint32_t lastExecutionState();

}  // namespace platform
