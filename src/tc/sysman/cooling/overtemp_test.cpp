// The over-temperature circuitry against a simulated server of each test's own: the devices the
// configuration gives, and OverTempTest on the health-driver chip (WD) and on the hardware monitor (HW),
// the simulated board reacting to a lowered limit with its status bits, fans and health LED.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/process/devicehold.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/process/named_lock.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/sysman/cooling/fanspeed.h"
#include "tc/sysman/cooling/overtempchips.h"
#include "tc/sysman/cooling/overtempgustbell.h"
#include "tc/sysman/cooling/superio.h"
#include "tc/sysman/i2c/i2ctestsupport.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "tc/sysman/sysmantestmachine.h"
#include "slowclock.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/portio.h"
#include "vm/mp/tamselinterface.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"

namespace {

const std::string addressing =
    "controller='' asic='0' bus='2' device='98' byteSelect='0' andMask='0' orMask='0' writeProtectRegister='0' "
    "writeProtectBit='0' writeProtectPolarity='0'";

// The entry of a chip; -1 names the device made outside a component (no number).
std::string chip(int number, const std::string& type, const std::string& more = "") {
  const std::string suffix = number < 0 ? "" : std::to_string(number);
  return "<APPARATUS name='TamselTempDevice" + suffix + "' type='" + type + "' desc='chip" + suffix + "' " +
         addressing + " " + more + "/>";
}

const std::string internalLed =
    "<APPARATUS name='InternalHealthLED' type='LED' desc='inside' ioPort='7' ioBase='0' InternalRedLedBit='0' "
    "InternalRedLedBitOn='1' InternalAmberLedBit='1' InternalAmberLedBitOn='1'/>";

// Health sensors 1 and 2 at 40 and 5 degrees (limits 70 and 60), 3 to 7 at 30 (limit 60), two present
// fans at normal speed, the LED byte at index 7 (red bit 0, amber bit 1) and the rule with its status
// port 300h.
std::string machine(const std::string& rule, const std::string& superIo = "",
                    const std::string& healthDriver = "version='3.4.12'") {
  std::string tables = "<table code='251' bytes='07 00 00'/><table code='351' bytes='02 00 00 02'/>";
  for (int n = 1; n <= 7; ++n)
    tables += formatString("<table code='254' param='%d' bytes='01 01 %02X 01 %02X 00 00'/>"
                           "<table code='256' param='%d' bytes='01 01 00 00 00 %02X 00 00 00 00 00 00 00'/>",
                           n, n == 1 ? 40 : n == 2 ? 5 : 30, n == 1 ? 70 : 60, n, n);
  for (int n = 1; n <= 2; ++n)
    tables += formatString("<table code='353' param='%d' bytes='01 00 00 00 00 00 01 00 30 00 00'/>"
                           "<table code='356' param='%d' bytes='01 %02X 00 00 00 01 00 01 00 00 00 00 00'/>",
                           n, n, n);
  return sysmantest::machineWith(tables, healthDriver, "<ioBits kind='led' index='7' value='0x00'/>",
                                 "<overTemperature port='0x300' mask='0x03' " + rule + "/>" + superIo);
}

const std::string normalRule = "alert='1' fansHighAfterMs='3000' settleMs='4000' ledIndex='7'";

// The last threshold set for each sensor (from 1), as the simulated health driver keeps them.
std::map<unsigned, unsigned> keptThresholds(const sysmantest::Machine& server) {
  std::string content;
  platform::readMachineState(server.writeDir.path, "health-thresholds", content);
  std::map<unsigned, unsigned> kept;
  std::istringstream lines(content);
  unsigned sensor = 0, limit = 0;
  while (lines >> sensor >> limit) kept[sensor + 1] = limit;
  return kept;
}

bool ledGreen() { return (TamselInterface().InStatusPortByte(7, 0) & 0x03) == 0; }

class OverTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
    testsupport::writeTextFile(dir_.file("diagconfig.xml"), "<diagConfig><factory/></diagConfig>");
    vm::detail::resetDiagConfigForTests();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    vm::detail::resetHardwareSummaryLibraryForTests();
    vm::detail::resetDiagConfigForTests();
  }
  void sysconf(const std::string& apparatus) {
    testsupport::writeTextFile(dir_.file("sysconf.xml"), "<sysconf><SYSTEM key='0000'/><SYSTEM key='A4B'>" +
                                                             internalLed + apparatus + "</SYSTEM></sysconf>");
  }
  // One run of the device's OverTempTest.
  static std::string run(Device& device, const std::string& parameters = "<test/>") {
    XmlObject(device.Discover(false));
    EXPECT_EQ(device.GetTests().size(), 1u);
    return sysmantest::outcomeOf(*device.GetTests().front(), parameters);
  }

  testsupport::TempDir dir_{"overtemptest"};
  std::filesystem::path previous_;
  SysManTestComponent component_;
};

