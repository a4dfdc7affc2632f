/*
 * Keeps two machine-state items: a log of light changes, one text line each, and the state of the
 * unit-identification light. A switch of that light stores the state first and logs only if the
 * store succeeded. No timer ends a timed switch-on: the stored text carries its deadline, and the
 * next reader that finds it passed writes the light off.
 */
#include "platform/sysman/led_log.h"

#include <cstdio>
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/sysman/machine_health.h"

namespace platform {

namespace {

// Time in decimal, value in hexadecimal: value 31 at "port 28B5" after 120 ms gives "120 port
// 28B5=1f".
void recordLedChangeAt(std::uint32_t ms, const std::string& where, std::uint32_t value) {
  char line[96];
  std::snprintf(line, sizeof line, "%u %s=%x\n", static_cast<unsigned>(ms), where.c_str(),
                static_cast<unsigned>(value));
  updateMachineState(currentWriteDirectory(), ledLogItem, [&](std::string& content, bool) {
    content += line;
    return true;
  }, false);
}

// "on until <scaled ms>": the moment a timed switch-on runs out.
bool timedOut(const std::string& content, std::uint64_t& until) {
  // A plain "on" or "off" does not match, so it never runs out and `until` stays untouched.
  unsigned long long value = 0;
  if (std::sscanf(content.c_str(), "on until %llu", &value) != 1) return false;
  until = value;
  return scaledCountMs() >= until;
}

}  // namespace

void recordLedChange(const std::string& where, std::uint32_t value) { recordLedChangeAt(tickCountMs(), where, value); }

std::vector<LedChange> ledChanges() {
  std::vector<LedChange> changes;
  for (const std::string& line : machineStateLines(ledLogItem)) {
    // The place may itself hold blanks, so it runs from the first blank to the last equals sign.
    const std::size_t blank = line.find(' '), equals = line.rfind('=');
    if (blank == std::string::npos || equals == std::string::npos || equals < blank) continue;
    LedChange change;
    unsigned ms = 0, value = 0;
    if (std::sscanf(line.c_str(), "%u", &ms) != 1 ||
        std::sscanf(line.c_str() + equals + 1, "%x", &value) != 1)
      continue;
    change.ms = ms;
    change.where = line.substr(blank + 1, equals - blank - 1);
    change.value = value;
    changes.push_back(change);
  }
  return changes;
}

std::vector<std::uint32_t> ledValues(const std::string& where) {
  std::vector<std::uint32_t> values;
  for (const LedChange& change : ledChanges())
    if (change.where == where) values.push_back(change.value);
  return values;
}

bool uidLightOn(bool initial) {
  std::string content;
  if (!readMachineState(currentWriteDirectory(), healthUidItem, content)) return initial;
  std::uint64_t until = 0;
  if (timedOut(content, until)) {
    bool switched = false;
    // The text is compared again inside the update, so only the caller that really replaces the
    // expired state logs the change.
    updateMachineState(currentWriteDirectory(), healthUidItem, [&](std::string& now, bool) {
      // Another process may have switched it since.
      if (now != content) return false;
      now = "off\n";
      switched = true;
      return true;
    });
    // Logged with the deadline, not with the time of this look.
    if (switched) recordLedChangeAt(static_cast<std::uint32_t>(until), "uid", 0);
    // What another process switched meanwhile holds; a run-out time is off whatever the state says.
    if (!readMachineState(currentWriteDirectory(), healthUidItem, content) || timedOut(content, until)) return false;
  }
  // A prefix test, since both "on" and "on until 7000" mean lit.
  return content.rfind("on", 0) == 0;
}

// With the clock at 5000, a call for 2000 ms stores "on until 7000" and logs the switch at 5000.
bool setUidLightFor(std::uint64_t ms) {
  // The light goes on at the moment its interval starts: the state write below may take long.
  const std::uint64_t now = scaledCountMs(), until = now + ms;
  if (!updateMachineState(currentWriteDirectory(), healthUidItem, [&](std::string& content, bool) {
        content = "on until " + std::to_string(until) + "\n";
        return true;
      }))
    return false;
  recordLedChangeAt(static_cast<std::uint32_t>(now), "uid", 1);
  return true;
}

// Replaces the whole text, so a pending deadline is dropped.
bool setUidLight(bool on) {
  if (!updateMachineState(currentWriteDirectory(), healthUidItem, [&](std::string& content, bool) {
        content = on ? "on\n" : "off\n";
        return true;
      }))
    return false;
  recordLedChange("uid", on ? 1 : 0);
  return true;
}

namespace sim {
// Looking first settles a run-out interval: the light is logged off at its deadline, and the press
// then turns it on.
bool pressUidButton() { return setUidLight(!uidLightOn()); }
}  // namespace sim

}  // namespace platform
