// The reporter over scripted property operations: each kind's identifier, type and properties in list
// order, what is left out, and what factory mode adds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tc/thermal/discovery/devicereporter.h"
#include "tc/thermal/discovery/discoverytestsupport.h"
#include "tc/thermal/files/diagconfigreader.h"

namespace {

using namespace discoverytest;

// Keeps the reported order, so one comparison of the result checks order, omissions and extra
// properties together.
std::vector<std::string> names(const DiscoveredDevice& device) {
  std::vector<std::string> result;
  for (const Property& property : device.getProperties()) result.push_back(property.getName());
  return result;
}

// Uses the real list factory, configuration reader and identifier generator; the property
// operations are scripted. Each test gets a fresh fixture, so its running numbers start at 1.
class DeviceReporter : public ::testing::Test {
 protected:
  // The configuration text reaches the reader through ConfigText. The default has no factory
  // element, which gives the lists outside factory mode.
  explicit DeviceReporter(const std::string& config = "<diagConfig/>")
      : properties_(new ScriptedPropertyFactory),
        reporter_(properties_,
                  boost::shared_ptr<thermalbench::ReportedPropertyListFactory>(
                      new thermalbench::ThermalbenchReportedPropertyListFactory(boost::shared_ptr<DiagConfigFileReader>(
                          new DiagConfigFileReader(boost::shared_ptr<TextFileAccessor>(new ConfigText(config)))))),
                  boost::shared_ptr<DeviceIdentifierGenerator>(new DeviceIdentifierGenerator)) {}

