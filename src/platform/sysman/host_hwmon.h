// This host's fans and temperature sensors from the kernel's hardware monitors (class/hwmon under the
// sysfs directory), read only: nothing here writes a PWM, a limit or any other attribute.
#pragma once

#include <string>
#include <vector>

namespace platform {

// A monitor's fan N (fanN_input): its rpm, its PWM duty (pwmN, 0-255, as a percentage) and whether the
// monitor flags it (fanN_fault or fanN_alarm reading 1).
struct HostFan {
  std::string chip;  // the monitor's `name`
  unsigned number = 0;
  std::string label;  // fanN_label, else empty
  bool readable = false;  // fanN_input read as a number
  long rpm = 0;
  int pwmPercent = -1;  // -1: no pwmN
  bool failed = false;
};

// A monitor's temperature N (tempN_input): degrees Celsius rounded from millidegrees, negatives kept;
// the limit is tempN_max, else tempN_crit.
struct HostTemperature {
  std::string chip;
  unsigned number = 0;
  std::string label;
  bool readable = false;
  int degrees = 0;
  bool hasLimit = false;
  int limit = 0;
};

struct HostHwmon {
  std::vector<HostFan> fans;
  std::vector<HostTemperature> temperatures;
};

// The monitors hwmon0, hwmon1 ... in number order, each one's fans and temperatures in number order
// (attributes in the monitor's directory, else in its `device` directory, as older drivers keep them).
// Read afresh on every call: the readings change.
HostHwmon readHostHwmon(const std::string& sysfs);

// The sysfs directory the machine's `hwmon` section names (empty: the machine has no such source).
// Thread-safe.
void setHostHwmonSource(const std::string& sysfs);
std::string hostHwmonSource();

}  // namespace platform
