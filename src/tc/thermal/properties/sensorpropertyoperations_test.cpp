// The sensors' properties: the text forms of readings and thresholds, the record's numbers with the
// values that stand for "not given", and the lookup rules every kind shares.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "tc/thermal/err/exception.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/properties/propertiestestsupport.h"
#include "tc/thermal/properties/sensorpropertyoperations.h"

namespace {

using namespace propertytest;
using thermalbench::FanSensorPropertyOperations;
using thermalbench::Status;
using thermalbench::TemperatureSensorPropertyOperations;

// A record with every value given. The record ID 0x0203 is 515 in decimal, the form the expected
// texts use, and the nonzero successor lets the record ID and ID string be reported.
IPMI::SensorDeviceRecord temperatureRecord() {
  IPMI::SensorDeviceRecord record;
  record.sensorNumber = 12;
  record.recordID = 0x0203;
  record.entityID = 3;
  record.entityInstance = 2;
  record.entityName = "CPU";
  record.sensorUnitsName = "Deg.C";
  record.nextRecordID = 0x0204;
  record.sensorID_String = "Temp 2";
  return record;
}

// Each test gets its own device and record. The operations objects refer to this record, and as
// locals of the test body they are gone before the fixture is.
struct SensorTest : ::testing::Test {
  boost::shared_ptr<AnsweringDevice> device = boost::make_shared<AnsweringDevice>();
  IPMI::SensorDeviceRecord record = temperatureRecord();
};

TEST_F(SensorTest, AReadingIsTheGeneralRealWithItsUnitsUnlessTheReadFails) {
  struct Case {
    const char* what;
    double reading;
    Status status;
    std::string value;
  };
  // The number 36.1 has no exact binary form, so seventeen significant digits show its nearest
  // double, 36.100000000000001. The last two cases differ in kind of event: a warning keeps the
  // value, a failure replaces it although the device did hand back 40.
  const Case cases[] = {
      {"whole", 35, {}, "35 Deg.C"},
      {"seventeen digits", 36.1, {}, "36.100000000000001 Deg.C"},
      {"negative", -2.5, {}, "-2.5 Deg.C"},
      {"warning only", 40, {warning}, "40 Deg.C"},
      {"failure", 40, {information, failure}, "(Not Available)"},
  };
  // One object serves all cases while the device's answer changes underneath, so a cached reading
  // would fail the second case.
  TemperatureSensorPropertyOperations operations(device, record);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device->answer.number = c.reading;
    device->answer.status = c.status;
    // Emptied so that the comparison below sees the calls of this case alone.
    device->calls.clear();
    const Property property = operations.getProperty(propertyNames::reading);
    EXPECT_EQ(property.getName(), "reading");
    EXPECT_EQ(property.getValue(), c.value);
    // The events must come through in order, even where the value was replaced by the marker.
    EXPECT_EQ(keys(property.getEventStatuses()), keys(c.status));
    // Exactly one call, with the record ID before the sensor number.
    EXPECT_EQ(device->calls, std::vector<std::string>{"reading 515 12"});
  }
}

