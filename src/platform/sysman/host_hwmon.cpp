#include "platform/sysman/host_hwmon.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <utility>

#include "platform/machine/sysfs_attribute.h"

namespace platform {
namespace {

// An attribute holding one decimal integer and nothing else.
bool integerAttribute(const std::string& path, long& value) {
  std::string text;
  if (!readAttributeLine(path, text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != 0) return false;
  value = v;
  return true;
}

// The numbers N of the names `<prefix>N_input` in the directory, in order.
std::vector<unsigned> inputs(const std::vector<std::string>& names, const std::string& prefix) {
  const std::regex pattern(prefix + "([1-9][0-9]{0,3})_input");
  std::vector<unsigned> numbers;
  std::smatch match;
  for (const std::string& name : names)
    if (std::regex_match(name, match, pattern)) numbers.push_back(static_cast<unsigned>(std::stoul(match[1])));
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

int roundedDegrees(long millidegrees) {
  const long rounded = millidegrees >= 0 ? (millidegrees + 500) / 1000 : (millidegrees - 500) / 1000;
  return static_cast<int>(std::clamp<long>(rounded, -100000, 100000));
}

void readMonitor(const std::string& dir, HostHwmon& out) {
  std::vector<std::string> names = attributeDirectoryNames(dir);
  std::string attributes = dir;
  if (inputs(names, "fan").empty() && inputs(names, "temp").empty()) {
    attributes = dir + "/device";
    names = attributeDirectoryNames(attributes);
  }
  std::string chip;
  if (!readAttributeLine(dir + "/name", chip) && !readAttributeLine(attributes + "/name", chip)) chip.clear();
  const auto at = [&](const std::string& name) { return attributes + "/" + name; };
  for (unsigned n : inputs(names, "fan")) {
    const std::string fan = "fan" + std::to_string(n);
    HostFan f;
    f.chip = chip;
    f.number = n;
    if (!readAttributeLine(at(fan + "_label"), f.label)) f.label.clear();
    f.readable = integerAttribute(at(fan + "_input"), f.rpm) && f.rpm >= 0;
    long pwm = 0;
    if (integerAttribute(at("pwm" + std::to_string(n)), pwm) && pwm >= 0 && pwm <= 255)
      f.pwmPercent = static_cast<int>((pwm * 100 + 127) / 255);
    long flag = 0;
    f.failed = (integerAttribute(at(fan + "_fault"), flag) && flag == 1) ||
               (integerAttribute(at(fan + "_alarm"), flag) && flag == 1);
    out.fans.push_back(std::move(f));
  }
  for (unsigned n : inputs(names, "temp")) {
    const std::string temp = "temp" + std::to_string(n);
    HostTemperature t;
    t.chip = chip;
    t.number = n;
    if (!readAttributeLine(at(temp + "_label"), t.label)) t.label.clear();
    long value = 0;
    t.readable = integerAttribute(at(temp + "_input"), value);
    if (t.readable) t.degrees = roundedDegrees(value);
    if (integerAttribute(at(temp + "_max"), value) || integerAttribute(at(temp + "_crit"), value)) {
      t.hasLimit = true;
      t.limit = roundedDegrees(value);
    }
    out.temperatures.push_back(std::move(t));
  }
}

struct Source {
  std::mutex mutex;
  std::string sysfs;
};

Source& source() {
  static Source s;
  return s;
}

}  // namespace

HostHwmon readHostHwmon(const std::string& sysfs) {
  const std::string base = sysfs + "/class/hwmon";
  std::map<unsigned long, std::string> monitors;
  const std::regex pattern("hwmon([0-9]{1,6})");
  std::smatch match;
  for (const std::string& name : attributeDirectoryNames(base))
    if (std::regex_match(name, match, pattern)) monitors.emplace(std::stoul(match[1]), name);
  HostHwmon out;
  for (const auto& [number, name] : monitors) readMonitor(base + "/" + name, out);
  return out;
}

void setHostHwmonSource(const std::string& sysfs) {
  Source& s = source();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.sysfs = sysfs;
}

std::string hostHwmonSource() {
  Source& s = source();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.sysfs;
}

}  // namespace platform
