#include "tc/sysman/discovery/sensordiscovery.h"

#include <cmath>
#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "tc/sysman/discovery/discoveryvalues.h"
#include "vm/hardware/sysconf.h"

XmlObject parseIpmiSummary(const std::string& text) {
  XmlObject summary;
  if (!text.empty()) summary.parseXml(text);
  return summary;
}

std::vector<IpmiFanSlot> findIpmiFanSlots(const XmlObject& summary) {
  std::vector<IpmiFanSlot> slots;
  const std::vector<const XmlObject*> sensors = summary.selectNodes("property", "@sensortypecode='4' @entityid='29'");
  debugPrint("numSensors is : %d\n", static_cast<int>(sensors.size()));
  std::uint8_t expected = 1;
  for (const XmlObject* sensor : sensors) {
    const std::string instanceText = sensor->getAttribute("entityinstance", "");
    debugPrint("entityinstance: %s\n", instanceText.c_str());
    const auto instance = static_cast<std::uint8_t>(truncatedToInt32(parsedouble(instanceText)) & 0xFF);
    const auto missing = static_cast<std::uint8_t>(instance - expected);
    debugPrint("missing sensors: %d\n", missing);
    for (unsigned i = 0; i < missing; ++i) {
      debugPrint("Ignoring the fan slots which are not populated\n");
      ++expected;
    }
    const std::int32_t reading = truncatedToInt32(parsedouble(sensor->getAttribute("reading", "")));
    debugPrint("Sensor reading is %d\n", reading);
    debugPrint("inserting real device\n");
    if (reading != 0 && reading != 940) slots.push_back({expected, reading, sensor->getAttribute("value", "")});
    ++expected;
  }
  return slots;
}

std::size_t countIpmiFanSensors(const XmlObject& summary) {
  return summary.selectNodes("property", "@sensortypecode='4'").size();
}

std::vector<const XmlObject*> ipmiTemperatureSensors(const XmlObject& summary) {
  return summary.selectNodes("property", "@sensortypecode='1'");
}

std::vector<IpmiTempSensor> findIpmiTempSensors(const XmlObject& summary) {
  std::vector<IpmiTempSensor> sensors;
  std::int32_t ordinal = 0;
  for (const XmlObject* sensor : ipmiTemperatureSensors(summary)) {
    // The summary writes an unread sensor's reading as "Unknown" in the run's language.
    const std::string reading = sensor->getAttribute("reading", "");
    if (isWordOrItsTranslation(reading, "Unknown")) continue;
    sensors.push_back({ordinal++, std::atoi(sensor->getAttribute("sensornumber", "").c_str())});
  }
  return sensors;
}

namespace {

// The first sensor whose name contains the text (an empty text: the first sensor).
const XmlObject* FindSensorByName(const std::vector<const XmlObject*>& sensors, const std::string& text) {
  for (const XmlObject* sensor : sensors)
    if (sensor->getAttribute("value", "").find(text) != std::string::npos) return sensor;
  return nullptr;
}

}  // namespace

std::vector<IpmiPowerSupply> findIpmiPowerSupplies(const XmlObject& summary, const XmlObject& wholeSysconf,
                                                   const std::string& productName) {
  std::vector<IpmiPowerSupply> supplies;
  const std::string key = trimString(productName);
  const bool oldGeneration = key.find("G5") != std::string::npos || key.find("g5") != std::string::npos;
  const XmlObject* system = systemEntryOf(wholeSysconf, key);
  std::vector<const XmlObject*> sensors;
  if (system) {
    debugPrint("poProductXml content= %s \n", system->toString().c_str());
    if (apparatusNamed(*system, "PowerSupply1") || apparatusNamed(*system, "PS1 Present")) {
      debugPrint("Found PowerSupply entries in sysconf.xml of current server with productname \n");
      sensors = summary.selectNodes("property", "@sensortypecode='8'");
    }
  }
  if (!sensors.empty() && oldGeneration) {
    for (int unit = 1; unit <= 2; ++unit) {
      const XmlObject* entry = apparatusNamed(*system, formatString("PowerSupply%d", unit));
      if (!entry) continue;
      debugPrint("Found PowerSupply entries in sysconf.xml of current server for PowerSupply unit =  %d \n", unit);
      const XmlObject* presence = FindSensorByName(sensors, entry->getAttribute("ipmiPowerSupplyPresence", ""));
      if (!presence) continue;
      const std::string presenceReading = presence->getAttribute("reading", "");
      if (presenceReading.empty() || parselong(presenceReading, 10) != 2) continue;
      const XmlObject* status = FindSensorByName(sensors, entry->getAttribute("ipmiPowerSupplyStatus", ""));
      if (!status) continue;
      debugPrint("PS %d Name = %s \n", unit, status->getAttribute("value", "").c_str());
      const std::string readingText = status->getAttribute("reading", "");
      const std::string numberText = status->getAttribute("sensornumber", "");
      if (readingText.empty() || numberText.empty()) continue;
      const std::int32_t reading = parselong(readingText, 10);
      const std::int32_t number = parselong(numberText, 10);
      debugPrint("PS %d reading = %d and Sensor Number = %d \n", unit, reading, number & 0xFF);
      if (reading == 1)
        supplies.push_back({unit, number, reading});
      else
        debugPrint("No Power supply present\n");
    }
    return supplies;
  }
  debugPrint("Adding ZQL Power supplies \n");
  for (const XmlObject* sensor : summary.selectNodes("property", "@sensortypecode='8' @entityid='10'")) {
    const std::string value = sensor->getAttribute("value", "");
    const std::string readingText = sensor->getAttribute("reading", "");
    const std::string numberText = sensor->getAttribute("sensornumber", "");
    const std::string instanceText = sensor->getAttribute("entityinstance", "");
    debugPrint("PS %s Name = %s \n", instanceText.c_str(), value.c_str());
    if (readingText.empty() || numberText.empty()) {
      debugPrint("No ZQL Power supplies available \n");
      continue;
    }
    const std::int32_t reading = parselong(readingText, 10);
    const std::int32_t number = parselong(numberText, 10);
    const std::int32_t instance = parselong(instanceText, 10);
    debugPrint("PS %d reading = %d and Sensor Number = %d \n", instance & 0xFF, reading, number);
    if (reading == 1)
      supplies.push_back({instance, number, reading});
    else
      debugPrint("No Power supply present\n");
  }
  return supplies;
}