TEST_F(OverTemp, TheConfigurationGivesOneDevicePerChipInKindOrder) {
  sysconf(chip(3, "tamseltemphw", "sensors='1'") + chip(0, "tamseltempwd", "sensors='1' interruptRegister='300' interruptMask='3' alert='1'") +
          chip(2, "tamseltempgc") + chip(1, "tamseltempwd", "sensors='2' interruptRegister='300' interruptMask='3' alert='1'") + chip(4, "tamseltempgustbell") +
          "<APPARATUS name='other' type='eeprom'/>");
  sysmantest::Machine server(machine(normalRule));
  SysManTestComponent component;
  currentTestComponent = &component;
  const std::string debug = testsupport::debugOutputOf(
      [&] { BuildOverTempDevices([&](Device* device) { return component.AddDevice(device); }); });
  std::vector<std::string> made;
  for (Device* device : component.DeviceList()) made.push_back(std::string(device->GetClassName()) + " " + device->GetName());
  EXPECT_EQ(made, (std::vector<std::string>{"OverTempDeviceWD TamselTempDevice0", "OverTempDeviceWD TamselTempDevice1",
                                            "OverTempDeviceGC TamselTempDevice2", "OverTempDeviceHW TamselTempDevice3",
                                            "OverTempDeviceGustbell TamselTempDevice4"}));
  EXPECT_EQ(debug.find("skipped"), std::string::npos) << debug;
  EXPECT_EQ(XmlObject(component.FindDevice("TamselTempDevice1")->Discover(false)).getAttribute("description"), "chip1")
      << "configured by its own entry";

  sysconf("<APPARATUS name='other' type='eeprom'/>");
  SysManTestComponent empty;
  currentTestComponent = &empty;
  BuildOverTempDevices([&](Device* device) { return empty.AddDevice(device); });
  currentTestComponent = nullptr;
  EXPECT_TRUE(empty.DeviceList().empty());
}

TEST_F(OverTemp, TheTestIsListedInTheFactoryAndTheCatalogOnly) {
  sysconf(chip(-1, "tamseltempwd", "sensors='1' interruptRegister='300' interruptMask='3' alert='1'"));
  sysmantest::Machine server(machine(normalRule));
  OverTempDeviceWD device("TamselTempDevice");
  const XmlObject element(device.Discover(false));
  EXPECT_EQ(element.getAttribute("caption"), "Temperature Device chip");
  EXPECT_EQ(element.getAttribute("category"), "Asset Control");
  EXPECT_EQ(element.getAttribute("class"), "TamselTempDevice");
  EXPECT_EQ(element.getValue("test/@name"), "OverTempTest");
  EXPECT_EQ(element.getValue("test/@caption"), "Temperature Circuitry Test");
  EXPECT_EQ(element.getValue("test/parameter[@name='delayAfterOverheat']/@caption"), "Delay After Overheat");
  EXPECT_EQ(element.getValue("test/parameter[@name='interruptsonly']/@defaultValue"), "0");
  EXPECT_EQ(device.GetSensors(), 1);
  EXPECT_EQ(device.GetInterruptRegister(), 0x300);

  std::filesystem::remove(dir_.file("diagconfig.xml"));
  vm::detail::resetDiagConfigForTests();
  OverTempDeviceWD online("TamselTempDevice");
  EXPECT_EQ(XmlObject(online.Discover(false)).selectNode("test"), nullptr);
  OverTempDeviceWD prototype("TamselTempDevice");
  EXPECT_EQ(XmlObject(prototype.Discover(true)).getValue("test/@name"), "OverTempTest");
}

