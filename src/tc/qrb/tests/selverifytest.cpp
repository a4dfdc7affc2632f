#include "tc/qrb/tests/selverifytest.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/ignorefile.h"
#include "vm/ipmi/ipmisellog.h"
#include "vm/ipmi/ipmisensorinfo.h"

namespace tevron {

ZUN_REGISTER_PERSISTENT(SelVerifyTest);

namespace {

// A property's value as a hexadecimal 16-bit number; none when it is not one (such a value equals
// nothing, so a rule naming it covers no entry).
std::optional<std::uint16_t> hexValue(const XmlObject& node, const char* name) {
  const std::string text = getPropertyValue(node, name);
  std::istringstream in(text);
  std::uint16_t value = 0;
  if (!(in >> std::hex >> value)) return std::nullopt;
  in >> std::ws;
  if (!in.eof()) return std::nullopt;
  return value;
}

bool present(const XmlObject& rule, const char* name) { return !getPropertyValue(rule, name).empty(); }

bool sameNumber(const XmlObject& rule, const XmlObject& entry, const char* name) {
  const std::optional<std::uint16_t> a = hexValue(rule, name), b = hexValue(entry, name);
  return a && b && *a == *b;
}

bool sameText(const std::string& text, const char* word) {
  return text.size() == std::char_traits<char>::length(word) && compareNoCase(text.c_str(), word, text.size()) == 0;
}
bool yes(const std::string& text) { return sameText(text, "yes"); }
bool no(const std::string& text) { return sameText(text, "no"); }

}  // namespace

SelVerifyTest::SelVerifyTest(Device* device, std::int32_t) : QrbTest(className, device) {
  complete = true;
  caption = getLocalizedString("SEL Verify Test");
  description = getLocalizedString("Checks whether the SEL log is free from errors (with an exclusion list)");
}

void SelVerifyTest::SetParameters() {
  ignoreFile.Init("ignoreFile", getLocalizedString("Ignore File"), getLocalizedString("Listing of SEL entries to ignore."),
                  "selignore.xml");
  AddParameter(&ignoreFile);
}

std::string SelVerifyTest::ReadSel() {
  try {
    IPMISelLog log;
    const std::string text = log.DumpSelXml();
    return text.empty() ? XmlObject().toString() : XmlObject(text).toString();
  } catch (...) {
    throw ZunError("Unable to read SEL", "", "");
  }
}

std::string SelVerifyTest::LoadIgnoreFile() { return loadIgnoreFileXml(ignoreFile.GetValue()); }

bool SelVerifyTest::IsAnalogSensor(std::uint16_t sensorNumber) {
  // The controller's sensors do not change while a process runs.
  static const XmlObject sensors = [] {
    IpmiSensorInfo info;
    return info.GetSensorInfo();
  }();
  const std::string number = std::to_string(sensorNumber);
  for (const XmlObject* sensor : sensors.findChildren("property"))
    if (sensor->getAttribute("sensornumber") == number) return yes(sensor->getAttribute("analogsensor"));
  return false;
}

SelIgnoreRuleKind SelVerifyTest::RuleKind(const XmlObject& rule) {
  const std::size_t children = rule.findChildren("property").size();
  const auto has = [&](const char* name) { return present(rule, name); };
  if (children == 2) return has("AnalogSensor") && has("DiscreteSensor") ? SelIgnoreRuleKind::sensorKind : SelIgnoreRuleKind::none;
  if (children == 1) {
    if (has("SensorType")) return SelIgnoreRuleKind::sensorType;
    return has("RecordType") ? SelIgnoreRuleKind::recordType : SelIgnoreRuleKind::none;
  }
  if (children < 3 || !has("Assertion") || !has("EventType") || !has("Offset")) return SelIgnoreRuleKind::none;
  if (children == 3) return SelIgnoreRuleKind::event;
  if (!has("SensorType")) return SelIgnoreRuleKind::none;
  if (children == 4) return SelIgnoreRuleKind::sensorEvent;
  if (children != 6) return SelIgnoreRuleKind::none;
  if (has("EventData2") && has("EventData3")) return SelIgnoreRuleKind::eventData;
  return has("EventData2Min") && has("EventData2Max") ? SelIgnoreRuleKind::eventDataRange : SelIgnoreRuleKind::none;
}

bool SelVerifyTest::Covers(const XmlObject& rule, SelIgnoreRuleKind kind, const XmlObject& entry) {
  const auto same = [&](std::initializer_list<const char*> names) {
    return std::all_of(names.begin(), names.end(), [&](const char* name) { return sameNumber(rule, entry, name); });
  };
  switch (kind) {
    case SelIgnoreRuleKind::sensorKind: {
      const std::string analog = getPropertyValue(rule, "AnalogSensor"), discrete = getPropertyValue(rule, "DiscreteSensor");
      if (yes(analog) && yes(discrete)) return true;
      const bool analogOnly = yes(analog) && no(discrete), discreteOnly = no(analog) && yes(discrete);
      if (!analogOnly && !discreteOnly) return false;
      const std::optional<std::uint16_t> sensor = hexValue(entry, "SensorNumber");
      const bool isAnalog = sensor && IsAnalogSensor(*sensor);
      return analogOnly ? isAnalog : !isAnalog;
    }
    case SelIgnoreRuleKind::sensorType: return same({"SensorType"});
    case SelIgnoreRuleKind::recordType: return same({"RecordType"});
    case SelIgnoreRuleKind::event: return same({"Assertion", "EventType", "Offset"});
    case SelIgnoreRuleKind::sensorEvent: return same({"Assertion", "EventType", "Offset", "SensorType"});
    case SelIgnoreRuleKind::eventData:
      return same({"Assertion", "EventType", "Offset", "SensorType", "EventData2", "EventData3"});
    case SelIgnoreRuleKind::eventDataRange: {
      if (!same({"Assertion", "EventType", "Offset", "SensorType"})) return false;
      const std::optional<std::uint16_t> low = hexValue(rule, "EventData2Min"), high = hexValue(rule, "EventData2Max"),
                                         data = hexValue(entry, "EventData2");
      return low && high && data && *low <= *data && *data <= *high;
    }
    case SelIgnoreRuleKind::none: break;
  }
  return false;
}

void SelVerifyTest::ApplyIgnoreRule(const XmlObject& rule, SelIgnoreRuleKind kind) {
  if (kind == SelIgnoreRuleKind::none) return;
  selEntries.erase(std::remove_if(selEntries.begin(), selEntries.end(),
                                  [&](const XmlObject* entry) { return Covers(rule, kind, *entry); }),
                   selEntries.end());
}

bool SelVerifyTest::DoRun(XmlObject&) {
  try {
    const XmlObject sel(ReadSel());
    const XmlObject rules(LoadIgnoreFile());
    selEntries.clear();
    for (const XmlObject* entry : sel.findChildren("structure"))
      if (entry->getAttribute("name") == "log") selEntries.push_back(entry);
    ignoreRules = rules.findChildren("SEL");
    const std::size_t total = selEntries.size();
    // Every rule counts, however long the list.
    for (std::size_t i = 0; i < ignoreRules.size() && !selEntries.empty(); ++i)
      ApplyIgnoreRule(*ignoreRules[i], RuleKind(*ignoreRules[i]));
    const std::size_t remaining = selEntries.size();
    const std::string first = remaining ? getPropertyValue(*selEntries.front(), "Description") : "";
    const std::string sensor = remaining ? getPropertyValue(*selEntries.front(), "sensorName") : "";
    // The lists point into this run's documents.
    selEntries.clear();
    ignoreRules.clear();
    if (remaining == 0) return true;
    const std::string message = formatString(
        " %d remaining SEL entries found out of total %d, The first unfiltered SEL event is \"%s\" generated by \"%s\" "
        "sensor",
        static_cast<int>(remaining), static_cast<int>(total), first.c_str(), sensor.c_str());
    debugPrint("%s \n", message.c_str());
    throw ZunError("Unfiltered entry found in SEL", message, "");
  } catch (const ZunError&) {
    selEntries.clear();
    ignoreRules.clear();
    throw;
  } catch (...) {
    selEntries.clear();
    ignoreRules.clear();
    debugPrint("Unknown exception caught!\n");
    return false;
  }
}

}  // namespace tevron
