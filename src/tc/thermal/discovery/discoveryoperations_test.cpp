// The searches over a scripted machine: which answers find a single device, what the sensor and supply
// searches hand back, and a search whose device breaks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysman/machine_bmc.h"
#include "tc/thermal/discovery/discoveryoperations.h"
#include "tc/thermal/discovery/discoverytestsupport.h"
#include "tc/thermal/err/statusguard.h"

namespace {

using namespace discoverytest;

class DiscoveryOperations : public ::testing::Test {
 protected:
  Machine machine_;
  thermalbench::ThermalbenchDiscoveryOperations operations_{
      boost::shared_ptr<thermalbench::DeviceOperationsFactory>(new ScriptedDevices(machine_))};
};

TEST_F(DiscoveryOperations, ASingleDeviceIsFoundOnlyByAnAnswerFreeOfFailures) {
  const Status none, failure{failureEvent()}, warning{EventStatus(268, warningCategory)};
  struct Case {
    Kind kind;
    const char* answer;
    Status status;
    bool found;
  };
  const Case cases[] = {
      {Kind::pic, "2.1", none, true},
      {Kind::pic, "2.1", warning, true},
      {Kind::pic, "0.0", none, false},
      {Kind::pic, "N/A", none, false},
      {Kind::pic, "", none, false},
      {Kind::pic, "2.1", failure, false},
      {Kind::bmc, "Nubo", none, true},
      {Kind::bmc, "Not available", none, false},
      {Kind::bmc, "Nubo", failure, false},
      {Kind::healthLED, "Health LED", none, true},
      {Kind::healthLED, "Not available", none, false},
      {Kind::healthLED, "not available", none, true},
      {Kind::healthLED, "Health LED", failure, false},
      {Kind::dsi, "valid", none, true},
      {Kind::dsi, "Valid", none, false},
      {Kind::dsi, "valid ", none, false},
      {Kind::dsi, "valid", failure, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " of kind " + std::to_string(static_cast<int>(c.kind)));
    machine_.picVersion = machine_.bmcName = machine_.ledName = machine_.dsiSupport = c.answer;
    machine_.statuses[c.kind] = c.status;
    bool found = !c.found;
    std::string name = "stale";
    Status status;
    switch (c.kind) {
      case Kind::pic:
        found = false;
        status = operations_.findPowerManagementPIC(found);
        break;
      case Kind::bmc:
        status = operations_.findBMC_Device(found, name);
        EXPECT_EQ(name, c.answer);
        break;
      case Kind::healthLED:
        status = operations_.findInternalHealthLED_Device(found, name);
        break;
      default:
        status = operations_.findDSI_Device(found);
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(status.size(), c.status.size());
  }
}

TEST_F(DiscoveryOperations, AControllerThatLeavesTheNameAloneIsNotFound) {
  // The search sets the placeholder before asking, so a caller's old name never reads as a controller.
  struct Silent : public thermalbench::DeviceOperations {
    Status getBMC_Name(std::string&) override { return {}; }
  };
  struct Factory : public ScriptedDevices {
    using ScriptedDevices::ScriptedDevices;
    boost::shared_ptr<thermalbench::DeviceOperations> createBMC_DeviceOperations() override {
      return boost::shared_ptr<thermalbench::DeviceOperations>(new Silent);
    }
  };
  thermalbench::ThermalbenchDiscoveryOperations operations(
      boost::shared_ptr<thermalbench::DeviceOperationsFactory>(new Factory(machine_)));
  bool found = true;
  std::string name = "Xmc";
  EXPECT_TRUE(operations.findBMC_Device(found, name).empty());
  EXPECT_FALSE(found);
  EXPECT_EQ(name, "Not available");
}

// A sensor record the controller's description damaged is named by the controller's search, each in an
// event of its own, and the controller is found (or not) as its answer alone says.
TEST_F(DiscoveryOperations, TheControllerSearchNamesTheSensorsItsDescriptionDamaged) {
  auto bmc = std::make_shared<platform::MachineBmc>();
  bmc->descriptionErrors = {"machine.xml: bmc sensor 1: its reading=\"2q4\" does not read",
                            "machine.xml: bmc sensor 4: its type=\"x\" does not read"};
  const auto before = platform::machineBmc();
  platform::setMachineBmc(bmc);
  for (const char* answer : {"Nubo", "Not available"}) {
    SCOPED_TRACE(answer);
    machine_.bmcName = answer;
    bool found = false;
    std::string name;
    const Status status = operations_.findBMC_Device(found, name);
    EXPECT_EQ(found, name == "Nubo");
    std::vector<std::string> named;
    for (const EventStatus& event : status) {
      EXPECT_EQ(event.getKey(), 478u);
      EXPECT_EQ(event.getCategory(), failureCategory);
      for (const UserMessage& message : event.getMessages())
        for (const UserMessageArgument& argument : message.getArguments()) named.push_back(argument.asString());
    }
    EXPECT_EQ(named, bmc->descriptionErrors);
  }
  platform::setMachineBmc(before);
}

TEST_F(DiscoveryOperations, ListsComeBackWholeWithTheirFailuresFromAFreshDeviceEachTime) {
  machine_.temperatureSensors = {sensor(1), sensor(2, 1, false, true)};
  machine_.statuses[Kind::temperature] = {failureEvent(278)};
  std::vector<IPMI::SensorDeviceRecord> records;
  Status status = operations_.findTemperatureSensors(records);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].getKey(), 278u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].sensorScanningDisabled);

  machine_.supplies = {supply("Not Installed"), supply("Ok")};
  std::vector<thermalbench::PowerSupply> supplies;
  EXPECT_TRUE(operations_.findPowerSlots(supplies).empty());
  EXPECT_EQ(supplies.size(), 2u);
  supplies.clear();
  operations_.findPowerSlots(supplies);
  EXPECT_EQ(machine_.made[Kind::powerSupply], 2);
}