TEST_F(OverTemp, TheHealthDriverChipTripsEachSensorAndRestoresItsLimit) {
  const struct {
    const char* chipAlert;
    std::string rule;
    const char* sensors;
    const char* parameters;
    const char* outcome;
    const char* healthDriver = "version='3.4.12'";
  } cases[] = {
      // Sensor 2 at 5 degrees: its lowered limit is 0, so it trips as well.
      {"1", normalRule, "3", "<test/>", "passed"},
      {"1", normalRule, "3", "<test interruptsonly='1'/>", "passed"},
      {"0", "alert='0' ledIndex='7'", "1", "<test interruptsonly='1'/>", "passed"},
      // No sensor configured: nothing tried, the try fails without a text.
      {"1", normalRule, "0", "<test/>", "failed"},
      {"1", "fault='fansStuck' ledIndex='7'", "1", "<test/>",
       "System failed to detect an over-temperature condition |Sensor 1|"},
      {"1", "fault='ledStuck' ledIndex='7'", "1", "<test interruptsonly='1'/>",
       "System failed to recover from an over-temperature condition |Health LED did not return to green|"},
      // The status port shows the condition with the other polarity than the chip's entry says.
      {"0", normalRule, "2", "<test interruptsonly='1'/>", "System failed to detect an over-temperature condition |Sensor 2|"},
      // A driver that takes the lowered limit but echoes another: the test fails, the limit is the
      // sensor's own again.
      {"1", normalRule, "1", "<test/>", "System failed to detect an over-temperature condition |Sensor 1|",
       "version='3.4.12' thresholdEcho='wrong'"},
  };
  for (const auto& c : cases) {
    sysconf(chip(-1, "tamseltempwd", std::string("sensors='") + c.sensors +
                                        "' interruptRegister='300' interruptMask='3' alert='" + c.chipAlert + "'"));
    sysmantest::Machine server(machine(c.rule, "", c.healthDriver));
    OverTempDeviceWD device("TamselTempDevice");
    EXPECT_EQ(run(device, c.parameters), c.outcome) << c.rule << " " << c.parameters;
    std::map<unsigned, unsigned> expected;
    if (std::string(c.sensors) == "3") expected = {{1, 70}, {2, 60}};
    else if (std::string(c.sensors) == "1") expected = {{1, 70}};
    else if (std::string(c.sensors) == "2") expected = {{2, 60}};
    EXPECT_EQ(keptThresholds(server), expected) << c.rule << " " << c.parameters;
    if (std::string(c.outcome) == "passed") {
      EXPECT_TRUE(ledGreen()) << c.rule;
    }
  }
}

// A damaged stamp in the machine state's thermal item is refused naming the item and its line, as every
// machine-state number is, never read up to its first bad character or thrown as a bare conversion.
TEST_F(OverTemp, ADamagedThermalStampIsRefusedNamingItsLine) {
  sysmantest::Machine server(machine(normalRule));
  const struct {
    const char* content;
    const char* refusal;
  } cases[] = {
      {"over zz\n", "machine state thermal: the line \"over zz\" is not a decimal number"},
      {"over 5x\n", "machine state thermal: the line \"over 5x\" is not a decimal number"},
      {"over 10\ncleared -3\n", "machine state thermal: the line \"cleared -3\" is not a decimal number"},
      {"over 99999999999999999999\n",
       "machine state thermal: the line \"over 99999999999999999999\" is not a decimal number"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::updateMachineState(server.writeDir.path, "thermal", [&](std::string& content, bool) {
      content = c.content;
      return true;
    }));
    try {
      IoportInByte(0x300);
      ADD_FAILURE() << "read " << c.content;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.refusal);
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.content << ": " << error.what();
    }
  }
}

// Sensor 2 reports no reading: sensor 1 is forced and gets its limit back, sensor 2 fails undetected
// with its limit never written (the 0 it reads back in place of one is no limit to restore).
TEST_F(OverTemp, TheHealthDriverChipLeavesTheLimitOfASensorWithoutAReadingAlone) {
  sysconf(chip(-1, "tamseltempwd", "sensors='3' interruptRegister='300' interruptMask='3' alert='1'"));
  std::string description = machine(normalRule);
  const std::string available = "<table code='254' param='2' bytes='01 01 05";
  ASSERT_NE(description.find(available), std::string::npos);
  description.replace(description.find(available), available.size(), "<table code='254' param='2' bytes='00 01 05");
  sysmantest::Machine server(description);
  OverTempDeviceWD device("TamselTempDevice");
  EXPECT_EQ(run(device), "System failed to detect an over-temperature condition |Sensor 2|");
  EXPECT_EQ(keptThresholds(server), (std::map<unsigned, unsigned>{{1, 70}}));
}

