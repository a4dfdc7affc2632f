/*
 * Describes the management controller's event log and sensors as devices, and attaches to each the
 * tests that suit it. An identification goes through DoID, which builds the texts, adds properties
 * to the XML element and then chooses tests; for the event log, the analog sensor and the fan
 * composite a catalog request leaves out the properties. Sensor texts and limits come from the
 * IpmiSensorRecord given at construction, while the event log's data and the threshold check are
 * asked of the controller when needed. Only an analog sensor's number and identifier are stored
 * here beyond what Device stores, so a restored sensor has no texts until DoID runs again.
 */
#include "tc/sysman/bmc/cimsensors.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "platform/machine/byte_order.h"
#include "platform/sysman/bmc_layout.h"
#include "tc/sysman/bmc/ipmiuidtest.h"
#include "tc/sysman/bmc/selverifytest.h"
#include "tc/sysman/bmc/statustests.h"
#include "tc/sysman/cooling/ipmitempdevice.h"
#include "vm/hardware/unprobeddevices.h"
#include "vm/ipmi/ipmisensorinfo.h"

ZUN_REGISTER_PERSISTENT(CIM_RecordLog);
ZUN_REGISTER_PERSISTENT(CIM_Sensor);
ZUN_REGISTER_PERSISTENT(CIM_NumericSensor);
ZUN_REGISTER_PERSISTENT(CIM_CompositeSystemFanSensor);

namespace {

// The discrete sensors identified in this process, numbered in their captions.
std::atomic<int> discreteSensors{0};

// A reading or limit text: false for the translated "Unknown" and for anything that is no whole
// decimal number.
bool readValue(const std::string& text, double& value) {
  if (text == getLocalizedString("Unknown") || text.empty()) return false;
  const char* start = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an ERANGE left by an earlier call
  // would reject a good number.
  errno = 0;
  const double parsed = std::strtod(start, &end);
  if (end == start || *end != '\0' || errno == ERANGE) return false;
  // Written only on success, so the caller's value stays untouched when the text is refused.
  // "12.5" is taken; "12.5 V" is not, because parsing stops at the blank.
  value = parsed;
  return true;
}

// Serves readings as well as limits: 12.5 with the unit Volts becomes "12.50 Volts".
std::string limitText(bool valid, double value, const std::string& unit) {
  return valid ? formatString("%.2f %s", value, unit.c_str()) : getLocalizedString("Unknown");
}

// The English name is both the property's fixed key and the text to translate for its label, so
// lookups by name do not depend on the language.
void addTranslated(XmlObject& element, const char* name, const std::string& value) {
  addProperty(element, name, getLocalizedString(name), value);
}

}  // namespace

// ---- the event log ----

void CIM_RecordLog::DoID(XmlObject& element, bool catalogOnly) {
  for (int k : {0, 1, 2, 4}) texts[k] = getLocalizedString("IPMI SEL");
  element.setStringAttribute("caption", getLocalizedString("IPMI Device"));
  element.setStringAttribute("description", getLocalizedString("System Event Log"));
  // The catalog is built without asking the controller. The verify test below is attached in
  // either case, also when the controller gives no answer.
  if (!catalogOnly) GetSelInfo(element);
  AddTestWithXml(new SelVerifyTest(this), element);
}

void CIM_RecordLog::GetSelInfo(XmlObject& element) {
  IpmiReply info;
  // Mend: an error reply, or one too short for its fields, is no answer; its zeros are no log.
  if (!SendForData(*this, makeIpmiRequest(bmc::netFnStorage, bmc::cmdGetSelInfo), info, 14)) {
    debugPrint("IPMI Firmware - driver not installed\n");
    return;
  }
  // The count stands at bytes 1 and 2, the two stamps at 5 and 9, the support bits at 13. The
  // request above therefore insists on 14 bytes, and all of these reads depend on it.
  const std::uint16_t entries = platform::readLe16(info.data + 1);
  const std::uint32_t added = platform::readLe32(info.data + 5), erased = platform::readLe32(info.data + 9);
  const std::uint8_t support = info.data[13];
  // One missing stamp makes the order of the two events unknowable, so both texts become "Unknown"
  // even if the other stamp is real. Equal stamps fall through to the last branch and count as an
  // addition.
  if (added == bmc::selNoStamp || erased == bmc::selNoStamp || (added == 0 && erased == 0)) {
    lastChangeTime = lastChangeKind = getLocalizedString("Unknown");
  } else if (added < erased) {
    lastChangeTime = formatDateTime(erased);
    lastChangeKind = getLocalizedString("Deletion");
  } else {
    lastChangeTime = formatDateTime(added);
    lastChangeKind = getLocalizedString("Addition");
  }
  if (support & bmc::selSupportsAllocation) {
    IpmiReply allocation;
    if (SendForData(*this, makeIpmiRequest(bmc::netFnStorage, bmc::cmdGetSelAllocationInfo), allocation, 4)) {
      maxRecords = platform::readLe16(allocation.data);
      recordSize = platform::readLe16(allocation.data + 2);
    }
  } else {
    maxRecords = recordSize = 0;
  }
  addProperty(element, "CurrentRecord", getLocalizedString("Current number of records"), formatString("%d", entries));
  // The sizes are shown only as a pair; a zero in either means there is nothing to tell.
  if (maxRecords && recordSize) {
    addProperty(element, "RecordSize", getLocalizedString("Record size"), formatString("%d Bytes", recordSize));
    addProperty(element, "MaxRecord", getLocalizedString("Maximum number of records"), formatString("%d", maxRecords));
  }
  addProperty(element, "TimeLastChange", getLocalizedString("Time of last change"), lastChangeTime);
  addProperty(element, "LastChange", getLocalizedString("Last change"), lastChangeKind);
}

