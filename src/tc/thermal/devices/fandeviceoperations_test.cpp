// The fan and temperature-sensor kinds over IPMI and the management processor: what reaches which
// path, the path that failed to set itself up left alone, and the default machine's sensors through the
// IPMI facade.
#include "tc/thermal/devices/fandeviceoperations.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/devicestestsupport.h"
#include "tc/thermal/devices/temperaturesensordeviceoperations.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "tc/thermal/xmc/xmctestsupport.h"

namespace {

using devicestest::Events;
using devicestest::keys;
using thermalbench::DeviceOperations;

// Tests keep the fakes through these shared pointers, so answers can be changed and calls counted
// after the operations were built on them. fan() makes a new object each time, over the same two
// fakes.
struct Kinds {
  boost::shared_ptr<devicestest::FakeIpmiFactory> ipmi = boost::make_shared<devicestest::FakeIpmiFactory>();
  boost::shared_ptr<devicestest::FakeXmcFactory> xmc = boost::make_shared<devicestest::FakeXmcFactory>();
  devicestest::FakeIpmi& ipmiOperations() { return *ipmi->operations; }
  devicestest::FakeXmc& xmcOperations() { return *xmc->operations; }
  thermalbench::FanDeviceOperations fan() { return {ipmi, xmc}; }
};

// Every IPMI-backed operation of both kinds, with the value its output holds after the call.
struct IpmiCall {
  const char* name;
  std::function<Events(DeviceOperations&, std::string& output)> call;
};
// Each entry starts its output at a recognisable value, -1 or an empty Optional, and turns the
// result into text, so one loop can check readings and thresholds alike.
const IpmiCall ipmiCalls[] = {
    {"getSensorReading",
     [](DeviceOperations& d, std::string& out) {
       double reading = -1;
       const Events e = d.getSensorReading(3, 12, reading);
       out = std::to_string(reading);
       return e;
     }},
    {"getSensorLowerThreshold",
     [](DeviceOperations& d, std::string& out) {
       Optional<unsigned char> t;
       const Events e = d.getSensorLowerThreshold(12, 29, t);
       out = t.isValid() ? std::to_string(t.value()) : "empty";
       return e;
     }},
    {"getSensorUpperThreshold",
     [](DeviceOperations& d, std::string& out) {
       Optional<unsigned char> t;
       const Events e = d.getSensorUpperThreshold(12, 29, t);
       out = t.isValid() ? std::to_string(t.value()) : "empty";
       return e;
     }},
};

std::vector<IPMI::SensorDeviceRecord> oneRecord(const char* name) {
  IPMI::SensorDeviceRecord r;
  r.sensorID_String = name;
  return {r};
}

}  // namespace

TEST(FanDeviceOperationsTest, APathThatFailedToSetUpAnswersWithItsStatusAndIsNotAsked) {
  // The set-up failure as the factory reports it, and as the operations it made report it.
  for (const bool fromFactory : {true, false}) {
    SCOPED_TRACE(fromFactory ? "factory" : "operations");
    Kinds k;
    // The conditional picks one of two places to store the failure. It has to be stored before the
    // kinds are built, because the fan constructor already opens its IPMI path.
    const Events setup{EventStatus(302, failureCategory)};
    (fromFactory ? k.ipmi->status : k.ipmiOperations().setup) = setup;
    // 7 and 9 are there to be noticed: if a failed path were asked after all, they would turn up
    // in the outputs.
    k.ipmiOperations().reading = 7;
    k.ipmiOperations().threshold = 9;
    thermalbench::FanDeviceOperations fan(k.ipmi, k.xmc);
    thermalbench::TemperatureSensorDeviceOperations temperature(k.ipmi);
    for (DeviceOperations* kind : {static_cast<DeviceOperations*>(&fan), static_cast<DeviceOperations*>(&temperature)}) {
      for (const IpmiCall& c : ipmiCalls) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(keys(c.call(*kind, output)), std::vector<std::uint64_t>{302});
        // Either starting value is accepted because the loop mixes readings, which start at -1,
        // with thresholds, which start empty.
        EXPECT_TRUE(output == "empty" || output == std::to_string(-1.0)) << output;
      }
    }
    // The record already held must survive both failed searches, and nothing may be added to it.
    std::vector<IPMI::SensorDeviceRecord> records = oneRecord("kept");
    EXPECT_EQ(keys(fan.getFanSensorDeviceRecords(records)), std::vector<std::uint64_t>{302});
    EXPECT_EQ(keys(temperature.getTemperatureSensorDeviceRecords(records)), std::vector<std::uint64_t>{302});
    EXPECT_EQ(records.size(), 1u);
    // Covers both kinds at once, as they share this fake: none of the calls above got as far as
    // the IPMI operations.
    EXPECT_TRUE(k.ipmiOperations().calls.empty());

    // The management processor still answers for the fans.
    k.xmcOperations().fans["Fan 1"] = true;
    // Starts false, so true can only have come from the processor's report.
    bool ok = false;
    EXPECT_TRUE(fan.getFanStatus("Fan 1", ok).empty());
    EXPECT_TRUE(ok);
  }
}