TEST_F(OverTemp, ASensorIsNamedFromOvertempXmlByTheMachineId) {
  sysmantest::Machine server(machine(normalRule));
  const std::uint32_t id = dvmGetMachineId();
  EXPECT_EQ(overtemp::SensorDetail(id, 2), "Sensor 3") << "without the file";
  testsupport::writeTextFile(dir_.file("overtemp.xml"),
                             formatString("<names><SYSTEM key='%x'><structure name='sensor3' value='Inlet'/>"
                                          "<structure name='sensor4'/></SYSTEM><SYSTEM key='ffff'>"
                                          "<structure name='sensor1' value='Other'/></SYSTEM></names>",
                                          id));
  EXPECT_EQ(overtemp::SensorDetail(id, 2), "Inlet Sensor 3");
  EXPECT_EQ(overtemp::SensorDetail(id, 3), " Sensor 4");
  EXPECT_EQ(overtemp::SensorDetail(id, 0), "Sensor 1") << "another machine's name";
  std::filesystem::remove(dir_.file("overtemp.xml"));
  // A names file that is there but unusable is named for what it is.
  namedfiletest::Places places(false);
  namedfiletest::expectEachCaseNamed(
      places, "overtemp.xml",
      [&] {
        try {
          return overtemp::SensorDetail(id, 2);
        } catch (const ZunError& error) {
          return error.caption + ": " + error.text;
        }
      },
      "Improper XML file", "Sensor 3");
  EXPECT_EQ(overtemp::LoweredLimit(40), 30);
  EXPECT_EQ(overtemp::LoweredLimit(9), 0) << "not 255";
}

// The monitor's sensor 1 (25h at 45, limit 4Fh at 80) and sensor 7 (83h at 50, limit 95h at 90), both
// with interrupts enabled; 7Fh and the TDEADLY registers hold values the run must give back.
const std::string monitor =
    "<superIo hwmBase='0x290' chipId='0x52'><register index='0x25' value='45'/><register index='0x4F' value='80'/>"
    "<register index='0x83' value='50'/><register index='0x95' value='90'/><register index='0x72' value='0x04'/>"
    "<register index='0x70' value='0x01'/><register index='0x7F' value='0x81'/><register index='0xEA' value='0x11'/>"
    "<register index='0xEE' value='0x22'/><register index='0xEB' value='0x33'/><register index='0xEF' value='0x44'/>"
    "</superIo>";

// The monitor as a host killed with sensor 1 forced left it: the limit lowered, TDEADLY off, bank 0.
std::string monitorLeftByKilledRun() {
  std::string left = monitor;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"'0x4F' value='80'", "'0x4F' value='35'"},
                                 {"'0x7F' value='0x81'", "'0x7F' value='0x80'"},
                                 {"'0xEA' value='0x11'", "'0xEA' value='0x00'"},
                                 {"'0xEE' value='0x22'", "'0xEE' value='0x00'"}})
    left.replace(left.find(from), from.size(), to);
  return left;
}

std::map<int, int> monitorRegisters(std::initializer_list<int> indexes) {
  superio::ConfigMode mode;
  const std::uint16_t base = superio::ReadHwmBaseAddress();
  std::map<int, int> values;
  for (int index : indexes) values[index] = superio::ReadHwmRegister(base, static_cast<std::uint8_t>(index));
  return values;
}

TEST_F(OverTemp, TheMonitorChipTripsItsSensorsAndGivesEveryRegisterBack) {
  const std::map<int, int> original = {{0x4F, 80}, {0x95, 90}, {0x7F, 0x81}, {0xEA, 0x11},
                                       {0xEE, 0x22}, {0xEB, 0x33}, {0xEF, 0x44}};
  const struct {
    std::string rule;
    const char* sensors;
    const char* parameters;
    const char* outcome;
  } cases[] = {
      {normalRule, "41", "<test/>", "passed"},
      {normalRule, "41", "<test interruptsonly='1' delayAfterOverheat='15'/>", "passed"},
      // Sensor 2's interrupt is not enabled: skipped, so nothing is tested.
      {normalRule, "2", "<test/>", "failed"},
      {"fault='fansStuck' ledIndex='7'", "40", "<test/>", "System failed to detect an over-temperature condition |Sensor 7|"},
  };
  for (const auto& c : cases) {
    sysconf(chip(-1, "tamseltemphw", std::string("sensors='") + c.sensors + "'"));
    sysmantest::Machine server(machine(c.rule, monitor));
    OverTempDeviceHW device("TamselTempDevice");
    EXPECT_EQ(run(device, c.parameters), c.outcome) << c.rule << " " << c.parameters;
    std::string state;
    platform::readMachineState(server.writeDir.path, "superio", state);
    EXPECT_NE(state.find("mode run"), std::string::npos) << "configuration mode left";
    EXPECT_EQ(monitorRegisters({0x4F, 0x95, 0x7F, 0xEA, 0xEE, 0xEB, 0xEF}), original) << c.rule;
    if (std::string(c.outcome) == "passed") {
      EXPECT_TRUE(ledGreen()) << c.rule;
    }
  }
}