TEST_F(SensorTest, AThresholdIsInvalidWithoutAValueOrWithAWarningAndUnavailableOnAFailure) {
  struct Case {
    const char* what;
    bool hasByte;
    Status status;
    std::string value;
  };
  // The last case lists the warning before the failure and still expects the failure's text, so
  // the outcome depends on the kinds present and not on their order. An informational event
  // changes nothing.
  const Case cases[] = {
      {"value", true, {}, "75 Deg.C"},
      {"value and information", true, {information}, "75 Deg.C"},
      {"value and warning", true, {warning}, "(Invalid)"},
      {"no value, no event", false, {}, "(Invalid)"},
      {"failure beside a warning", true, {warning, failure}, "(Not Available)"},
  };
  TemperatureSensorPropertyOperations operations(device, record);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device->answer.hasByte = c.hasByte;
    // Set in every case, but the device hands it over only if hasByte is true.
    device->answer.byte = 75;
    device->answer.status = c.status;
    device->calls.clear();
    // Both thresholds get the same answer, so the two values must agree; the names and the
    // recorded calls tell the lower from the upper.
    const Property low = operations.getProperty(propertyNames::lowThreshold);
    const Property high = operations.getProperty(propertyNames::highThreshold);
    EXPECT_EQ(low.getName(), "lowThreshold");
    EXPECT_EQ(high.getName(), "highThreshold");
    EXPECT_EQ(low.getValue(), c.value);
    EXPECT_EQ(high.getValue(), c.value);
    EXPECT_EQ(keys(high.getEventStatuses()), keys(c.status));
    // The numbers are sensor 12 and entity 3. The device would append " given a value" if it were
    // passed a threshold already filled, so these texts also prove that each request starts empty.
    EXPECT_EQ(device->calls, (std::vector<std::string>{"lower 12 3", "upper 12 3"}));
  }
}

// What a record gives, and which of its values mean "not given".
TEST_F(SensorTest, TemperatureRecordValuesAreReportedWithoutAskingTheDevice) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(IPMI::SensorDeviceRecord&);
    std::vector<std::string> values;  // sensorNumber, entityID, entityName, entityInstance, recordID, idString
  };
  // Zeros separate the fields: sensor number and entity ID stay "0", while the entity instance
  // becomes the marker. A successor of 0 hides both the record ID and the ID string, although the
  // record still holds them; 0xFFFF is nonzero and hides neither.
  const Case cases[] = {
      {"as found", [](IPMI::SensorDeviceRecord&) {}, {"12", "3", "CPU", "2", "515", "Temp 2"}},
      {"zero numbers", [](IPMI::SensorDeviceRecord& r) { r.sensorNumber = 0, r.entityID = 0, r.entityInstance = 0; },
       {"0", "0", "CPU", "(Not Available)", "515", "Temp 2"}},
      {"no entity name", [](IPMI::SensorDeviceRecord& r) { r.entityName.clear(); },
       {"12", "3", "(Not Available)", "2", "515", "Temp 2"}},
      {"no successor", [](IPMI::SensorDeviceRecord& r) { r.nextRecordID = 0; },
       {"12", "3", "CPU", "2", "(Not Available)", "(Not Available)"}},
      {"the last record", [](IPMI::SensorDeviceRecord& r) { r.nextRecordID = 0xFFFF; },
       {"12", "3", "CPU", "2", "515", "Temp 2"}},
  };
  // Must keep the order of the expected values, since the two lists are compared position by
  // position.
  const PropertyName* names[] = {&propertyNames::sensorNumber, &propertyNames::entityID,
                                 &propertyNames::entityName,   &propertyNames::entityInstance,
                                 &propertyNames::recordID,     &propertyNames::tempSensorIDString};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the change made by the previous case, as all cases share the fixture's record.
    record = temperatureRecord();
    c.change(record);
    // Made after the change, because the record must stay unchanged while an operations object
    // uses it.
    TemperatureSensorPropertyOperations operations(device, record);
    std::vector<std::string> values;
    for (const PropertyName* name : names) {
      const Property property = operations.getProperty(*name);
      EXPECT_EQ(property.getName(), name->getName());
      // Values taken from the record carry no events.
      EXPECT_TRUE(property.getEventStatuses().empty());
      values.push_back(property.getValue());
    }
    EXPECT_EQ(values, c.values);
  }
  // Checked once after the loop, so it covers every property of every case.
  EXPECT_TRUE(device->calls.empty());
}

