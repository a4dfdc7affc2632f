/*
 * Checks the DIMM temperature test by running it on simulated machines and comparing the outcome
 * as one string, either "passed" or the error's caption and text. The register conversion and the
 * range check are called directly; the rest goes through a Rig, which sets up the DIMMs and the
 * machine, and run, which executes a new test on it. The machine's description decides which route
 * the test takes, so each route and each fallback has its own setup. Where two routes give the
 * same outcome, the debug log shows which one was used.
 */
#include "tc/memory/tests/dimmtemperaturetest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "debugcapture.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "spdlogtestsupport.h"
#include "tc/memory/spd/spdtestsupport.h"
#include "vm/ipmi/bmctestsupport.h"
#include "vm/mp/controllerorb.h"
#include "vm/mp/tamselcontroller.h"

namespace {

// Set during static initialization, so it is in place before the tests run. The last argument 0
// keeps a value that the environment already has; the comma expression merely gives the constant
// something to hold.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("dimmtemperaturetest");

using spdlogtest::Dimm;
using spdlogtest::Rig;

const spdlogtest::Image ddr4 = spdtest::image(12);
// The caption and the text are joined by " |", and the text begins with ": DIMM = ", which gives
// the odd-looking join. The DIMM's name follows directly.
const char* const outOfRange = "Error DIMM Temperature out of range |: DIMM = ";
const char* const notRetrieved = "Failed to retrieve the DIMM Temperature |: DIMM = ";

// The health driver whose resilient-memory record puts the DIMMs' sensors on the processor's I2C.
const char* const i2cSensors = "<healthDriver version='3.4.12'><table code='1711' bytes='00 00 00 00 00 02'/></healthDriver>";
// A system whose configuration takes the DIMM readings from the IPMI sensor summary.
const char* const productStructure =
    "<structure type='1' handle='0x0100' length='0x1B'><string offset='5'>Aster 9</string></structure>";
const char* const summarySwitch = "<APPARATUS name='SDRDIMMTEMPTEST' enable='1'/>";

// Must match the wording that CheckRange builds, character for character. The actual value is
// passed unsigned, so a reading of -1 is expected as 65535.
std::string range(const char* dimm, int low, int high, int actual) {
  return formatString("%s, expected temperature range %02d - %02d, actual temperature %02d", dimm, low, high, actual);
}

// Each call makes a new test object, so limits and m_UseLongRequest do not carry over from an
// earlier run on the same rig.
std::string run(Rig& rig, const std::string& command = "<test/>") {
  DimmTemperatureTest test(&rig.rig.device);
  return Rig::run(test, command);
}

TEST(DimmTemperature, RegisterValuesConvertToWholeDegrees) {
  // 0x019F shows that the four low bits do not round up, and 0xE190 that the three top bits are
  // ignored. 0x1FF0 is -1, the smallest step below zero.
  const struct {
    std::uint16_t raw, degrees;
  } cases[] = {{0x0190, 25}, {0x019F, 25}, {0x0170, 23}, {0x1FF0, 0xFFFF}, {0x1E70, 0xFFE7}, {0xE190, 25}};
  for (const auto& c : cases) EXPECT_EQ(DimmTemperatureTest::ConvertTemperature(c.raw), c.degrees) << c.raw;
}

TEST(DimmTemperature, TheRangeIsInclusiveAndBelowZeroIsAboveAnyMaximum) {
  // 20 and 90 are the limits themselves and pass; 19 and 91 are the nearest values that fail.
  const struct {
    std::uint16_t degrees;
    std::string outcome;
  } cases[] = {{20, ""}, {90, ""}, {91, outOfRange + range("D", 20, 90, 91)},
               {19, outOfRange + range("D", 20, 90, 19)}, {0xFFFF, outOfRange + range("D", 20, 90, 65535)}};
  for (const auto& c : cases) {
    std::string outcome;
    try {
      DimmTemperatureTest::CheckRange(c.degrees, 20, 90, "D");
    } catch (const ZunError& error) {
      outcome = error.caption + " |" + error.text;
    }
    EXPECT_EQ(outcome, c.outcome) << c.degrees;
  }
}

TEST(DimmTemperature, TheMemoryModuleCommandReadsEachInstalledDimm) {
  // 0x0590 is 89 degrees, just inside the default maximum. A maximum of 300 keeps its low byte 44,
  // so 0x02D0, 45 degrees, fails. In the last case both DIMMs are too cold, at 16 and 18 degrees;
  // the error names the one on card 1 although it is listed second, because cards are visited in
  // order.
  const struct {
    const char* what;
    std::vector<Dimm> dimms;
    std::string command, outcome;
  } cases[] = {
      {"in range; an empty slot is never read", {{1, 1, ddr4}, {1, 2, {}}, {2, 1, ddr4, 2, 0xA2, false, 0x0590}},
       "<test/>", "passed"},
      {"below zero", {{1, 1, ddr4}, {1, 2, ddr4, 2, 0xA2, false, 0x1FF0}}, "<test/>",
       outOfRange + range("PROC 1 DIMM 2", 20, 90, 65535)},
      {"the low byte of the maximum", {{1, 1, ddr4, 2, 0xA0, false, 0x02D0}}, "<test VerifyDimmTempMax='300'/>",
       outOfRange + range("PROC 1 DIMM 1", 20, 44, 45)},
      {"cards in order", {{2, 1, ddr4, 2, 0xA0, false, 0x0100}, {1, 3, ddr4, 2, 0xA2, false, 0x0120}}, "<test/>",
       outOfRange + range("PROC 1 DIMM 3", 20, 90, 18)},
  };
  for (const auto& c : cases) {
    Rig rig(c.dimms, spdlogtest::healthMachine);
    EXPECT_EQ(run(rig, c.command), c.outcome) << c.what;
  }
}

TEST(DimmTemperature, TheProcessorsI2cReadsTheSensorsAndFallsBackToTheModuleCommand) {
  // The second module has no I2C location: it and the ones after it go through the memory-module command.
  Rig rig({{1, 1, ddr4, 2, 0xA0, false, 0x0190}, {1, 2, ddr4, 0, 0, false, 0x01A0}, {1, 3, ddr4, 2, 0xA4, false, 0x0590}},
          i2cSensors);
  std::string outcome;
  const std::string log = testsupport::debugOutputOf([&] { outcome = run(rig, "<test VerifyDimmTempMax='80'/>"); });
  // The DIMMs read 25, 26 and 89 degrees, so with a maximum of 80 the third one fails, which
  // proves that it was read after the switch.
  EXPECT_EQ(outcome, outOfRange + range("PROC 1 DIMM 3", 20, 80, 89));
  const auto i2c = log.find("Got DIMM temperature through PowerSupplyDiagnosisWriteRead()");
  const auto module = log.find("Getting DIMM temperature through PAVO (0x8D)");
  ASSERT_NE(i2c, std::string::npos) << log;
  ASSERT_NE(module, std::string::npos) << log;
  EXPECT_LT(i2c, module);
  // The third DIMM has an I2C location, yet no I2C read may follow the first module command: the
  // switch holds for the rest of the run.
  EXPECT_EQ(log.find("Got DIMM temperature through PowerSupplyDiagnosisWriteRead()", module), std::string::npos);
  // The default maximum of 90 lets 89 pass, and the rig can be used again after a failed run.
  EXPECT_EQ(run(rig), "passed");
}

// A channel library whose close fails: a run that read every DIMM fails on it, one that failed a DIMM
// keeps that failure; neither ends the process.
TEST(DimmTemperature, AChannelThatDoesNotCloseFailsTheRunWithoutEndingTheProcess) {
  Rig rig({{1, 1, ddr4, 2, 0xA0, false, 0x0190}}, i2cSensors);
  // The DIMM reads 25 degrees. With the default limits the run's own close throws and becomes the
  // outcome. With a maximum of 24 the range error is already on its way out, and the failed close
  // in ChannelCloser is merely logged.
  const struct {
    const char* command;
    std::string outcome;
  } cases[] = {{"<test/>", "KVNCICLOSE function status returned an error |"},
               {"<test VerifyDimmTempMax='24'/>", outOfRange + range("PROC 1 DIMM 1", 20, 24, 25)}};
  for (const auto& c : cases) {
    // Hiding this one symbol makes the close fail while opening and reading still work.
    platform::setModuleHiddenSymbols(dwek::channelLibraryName, {"KvnCiClose"});
    EXPECT_EQ(run(rig, c.command), c.outcome);
    // The channel the failed close left open (a later open replaces it, as prescribed, without closing it).
    platform::setModuleHiddenSymbols(dwek::channelLibraryName, {});
    auto* controller = dynamic_cast<TamselController*>(ControllerORB::Instance().GetController("TamselController"));
    ASSERT_NE(controller, nullptr);
    controller->PowerSupplyDiagnosisChannelClose();
  }
  // With the symbol back and the channel closed, a full run works again, so the failures left
  // nothing behind that blocks a later one.
  EXPECT_EQ(run(rig), "passed");
}

// The sensor summary gives DIMM 1's reading; DIMM 2 has no summary entry and is read over IPMI.
struct SummaryRig : Rig {
  // The switch and the sensor mapping sit under different SYSTEM entries; the mapping is found by
  // the product name "Aster 9" from the structure table. Sensor 41 links the DIMM's sdrSensorID to
  // the summary's property.
  explicit SummaryRig(const std::string& reading)
      : Rig({{1, 1, ddr4, 2, 0xA0, false, 0x0100}, {1, 2, ddr4, 2, 0xA2, false, 0x0190}}, spdlogtest::ipmiMachine, 3,
            productStructure, summarySwitch) {
    testsupport::writeTextFile(
        "sysconf.xml", std::string("<SYSCONF><SYSTEM key='A4B'>") + summarySwitch +
                           "</SYSTEM><SYSTEM key='Aster 9'><APPARATUS locatorID='PROC 1 DIMM 1' sdrSensorID='41'/>"
                           "</SYSTEM></SYSCONF>");
    platform::registerStandInModule(hardwareSummaryLibrary,
                                    {{"GetPCISummary", reinterpret_cast<void*>(&bmctest::standInPciSummary)},
                                     {"FreeLastPCISummaryResult", reinterpret_cast<void*>(&bmctest::standInFree)},
                                     {"GetIPMISummary", reinterpret_cast<void*>(&bmctest::standInIpmiSummary)},
                                     {"FreeLastIPMISummaryResult", reinterpret_cast<void*>(&bmctest::standInFree)}});
    bmctest::pciSummaryText() = "<pciSummary/>";
    bmctest::ipmiSummaryText() =
        "<ipmiSummary><property name='sensor' value='41' reading='" + reading + "'/></ipmiSummary>";
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
};

TEST(DimmTemperature, TheSensorSummaryGivesDegreesAndIpmiReadsTheRest) {
  // 35.9 has to be judged as 35: it fails a minimum of 36 and passes a maximum of 35. In the
  // fourth case DIMM 1 passes with 30 and DIMM 2 fails with the 25 degrees of its register. DIMM
  // 1's own register holds 16 degrees, so its passes show that the summary was used.
  const struct {
    const char* reading;
    std::string command, outcome;
  } cases[] = {
      {"35.9", "<test VerifyDimmTempMin='36'/>", outOfRange + range("PROC 1 DIMM 1", 36, 90, 35)},
      {"35.9", "<test VerifyDimmTempMin='25' VerifyDimmTempMax='35'/>", "passed"},
      // DIMM 2 through the Master Write-Read of its sensor: 25 degrees.
      {"35.9", "<test VerifyDimmTempMin='25' VerifyDimmTempMax='24'/>", outOfRange + range("PROC 1 DIMM 1", 25, 24, 35)},
      {"30", "<test VerifyDimmTempMin='26'/>", outOfRange + range("PROC 1 DIMM 2", 26, 90, 25)},
      {"", "<test/>", "error: parsedouble string size 0"},
  };
  for (const auto& c : cases) {
    SummaryRig rig(c.reading);
    EXPECT_EQ(run(rig, c.command), c.outcome) << c.reading << c.command;
  }
}

TEST(DimmTemperature, AnUnreadSensorFailsNamingTheDimm) {
  const auto silentOnTheDiagnosisChannel = [] {
    // The processor's diagnosis channel reports a sensor that does not acknowledge as "No ACK".
    auto processor = std::make_shared<platform::ManagementProcessorDescription>();
    processor->hardwareVersion = 3;
    platform::ManagementProcessorDescription::I2cDevice sensor;
    // 0x30 is what the test computes for a DIMM at 0xA0, after taking off 0x70.
    sensor.bus = 2, sensor.address = 0x30, sensor.kind = platform::ManagementProcessorDescription::I2cDevice::Kind::PowerSupply;
    sensor.silent = true;
    processor->i2cDevices.push_back(sensor);
    platform::setManagementProcessor(processor);
  };
  // One case for each way a sensor is reached directly, with the same error expected from all
  // three. The absent DIMM is given a size further down; with size 0 it would be skipped as an
  // empty slot and the run would pass.
  const struct {
    const char* what;
    const char* machine;
    std::string systemEntries;
    Dimm dimm;
    std::function<void()> fault;
  } cases[] = {
      {"module command, DIMM absent", spdlogtest::healthMachine, "", {1, 1, {}}, [] {}},
      {"I2C without acknowledge", i2cSensors, "", {1, 1, ddr4}, silentOnTheDiagnosisChannel},
      {"IPMI without acknowledge", spdlogtest::ipmiMachine, summarySwitch, {1, 1, ddr4, 2, 0xA0, true}, [] {}},
  };
  for (const auto& c : cases) {
    Rig rig({c.dimm}, c.machine, 3, "", c.systemEntries);
    // Runs after the rig is built, so that the silent processor is the one in force during the
    // test.
    c.fault();
    // The absent module is installed as far as the memory component knows.
    if (c.dimm.spd.empty()) rig.rig.component.GetRecord(0)->size = 16384 * 1024;
    std::string outcome;
    const std::string log = testsupport::debugOutputOf([&] { outcome = run(rig); });
    EXPECT_EQ(outcome, notRetrieved + std::string("PROC 1 DIMM 1")) << c.what << log;
  }
  // Any other I2C failure leaves I2C for the memory-module command, which reads the sensor.
  Rig rig({{1, 1, ddr4, 2, 0xA0, true}}, i2cSensors);
  EXPECT_EQ(run(rig), "passed");
}

}  // namespace
