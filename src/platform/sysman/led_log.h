// The simulated machine's indicator lights: every change of an LED register (a management-processor LED
// byte, an LED port) or of the unit-identification light goes with its time on the scaled clock to the
// machine-state item "led-log", one line each, so a test in any process sees a blink and a restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* ledLogItem = "led-log";

struct LedChange {
  std::uint32_t ms = 0;  // tickCountMs when it changed
  std::string where;     // "port 28B5", "mp-led 3", "uid"
  std::uint32_t value = 0;
};

// Appends one change of the current write directory's machine.
void recordLedChange(const std::string& where, std::uint32_t value);
// The changes in their order; lines that do not parse are left out.
std::vector<LedChange> ledChanges();
// The values written to one place, in order.
std::vector<std::uint32_t> ledValues(const std::string& where);

// The unit-identification light: one state however it is switched (the controller's OEM LED command, the
// health driver's request, a UID button), kept in the item "uid-light" ("on" or "off"); `initial` until
// anything switched it. Each switch is logged as "uid".
bool uidLightOn(bool initial = false);
bool setUidLight(bool on);
// On for `ms` on the scaled clock, then off by itself: the next look at the light after that finds it
// off, and the log has it going off when the time ran out.
bool setUidLightFor(std::uint64_t ms);

namespace sim {
// What an operator's press of the front or back UID button does: the light changes state.
bool pressUidButton();
}  // namespace sim

}  // namespace platform
