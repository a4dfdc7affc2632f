// The fan and temperature microcontroller on a simulated management processor of each test's own: the
// monitoring service, the records written, what is refused, and the fan PWM test on its PWM table.
#include <gtest/gtest.h>

#include <string>

#include "platform/mp/management_processor_layout.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/sysman/cooling/fanspeed.h"
#include "tc/sysman/cooling/gustbell.h"
#include "slowclock.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "tc/sysman/sysmantestmachine.h"

namespace {

// A PWM record: its output, blowout speed and status.
std::string pwmRecord(int index, int blowout, int status) {
  return formatString("<record base='0x%X' bytes='00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40 20 FF 00 %02X "
                      "%02X 00 00 00 00 00 00 00 00 00 00'/>",
                      0x1D20 + 32 * index, blowout, status);
}

// Sensor 0 reads 30 with offset -2.
const std::string temperature0 =
    "<record base='0x20' bytes='00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 FE 02 1E 2D 37 01 00 00 00 00 00 00 "
    "00 00 00'/>";

// Firmware 1.50: the processor has no APML fan records, so the fan PWM test uses the tables.
std::string machine(const std::string& gustbell) {
  std::string text = sysmantest::machineWith("", "", gustbell);
  const std::string v2 = "firmware='2.10'";
  text.replace(text.find(v2), v2.size(), "firmware='1.50'");
  return text;
}

std::string chip(const std::string& attributes = "pollsToSettle='2'") {
  return "<gustbell " + attributes + ">" + pwmRecord(0, 180, 1) + pwmRecord(1, 255, 1) + pwmRecord(2, 200, 0) +
         temperature0 + "</gustbell>";
}

Gustbell::Record pwmNow(int index) {
  Gustbell reader;
  std::uint8_t table[512] = {};
  EXPECT_TRUE(reader.ReadFanPWMData(table));
  return reader.PwmRecord(static_cast<std::size_t>(index));
}

TEST(Gustbell, MonitoringTurnsAfterItsStatusReadsAndAStartedServiceIsLeftAlone) {
  sysmantest::Machine server(machine(chip()));
  Gustbell g;
  std::uint8_t status = 0;
  ASSERT_TRUE(g.GetStatusByte(status));
  EXPECT_EQ(status, 1) << "running from the start";
  EXPECT_TRUE(g.StartXmcMonitoring());
  EXPECT_TRUE(g.StopXmcMonitoring());
  ASSERT_TRUE(g.GetStatusByte(status));
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(g.StartXmcMonitoring());
  ASSERT_TRUE(g.GetStatusByte(status));
  EXPECT_EQ(status, 1);
  // A service that needs more than the eight polls: the poll gives up without a match.
  sysmantest::Machine slow(machine(chip("pollsToSettle='20'")));
  Gustbell late;
  bool matched = true;
  EXPECT_FALSE(late.StopXmcMonitoring());
  EXPECT_TRUE(late.PollForStatus(0x02, matched));
  EXPECT_FALSE(matched);
}

TEST(Gustbell, ALockedOutputKeepsItsSpeedAndARecordBeyondTheTablesIsRefused) {
  sysmantest::Machine server(machine(chip()));
  Gustbell g;
  std::uint8_t table[512] = {};
  ASSERT_TRUE(g.ReadFanPWMData(table));
  EXPECT_EQ(table[20], 180);
  ASSERT_TRUE(g.SetFanPWMSpeed(0, 255));
  EXPECT_EQ(pwmNow(0)[gustbell::pwmLockSpeed], 180) << "255 is the blowout speed";
  EXPECT_EQ(pwmNow(0)[gustbell::pwmStatus], 0x21);
  ASSERT_TRUE(g.SetFanPWMSpeed(0, 0));
  EXPECT_EQ(pwmNow(0)[gustbell::pwmLockSpeed], 0);
  EXPECT_EQ(pwmNow(0)[gustbell::pwmStatus], 0x01);

  ASSERT_TRUE(g.ReadTempSensorData(1));
  ASSERT_TRUE(g.SetTemperature(0, 40));
  ASSERT_TRUE(g.ReadTempSensorData(1));
  EXPECT_EQ(g.TemperatureRecord(0)[gustbell::tempOffset], 8) << "40 - 30 + (-2)";
  // Mend: indexes and counts beyond the 64, 24 and 16 records are refused before anything is sent.
  EXPECT_FALSE(g.ReadTempSensorData(65));
  EXPECT_FALSE(g.SetTemperature(64, 40));
  EXPECT_FALSE(g.SetTemperatureOffset(64, 1));
  EXPECT_FALSE(g.SetFanPWMSpeed(16, 10));
}

TEST(Gustbell, RepliesOfAnotherServiceOrShortOfTheirDataAreRefused) {
  for (const char* fault : {"service", "length"}) {
    sysmantest::Machine server(machine(chip(std::string("fault='") + fault + "'")));
    Gustbell g;
    std::uint8_t table[512] = {};
    std::uint8_t status = 0;
    EXPECT_FALSE(g.ReadFanPWMData(table)) << fault;
    if (std::string(fault) == "service") {
      EXPECT_FALSE(g.GetStatusByte(status));
    }
  }
}

TEST(Gustbell, TheFanPwmTestLocksEveryOutputInUseAtTheRequestCappedAtItsBlowoutSpeed) {
  const struct {
    const char* command;
    int first, second;
  } cases[] = {{"<runTest fanspeed='200' fandelay='0'/>", 180, 200},
               {"<runTest fanspeed='300' fandelay='0'/>", 44, 44},
               {"<runTest fandelay='0'/>", 153, 153},
               {"<runTest fanspeed='0' fandelay='0'/>", 0, 0}};
  for (const auto& c : cases) {
    sysmantest::Machine server(machine(chip()));
    FanPwmTest test(nullptr);
    XmlObject command(c.command);
    EXPECT_TRUE(test.DoRun(command)) << c.command;
    EXPECT_EQ(pwmNow(0)[gustbell::pwmLockSpeed], c.first) << c.command;
    EXPECT_EQ(pwmNow(1)[gustbell::pwmLockSpeed], c.second) << c.command;
    EXPECT_EQ(pwmNow(1)[gustbell::pwmStatus] & gustbell::pwmLocked, c.second ? gustbell::pwmLocked : 0) << c.command;
    EXPECT_EQ(pwmNow(2)[gustbell::pwmLockSpeed], 0) << "not in use";
  }
  // A microcontroller that answers wrongly leaves the fans alone and the test still passes.
  sysmantest::Machine faulty(machine(chip("fault='service'")));
  FanPwmTest test(nullptr);
  XmlObject command("<runTest fanspeed='200' fandelay='0'/>");
  EXPECT_TRUE(test.DoRun(command));
}

// The power-and-cooling component's fan PWM or power monitor run holds the fans at blowout through the
// same PWM block: a run beside it locked every output at its own speed under that run's reading, and that
// run's put-back undid this one's lock. It is refused in use and writes no record.
TEST(Gustbell, AFanPwmRunFindingTheFanControllerHeldElsewhereLocksNothing) {
  sysmantest::Machine server(machine(chip()));
  SysManTestComponent component;
  operatorfixture::Operator answers(component, [](const operatorfixture::Question&) { return 0; });
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {dwek::fanRegisters::holdUnit}));
  FanSpeedDevice device("fanSpeed");
  FanPwmTest test(&device);
  EXPECT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  for (int index : {0, 1}) {
    EXPECT_EQ(pwmNow(index)[gustbell::pwmLockSpeed], 0) << index;
    EXPECT_EQ(pwmNow(index)[gustbell::pwmStatus] & gustbell::pwmLocked, 0) << index;
  }
}