TEST(FanDeviceOperationsTest, AUsablePathIsAskedWithTheCallersArgumentsAndItsEventsAreKept) {
  Kinds k;
  // A warning together with usable values: the test expects the event and the output, so an answer
  // that carries events must not suppress its data.
  k.ipmiOperations().answer = {EventStatus(268, warningCategory)};
  k.ipmiOperations().reading = 4100;
  k.ipmiOperations().threshold = 10;
  k.ipmiOperations().records = oneRecord("Fan 2");
  thermalbench::FanDeviceOperations fan(k.ipmi, k.xmc);
  thermalbench::TemperatureSensorDeviceOperations temperature(k.ipmi);
  // In the order of ipmiCalls: the reading, then the lower and the upper threshold. Both
  // thresholds are 10 because the fake holds a single threshold value.
  const std::string expected[] = {std::to_string(4100.0), "10", "10"};
  for (DeviceOperations* kind : {static_cast<DeviceOperations*>(&fan), static_cast<DeviceOperations*>(&temperature)}) {
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(ipmiCalls[i].name);
      std::string output;
      EXPECT_EQ(keys(ipmiCalls[i].call(*kind, output)), std::vector<std::uint64_t>{268});
      EXPECT_EQ(output, expected[i]);
    }
  }
  // Record ID first, then sensor number. Swapped arguments would show here as 12, 3.
  EXPECT_EQ(k.ipmiOperations().asked, (std::vector<unsigned>{3, 12}));
  // Records go behind those the caller holds, each kind from its own search.
  std::vector<IPMI::SensorDeviceRecord> records = oneRecord("Fan 1");
  EXPECT_EQ(keys(fan.getFanSensorDeviceRecords(records)), std::vector<std::uint64_t>{268});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].sensorID_String, "Fan 2");
  // Adds the third record to the same list. The counts below then show that each kind used its own
  // search once and not the other's.
  temperature.getTemperatureSensorDeviceRecords(records);
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(k.ipmiOperations().calls["getFanSensorDeviceRecords"], 1);
  EXPECT_EQ(k.ipmiOperations().calls["getTemperatureSensorDeviceRecords"], 1);
}