// Two runs at once would leave the board without its shutdown: the second would save the TDEADLY
// enable and control the first had cleared and write those zeros back after the first restored them.
// A run holds its chip across processes, and one that finds it held touches no register.
TEST_F(OverTemp, ARunFindingItsChipHeldElsewhereTouchesNoRegister) {
  sysconf(chip(-1, "tamseltemphw", "sensors='41'"));
  sysmantest::Machine server(machine(normalRule, monitor));
  OverTempDeviceHW device("TamselTempDevice");
  XmlObject(device.Discover(false));
  ASSERT_EQ(device.GetTests().size(), 1u);
  std::string before;
  platform::readMachineState(server.writeDir.path, "superio", before);
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &device));
  XmlObject command("<runTest device=\"TamselTempDevice\" test=\"OverTempTest\" retries=\"0\"/>");
  XmlObject result(device.GetTests().front()->Run(command));
  EXPECT_EQ(result.getAttribute("currentState"), "failed");
  const XmlObject* error = result.selectNode("error");
  ASSERT_NE(error, nullptr) << result.toString();
  EXPECT_EQ(error->getAttribute("caption"), "Device in use");
  std::string after;
  platform::readMachineState(server.writeDir.path, "superio", after);
  EXPECT_EQ(after, before);
}

// A forced over-temperature lights the internal health LED red and amber, and the run darkens it: another
// job's LED test (or another over-temperature run) holding that light is let alone, the run touching no
// limit, register or LED. Let in, it switched the LED under that test's colour question.
TEST_F(OverTemp, ARunFindingTheInternalHealthLightHeldElsewhereTouchesNothing) {
  const struct {
    const char* name;
    std::string chip;
    std::function<std::unique_ptr<OverTempBaseDevice>()> make;
  } cases[] = {
      {"health driver", chip(-1, "tamseltempwd", "sensors='3' interruptRegister='300' interruptMask='3' alert='1'"),
       [] { return std::make_unique<OverTempDeviceWD>("TamselTempDevice"); }},
      {"monitor", chip(-1, "tamseltemphw", "sensors='41'"),
       [] { return std::make_unique<OverTempDeviceHW>("TamselTempDevice"); }},
      {"microcontroller", chip(-1, "tamseltempgustbell"),
       [] { return std::make_unique<OverTempDeviceGustbell>("TamselTempDevice"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sysconf(c.chip);
    sysmantest::Machine server(machine(normalRule, monitor));
    const std::unique_ptr<OverTempBaseDevice> device = c.make();
    XmlObject(device->Discover(false));
    ASSERT_EQ(device->GetTests().size(), 1u);
    auto state = [&] {
      std::string superio, thresholds;
      platform::readMachineState(server.writeDir.path, "superio", superio);
      platform::readMachineState(server.writeDir.path, "health-thresholds", thresholds);
      return superio + "|" + thresholds + "|" + std::to_string(TamselInterface().InStatusPortByte(7, 0));
    };
    const std::string before = state();
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {"internal health light"}));
    operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(*device->GetTests().front()));
    EXPECT_EQ(state(), before);
  }
}

// The fan speed test and the over-temperature test on the monitor drive one Super I/O: its index/data
// pair, its configuration mode and the start register, each writing back what it found. A run of either
// finding the monitor (or its own device) held by another job's run asks and writes nothing: let in, a
// second fan speed run took the first one's stopped start register for the monitor's own and wrote it
// back, leaving the monitor stopped.
TEST_F(OverTemp, ARunFindingTheHardwareMonitorHeldElsewhereWritesNoRegister) {
  sysconf(chip(-1, "tamseltemphw", "sensors='41'"));
  const struct {
    const char* name;
    bool fanSpeed;
    bool monitorHeld;  // else the device itself
  } cases[] = {
      {"fan speed, its device held", true, false},
      {"fan speed, the monitor held", true, true},
      {"over-temperature, the monitor held", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sysmantest::Machine server(machine(normalRule, monitor));
    FanSpeedDevice fans("fanSpeed");
    OverTempDeviceHW chipDevice("TamselTempDevice");
    Device& device = c.fanSpeed ? static_cast<Device&>(fans) : static_cast<Device&>(chipDevice);
    XmlObject(device.Discover(false));
    ASSERT_FALSE(device.GetTests().empty());
    std::string before;
    platform::readMachineState(server.writeDir.path, "superio", before);
    DeviceHold other;
    if (c.monitorHeld) ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {"hardware monitor"}));
    else ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &device));
    operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(*device.GetTests().front()));
    std::string after;
    platform::readMachineState(server.writeDir.path, "superio", after);
    EXPECT_EQ(after, before);
  }
}

