/*
 * Judges sensor readings in two ways. The voltage and fan-speed tests ask their own device whether
 * its reading is within thresholds, while the composite test ignores its device and compares the
 * fans found in a fresh sensor summary. Failures are thrown as ZunError with a caption; DoRun
 * otherwise returns true.
 */
#include "tc/sysman/bmc/statustests.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/sysman/bmc/cimsensors.h"
#include "vm/ipmi/ipmisensorinfo.h"

ZUN_REGISTER_PERSISTENT(IpmiVoltageStatusTest);
ZUN_REGISTER_PERSISTENT(IpmiFanSpeedStatusTest);
ZUN_REGISTER_PERSISTENT(IpmiCompositeSystemFanSpeedTest);

namespace {

constexpr std::size_t maxFans = 20;
constexpr double maxSpread = 2000;

void thresholdFlags(bool& quick, bool& complete, bool& singleThread, bool& fieldTest) {
  quick = complete = false;
  singleThread = fieldTest = true;
}

// A device that is missing or not a numeric sensor gives false, so the caller reports it with the
// same error as a reading out of range.
bool withinThresholds(::Test& test) {
  auto* sensor = test.GetDeviceAs<CIM_NumericSensor>();
  return sensor && sensor->IsReadingWithinThresholds();
}

// The leading decimal digits of a reading ("4100.00" is 4100, "Unknown" 0).
long leadingInteger(const std::string& text) {
  long value = 0;
  // The bound is checked before each multiplication, so at most nine digits are taken and the
  // result, 999999999 at most, fits a 32-bit long: "12345678901" gives 123456789. The cast is
  // needed because isdigit is undefined for negative char values.
  for (std::size_t k = 0; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) && value < 100000000; ++k)
    value = value * 10 + (text[k] - '0');
  return value;
}

}  // namespace

IpmiVoltageStatusTest::IpmiVoltageStatusTest(CIM_NumericSensor* device) : SysManTest("IPMIVoltageStatusTest", device) {
  caption = getLocalizedString("Voltage Status Test");
  description = getLocalizedString("Checking the voltage sensor reading within the defined threshold range");
  setFlags();
}

void IpmiVoltageStatusTest::setFlags() { thresholdFlags(quick, complete, singleThread, fieldTest); }

bool IpmiVoltageStatusTest::DoRun(XmlObject&) {
  if (!withinThresholds(*this)) throw ZunError("Voltage Status Test Error", "", "");
  return true;
}

IpmiFanSpeedStatusTest::IpmiFanSpeedStatusTest(CIM_NumericSensor* device) : SysManTest("IPMIFanSpeedStatusTest", device) {
  caption = getLocalizedString("Fan Speed Status Test");
  description = getLocalizedString("Checking the fan speed within the defined threshold range");
  setFlags();
}

void IpmiFanSpeedStatusTest::setFlags() { thresholdFlags(quick, complete, singleThread, fieldTest); }

bool IpmiFanSpeedStatusTest::DoRun(XmlObject&) {
  if (!withinThresholds(*this)) throw ZunError("Fan Speed Status Test Error", "", "");
  return true;
}

// The name given to the base differs from className in its spelling, "IPMI" and "Fans" against
// "Ipmi" and "Fan", so the two are not interchangeable as keys.
IpmiCompositeSystemFanSpeedTest::IpmiCompositeSystemFanSpeedTest(CIM_CompositeSystemFanSensor* device)
    : SysManTest("IPMICompositeSystemFansSpeedTest", device) {
  caption = getLocalizedString("Composite System Fans Speed Test");
  description = getLocalizedString("Verifying all System Fan Speeds to vary within bounds");
  setFlags();
}

// Unlike the two threshold tests, this one is not marked as a field test.
void IpmiCompositeSystemFanSpeedTest::setFlags() {
  singleThread = true;
  quick = complete = fieldTest = false;
}

bool IpmiCompositeSystemFanSpeedTest::DoRun(XmlObject&) {
  IpmiSensorInfo info;
  const XmlObject summary = info.GetSensorInfo();
  if (summary.childCount() == 0) throw ZunError("Failed to get fan sensor info", "", "");
  // Type code 4 is the IPMI fan type, compared here as text. The pointers refer to nodes of
  // summary, which must therefore outlive them.
  const std::vector<const XmlObject*> fans = summary.selectNodes("property", "@sensortypecode='4'");
  // Mend: counted whole, so 260 fan sensors are not taken for 4.
  debugPrint("Found %d IPMI System Fan sensors\n", static_cast<int>(fans.size()));
  // Discrete fans count towards the limit too: 20 sensors are accepted, while 21 or none fail.
  if (fans.empty() || fans.size() > maxFans) throw ZunError("Composite System Fans Out of Range", "", "");
  std::vector<double> speeds;
  for (const XmlObject* fan : fans) {
    if (fan->getAttribute("analogsensor", "") != "yes") continue;
    // A reading without leading digits still takes part as 0, so "Unknown" beside "4100.00" gives
    // a spread of 4100 and fails.
    const long speed = leadingInteger(fan->getAttribute("reading", ""));
    speeds.push_back(static_cast<double>(speed));
    debugPrint("System Fan %d RPM is %d\n", static_cast<int>(speeds.size()), static_cast<int>(speed));
  }
  // Must come before the bounds are dereferenced, since minmax_element returns end iterators for
  // an empty vector.
  if (speeds.empty()) return true;
  const auto [low, high] = std::minmax_element(speeds.begin(), speeds.end());
  debugPrint("Low bound is %.2f\n", *low);
  debugPrint("Hi  bound is %.2f\n", *high);
  // The limit itself passes: 2100 and 4100 are accepted, 2100 and 4101 are not. A single analog
  // fan has a spread of 0.
  if (*high - *low > maxSpread) throw ZunError("Composite System Fans Speed Test Error", "", "");
  return true;
}
