// Keeping the machine and its display awake while long work runs, and restarting it. The desktop's
// power manager has no counterpart here, so a request is recorded and nothing else happens; the
// counts let tests see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint32_t esSystemRequired = 0x00000001;
inline constexpr std::uint32_t esDisplayRequired = 0x00000002;
inline constexpr std::uint32_t esContinuous = 0x80000000;

// Returns the previous state (0 before the first call).
std::uint32_t setThreadExecutionState(std::uint32_t flags);
// How often this process asked, and with which flags the last time.
std::uint32_t executionStateRequestCount();
std::uint32_t lastExecutionState();

inline constexpr std::uint32_t ewxShutdown = 0x00000001;
inline constexpr std::uint32_t ewxReboot = 0x00000002;
inline constexpr std::uint32_t ewxPowerOff = 0x00000008;
inline constexpr std::uint32_t ewxForce = 0x00000004;
inline constexpr std::uint32_t shutdownReasonMajorApplication = 0x00040000;
inline constexpr std::uint32_t shutdownReasonMinorMaintenance = 0x00000001;

// Asks for a restart (flags and reason as the desktop's exit call takes them). The machine never goes
// down: the request is kept in the machine state ("restart-requests", one "flags reason" line each, in
// hexadecimal) and the firmware's part of the boot is played at once (os/restart.cpp). False when the
// request could not be recorded, or the description refuses a shutdown or power-off (its network
// section's powerOff="refused").
bool requestRestart(std::uint32_t flags, std::uint32_t reason);
// The requests recorded so far, oldest first.
std::vector<std::string> restartRequests();

}  // namespace platform