// Fans that never speed up keep a run waiting 45 s for each sensor, and the host gives a canceled run
// 10 s: a cancel while a limit is lowered must end the run well within that, with the limit given back.
// On a clock slow enough that those 10 s leave a loaded machine five seconds.
TEST_F(OverTemp, ACancelWhileALimitIsLoweredEndsTheRunWithTheLimitBack) {
  if (!testsupport::runsOnClock("0.5", "OverTemp.ACancelWhileALimitIsLoweredEndsTheRunWithTheLimitBack")) return;
  const struct {
    const char* type;
    const char* chipMore;
    std::string superIo;
    const char* parameters;
  } cases[] = {
      {"tamseltempwd", "sensors='1' interruptRegister='300' interruptMask='3' alert='1'", "", "<test/>"},
      {"tamseltemphw", "sensors='1'", monitor, "<test/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    sysconf(chip(-1, c.type, c.chipMore));
    sysmantest::Machine server(machine("fault='fansStuck' ledIndex='7'", c.superIo));
    const bool wd = std::string(c.type) == "tamseltempwd";
    std::unique_ptr<OverTempBaseDevice> device;
    if (wd) device = std::make_unique<OverTempDeviceWD>("TamselTempDevice");
    else device = std::make_unique<OverTempDeviceHW>("TamselTempDevice");
    XmlObject(device->Discover(false));
    ASSERT_EQ(device->GetTests().size(), 1u);
    ::Test& test = *device->GetTests().front();
    // Sensor 1 at 40 (WD) or 45 (HW): its limit lowered to 30 or 35 (23h).
    auto lowered = [&] {
      if (wd) return keptThresholds(server)[1] == 30;
      std::string state;
      platform::readMachineState(server.writeDir.path, "superio", state);
      return state.find("hwm-4f 23\n") != std::string::npos;
    };
    const sysmantest::CanceledRun run = sysmantest::outcomeCanceledWhen(test, c.parameters, lowered);
    ASSERT_TRUE(run.canceled) << run.outcome;
    EXPECT_EQ(run.outcome, "failed") << "no verdict on the waits the cancel cut short";
    EXPECT_LT(run.msAfterCancel, 10000u) << "ms on the run's clock";
    if (wd) {
      EXPECT_EQ(keptThresholds(server), (std::map<unsigned, unsigned>{{1, 70}}));
    } else {
      EXPECT_EQ(monitorRegisters({0x4F, 0x7F, 0xEA, 0xEE}), (std::map<int, int>{{0x4F, 80}, {0x7F, 0x81}, {0xEA, 0x11}, {0xEE, 0x22}}));
      std::string state;
      platform::readMachineState(server.writeDir.path, "superio", state);
      EXPECT_NE(state.find("mode run"), std::string::npos) << "configuration mode left";
    }
    EXPECT_TRUE(ledGreen());
  }
}

// The same on the health-driver chip: a host killed while sensor 1's limit is lowered leaves it at 30,
// and the next run sets back the 70 it found before it reads the limit it restores.
TEST_F(OverTemp, TheNextHealthDriverRunPutsBackTheLimitAKilledHostLeftLowered) {
  sysconf(chip(-1, "tamseltempwd", "sensors='1' interruptRegister='300' interruptMask='3' alert='1'"));
  std::string keptWhileLowered;
  {
    sysmantest::Machine server(machine("fault='fansStuck' ledIndex='7'", ""));
    const std::string kept = platform::currentWriteDirectory() + "/boardbench.overtemp.limit";
    OverTempDeviceWD device("TamselTempDevice");
    XmlObject(device.Discover(false));
    ASSERT_EQ(device.GetTests().size(), 1u);
    const sysmantest::CanceledRun run = sysmantest::outcomeCanceledWhen(*device.GetTests().front(), "<test/>", [&] {
      if (keptThresholds(server)[1] != 30) return false;
      platform::readFile(kept, keptWhileLowered);
      return true;
    });
    ASSERT_TRUE(run.canceled) << run.outcome;
    EXPECT_FALSE(platform::fileExists(kept)) << "kept after the run";
  }
  EXPECT_EQ(keptWhileLowered, "0 70\n");
  // What the killed host left: the limit lowered, and what it found.
  sysmantest::Machine server(machine(normalRule, ""));
  const std::string kept = platform::currentWriteDirectory() + "/boardbench.overtemp.limit";
  OverTempDeviceWD device("TamselTempDevice");
  XmlObject(device.Discover(false));
  ASSERT_EQ(device.GetTests().size(), 1u);
  ASSERT_TRUE(device.SetSensorHighLimit(0, 30));
  ASSERT_TRUE(platform::writeFileAtomic(kept, keptWhileLowered, 0600, false));
  EXPECT_EQ(sysmantest::outcomeOf(*device.GetTests().front(), "<test/>"), "passed");
  EXPECT_EQ(keptThresholds(server), (std::map<unsigned, unsigned>{{1, 70}}));
  EXPECT_FALSE(platform::fileExists(kept));
}

// A host killed while sensor 1's limit is lowered leaves it lowered and TDEADLY off: the registers the
// run found wait in the write directory meanwhile, and the next run writes them back before it reads what
// it restores, rather than taking the lowered limit and cleared enables for the board's own and leaving the
// board without its shutdown for good.
TEST_F(OverTemp, TheNextMonitorRunPutsBackTheRegistersAKilledHostLeftChanged) {
  sysconf(chip(-1, "tamseltemphw", "sensors='1'"));
  std::string keptWhileLowered;
  {
    sysmantest::Machine server(machine("fault='fansStuck' ledIndex='7'", monitor));
    const std::string kept = platform::currentWriteDirectory() + "/boardbench.overtemp.hwm";
    OverTempDeviceHW device("TamselTempDevice");
    XmlObject(device.Discover(false));
    ASSERT_EQ(device.GetTests().size(), 1u);
    const sysmantest::CanceledRun run = sysmantest::outcomeCanceledWhen(*device.GetTests().front(), "<test/>", [&] {
      std::string state;
      platform::readMachineState(server.writeDir.path, "superio", state);
      if (state.find("hwm-4f 23\n") == std::string::npos) return false;
      platform::readFile(kept, keptWhileLowered);
      return true;
    });
    ASSERT_TRUE(run.canceled) << run.outcome;
    EXPECT_FALSE(platform::fileExists(kept)) << "kept after the run";
  }
  // Sensor 1 only: its limit and its bank's TDEADLY registers, and 7Fh.
  for (const char* line : {"7f 81\n", "4f 50\n", "ea 11\n", "ee 22\n"})
    EXPECT_NE(keptWhileLowered.find(line), std::string::npos) << line << " in " << keptWhileLowered;
  // What the killed host left: the limit lowered, TDEADLY off, bank 0 selected, and what it found.
  const std::string left = monitorLeftByKilledRun();
  // A damaged line (cut short by the end of the file, a digit lost, a sign) is not written back as a
  // register's value: that register keeps what the killed host left, the whole lines are put back.
  const struct {
    std::string note;
    int ea, ee;
  } cases[] = {
      {keptWhileLowered, 0x11, 0x22},
      {"7f 81\n4f 50\nea 11\nee 2", 0x11, 0x00},
      {"7f 81\n4f 50\nea 1\nee 22\n", 0x00, 0x22},
      {"7f 81\n4f 50\nea -1\nee 22\n", 0x00, 0x22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    sysmantest::Machine server(machine(normalRule, left));
    const std::string kept = platform::currentWriteDirectory() + "/boardbench.overtemp.hwm";
    ASSERT_TRUE(platform::writeFileAtomic(kept, c.note, 0600, false));
    OverTempDeviceHW device("TamselTempDevice");
    EXPECT_EQ(run(device), "passed");
    EXPECT_EQ(monitorRegisters({0x4F, 0x95, 0x7F, 0xEA, 0xEE, 0xEB, 0xEF}),
              (std::map<int, int>{{0x4F, 80}, {0x95, 90}, {0x7F, 0x81}, {0xEA, c.ea}, {0xEE, c.ee}, {0xEB, 0x33}, {0xEF, 0x44}}));
    EXPECT_FALSE(platform::fileExists(kept));
  }
}

// What a killed host left is put back by the chip's next identification too, not only by its next run,
// unless a live run holds the chip: until then the health driver's sensor stayed ten below its
// temperature, or the monitor's limit lowered with TDEADLY off.
TEST_F(OverTemp, TheIdentificationPutsBackWhatAKilledHostLeftUnlessARunHoldsTheChip) {
  const std::string left = monitorLeftByKilledRun();
  for (const bool wd : {true, false})
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(wd ? "health driver" : "monitor") + (held ? ", held" : ", free"));
      sysconf(wd ? chip(-1, "tamseltempwd", "sensors='1' interruptRegister='300' interruptMask='3' alert='1'")
                 : chip(-1, "tamseltemphw", "sensors='1'"));
      sysmantest::Machine server(machine(normalRule, wd ? "" : left));
      const std::string kept =
          platform::currentWriteDirectory() + (wd ? "/boardbench.overtemp.limit" : "/boardbench.overtemp.hwm");
      std::unique_ptr<OverTempBaseDevice> device;
      if (wd) {
        auto chipDevice = std::make_unique<OverTempDeviceWD>("TamselTempDevice");
        XmlObject(chipDevice->Discover(false));
        ASSERT_TRUE(chipDevice->SetSensorHighLimit(0, 30));
        device = std::move(chipDevice);
      } else {
        device = std::make_unique<OverTempDeviceHW>("TamselTempDevice");
      }
      ASSERT_TRUE(platform::writeFileAtomic(kept, wd ? "0 70\n" : "7f 81\n4f 50\nea 11\nee 22\n", 0600, false));
      DeviceHold other;
      if (held) {
        ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, device.get()));
      }
      XmlObject(device->Discover(false));
      if (wd)
        EXPECT_EQ(keptThresholds(server), (std::map<unsigned, unsigned>{{1, held ? 30u : 70u}}));
      else if (held)
        EXPECT_EQ(monitorRegisters({0x4F, 0x7F, 0xEA, 0xEE}),
                  (std::map<int, int>{{0x4F, 35}, {0x7F, 0x80}, {0xEA, 0x00}, {0xEE, 0x00}}));
      else
        EXPECT_EQ(monitorRegisters({0x4F, 0x7F, 0xEA, 0xEE}),
                  (std::map<int, int>{{0x4F, 80}, {0x7F, 0x81}, {0xEA, 0x11}, {0xEE, 0x22}}));
      EXPECT_EQ(platform::fileExists(kept), held);
    }
}