// ---- the discrete sensor ----

CIM_Sensor::CIM_Sensor(const std::string& name, const IpmiSensorRecord& from, bool isNumeric)
    : SysManDevice(name), numeric(isNumeric ? 1 : 0) {
  // Copies what both kinds of sensor use. The unit, the limits and the identifier are left to the
  // constructor of CIM_NumericSensor.
  record.kept = from.kept;
  record.name = from.name;
  record.type = from.type;
  record.entity = from.entity;
  record.reading = from.reading;
  record.kind = from.kind;
  record.number = from.number;
  record.second = from.second;
  record.third = from.third;
  record.code = from.code;
  record.instance = from.instance;
  systemClassName = "CIM_ComputerSystem";
  classNameText = "CIM_Sensor";
  sensorType = from.type;
  readingValid = readValue(from.reading, reading);
}

// Adds nothing of its own to the stream: record, texts and reading are not stored.
void CIM_Sensor::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
}

// Has to run before the identity texts are read, so both DoID methods that use a record call it
// first. Sensor 21 with second 3, third 4 and code ABh gets the suffix "(21.3.4)" and, if numeric,
// the device id "1.21.3.4.AB.99"; a discrete one starts with 2.
void CIM_Sensor::BuildIdentity() {
  const std::string numbers = formatString("(%u.%u.%u)", record.number, record.second, record.third);
  // Only the type is cut to 64 characters. The numbers are appended afterwards, so long types that
  // start alike still differ in their captions.
  captionText = sensorType.substr(0, 64) + numbers;
  descriptionText = record.name + numbers + ": " + sensorType + " for " + record.entity + " " +
                    formatString("%u", record.instance);
  nameText = record.name + numbers;
  elementName = nameText;
  deviceId = formatString("%s.%u.%u.%u.%X.99", numeric ? "1" : "2", record.number, record.second, record.third,
                          record.code);
}

void CIM_Sensor::DoID(XmlObject& element, bool) {
  BuildIdentity();
  // The counter goes up with each identification, so the same sensor gets a new number the next
  // time. This caption is for the element only; captionText keeps the one from BuildIdentity.
  element.setStringAttribute("caption", getLocalizedString("IPMI Device") + " - " +
                                            getLocalizedString("Discrete Sensor") +
                                            formatString(" %d", ++discreteSensors));
  element.setStringAttribute("description", getLocalizedString("Discrete Sensor"));
  element.setStringAttribute("techDetail", "1");
  addTranslated(element, "Name", nameText);
  addTranslated(element, "Description", descriptionText);
  addTranslated(element, "Type", sensorType);
  addTranslated(element, "Reading",
                readingValid ? formatString("%d", static_cast<int>(reading)) : getLocalizedString("Unknown"));
}

// ---- the analog sensor ----

CIM_NumericSensor::CIM_NumericSensor(const std::string& name) : SysManDevice(name) { numeric = 1; }

CIM_NumericSensor::CIM_NumericSensor(const std::string& name, const IpmiSensorRecord& from)
    : SysManDevice(name, from, true) {
  record.unit = from.unit;
  record.text6 = from.text6;
  record.text7 = from.text7;
  record.lowerLimit = from.lowerLimit;
  record.upperLimit = from.upperLimit;
  record.identifier = from.identifier;
  text7 = from.text7;
  text6 = from.text6;
  unit = from.unit;
  lowerValid = readValue(from.lowerLimit, lowerLimit);
  upperValid = readValue(from.upperLimit, upperLimit);
  // Kept apart from the record because these two are the fields that Serialize stores, and after a
  // restore they are all that is left of it.
  sensorNumber = from.number;
  identifier = from.identifier;
}

