// Keeping the machine and its display awake while long work runs, restarting it, and its power source
// and power policies. The desktop's power manager has no counterpart here, so a request is recorded
// and nothing else happens; the counts let tests see them.
#pragma once

#include <cstddef>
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

// The power source and the policies' display time-out (os/power_policy.cpp), from the machine's `power`
// description. The policies are the machine state `power-policy`, never this host's: each is a whole
// SYSTEM_POWER_POLICY record. When the current source's display time-out passes between two writes of
// its policy, the display blanks: the screen state gets "display off" at the moment it passed.
struct SystemPowerStatus {
  std::uint8_t acLineStatus = 1;  // 0 offline, 1 online, 255 unknown
  std::uint8_t batteryFlag = 128;
  std::uint8_t batteryLifePercent = 255;
};
bool getSystemPowerStatus(SystemPowerStatus& status);

inline constexpr int systemPowerPolicyAc = 0;
inline constexpr int systemPowerPolicyDc = 1;
inline constexpr std::size_t systemPowerPolicySize = 232;
inline constexpr std::size_t videoTimeoutOffset = 192;
inline constexpr std::uint32_t statusSuccess = 0;
inline constexpr std::uint32_t statusInvalidParameter = 0xC000000D;
inline constexpr std::uint32_t statusAccessDenied = 0xC0000022;
inline constexpr std::uint32_t statusBufferTooSmall = 0xC0000023;
inline constexpr const char* powerPolicyStateItem = "power-policy";

// Reads a policy (no input, the record's size of output) or writes one (the whole record in, no
// output); the NT status.
std::uint32_t callNtPowerInformation(int level, const void* input, std::size_t inputSize, void* output,
                                     std::size_t outputSize);
// A policy's display time-out in seconds as the state holds it now.
std::uint32_t policyVideoTimeout(int level);

}  // namespace platform
