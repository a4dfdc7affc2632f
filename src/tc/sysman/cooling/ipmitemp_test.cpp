// The management controller's temperature sensors against the simulated controller: the device's
// texts from the sensor summary, held to ipmi-sensors reading the same records, and the status test's
// reading against the upper critical threshold, both converted by the sensor's record.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "ipmisensors.h"
#include "platform/process/library.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/cooling/ipmitempdevice.h"
#include "tc/sysman/discovery/sensordiscovery.h"
#include "vm/hardware/hardwaresummary.h"

namespace {

using bmcdevicetest::Bmc;

// Takes the place of the summary library's GetIPMISummary. The sensor number 8 must match the
// device built in the test, because DoID selects the property by that number.
extern "C" const char* ambientSummary() {
  return "<ipmiSummary><property sensortypecode='1' sensornumber='8' value='Ambient' reading='30 degrees C' "
         "lowerlimit='5 degrees C' upperlimit='82 degrees C'/></ipmiSummary>";
}
// The summary is a string literal, so there is nothing to release.
extern "C" void freeAmbientSummary() {}

TEST(TemperatureLimits, TheThresholdLessTheOffsetIsExceededStrictlyAndOnlyPositiveLimitsCount) {
  struct Case {
    int reading, threshold, offset, lowerLimit, result;
  };
  // With threshold 50 and offset 5 the bound is 45: 46 exceeds it and 45 does not. A threshold or
  // lower limit of 0 switches its check off, so 200 against 0 and 0 against a minimum of 0 both
  // pass. In the last case the bound is 60 - 70 = -10, and 5 is both above it and below the
  // minimum of 10; the upper check comes first and decides.
  const Case cases[] = {
      {46, 50, 5, 0, overThreshold}, {45, 50, 5, 0, withinLimits}, {60, 60, 0, 0, withinLimits},
      {61, 60, 0, 0, overThreshold}, {200, 0, 0, 0, withinLimits}, {9, 60, 0, 10, belowMinimum},
      {10, 60, 0, 10, withinLimits}, {0, 60, 0, 0, withinLimits},  {5, 60, 70, 10, overThreshold},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compareTemperature(c.reading, c.threshold, c.offset, c.lowerLimit), c.result)
        << c.reading << " against " << c.threshold << "-" << c.offset << ", at least " << c.lowerLimit;
}

// Each case installs a controller with one sensor, runs the status test on it and compares the
// whole outcome text. This covers the path from the controller's replies through the record's
// conversion to the wording of the failure.
TEST_F(Bmc, TheIpmiTemperatureTestComparesTheConvertedReadingWithTheConvertedUpperCriticalThreshold) {
  struct Case {
    const char* what;
    std::string sensor, faults, parameters, outcome;
  };
  // Start of the outcome for a temperature out of range; the cases add the values as DoRun formats
  // them, so a change to that wording must be made here too.
  const std::string out = "Temperature is out of range |actual temperature: ";
  // The default offset of 10 puts the bound for 82 at 72, hence 71 passes and 73 fails. Where the
  // reading, the thresholds or the record cannot be had, the outcome must be the driver error and
  // not "passed": a threshold silently left at 0 would let a raw 90 through.
  const Case cases[] = {
      {"default offset 10: 71 under 82", "raw='71' upperCritical='82'", "", "<test/>", "passed"},
      {"default offset 10: 73 over 72", "raw='73' upperCritical='82'", "", "<test/>",
       out + "73, maximum threshold: 82, threshold offset: 10, minmum threshold: 0|"},
      {"offset 0", "raw='82' upperCritical='82'", "", "<test thresholdOffset='0'/>", "passed"},
      {"under the minimum", "raw='20' upperCritical='82'", "", "<test minimumTemperature='25'/>",
       out + "20, maximum threshold: 82, threshold offset: 10, minmum threshold: 25|"},
      {"no upper critical byte", "raw='250'", "", "<test/>", "passed"},
      {"unreadable", "reading='Unknown' upperCritical='82'", "", "<test/>", "IPMI driver not found or loaded ||"},
      {"thresholds refused", "raw='90' upperCritical='82'", "<fault netFn='0x04' command='0x27' code='0xCB'/>",
       "<test/>", "IPMI driver not found or loaded ||"},
      {"thresholds cut short", "raw='90' upperCritical='82'", "<fault netFn='0x04' command='0x27' length='5'/>",
       "<test/>", "IPMI driver not found or loaded ||"},
      // Record reads cut before M, B and the exponents: no degrees, where their zeros would pass 90.
      {"record reads cut short", "raw='90' upperCritical='82'", "<fault netFn='0x0A' command='0x23' length='26'/>",
       "<test/>", "IPMI driver not found or loaded ||"},
      // Half degrees: 121 reads 60.5 and 100 is 50, shown as the check took them.
      {"a fraction", "raw='121' m='5' rExp='-1' upperCritical='100'", "", "<test thresholdOffset='0'/>",
       out + "60.5, maximum threshold: 50, threshold offset: 0, minmum threshold: 0|"},
      {"a fraction under the minimum", "raw='45' m='5' rExp='-1' upperCritical='100'", "",
       "<test minimumTemperature='23'/>", out + "22.5, maximum threshold: 50, threshold offset: 10, minmum threshold: 23|"},
      // B = 20 makes 20 of the absent threshold's byte 0: no threshold is offered, so none is compared.
      {"an absent threshold is not converted", "raw='30' b='20'", "", "<test/>", "passed"},
      {"no record of the sensor", "raw='30' upperCritical='82'", "", "<test/>", "IPMI driver not found or loaded ||"},
  };
  for (const Case& c : cases) {
    // The case is recognised by its label, so rewording that label here or in the table alone
    // would install the record after all and change what is tested.
    const bool records = std::string(c.what) != "no record of the sensor";
    install(records ? "imb='yes'" : "imb='yes' sdr='none'", "<sensor number='8' type='1' " + c.sensor + " name='Ambient'/>" + c.faults, false);
    // Index 0 goes into the device's name; sensor number 8 is what the controller is asked for,
    // and it matches the sensor installed above.
    IpmiTempDevice device("tempsensor", 0, 8);
    IpmiTemperatureStatusTest test(&device);
    EXPECT_EQ(sysmantest::outcomeOf(test, c.parameters), c.outcome) << c.what;
  }
  // DoRun throws before taking any reading when there is no device, and the exception passes
  // through outcomeOf.
  IpmiTemperatureStatusTest wrong(nullptr);
  EXPECT_THROW(sysmantest::outcomeOf(wrong), std::runtime_error) << "a test without a temperature device";
}

TEST_F(Bmc, AnIpmiTemperatureDeviceDescribesItsSensorFromTheSummary) {
  install("imb='yes'", "<sensor number='8' type='1' raw='30' lowerCritical='5' upperCritical='82' name='Ambient'/>",
          false);
  // The device's texts come from this summary and not from the sensor installed above, so the
  // expected limits carry the summary's wording, units included.
  platform::registerStandInModule(hardwareSummaryLibrary,
                                  {{"GetIPMISummary", reinterpret_cast<void*>(&ambientSummary)},
                                   {"FreeLastIPMISummaryResult", reinterpret_cast<void*>(&freeAmbientSummary)}});
  // Comes after the registration and before Discover, so that the summary is fetched through the
  // functions just registered.
  vm::detail::resetHardwareSummaryLibraryForTests();
  IpmiTempDevice device("tempsensor", 0, 8);
  const XmlObject element(device.Discover(false));
  EXPECT_EQ(element.getAttribute("caption"), "Temperature Device");
  EXPECT_EQ(element.getAttribute("description"), "Ambient sensor");
  std::vector<std::string> names;
  for (const XmlObject* node : element.selectNodes("property")) names.push_back(node->getAttribute("name"));
  // The order matters: it is the order in which DoID adds the properties.
  EXPECT_EQ(names, (std::vector<std::string>{"SensorNumber", "Lower Limit", "Upper Limit", "Reading"}));
  EXPECT_EQ(element.getValue("property[@name='SensorNumber']/@value"), "8");
  EXPECT_EQ(element.getValue("property[@name='Upper Limit']/@value"), "82 degrees C");
  EXPECT_EQ(element.getValue("test/@name"), "TemperatureCautionTest");

  // The catalog's prototype lists its test; a restored device keeps its index and number.
  IpmiTempDevice prototype("tempsensor");
  // With catalogOnly set, DoID leaves out the properties but still adds the test, so the prototype
  // needs no sensor number.
  const XmlObject catalog(prototype.Discover(true));
  EXPECT_EQ(catalog.selectNodes("property").size(), 0u);
  EXPECT_EQ(catalog.getValue("test/@name"), "TemperatureCautionTest");
  optstream stored;
  stored.writeObjectPointer(&device);
  // Reads back the bytes just written. The stream creates a new object, which the test owns and
  // deletes at the end.
  iptstream in(stored.buffer(), iptstream::memory);
  IpmiTempDevice* restored = nullptr;
  in.readObjectPointer(restored);
  ASSERT_NE(restored, nullptr);
  // The name is the device's prefix followed by its index, here 0.
  EXPECT_EQ(restored->GetName(), "tempsensor0");
  EXPECT_EQ(restored->GetSensorIndex(), 0);
  delete restored;
}

// The ten records of the fixture machine, with the project's hardware-summary library reading them.
class TenSensors : public Bmc {
 protected:
  // The base fixture is set up first, then the machine, then the library.
  void SetUp() override {
    Bmc::SetUp();
    installFrom(machine);
    // After the machine is installed, which puts the stand-in library back.
    library = std::make_unique<bmctest::SummaryLibraryOf>(machine);
  }
  const std::string machine = std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/tensensors";
  // Held by the fixture so that the library stays in place for the whole test body.
  std::unique_ptr<bmctest::SummaryLibraryOf> library;
};

// Each temperature device discovery makes shows its sensor's reading and both critical limits as
// ipmi-sensors reads them from the same records served by ipmi_sim.
TEST_F(TenSensors, TheTemperatureDevicesShowWhatIpmiSensorsReadsFromTheSameRecords) {
  // The same machine directory feeds both sides: this description goes to the simulator that the
  // tool reads, while discovery reads its summary through the library set up by the fixture.
  std::shared_ptr<const platform::MachineBmc> bmc = vm::loadMachineBmc(machine);
  ASSERT_TRUE(bmc);
  testsupport::TempDir sim("ipmisim");
  std::vector<ipmisensors::Record> tool;
  std::string error;
  ASSERT_TRUE(ipmisensors::readSensors(sim.path, *bmc, ipmisensors::readRecords(machine + "/sdr.txt"), tool, error))
      << error;
  // Takes the steps from summary text to sensor list directly. The count is asserted first, since
  // an empty list would let the loop below pass without checking anything.
  const std::vector<IpmiTempSensor> sensors = findIpmiTempSensors(parseIpmiSummary(dvmGetIPMISummary()));
  ASSERT_EQ(sensors.size(), 4u);
  for (const IpmiTempSensor& sensor : sensors) {
    IpmiTempDevice device("tempsensor", sensor.ordinal, sensor.sensorNumber);
    const XmlObject element(device.Discover(false));
    // Paired by sensor number, so the two sides may list their sensors in different orders. The
    // pointer refers into tool, which must not change while it is in use.
    const ipmisensors::Record* block = nullptr;
    for (const ipmisensors::Record& b : tool)
      if (b.at("Sensor Number") == std::to_string(sensor.sensorNumber)) block = &b;
    ASSERT_NE(block, nullptr) << sensor.sensorNumber;
    const ipmisensors::Record theirs = ipmisensors::theirs(*block);
    SCOPED_TRACE(theirs.at("ID String"));
    EXPECT_EQ(element.getAttribute("description"), theirs.at("ID String") + " sensor");
    // Pairs each property DoID writes with the tool's field for the same value.
    const std::pair<const char*, const char*> fields[] = {{"Reading", "Sensor Reading"},
                                                          {"Lower Limit", "Lower Critical Threshold"},
                                                          {"Upper Limit", "Upper Critical Threshold"}};
    for (auto [property, field] : fields)
      EXPECT_EQ(ipmisensors::limit(element.getValue(std::string("property[@name='") + property + "']/@value")),
                theirs.at(field))
          << property;
  }
}

// The verdicts on the fixture's temperatures, judged in degrees: a two's complement -10, a record of
// half degrees at 60, M = -1 at 40 (its raw byte 60 above the threshold's 20) and ones' complement.
TEST_F(TenSensors, TheTemperatureTestJudgesEachSensorInDegrees) {
  struct Case {
    int sensor;
    const char* parameters;
    std::string outcome;
  };
  const std::string out = "Temperature is out of range |actual temperature: ";
  // Sensor 1 at -10 passes by default because a minimum of 0 checks nothing, and fails once the
  // minimum is 1. Sensor 3 at 40 against 80 passes at the default bound of 70 but not with offset
  // 41, as 40 > 39. Sensor 4 at 35 against 75 shows the strict comparison: offset 40 gives a bound
  // of 35 and passes, offset 41 gives 34 and fails.
  const Case cases[] = {
      {1, "<test/>", "passed"},
      {1, "<test minimumTemperature='1'/>", out + "-10, maximum threshold: 50, threshold offset: 10, minmum threshold: 1|"},
      {2, "<test/>", out + "60, maximum threshold: 50, threshold offset: 10, minmum threshold: 0|"},
      {2, "<test thresholdOffset='0'/>", out + "60, maximum threshold: 50, threshold offset: 0, minmum threshold: 0|"},
      {3, "<test/>", "passed"},
      {3, "<test thresholdOffset='41'/>", out + "40, maximum threshold: 80, threshold offset: 41, minmum threshold: 0|"},
      {3, "<test minimumTemperature='41'/>", out + "40, maximum threshold: 80, threshold offset: 10, minmum threshold: 41|"},
      {4, "<test thresholdOffset='40'/>", "passed"},
      {4, "<test thresholdOffset='41'/>", out + "35, maximum threshold: 75, threshold offset: 41, minmum threshold: 0|"},
  };
  for (const Case& c : cases) {
    // The fixture numbers its temperature sensors from 1 while device indexes start at 0. The
    // sensor number alone selects the reading, thresholds and record.
    IpmiTempDevice device("tempsensor", c.sensor - 1, c.sensor);
    IpmiTemperatureStatusTest test(&device);
    EXPECT_EQ(sysmantest::outcomeOf(test, c.parameters), c.outcome) << "sensor " << c.sensor << " " << c.parameters;
  }
}

}  // namespace