TEST_F(SensorTest, FanValuesGiveOneDecimalAndTreatZeroAsNotGiven) {
  struct Case {
    const char* what;
    void (*change)(IPMI::SensorDeviceRecord&);
    Status readStatus;
    std::vector<std::string> values;  // speed, entity, zone, sensor number, index, present, id string
  };
  // In the second case the number 45 is still handed back, but the failure turns it into the
  // marker. Of the empty fields, the zone becomes the marker and the ID string stays an empty
  // text.
  const Case cases[] = {
      {"a running fan",
       [](IPMI::SensorDeviceRecord&) {},
       {},
       {"45.0", "29", "System Board", "48", "2", "Yes", "Fan 2"}},
      {"nothing given",
       [](IPMI::SensorDeviceRecord& r) {
         r.entityID = 0, r.sensorNumber = 0, r.deviceNumber = 0, r.readingAvailable = false;
         r.entityName.clear(), r.sensorID_String.clear();
       },
       {failure},
       {"(Not Available)", "(Not Available)", "(Not Available)", "(Not Available)", "(Not Available)", "No", ""}},
  };
  // Same order as the expected values; the speed is the one entry that asks the device.
  const PropertyName* names[] = {&propertyNames::fanSpeed,        &propertyNames::fanEntityId,
                                 &propertyNames::fanZone,         &propertyNames::fanSensorNumber,
                                 &propertyNames::fanDeviceIndex,  &propertyNames::fanSlotPresent,
                                 &propertyNames::fanSensorIDString};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record = IPMI::SensorDeviceRecord();
    record.recordID = 9, record.sensorNumber = 48, record.entityID = 29, record.deviceNumber = 2;
    record.entityName = "System Board", record.sensorID_String = "Fan 2", record.readingAvailable = true;
    // Given so that the expected "45.0" shows the fan speed leaving the units out.
    record.sensorUnitsName = "RPM";
    c.change(record);
    device->answer.number = 45;
    device->answer.status = c.readStatus;
    FanSensorPropertyOperations operations(device, record);
    std::vector<std::string> values;
    for (const PropertyName* name : names) values.push_back(operations.getProperty(*name).getValue());
    EXPECT_EQ(values, c.values);
    // Reads the speed a second time, as the loop above kept just the values and not the events.
    EXPECT_EQ(keys(operations.getProperty(propertyNames::fanSpeed).getEventStatuses()), keys(c.readStatus));
  }
}

TEST_F(SensorTest, ANameTheKindDoesNotKnowIsUnsupportedAndTraced) {
  // The fan table has no row for a temperature reading, which makes that name unknown here.
  FanSensorPropertyOperations fan(device, record);
  // Catches the trace from here to the end of the test; its destructor takes the destination away
  // again before the string goes.
  CaughtTrace trace;
  const Property property = fan.getProperty(propertyNames::reading);
  EXPECT_EQ(property.getName(), "UNSUPPORTED");
  // An unknown name yields an ordinary property with the value "0" and no event, not an exception.
  EXPECT_EQ(property.getValue(), "0");
  EXPECT_TRUE(property.getEventStatuses().empty());
  // A family member is compared formatted and named in the trace as stored.
  EXPECT_EQ(fan.getProperty(propertyNames::fanN_FirmwareRevision % 2).getName(), "UNSUPPORTED");
  EXPECT_TRUE(device->calls.empty());
  // The whole trace is compared, so wording and order both count: for each request the entry line,
  // the exit line, then the unsupported message. The second request shows the formatted name in
  // the first two lines and the stored one in the third.
  EXPECT_EQ(trace.text(),
            ">>>> thermalbench::FanSensorPropertyOperations::thermalbench::FanSensorPropertyOperations::getProperty"
            " : propertyName=reading\n"
            "<<<< thermalbench::FanSensorPropertyOperations::thermalbench::FanSensorPropertyOperations::getProperty"
            " : propertyName=reading\n"
            ">>>>>>>> UNSUPPORTED PROPERTY: propertyName not found -> reading\n"
            ">>>> thermalbench::FanSensorPropertyOperations::thermalbench::FanSensorPropertyOperations::getProperty"
            " : propertyName=" + (propertyNames::fanN_FirmwareRevision % 2).getFormattedName() + "\n"
            "<<<< thermalbench::FanSensorPropertyOperations::thermalbench::FanSensorPropertyOperations::getProperty"
            " : propertyName=" + (propertyNames::fanN_FirmwareRevision % 2).getFormattedName() + "\n"
            ">>>>>>>> UNSUPPORTED PROPERTY: propertyName not found -> " + propertyNames::fanN_FirmwareRevision.getName() +
            "\n");
}

