// The management controller's temperature sensors against the simulated controller: the device's
// texts from the sensor summary, and the status test's raw reading against the upper critical byte.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/ptstream.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/cooling/ipmitempdevice.h"
#include "platform/os/library.h"
#include "vm/hardware/hardwaresummary.h"

namespace {

using bmcdevicetest::Bmc;

extern "C" const char* ambientSummary() {
  return "<ipmiSummary><property sensortypecode='1' sensornumber='8' value='Ambient' reading='30 degrees C' "
         "lowerlimit='5 degrees C' upperlimit='82 degrees C'/></ipmiSummary>";
}
extern "C" void freeAmbientSummary() {}

TEST(TemperatureLimits, TheThresholdLessTheOffsetIsExceededStrictlyAndOnlyPositiveLimitsCount) {
  struct Case {
    int reading, threshold, offset, lowerLimit, result;
  };
  const Case cases[] = {
      {46, 50, 5, 0, overThreshold}, {45, 50, 5, 0, withinLimits}, {60, 60, 0, 0, withinLimits},
      {61, 60, 0, 0, overThreshold}, {200, 0, 0, 0, withinLimits}, {9, 60, 0, 10, belowMinimum},
      {10, 60, 0, 10, withinLimits}, {0, 60, 0, 0, withinLimits},  {5, 60, 70, 10, overThreshold},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compareTemperature(c.reading, c.threshold, c.offset, c.lowerLimit), c.result)
        << c.reading << " against " << c.threshold << "-" << c.offset << ", at least " << c.lowerLimit;
}

TEST_F(Bmc, TheIpmiTemperatureTestComparesTheRawReadingWithTheUpperCriticalByte) {
  struct Case {
    const char* what;
    std::string sensor, faults, parameters, outcome;
  };
  const std::string out = "Temperature is out of range |actual temperature: ";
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
  };
  for (const Case& c : cases) {
    install("imb='yes'", "<sensor number='8' type='1' " + c.sensor + " name='Ambient'/>" + c.faults, false);
    IpmiTempDevice device("tempsensor", 0, 8);
    IpmiTemperatureStatusTest test(&device);
    EXPECT_EQ(sysmantest::outcomeOf(test, c.parameters), c.outcome) << c.what;
  }
  IpmiTemperatureStatusTest wrong(nullptr);
  EXPECT_THROW(sysmantest::outcomeOf(wrong), std::runtime_error) << "a test without a temperature device";
}

TEST_F(Bmc, AnIpmiTemperatureDeviceDescribesItsSensorFromTheSummary) {
  install("imb='yes'", "<sensor number='8' type='1' raw='30' lowerCritical='5' upperCritical='82' name='Ambient'/>",
          false);
  platform::registerStandInModule(hardwareSummaryLibrary,
                                  {{"GetIPMISummary", reinterpret_cast<void*>(&ambientSummary)},
                                   {"FreeLastIPMISummaryResult", reinterpret_cast<void*>(&freeAmbientSummary)}});
  vm::detail::resetHardwareSummaryLibraryForTests();
  IpmiTempDevice device("tempsensor", 0, 8);
  const XmlObject element(device.Discover(false));
  EXPECT_EQ(element.getAttribute("caption"), "Temperature Device");
  EXPECT_EQ(element.getAttribute("description"), "Ambient sensor");
  std::vector<std::string> names;
  for (const XmlObject* node : element.selectNodes("property")) names.push_back(node->getAttribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"SensorNumber", "Lower Limit", "Upper Limit", "Reading"}));
  EXPECT_EQ(element.getValue("property[@name='SensorNumber']/@value"), "8");
  EXPECT_EQ(element.getValue("property[@name='Upper Limit']/@value"), "82 degrees C");
  EXPECT_EQ(element.getValue("test/@name"), "TemperatureCautionTest");

  // The catalog's prototype lists its test; a restored device keeps its index and number.
  IpmiTempDevice prototype("tempsensor");
  const XmlObject catalog(prototype.Discover(true));
  EXPECT_EQ(catalog.selectNodes("property").size(), 0u);
  EXPECT_EQ(catalog.getValue("test/@name"), "TemperatureCautionTest");
  optstream stored;
  stored.writeObjectPointer(&device);
  iptstream in(stored.buffer(), iptstream::memory);
  IpmiTempDevice* restored = nullptr;
  in.readObjectPointer(restored);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetName(), "tempsensor0");
  EXPECT_EQ(restored->GetSensorIndex(), 0);
  delete restored;
}

}  // namespace
