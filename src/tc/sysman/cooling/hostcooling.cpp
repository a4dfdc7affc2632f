/*
 * Answers for fan slots and temperature devices by looking up the device's index in the host's
 * hardware monitors. The lookups go through readingAt, which reads the monitors anew on each call
 * and yields no value for a position that does not exist. Nothing is kept between calls, so two
 * calls on one device may see different values; a method that needs consistent values takes one
 * reading and works from that.
 */
#include "tc/sysman/cooling/hostcooling.h"

#include <optional>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/sysman/host_hwmon.h"
#include "vm/hardware/machinehardware.h"

ZUN_REGISTER_PERSISTENT(HostFanSlotDevice);
ZUN_REGISTER_PERSISTENT(HostTempDevice);

namespace {

// The monitors' fan or temperature at that position as it reads now; none past the end or without the source.
template <class Reading>
std::optional<Reading> readingAt(int32_t index, std::vector<Reading> platform::HostHwmon::*list) {
  // The source is asked for on each reading, which also requests the machine's hardware
  // installation each time.
  const std::string sysfs = hostMonitorSource();
  if (sysfs.empty() || index < 0) return std::nullopt;
  platform::HostHwmon monitors = platform::readHostHwmon(sysfs);
  const std::vector<Reading>& readings = monitors.*list;
  if (static_cast<std::size_t>(index) >= readings.size()) return std::nullopt;
  // Returned by value, because the list belongs to the local monitors and ends with this call.
  return readings[static_cast<std::size_t>(index)];
}

std::optional<platform::HostFan> fanAt(int32_t index) { return readingAt(index, &platform::HostHwmon::fans); }
std::optional<platform::HostTemperature> temperatureAt(int32_t index) {
  return readingAt(index, &platform::HostHwmon::temperatures);
}

std::string yesNo(bool value) { return getLocalizedString(value ? "Yes" : "No"); }

// Where the monitor says the reading is taken: its label, else the monitor's name and the channel.
std::string locationOf(const std::string& label, const std::string& chip, const char* kind, unsigned number) {
  // With no label, chip "abc", kind "fan" and number 2 give "abc fan2".
  return label.empty() ? formatString("%s %s%u", chip.c_str(), kind, number) : label;
}

}  // namespace

std::string hostMonitorSource() {
  vm::installMachineHardware();
  return platform::hostHwmonSource();
}

// A fan that is listed but whose speed cannot be read counts as absent, just like an index past
// the end.
int HostFanSlotDevice::IsPresent() {
  const auto fan = fanAt(GetSlotIndex());
  return fan && fan->readable ? 1 : 0;
}

// Does not look at readable, so a flagged fan without a speed is both absent and failed.
int HostFanSlotDevice::IsFailed() {
  const auto fan = fanAt(GetSlotIndex());
  return fan && fan->failed ? 1 : 0;
}

void HostFanSlotDevice::DoID(XmlObject& element, bool catalogOnly) {
  std::string caption = getLocalizedString("Fan Slot");
  bool present = false;
  if (!catalogOnly) {
    caption += " " + std::to_string(GetSlotIndex() + 1);
    // A listed fan that cannot be read still gets its location, "Present" as No and its failure
    // flag, but no speed.
    if (const auto fan = fanAt(GetSlotIndex())) {
      present = fan->readable;
      addProperty(element, "Location", getLocalizedString("Location"),
                  locationOf(fan->label, fan->chip, "fan", fan->number));
      addProperty(element, "Present", getLocalizedString("Present"), yesNo(present));
      if (present) addProperty(element, "Fan Speed", getLocalizedString("Fan Speed"), formatString("%ld rpm", fan->rpm));
      // A negative percentage means there is no duty cycle to show, while 0 is shown. The unit is
      // appended outside formatString because its percent sign would be taken as a format
      // directive.
      if (fan->pwmPercent >= 0)
        addProperty(element, "Duty Cycle", getLocalizedString("Duty Cycle"),
                    formatString("%d ", fan->pwmPercent) + getLocalizedString("% of max"));
      addProperty(element, "Physically Failed", getLocalizedString("Physically Failed"), yesNo(fan->failed));
    }
  }
  element.setStringAttribute("caption", caption);
  element.setStringAttribute("description", getLocalizedString("Fan Slot"));
  // The status test needs a fan that reads, except in the catalog; the detect test is added even
  // for an empty slot.
  if (catalogOnly || present) AddTestWithXml(new FanStatusTest(this), element);
  AddTestWithXml(new FanDetectTest(this), element);
}

void HostTempDevice::DoID(XmlObject& element, bool catalogOnly) {
  std::string caption = getLocalizedString("Temperature Device");
  // An index of -1 stands for no particular sensor, so the caption stays without a number.
  if (GetSensorIndex() != -1) caption += " " + std::to_string(GetSensorIndex() + 1);
  element.setStringAttribute("caption", caption);
  std::string location;
  if (!catalogOnly) {
    if (const auto temperature = temperatureAt(GetSensorIndex())) {
      location = locationOf(temperature->label, temperature->chip, "temp", temperature->number);
      // Judged on the same reading that is shown below, so the verdict and the degrees agree. At a
      // limit of 80, 80 is valid and 81 is not; without a limit, a sensor that reads is valid.
      const bool over = temperature->readable && temperature->hasLimit && temperature->degrees > temperature->limit;
      addProperty(element, "Temperature Valid", getLocalizedString("Temperature Valid"),
                  yesNo(temperature->readable && !over));
      if (temperature->readable)
        addProperty(element, "Temperature", getLocalizedString("Temperature"),
                    std::to_string(temperature->degrees) + getLocalizedString("Celsius Degree"));
      if (temperature->hasLimit)
        addProperty(element, "Threshold", getLocalizedString("Threshold"),
                    std::to_string(temperature->limit) + getLocalizedString("Celsius Degree"));
    }
  }
  element.setStringAttribute("description", location);
  AddTestWithXml(new TemperatureCautionTest(this), element);
}

bool HostTempDevice::IsOverThreshold() {
  const auto temperature = temperatureAt(GetSensorIndex());
  return temperature && temperature->readable && temperature->hasLimit && temperature->degrees > temperature->limit;
}

// Leaves reading and threshold untouched when it returns noSensorObject. A missing limit becomes
// 0, which compareTemperature takes as no upper check. The offset makes this stricter than the
// overload above: 75 against a limit of 80 is over with offset 10, since 75 > 70.
int HostTempDevice::IsOverThreshold(int offset, int minimum, int& reading, int& threshold) {
  const auto temperature = temperatureAt(GetSensorIndex());
  if (!temperature || !temperature->readable) return noSensorObject;
  reading = temperature->degrees;
  threshold = temperature->hasLimit ? temperature->limit : 0;
  return compareTemperature(reading, threshold, offset, minimum);
}