TEST_F(DiscoveryOperations, EverySearchTurnsWhatItsDeviceThrowsIntoItsStatusAndLetsACancelThrough) {
  machine_ = Machine::full();
  struct Case {
    Kind kind;
    // Whether the search reports something found.
    std::function<bool(Status&)> search;
    // A flag is never set by a broken answer; what a device filled before it broke stays the caller's.
    bool foundAfterBreak;
  };
  const Case cases[] = {
      {Kind::bmc,
       [&](Status& status) {
         bool found = false;
         std::string name;
         status = operations_.findBMC_Device(found, name);
         return found;
       },
       false},
      {Kind::temperature,
       [&](Status& status) {
         std::vector<IPMI::SensorDeviceRecord> records;
         status = operations_.findTemperatureSensors(records);
         return !records.empty();
       },
       true},
      {Kind::fan,
       [&](Status& status) {
         std::vector<IPMI::SensorDeviceRecord> records;
         status = operations_.findFanSensors(records);
         return !records.empty();
       },
       true},
      {Kind::powerSupply,
       [&](Status& status) {
         std::vector<thermalbench::PowerSupply> records;
         status = operations_.findPowerSlots(records);
         return !records.empty();
       },
       true},
      {Kind::pic,
       [&](Status& status) {
         bool found = false;
         status = operations_.findPowerManagementPIC(found);
         return found;
       },
       false},
      {Kind::uid,
       [&](Status& status) {
         thermalbench::UID_DeviceRecord record;
         status = operations_.findUID_Device(record);
         return record.hasDescription;
       },
       true},
      {Kind::healthLED,
       [&](Status& status) {
         bool found = false;
         std::string name;
         status = operations_.findInternalHealthLED_Device(found, name);
         return found;
       },
       false},
      {Kind::dsi,
       [&](Status& status) {
         bool found = false;
         status = operations_.findDSI_Device(found);
         return found;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Status status;
    EXPECT_TRUE(c.search(status));
    EXPECT_TRUE(status.empty());
    machine_.throwing[c.kind] = "bus stuck";
    EXPECT_EQ(c.search(status), c.foundAfterBreak);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].getKey(), err::caughtExceptionEvent);
    EXPECT_EQ(status[0].getMessages().at(0).getArguments().at(0).asString(), "bus stuck");
    machine_.canceling.insert(c.kind);
    EXPECT_THROW(c.search(status), Canceled);
  }
}

}  // namespace