TEST(FanDeviceOperationsTest, BlowoutAndHealthGoToTheManagementProcessor) {
  Kinds k;
  // One answer serves both commands, so the status cannot tell them apart; the call counts below
  // show which command each flag value chose.
  k.xmcOperations().answer = {EventStatus(475, failureCategory)};
  auto fan = k.fan();
  EXPECT_EQ(keys(fan.setFanBlowout(true)), std::vector<std::uint64_t>{475});
  EXPECT_EQ(keys(fan.setFanBlowout(false)), std::vector<std::uint64_t>{475});
  EXPECT_EQ(k.xmcOperations().calls["enableFanBlowout"], 1);
  EXPECT_EQ(k.xmcOperations().calls["disableFanBlowout"], 1);
  // A label the report lacks leaves the answer as it was.
  k.xmcOperations().answer.clear();
  // Starts true, the opposite of the earlier health check, so an answer reset to false for an
  // unknown fan would be caught.
  bool ok = true;
  EXPECT_TRUE(fan.getFanStatus("Fan 9", ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_EQ(k.xmcOperations().labels, std::vector<std::string>{"Fan 9"});
  EXPECT_TRUE(k.ipmiOperations().calls.empty());
}

TEST(FanDeviceOperationsTest, WhatTheWorkThrowsIsTheOperationsStatusButACancelPasses) {
  struct Case {
    const char* name;
    std::function<void()> work;
    std::uint64_t event;
  };
  // A component error keeps its own event, 183, while a standard exception and a thrown int both
  // end as the general event 62.
  const Case cases[] = {
      {"component error", [] { throw err::DeviceDriverError("here", "no channel", "kvnci.dll"); }, 183},
      {"standard exception", [] { throw std::runtime_error("short reply"); }, 62},
      {"anything else", [] { throw 7; }, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kinds k;
    k.ipmiOperations().work = c.work;
    // The output must still be 5 afterwards, since the work threw before any reading was
    // delivered.
    double reading = 5;
    EXPECT_EQ(keys(k.fan().getSensorReading(1, 2, reading)), std::vector<std::uint64_t>{c.event});
    EXPECT_EQ(reading, 5);
  }
  Kinds k;
  // Canceled is the exception to the rule above: it must reach the caller as an exception, because
  // a status would let a cancelled run carry on.
  k.ipmiOperations().work = [] { throw Canceled(); };
  double reading = 0;
  EXPECT_THROW(thermalbench::TemperatureSensorDeviceOperations(k.ipmi).getSensorReading(1, 2, reading), Canceled);
}

TEST(FanDeviceOperationsTest, TraceLinesNameTheKindAndTheArgumentsInDecimal) {
  Kinds k;
  std::ostringstream trace;
  // The trace now writes through a pointer to a local stream. It has to be set back to null before
  // the stream goes out of scope, or later tests would write to a destroyed object.
  dbg::setDestination(dbg::traceTier, &trace);
  {
    // The inner block destroys both kinds while the stream is still the destination, so the text
    // is complete when it is read.
    thermalbench::FanDeviceOperations fan(k.ipmi, k.xmc);
    double reading = 0;
    fan.getSensorReading(3, 12, reading);
    fan.setFanBlowout(true);
    thermalbench::TemperatureSensorDeviceOperations temperature(k.ipmi);
    Optional<unsigned char> t;
    // 200 is passed as an unsigned char and has to appear as the digits "200", not as a character.
    // The value is above 127, so a signed conversion would show as well.
    temperature.getSensorUpperThreshold(200, 29, t);
  }
  dbg::setDestination(dbg::traceTier, nullptr);
  const std::string text = trace.str();
  // Entry lines begin with >>>> and exit lines with <<<<. The class name is expected twice, and
  // the arguments on exit lines too, as setFanBlowout shows. The closing newline is part of each
  // match, so extra text after the arguments fails the test.
  for (const char* line :
       {">>>> thermalbench::FanDeviceOperations::thermalbench::FanDeviceOperations::FanDeviceOperations\n",
        "<<<< thermalbench::FanDeviceOperations::thermalbench::FanDeviceOperations::FanDeviceOperations\n",
        ">>>> thermalbench::FanDeviceOperations::thermalbench::FanDeviceOperations::getSensorReading : recordID=3 , "
        "sensorNumber=12\n",
        "<<<< thermalbench::FanDeviceOperations::thermalbench::FanDeviceOperations::setFanBlowout : enable=1\n",
        ">>>> thermalbench::TemperatureSensorDeviceOperations::thermalbench::TemperatureSensorDeviceOperations::"
        "getSensorUpperThreshold : sensorNumber=200 , entityID=29\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
}

// The default machine's controller through the IPMI facade: its eight temperature sensors and its fans,
// read as the component's tests read them.
TEST(FanDeviceOperationsTest, TheDefaultMachinesSensorsThroughTheIpmiFacade) {
  ipmitest::BmcInPlace machine;
  // One factory serves both kinds, so the temperature and fan checks read the same simulated
  // controller.
  auto factory = boost::make_shared<IPMI::IPMI_OperationsFactory>();
  thermalbench::TemperatureSensorDeviceOperations temperature(factory);
  std::vector<IPMI::SensorDeviceRecord> temperatures;
  EXPECT_TRUE(temperature.getTemperatureSensorDeviceRecords(temperatures).empty());
  ASSERT_EQ(temperatures.size(), 8u);
  EXPECT_EQ(temperatures[1].sensorID_String, "CPU 1");
  double reading = 0;
  // Record ID and sensor number come from the record found above, not from constants, so the test
  // follows the path a real caller takes from search to reading.
  EXPECT_TRUE(temperature.getSensorReading(temperatures[1].recordID, temperatures[1].sensorNumber, reading).empty());
  EXPECT_EQ(reading, 38.0);
  Optional<unsigned char> upper;
  EXPECT_TRUE(temperature.getSensorUpperThreshold(temperatures[1].sensorNumber, temperatures[1].entityID, upper).empty());
  ASSERT_TRUE(upper.isValid());
  EXPECT_EQ(upper.value(), 82);
  // The threshold byte in the reading's unit, by the record's factors (M 1, B 0 here).
  double limit = 0;
  EXPECT_TRUE(temperature.convertSensorReading(temperatures[1].recordID, temperatures[1].sensorNumber, upper.value(), limit)
                  .empty());
  EXPECT_EQ(limit, 82.0);
  unsigned char units = 0;
  EXPECT_TRUE(temperature.getSensorUnits(temperatures[1].recordID, temperatures[1].sensorNumber, units).empty());
  EXPECT_EQ(units, 1);  // degrees C
  // A record read for another sensor's number is refused by the facade.
  EXPECT_EQ(keys(temperature.getSensorReading(temperatures[1].recordID, 99, reading)),
            std::vector<std::uint64_t>{277});

  // The fan constructor rejects a null management-processor factory, so a fake is passed although
  // only IPMI questions follow.
  thermalbench::FanDeviceOperations fan(factory, boost::make_shared<devicestest::FakeXmcFactory>());
  std::vector<IPMI::SensorDeviceRecord> fans;
  EXPECT_TRUE(fan.getFanSensorDeviceRecords(fans).empty());
  ASSERT_GE(fans.size(), 2u);
  EXPECT_EQ(fans[0].sensorID_String, "Fan 1");
  EXPECT_EQ(fans[0].sensorUnitsName, "RPM");
  // The reading type discovery reports fans of.
  EXPECT_EQ(fans[0].readingType, 0x0A);
  EXPECT_TRUE(fans[0].readingAvailable);
  EXPECT_TRUE(fan.getSensorReading(fans[0].recordID, fans[0].sensorNumber, reading).empty());
  EXPECT_EQ(reading, 4100.0);
}

// A machine whose health driver offers no controller: the set-up status (302) is every IPMI answer.
TEST(FanDeviceOperationsTest, WithoutTheHealthDriverEveryIpmiAnswerIsTheSetUpStatus) {
  ipmitest::BmcInPlace machine(std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/tensensors");
  auto factory = boost::make_shared<IPMI::IPMI_OperationsFactory>();
  thermalbench::TemperatureSensorDeviceOperations temperature(factory);
  std::vector<IPMI::SensorDeviceRecord> records;
  EXPECT_EQ(keys(temperature.getTemperatureSensorDeviceRecords(records)), std::vector<std::uint64_t>{302});
  EXPECT_TRUE(records.empty());
  // A value other than zero shows that a failed reading leaves the caller's variable alone.
  double reading = 3;
  EXPECT_EQ(keys(temperature.getSensorReading(1, 1, reading)), std::vector<std::uint64_t>{302});
  EXPECT_EQ(reading, 3);
}

namespace {

// The default machine's power meter as the power tests read it, through the IPMI facade.
double powerMeterWatts(IPMI::IPMI_Operations& ipmi) {
  std::vector<IPMI::SensorDeviceRecord> meters;
  EXPECT_TRUE(ipmi.getPowerMeterDeviceRecords(meters).empty());
  // Returning here keeps the code below from indexing an empty list. The fatal ASSERT macros
  // cannot be used in a function that returns a value, so -1, which matches none of the expected
  // wattages, makes the caller's comparison fail as well.
  if (meters.size() != 1) return -1;
  EXPECT_EQ(meters[0].sensorUnitsName, "Watts");
  double watts = -1;
  EXPECT_TRUE(ipmi.getSensorReading(meters[0].recordID, meters[0].sensorNumber, watts).empty());
  return watts;
}

}  // namespace

// Fans switched to blowout through the fan kind load the server: the controller's power meter reads
// 20 percent more until blowout ends; a meter with the `flat` fault stays where it was.
TEST(FanDeviceOperationsTest, BlowoutRaisesTheDefaultMachinesPowerMeter) {
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "rising");
    // In the rising run the text is replaced by itself, so both runs go through the same
    // preparation and differ only in the fault attribute.
    devicestest::ChangedDefault changed("loadRise=\"20\"", flat ? "loadRise=\"20\" fault=\"flat\"" : "loadRise=\"20\"");
    xmctest::DefaultProcessor processor(changed.dir.path);
    auto ipmiFactory = boost::make_shared<IPMI::IPMI_OperationsFactory>();
    auto xmcFactory = boost::make_shared<Xmc::Xmc_OperationsFactory>(
        xmctest::noWaits(), std::make_shared<PCI_OperationsFactory>(), std::make_shared<xmctest::NoWaits>());
    thermalbench::FanDeviceOperations fan(ipmiFactory, xmcFactory);
    // The meter is read through operations of its own, not through the fan object, so the rise is
    // seen by an independent reader of the same machine.
    const auto ipmi = ipmiFactory->create();
    EXPECT_EQ(powerMeterWatts(*ipmi), 180.0);
    EXPECT_TRUE(fan.setFanBlowout(true).empty());
    // The configured rise of 20 percent on 180 watts gives 180 * 1.2 = 216.
    EXPECT_EQ(powerMeterWatts(*ipmi), flat ? 180.0 : 216.0);
    EXPECT_TRUE(fan.setFanBlowout(false).empty());
    // Back at the first value, which shows that ending blowout removes the load completely and
    // that it does not add up.
    EXPECT_EQ(powerMeterWatts(*ipmi), 180.0);
  }
}
