#include "tc/sysman/cooling/tempdevice.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/sysman/discovery/sensordiscovery.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"
#include "vm/ipmi/ipmisensorinfo.h"

ZUN_REGISTER_PERSISTENT(TempDevice);
ZUN_REGISTER_PERSISTENT(TemperatureCautionTest);

namespace {

bool onLine() { return dvmIsOnline() != 0 && dvmIsFactory() == 0; }

Temp* temperatureObject(int32_t index) {
  HealthDriverFacade* facade = GetHealthDriverFacade();
  return facade && index >= 0 ? facade->getTempSensor(static_cast<unsigned>(index)) : nullptr;
}

// The text of an attribute of the summary's sensor of that number; empty when it is not listed.
std::string summaryText(int32_t sensorNumber, const char* attribute) {
  const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
  const XmlObject* sensor = summary.selectNode("property", formatString("@sensornumber='%d'", sensorNumber));
  return sensor ? sensor->getAttribute(attribute, "") : std::string();
}

}  // namespace

std::string temperatureLocation(int designator) {
  const int code = designator & 0x1F;
  const int processor = (designator >> 5) & 0x1F;
  switch (code) {
    case 0:
    case 1: return getLocalizedString("System Board");
    case 2: return getLocalizedString("I/O Zone");
    case 3: return processor != 0 ? formatString("CPU#%d", processor) : getLocalizedString("Processor Zone");
    case 4: return getLocalizedString("Memory Board");
    case 5: return "SCSI BackPlane";
    case 6: return "Removable Media";
    case 7: return "Power Supply Bay";
    case 8: return getLocalizedString("Ambient");
    case 9: return "Chassis";
    case 10: return "PCI Bridge Card";
    case 11: return "Exhausted Air";
    default: return "";
  }
}

void TempDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    for (int32_t value : {sensorIndex, sensorNumber, threshold, entityId}) stream.output().writeInt32(value);
  } else {
    for (int32_t* value : {&sensorIndex, &sensorNumber, &threshold, &entityId}) *value = stream.input().readInt32();
  }
}

void TempDevice::DoID(XmlObject& element, bool catalogOnly) {
  std::string caption = getLocalizedString("Temperature Device");
  if (sensorIndex != -1) caption += " " + std::to_string(sensorIndex + 1);
  element.setStringAttribute("caption", caption);
  std::string location;
  if (!catalogOnly) {
    if (Temp* sensor = temperatureObject(sensorIndex)) {
      const bool temperatureValid = sensor->isTemperatureValid();
      const bool over = sensor->isOverThreshold();
      const bool thresholdValid = sensor->isThresholdValid();
      std::map<std::string, std::string> values;
      Enumeration<PropertyData*> properties;
      for (sensor->GetProperties(properties); properties.HasMoreElements();) {
        PropertyData* property = properties.NextElement();
        const std::string name = property->GetPropertyMetaData()->GetName();
        std::string text = property->GetData() ? property->GetData()->GetText() : "";
        if (name == "Present" || name == "Threshold Valid") continue;
        if (name == "Temperature" || name == "Threshold") {
          // Mend: the integer as read, not narrowed to a signed byte (200 stays 200, not -56).
          const int degrees = std::atoi(text.c_str());
          if (name == "Threshold") threshold = degrees;
          text = std::to_string(degrees) + getLocalizedString("Celsius Degree");
        } else if (name == "Temperature Valid" && (over || !temperatureValid)) {
          text = "No";
        }
        if (name == "Threshold" && !thresholdValid) continue;
        values.emplace(name, text);
      }
      for (const auto& [name, text] : values)
        addProperty(element, getLocalizedString(name), getLocalizedString(name), getLocalizedString(text));
      location = temperatureLocation(sensor->getLocationDesignator());
    }
  }
  element.setStringAttribute("description",
                             dvmIsFactory() ? getLocalizedString("Temperature Sensing Device") : location);
  AddTestWithXml(new TemperatureCautionTest(this), element);
}

bool TempDevice::IsOverThreshold() {
  if (onLine()) {
    Temp* sensor = temperatureObject(sensorIndex);
    return sensor && sensor->isOverThreshold();
  }
  return std::atoi(summaryText(sensorNumber, "reading").c_str()) > threshold;
}

int TempDevice::IsOverThreshold(int offset, int minimum, int& reading, int& limit) {
  if (onLine()) {
    Temp* sensor = temperatureObject(sensorIndex);
    if (!sensor) return noSensorObject;
    return sensor->checkTemperature(offset, reading, limit);
  }
  IpmiSensorInfo info;
  const auto number = static_cast<std::uint8_t>(sensorNumber & 0xFF);
  std::uint8_t raw = 0;
  if (!info.GetSensorReading(number, raw, true)) throw ZunError("IPMI driver not found or loaded", "", "");
  // Mend: the kept threshold is in degrees, so the byte is judged as its record converts it (as the
  // check without arguments reads it from the summary); a raw byte compares rightly only under the
  // identity conversion. A sensor without a full record keeps its byte.
  std::vector<std::uint8_t> record;
  const bool full = info.GetFullSensorRecord(number, record);
  // A record cut before its factors gives no degrees; its 0 would pass any sensor.
  if (full && !ipmisensor::CarriesConversion(record.size()))
    throw ZunError("IPMI driver not found or loaded", "", "");
  const double degrees = full ? ipmisensor::ConvertReading(record.data(), record.size(), raw) : raw;
  // Air inlet and external environment sensors keep the fixed lower limit.
  const bool inlet = entityId == 0x40 || entityId == 0x37 || entityId == 0x27;
  reading = static_cast<int>(std::lround(degrees));
  limit = threshold;
  return compareTemperature(degrees, limit, offset, inlet ? 10 : minimum);
}

TemperatureCautionTest::TemperatureCautionTest(Device* device) : SysManTest("TemperatureCautionTest", device) {
  caption = getLocalizedString("Temperature Caution Test");
  description = getLocalizedString("This test checks to see if system is overheating");
  setFlags();
}

void TemperatureCautionTest::setFlags() { quick = complete = singleThread = fieldTest = true; }

void TemperatureCautionTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(reserved);
  else reserved = stream.input().readInt32();
}

bool TemperatureCautionTest::DoRun(XmlObject&) {
  const int offset = parameters.thresholdOffset.GetValue();
  const int minimum = parameters.minimumTemperature.GetValue();
  auto* device = GetDeviceAs<TempDevice>();
  if (!device) throw ZunError("Temperature out of range", "the test's device is not a temperature device", "");
  int reading = 0, threshold = 0;
  if (device->IsOverThreshold(offset, minimum, reading, threshold) == withinLimits) return true;
  throw ZunError("Temperature out of range",
                 formatString("actual temperature: %d, maximum threshold: %d, threshold offset: %d, minmum threshold: 10",
                              reading, threshold, offset),
                 "");
}
