#include "tc/sysman/cooling/ipmitempdevice.h"

#include <stdexcept>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/sysman/bmc_layout.h"
#include "tc/sysman/discovery/sensordiscovery.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/ipmi/ipmisensorinfo.h"

ZUN_REGISTER_PERSISTENT(IpmiTempDevice);
ZUN_REGISTER_PERSISTENT(IpmiTemperatureStatusTest);

int compareTemperature(double reading, double threshold, int offset, int lowerLimit) {
  if (threshold > 0 && reading > threshold - offset) return overThreshold;
  if (lowerLimit > 0 && reading < lowerLimit) return belowMinimum;
  return withinLimits;
}

void TemperatureParameters::Add(Test& test, int offsetDefault) {
  // A maximum of 0 leaves the offset without an upper bound.
  thresholdOffset.Init("thresholdOffset", getLocalizedString("Threshold Offset"),
                       getLocalizedString("Value that you want to subtract from Threshold Temperature"), offsetDefault,
                       0, 0);
  test.AddParameter(&thresholdOffset);
  minimumTemperature.Init("minimumTemperature", getLocalizedString("Minimum Temperature"),
                          getLocalizedString("Minimum Temperature"), 0, 0, 128);
  test.AddParameter(&minimumTemperature);
}

void IpmiTempDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeInt32(sensorIndex);
    stream.output().writeInt32(sensorNumber);
  } else {
    sensorIndex = stream.input().readInt32();
    sensorNumber = stream.input().readInt32();
  }
}

void IpmiTempDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("caption", getLocalizedString("Temperature Device"));
  const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
  const XmlObject* sensor = summary.selectNode("property", formatString("@sensornumber='%d'", sensorNumber));
  auto text = [sensor](const char* name) { return sensor ? sensor->getAttribute(name, "") : std::string(); };
  sensorDescription = formatString("%s sensor", text("value").c_str());
  element.setStringAttribute("description", sensorDescription);
  if (!catalogOnly) {
    addIntProperty(element, "SensorNumber", getLocalizedString("Sensor Number"), sensorNumber);
    addProperty(element, "Lower Limit", getLocalizedString("Lower Limit"), text("lowerlimit"));
    addProperty(element, "Upper Limit", getLocalizedString("Upper Limit"), text("upperlimit"));
    addProperty(element, "Reading", getLocalizedString("Reading"), text("reading"));
  }
  AddTestWithXml(new IpmiTemperatureStatusTest(this), element);
}

int IpmiTempDevice::IsOverThreshold(int offset, int minimum, double& reading, double& threshold) {
  IpmiSensorInfo info;
  const auto number = static_cast<std::uint8_t>(sensorNumber & 0xFF);
  std::uint8_t raw = 0;
  IpmiReply thresholds;
  std::vector<std::uint8_t> record;
  // Mend: a refused or short thresholds reply is no answer either, rather than a threshold of 0 that
  // would pass any reading.
  if (!info.GetSensorReading(number, raw, true) || !info.GetSensorThresholds(thresholds, number) ||
      thresholds.completionCode != 0 || thresholds.dataLength < 6 || !info.GetFullSensorRecord(number, record) ||
      !ipmisensor::CarriesConversion(record.size()))
    throw ZunError("IPMI driver not found or loaded", "", "");
  // Mend: the bytes are judged in degrees, as the record converts them; raw bytes compare rightly only
  // under the identity conversion (a two's complement -10 reads 246, and M = -1 turns the order round).
  // A threshold the controller does not offer converts to nothing and is left out.
  reading = ipmisensor::ConvertReading(record.data(), record.size(), raw);
  threshold = thresholds.data[0] & bmc::upperCriticalBit
                  ? ipmisensor::ConvertReading(record.data(), record.size(), thresholds.data[5])
                  : 0;
  return compareTemperature(reading, threshold, offset, minimum);
}

IpmiTemperatureStatusTest::IpmiTemperatureStatusTest(Device* device) : SysManTest("TemperatureCautionTest", device) {
  caption = getLocalizedString("Temperature Caution Test");
  description = getLocalizedString("This test checks to see if system is overheating");
  reserved = 10;
  setFlags();
}

void IpmiTemperatureStatusTest::setFlags() { quick = complete = singleThread = fieldTest = true; }

void IpmiTemperatureStatusTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(reserved);
  else reserved = stream.input().readInt32();
}

bool IpmiTemperatureStatusTest::DoRun(XmlObject&) {
  const int offset = parameters.thresholdOffset.GetValue();
  const int minimum = parameters.minimumTemperature.GetValue();
  auto* device = GetDeviceAs<IpmiTempDevice>();
  if (!device) throw std::runtime_error("ipmiTempDevicePtr is null");
  double reading = 0, threshold = 0;
  if (device->IsOverThreshold(offset, minimum, reading, threshold) == withinLimits) return true;
  // The values the check judged, in the sensor's unit: whole degrees as whole numbers, as the text
  // always showed them, and a fraction to two places where the record gives one.
  auto degrees = [](double value) {
    std::string text = formatString("%.2f", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? std::string("0") : text;
  };
  throw ZunError("Temperature is out of range",
                 formatString("actual temperature: %s, maximum threshold: %s, threshold offset: %d, minmum threshold: %d",
                              degrees(reading).c_str(), degrees(threshold).c_str(), offset, minimum),
                 "");
}