// Reading must follow the order and widths of writing: the base part, one byte, two bytes. The
// identifier is written as signed and read as unsigned, which keeps its 16 bits, so values from
// 8000h up survive.
void CIM_NumericSensor::Serialize(ptstream& stream, bool storing, int32_t version) {
  CIM_Sensor::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeByte(sensorNumber);
    stream.output().writeInt16(static_cast<std::int16_t>(identifier));
  } else {
    sensorNumber = stream.input().readByte();
    identifier = stream.input().readUInt16();
  }
}

void CIM_NumericSensor::DoID(XmlObject& element, bool catalogOnly) {
  BuildIdentity();
  const bool uid = record.name.find("UID") != std::string::npos;
  const bool ledLike = uid || record.name.find("LED") != std::string::npos;
  element.setStringAttribute("caption", getLocalizedString("IPMI Device") + " - " + nameText);
  // A prototype has no record that could decide, so the catalog lists all three status tests.
  if (catalogOnly) {
    AddTestWithXml(new IpmiTemperatureStatusTest(this), element);
    AddTestWithXml(new IpmiVoltageStatusTest(this), element);
    AddTestWithXml(new IpmiFanSpeedStatusTest(this), element);
    return;
  }
  addTranslated(element, "Description", descriptionText);
  addTranslated(element, "Type", sensorType);
  if (!ledLike) {
    addTranslated(element, "Reading", limitText(readingValid, reading, unit));
    addTranslated(element, "Lower Limit", limitText(lowerValid, lowerLimit, unit));
    addTranslated(element, "Upper Limit", limitText(upperValid, upperLimit, unit));
  }
  // All three texts must have parsed as numbers before a status test is offered. The type is
  // compared exactly, so "fan" gets none.
  if (readingValid && lowerValid && upperValid) {
    if (sensorType == "Temperature") AddTestWithXml(new IpmiTemperatureStatusTest(this), element);
    else if (sensorType == "Voltage") AddTestWithXml(new IpmiVoltageStatusTest(this), element);
    else if (sensorType == "Fan") AddTestWithXml(new IpmiFanSpeedStatusTest(this), element);
  }
  if (ledLike && uid && dvmDoesIpmiUidExist(identifier)) AddTestWithXml(new IpmiUidTest(this, 1), element);
}

// Works on raw bytes asked of the controller now, not on the texts shown by DoID, and needs
// nothing but the sensor number. Anything that cannot be read counts as out of bounds. Both limits
// are exclusive: with 100 and 140, a raw 120 passes and 140 fails.
bool CIM_NumericSensor::IsReadingWithinThresholds() {
  IpmiSensorInfo info;
  std::uint8_t raw = 0;
  if (!info.GetSensorReading(sensorNumber, raw, true)) return false;
  IpmiReply thresholds;
  // Mend: a reply too short for the upper critical threshold holds no limits.
  if (!info.GetSensorThresholds(thresholds, sensorNumber) || thresholds.completionCode != 0 ||
      thresholds.dataLength < 6)
    return false;
  // In the thresholds reply byte 0 tells which thresholds are readable; the lower critical one is
  // byte 2 and the upper critical one byte 5, hence the minimum of 6 bytes.
  const std::uint8_t lowerCritical = thresholds.data[2], upperCritical = thresholds.data[5];
  debugPrint("Sensor %u: raw reading %u, lower critical %u, upper critical %u\n", sensorNumber, raw, lowerCritical,
             upperCritical);
  return lowerCritical < raw && raw < upperCritical;
}

// ---- all system fans ----

void CIM_CompositeSystemFanSensor::Serialize(ptstream& stream, bool storing, int32_t version) {
  CIM_Sensor::Serialize(stream, storing, version);
}

// Stands for all fans together, so the texts and the id "99" are fixed here instead of coming from
// BuildIdentity, which would need a record. No speeds are shown; they are left to the attached
// test.
void CIM_CompositeSystemFanSensor::DoID(XmlObject& element, bool catalogOnly) {
  captionText = getLocalizedString("Composite System Fans");
  descriptionText = getLocalizedString("All System Fans in the system");
  nameText = getLocalizedString("Composite System Fans");
  deviceId = "99";
  systemClassName = "CIM_ComputerSystem";
  classNameText = "CIM_Sensor";
  element.setStringAttribute("caption", getLocalizedString("IPMI Device"));
  element.setStringAttribute("description", getLocalizedString("Analog Sensor"));
  if (!catalogOnly) {
    addTranslated(element, "Name", nameText);
    addTranslated(element, "Description", descriptionText);
    addProperty(element, "Type", getLocalizedString("Type"), "Fan");
  }
  AddTestWithXml(new IpmiCompositeSystemFanSpeedTest(this), element);
}