  // Kept so that a test can script answers after the reporter is built. It must stay declared
  // before reporter_, which is initialized from it.
  boost::shared_ptr<ScriptedPropertyFactory> properties_;
  thermalbench::ThermalbenchDeviceReporter reporter_;
};

// Same set-up with the factory element present, so that the mode comes from the configuration and
// not from a switch in the test.
class FactoryModeReporter : public DeviceReporter {
 protected:
  FactoryModeReporter() : DeviceReporter("<diagConfig><factory/></diagConfig>") {}
};

// Expected outside factory mode. The last four names are paths because the test scripts them so.
const std::vector<std::string> powerSlotNames = {
    "powerSupplyLabel",    "powerSupplyStatus",   "powerSupplyPresent",
    "serialNumber",        "firmwareRevision",    "sparePartNumber",
    "redundancySupported", "redundancyMode",      "powerSupplyIDString",
    "powerSupplyAccessInfo/powerSupplyAccessType", "powerSupplyAccessInfo/i2cBus", "powerSupplyAccessInfo/i2cAddress",
    "powerSupplyAccessInfo/powerSupplyFeatureClassValue"};

TEST_F(DeviceReporter, EachKindIsNamedTypedAndCarriesItsListInOrderLeavingOutOnlyWhatIsNotToBeHad) {
  // The grouped names come back as paths from the supply's property operations.
  for (const char* grouped : {"powerSupplyAccessType", "i2cBus", "i2cAddress", "powerSupplyFeatureClassValue"})
    properties_->answers.emplace(grouped, Property(std::string("powerSupplyAccessInfo/") + grouped, "1"));
  // Carries an event as well as the not-available text, to show that a kept property keeps both.
  properties_->answers.emplace("reading", Property("reading", notAvailableValueText, {failureEvent(278)}));
  properties_->answers.emplace("firmwareVersion", Property("firmwareVersion", notAvailableValueText));
  // Invalid is not the same as not available, so this one has to survive in a kind that drops
  // unreadable values.
  properties_->answers.emplace("type", Property("type", invalidValueText));
  properties_->answers.emplace("uidDeviceName", Property("uidDeviceName", notAvailableValueText));
  // The 9 given here and the deviceNumber of 3 set next differ on purpose: temp3 can only come
  // from deviceNumber.
  IPMI::SensorDeviceRecord temperature = sensor(9);
  temperature.deviceNumber = 3;
  // The report is a callable so that it runs in the loop, next to its checks, and not while the
  // table is being built.
  struct Case {
    std::function<DiscoveredDevice()> report;
    const char* identifier;
    int type;
    std::vector<std::string> properties;
  };
  // The order of the rows matters for kinds with a running count: the same supply reported twice
  // must give powerSlot1, then powerSlot2.
  const Case cases[] = {
      // A sensor is named by its own number, kept with its unread reading.
      {[&] { return reporter_.reportTemperatureSensor(temperature); },
       "temp3",
       52,
       {"reading", "lowThreshold", "highThreshold", "sensorNumber", "entityID", "entityName", "entityInstance",
        "recordID", "tempSensorIDString"}},
      {[&] { return reporter_.reportFanSensor(sensor(2)); },
       "fanSlot2",
       7,
       {"fanSpeed", "fanEntityId", "fanZone", "fanSensorNumber", "fanDeviceIndex", "fanSlotPresent",
        "fanSensorIDString"}},
      {[&] { return reporter_.reportPowerSlot(supply("Ok")); }, "powerSlot1", 27, powerSlotNames},
      {[&] { return reporter_.reportPowerSlot(supply("Ok")); }, "powerSlot2", 27, powerSlotNames},
      // An unreadable firmware version is left out, an invalid type stays.
      {[&] { return reporter_.reportPowerManagementPIC(); }, "powerManagementPIC1", 26, {"type"}},
      {[&] { return reporter_.reportUID_Device(thermalbench::UID_DeviceRecord()); },
       "uidDevice1",
       54,
       {"blinkTestStatus"}},
      {[&] { return reporter_.reportDSI_Device(); }, "discoveryServiceInterface1", 4, {}},
  };
  for (const Case& c : cases) {
    // Called once per row, since a second call would use up another running number.
    const DiscoveredDevice device = c.report();
    EXPECT_EQ(device.getIdentifier(), c.identifier);
    EXPECT_EQ(device.getType().getID(), c.type) << c.identifier;
    EXPECT_EQ(names(device), c.properties) << c.identifier;
  }
  // Reported again because the table compares names and not values.
  const DiscoveredDevice temp3 = reporter_.reportTemperatureSensor(temperature);
  EXPECT_EQ(temp3.getPropertyValue("reading"), notAvailableValueText);
  // Index 0 is the reading, the first name in the temperature list.
  EXPECT_EQ(temp3.getProperties()[0].getEventStatuses().size(), 1u);
  // A name without a scripted answer comes back with its own name followed by " value".
  EXPECT_EQ(temp3.getPropertyValue("entityName"), "entityName value");
}

TEST_F(DeviceReporter, AGroupOrANamedDeviceCarriesOneValueAndCountsOnAcrossCalls) {
  struct Case {
    std::function<DiscoveredDevice()> report;
    const char* identifier;
    const char* property;
    const char* value;
  };
  // The second fan group becomes fanGroup2 while the first power supply group still starts at 1,
  // so each type has its own count.
  const Case cases[] = {
      {[&] { return reporter_.reportFanGroup(12); }, "fanGroup1", "fansAvailable", "12"},
      {[&] { return reporter_.reportFanGroup(3); }, "fanGroup2", "fansAvailable", "3"},
      {[&] { return reporter_.reportPowerSupplyGroup(2); }, "powerSupplyGroup1", "powerSupplyCount", "2"},
      {[&] { return reporter_.reportBMC_Device("Xmc3"); }, "bmcDevice1", "bmcDeviceName", "Xmc3"},
      {[&] { return reporter_.reportInternalHealthLED_Device("Health LED"); }, "internalHealthLED_Device1",
       "internalHealthLED", "Health LED"},
  };
  for (const Case& c : cases) {
    const DiscoveredDevice device = c.report();
    EXPECT_EQ(device.getIdentifier(), c.identifier);
    // Stops the test here if the list is empty, before element 0 is read below.
    ASSERT_EQ(device.getProperties().size(), 1u) << c.identifier;
    EXPECT_EQ(device.getProperties()[0], Property(c.property, c.value));
  }
}

TEST_F(FactoryModeReporter, FactoryModeAddsTheHardwarePathAndTheInterfacesI2cPlace) {
  // Works on a copy. Cutting after the slash turns "powerSupplyAccessInfo/i2cBus" into "i2cBus";
  // where there is no slash, npos + 1 wraps to 0 and the whole name stays.
  std::vector<std::string> slot = powerSlotNames;
  // Without the supply's path names the plain names stand.
  for (std::string& name : slot) name = name.substr(name.find('/') + 1);
  // Factory mode puts the path after the usual names, so it is expected last.
  slot.push_back("hardwarePath");
  EXPECT_EQ(names(reporter_.reportPowerSlot(supply("Ok"))), slot);
  EXPECT_EQ(names(reporter_.reportDSI_Device()), (std::vector<std::string>{"i2cBus", "i2cAddress"}));
  // An unreadable bus is left out of the interface.
  properties_->answers.emplace("i2cBus", Property("i2cBus", notAvailableValueText));
  // The answer scripted just before takes effect on a reporter that has already reported this
  // device, because each report reads its properties anew.
  EXPECT_EQ(names(reporter_.reportDSI_Device()), (std::vector<std::string>{"i2cAddress"}));
}

}  // namespace