using OverTempGC = i2ctest::Directory;

TEST_F(OverTempGC, AnOffsetThatDoesNotReadStopsInitializeAndTheTestReadsRegisterOne) {
  const std::string offsets = "localtemp='0' remote1temp='1' remote2temp='23' lowlimit='6' hilimit='5' ";
  const struct {
    std::string entry;
    const char* error;
  } cases[] = {
      {offsets + "Status='2'", ""},
      {offsets, "Invalid Offset Value |TamselTempDevice|"},
      {"localtemp='0' remote1temp='x1' remote2temp='23' lowlimit='6' hilimit='5' Status='2'",
       "Invalid Offset Value |TamselTempDevice|"},
  };
  for (const auto& c : cases) {
    sysconf("<APPARATUS name='TamselTempDevice' type='tamseltempgc' " + addressing + " " + c.entry + "/>");
    OverTempDeviceGC device("TamselTempDevice");
    std::string error;
    try {
      device.Initialize();
    } catch (const ZunError& e) {
      error = e.caption + " |" + e.text + "|";
    }
    EXPECT_EQ(error, c.error) << c.entry;
    if (!error.empty()) continue;
    EXPECT_EQ(std::vector<int>(device.GetOffsets(), device.GetOffsets() + 6), (std::vector<int>{0, 1, 0x23, 6, 5, 2}));
    i2ctest::MemoryController controller;
    controller.chip(2, 0x98)[1] = 0x5A;
    device.SetController(&controller);
    EXPECT_TRUE(device.forceOverTemp(false, 0));
    EXPECT_EQ(controller.reads, (std::vector<std::uint8_t>{1}));
    device.SetController(nullptr);
    // The offsets travel with the state file.
    optstream out;
    out.writeObjectPointer(&device);
    iptstream in(out.buffer(), iptstream::memory);
    OverTempDeviceGC* back = nullptr;
    in.readObjectPointer(back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<int>(back->GetOffsets(), back->GetOffsets() + 6), (std::vector<int>{0, 1, 0x23, 6, 5, 2}));
    delete back;
  }
}

}  // namespace
