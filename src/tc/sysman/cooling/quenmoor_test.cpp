// The fan-control backplane microcontroller on the simulated management controller's private bus: its
// node id, the audible test's PWM override and the duty-cycle limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/config/fileutils.h"
#include "slowclock.h"
#include "platform/sysman/machine_bmc.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/cooling/quenmoor.h"
#include "tc/sysman/sysmantestmachine.h"
#include "vm/ipmi/ipmi.h"

namespace {

// Must agree with microcontroller() below: bus 2 in decimal, channel 0, address 5Ah. The register
// numbers are hexadecimal, so OverrideReg='10' is the register described as "10=" in the tests.
const std::string fanControl =
    "<APPARATUS name='FanControl' i2cbus='2' chan='0' i2caddress='5A' OverrideReg='10' FanStateRotorA='34' "
    "FanStateRotorB='35' DutyCycle1-4='36' DutyCycle5-8='37'/>";

std::string microcontroller(const std::string& registers, const std::string& more = "") {
  // The registers are given as "number=byte byte" in hexadecimal, separated by spaces. The last
  // argument adds attributes, such as silent='1' for a device that does not acknowledge or
  // override='10' to name its override register.
  return "<i2cDevice channel='0' bus='2' address='0x5A' kind='fanControl' registers='" + registers + "' " + more + "/>";
}

// One run with the command's attributes: "passed", "failed" or the error's caption.
std::string run(Test& test, const std::string& command = "<runTest Delay='0'/>") {
  XmlObject element(command);
  try {
    return test.DoRun(element) ? "passed" : "failed";
  } catch (const ZunError& error) {
    // Only the caption is compared; the errors thrown by these runs have empty texts.
    return error.caption;
  }
}

// The two bytes of a register as the microcontroller reads them now.
std::pair<int, int> readRegister(std::uint8_t reg) {
  // A raw Master Write-Read request: 05h selects private bus 2 on channel 0 (2 shifted left by
  // one, plus 1), then come the address, the count of bytes to read, and the register with its
  // checksum.
  const std::uint8_t data[] = {0x05, 0x5A, 2, reg, fanControlChecksum({reg})};
  IpmiReply reply;
  // No byte can be -1, so a refused read cannot be mistaken for register contents.
  if (!SendIpmiRequest(makeIpmiRequest(0x06, 0x52, data, sizeof data), reply) || reply.completionCode) return {-1, -1};
  return {reply.data[0], reply.data[1]};
}

using Quenmoor = bmcdevicetest::Bmc;

TEST(FanControlBytes, ChecksumsAndBusSelectors) {
  EXPECT_EQ(fanControlChecksum({0x34}), 0xCC);
  // A sum of 0 gives 256, which must wrap to 0 in a byte.
  EXPECT_EQ(fanControlChecksum({0x00}), 0x00);
  EXPECT_EQ(fanControlChecksum({0x10, 0x50, 0x00}), 0xA0);
  // The sum passes 256: FFh + 64h = 163h, of which 63h counts, and 100h - 63h = 9Dh.
  EXPECT_EQ(fanControlChecksum({0xFF, 0x64, 0x00}), 0x9D);
  // Channel 1 sits in the upper four bits, bus 3 is shifted left by one and bit 0 is set: 10h +
  // 06h + 01h = 17h. Bus 9 keeps only its low three bits, which is 1, hence 13h below.
  EXPECT_EQ((FanControlAddress{3, 1, 0x5A}.Selector()), 0x17);
  EXPECT_EQ((FanControlAddress{9, 1, 0x5A}.Selector()), 0x13) << "only bits 0 to 2 of the bus count";
}

TEST_F(Quenmoor, TheNodeIdIsReportedAndKeptForThePromptsAndAFailedReadGivesZero) {
  sysconf(fanControl);
  // DoID writes testDependentProperties.xml only in the factory, and the test reads that file
  // back.
  factory(true);
  // The silent device comes second, so the saved file must change from node 3 to node 0 and cannot
  // pass on what the first pass left.
  for (const auto& [more, node] : {std::pair<std::string, int>{"", 3}, {"silent='1'", 0}}) {
    install("imb='yes'", microcontroller("4C=03 00", more));
    QuenmoorDevice device("Quenmoor");
    const XmlObject element(device.Discover(false));
    EXPECT_EQ(element.getAttribute("caption"), "Quenmoor Device");
    EXPECT_EQ(element.getAttribute("description"), "Backplane Microcontroller");
    EXPECT_EQ(element.getValue("property[@name='NodeID']/@value"), std::to_string(node)) << more;
    std::vector<std::string> tests;
    for (const XmlObject* test : element.selectNodes("test")) tests.push_back(test->getAttribute("name", ""));
    EXPECT_EQ(tests, (std::vector<std::string>{"FanAudibleTest", "FanDutyCycleTest"}));
    XmlObject saved;
    ASSERT_TRUE(saved.loadFromFile(joinPath(resolveWriteDirectory(), "testDependentProperties.xml")));
    EXPECT_EQ(saved.getValue("property[@name='NodeID']/@value"), std::to_string(node));
  }
  // The catalog lists the parameters the runs read from the command.
  QuenmoorDevice prototype("Quenmoor");
  // A catalog prototype carries the same tests, so the parameters of both are found under it.
  const XmlObject catalog(prototype.Discover(true));
  for (const char* name : {"Delay", "Percentage", "maxRedundantDuty", "maxNonRedundantDuty", "minDuty"})
    EXPECT_NE(catalog.selectNode("test/parameter", formatString("@name='%s'", name)), nullptr) << name;
  EXPECT_EQ(catalog.getValue("test[@name='FanAudibleTest']/parameter[@name='Percentage']/@defaultValue"), "80");
}

TEST_F(Quenmoor, TheAudibleTestOverridesThePwmAndNeedsItsChecksumBack) {
  // The last pair is the override register read back after the run: the percentage with its low
  // byte first, -1 twice when the device does not answer, or the described FFh FFh when the run
  // stopped before writing.
  const struct {
    const char* what;
    std::string apparatus, device, command, outcome;
    std::pair<int, int> written;
  } cases[] = {
      {"80 percent by default", fanControl, "", "<runTest Delay='0'/>", "passed", {0x50, 0x00}},
      {"100 percent", fanControl, "", "<runTest Delay='0' Percentage='100'/>", "passed", {0x64, 0x00}},
      {"not acknowledged", fanControl, "silent='1'", "<runTest Delay='0'/>", "Invalid IPMI Command response", {-1, -1}},
      {"no FanControl entry", "<APPARATUS name='Quenmoor' enable='1'/>", "", "<runTest Delay='0'/>",
       "Missing Fan control Tag", {0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    sysconf(c.apparatus);
    install("imb='yes'", microcontroller("10=FF FF", c.device));
    resetMachineState();
    QuenmoorDevice device("Quenmoor");
    FanAudibleTest test(&device);
    EXPECT_EQ(run(test, c.command), c.outcome) << c.what;
    EXPECT_EQ(readRegister(0x10), c.written) << c.what;
  }
  // Done after the loop, since each case writes the file anew. Without it there is no system entry
  // at all, a different error from an entry without FanControl.
  std::remove(dir_.file("sysconf.xml").c_str());
  QuenmoorDevice device("Quenmoor");
  FanAudibleTest test(&device);
  EXPECT_EQ(run(test), "Missing system id in sysconf");
}

// The word of the override register is the percentage the fans run at: none while it holds 0 or the
// microcontroller names no override register, at most 100.
TEST_F(Quenmoor, TheOverrideRegisterGivesTheFansTheirPercentage) {
  // 2Ch 01h is 012Ch, or 300, which the simulated fans cap at 100; 28h 00h is 40. An empty command
  // means that no test is run, so the described word itself is judged.
  const struct {
    const char* what;
    std::string registers, more, command;
    int percentage;  // -1: no override
  } cases[] = {
      {"described 0", "10=00 00", "override='10'", "", -1},
      {"written 75", "10=00 00", "override='10'", "<runTest Delay='0' Percentage='75'/>", 75},
      {"a word of 300", "10=2C 01", "override='10'", "", 100},
      {"described 40, no write", "10=28 00", "override='10'", "", 40},
      {"no override register", "10=28 00", "", "", -1},
      {"an override register past 7Fh", "10=28 00", "override='80'", "", -1},
  };
  sysconf(fanControl);
  for (const auto& c : cases) {
    install("imb='yes'", microcontroller(c.registers, c.more));
    // One case writes 75 and later ones expect the word they describe, so each starts from a reset
    // state.
    resetMachineState();
    if (!c.command.empty()) {
      QuenmoorDevice device("Quenmoor");
      FanAudibleTest test(&device);
      ASSERT_EQ(run(test, c.command), "passed") << c.what;
    }
    std::uint8_t percentage = 0;
    const bool overridden = platform::sim::fanControlOverride(percentage);
    // The conditional has type int, so -1 for no override stays distinct from every percentage a
    // byte can hold.
    EXPECT_EQ(overridden ? percentage : -1, c.percentage) << c.what;
  }
}

// The host gives a canceled run 10 s: a cancel while the fans spin at the override ends the wait at
// once, with no verdict, and the override stays as a whole wait leaves it. On a clock slow enough that
// those 10 s leave a loaded machine five seconds.
TEST_F(Quenmoor, ACancelEndsTheAudibleWaitAndLeavesTheOverride) {
  if (!testsupport::runsOnClock("0.5", "Quenmoor.ACancelEndsTheAudibleWaitAndLeavesTheOverride")) return;
  sysconf(fanControl);
  install("imb='yes'", microcontroller("10=00 00", "override='10'"));
  resetMachineState();
  QuenmoorDevice device("Quenmoor");
  FanAudibleTest test(&device);
  // The condition holds from the first time it is asked, so the cancel need not wait for a
  // particular state. The delay of 60 s is far above the 10 s allowed below, so a wait that
  // ignored the cancel could not pass.
  const sysmantest::CanceledRun run =
      sysmantest::outcomeCanceledWhen(test, "<test/>", [] { return true; }, "<runTest Delay='60' Percentage='75'/>");
  ASSERT_TRUE(run.canceled) << run.outcome;
  EXPECT_EQ(run.outcome, "failed") << "no verdict on the wait the cancel cut short";
  EXPECT_LT(run.msAfterCancel, 10000u) << "ms on the run's clock";
  std::uint8_t percentage = 0;
  // DoRun writes the override before it starts to wait and does not take it back, so 75 is still
  // in force here.
  EXPECT_TRUE(platform::sim::fanControlOverride(percentage));
  EXPECT_EQ(percentage, 75);
}

TEST_F(Quenmoor, TheDutyCyclesLieBetweenTheMinimumAndTheMaximumOfTheConfiguration) {
  sysconf(fanControl);
  // The duties are hexadecimal: 55h is 85, 5Ah 90, 46h 70, 0Fh 15 and 0Eh 14. The first two cases
  // have the same duties and differ only in register 35, so 85 and 90 pass the limit of 90 but not
  // that of 70. The third sits exactly on both limits; the fifth lowers the minimum to 14 and sets
  // the maximum to 64, the value of 40h.
  const struct {
    const char* what;
    std::string registers, device, command, outcome;
  } cases[] = {
      {"non-redundant: up to 90", "35=FF FF 36=55 5A 37=14 0F", "", "<runTest/>", "passed"},
      {"redundant: up to 70", "35=FF 00 36=55 5A 37=14 0F", "", "<runTest/>", "failed"},
      {"a faulty rotor does not fail", "34=03 C0 35=FF 00 36=46 46 37=0F 0F", "", "<runTest/>", "passed"},
      {"below the minimum", "35=FF 00 36=40 40 37=40 0E", "", "<runTest/>", "failed"},
      {"limits of the command", "35=FF 00 36=40 40 37=40 0E", "", "<runTest minDuty='14' maxRedundantDuty='64'/>",
       "passed"},
      {"not acknowledged", "35=FF 00 36=40 40 37=40 40", "silent='1'", "<runTest/>", "Invalid IPMI Command response"},
  };
  for (const auto& c : cases) {
    // The run reads register 34 first, so each description begins with it and no rotor faulty; one
    // case gives it again with rotors 1 and 8 marked.
    install("imb='yes'", microcontroller("34=00 00 " + c.registers, c.device));
    QuenmoorDevice device("Quenmoor");
    FanDutyCycleTest test(&device);
    EXPECT_EQ(run(test, c.command), c.outcome) << c.what;
  }
  // Unlike a missing file, this leaves a system entry that merely has no FanControl in it, so the
  // second of the two checks is the one that throws.
  sysconf("");
  install("imb='yes'", microcontroller("35=FF FF"));
  QuenmoorDevice device("Quenmoor");
  FanDutyCycleTest test(&device);
  EXPECT_EQ(run(test), "Missing Fan control Tag");
}

}  // namespace