// The host gives a canceled run 10 s: a cancel ends a spin-up wait past the catalog's limit well within
// them, with no verdict; the outputs stay locked and the monitoring service that the writes stopped
// runs again. On a clock slow enough that those 10 s leave a loaded machine five seconds.
TEST(Gustbell, ACancelEndsTheFanPwmTestsSpinUpWaitWithTheOutputsLocked) {
  if (!testsupport::runsOnClock("0.5", "Gustbell.ACancelEndsTheFanPwmTestsSpinUpWaitWithTheOutputsLocked")) return;
  sysmantest::Machine server(machine(chip("")));
  FanPwmTest test(nullptr);
  const sysmantest::CanceledRun run =
      sysmantest::outcomeCanceledWhen(test, "<test/>", [] { return true; }, "<runTest fanspeed='200' fandelay='60000'/>");
  ASSERT_TRUE(run.canceled) << run.outcome;
  EXPECT_EQ(run.outcome, "failed") << "no verdict on the wait the cancel cut short";
  EXPECT_LT(run.msAfterCancel, 10000u) << "ms on the run's clock";
  Gustbell g;
  std::uint8_t status = 0;
  ASSERT_TRUE(g.GetStatusByte(status));
  EXPECT_EQ(status, 1) << "monitoring started again";
  EXPECT_EQ(pwmNow(0)[gustbell::pwmLockSpeed], 180);
  EXPECT_EQ(pwmNow(1)[gustbell::pwmLockSpeed], 200);
}

}  // namespace