TEST_F(SensorTest, GroupedAndPathFormsNameAnEmptyValueWithoutAskingTheDevice) {
  TemperatureSensorPropertyOperations operations(device, record);
  CaughtTrace trace;
  // The sensor does know this name, yet the form with a group answers with an empty value and
  // makes no device call.
  const Property grouped = operations.getProperty("anyGroup", propertyNames::reading);
  EXPECT_EQ(grouped.getName(), "reading");
  EXPECT_EQ(grouped.getValue(), "");
  // The resulting name is the path's parts joined by a slash.
  const Property path = operations.getProperty(PropertyPath(propertyNames::powerSupplyAccessInfo).append(propertyNames::i2cBus));
  EXPECT_EQ(path.getName(), "powerSupplyAccessInfo/i2cBus");
  EXPECT_EQ(path.getValue(), "");
  EXPECT_TRUE(device->calls.empty());
  // Searches for the part with the arguments only, leaving the rest of the trace line open.
  EXPECT_NE(trace.text().find(" : groupName=anyGroup , propertyName=reading\n"), std::string::npos) << trace.text();
  EXPECT_NE(trace.text().find(" : fullPropertyName=powerSupplyAccessInfo/i2cBus\n"), std::string::npos);
  // An empty path is refused with an exception, unlike an unknown name.
  EXPECT_THROW(operations.getProperty(PropertyPath()), std::invalid_argument);
}

TEST_F(SensorTest, WhatTheNameOrTheDeviceThrowsLeavesTheCall) {
  // The plain base class stands in as a device that refuses a sensor reading by throwing.
  TemperatureSensorPropertyOperations another(boost::make_shared<thermalbench::DeviceOperations>(), record);
  try {
    another.getProperty(propertyNames::reading);
    // Reached only if nothing was thrown; it fails the test and leaves it.
    FAIL() << "no refusal";
  } catch (const std::domain_error& refused) {
    EXPECT_STREQ(refused.what(), "DeviceOperations::getSensorReading not supported");
  }
  // The same object still answers from the record after the refused read.
  EXPECT_EQ(another.getProperty(propertyNames::sensorNumber).getValue(), "12");
  // A family name without its member's index cannot be formatted.
  EXPECT_THROW(another.getProperty(propertyNames::fanN_FirmwareRevision), std::domain_error);
}

TEST_F(SensorTest, OnlyTheTemperatureSensorRefusesAnEmptyDevice) {
  try {
    // The refusal comes from the constructor, before any property is requested.
    TemperatureSensorPropertyOperations refused(nullptr, record);
    FAIL() << "no refusal";
  } catch (const err::SoftwareAssertionError& e) {
    EXPECT_EQ(e.getMessage(), "Invalid DeviceOperationsPtr in TemperatureSensorPropertyOperations ctor.");
    // The thrower is the compiler's own text for the function signature, so only a part of it is
    // looked for.
    EXPECT_NE(e.getThrower().find("TemperatureSensorPropertyOperations("), std::string::npos) << e.getThrower();
  }
  // Asks for a record value on purpose, since the fan's speed would need the device.
  FanSensorPropertyOperations fan(nullptr, record);
  EXPECT_EQ(fan.getProperty(propertyNames::fanSensorIDString).getValue(), "Temp 2");
}

}  // namespace
