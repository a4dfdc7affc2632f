/*
 * Runs the three monitor tests through the controller fixture and compares the outcome text, the
 * warning and the simulated register. MonitorRun holds the machine and the video device; a case
 * gives the device its identity first, then passes a new test to run, which attaches it to the
 * device and executes it. The register cases describe the controller as a configuration space in
 * XML and read byte 80h back afterwards. Two of them cover a switch that must not happen: the
 * display held by another job, and a function whose write is refused.
 */
#include "tc/video/screentests/monitortests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/video/component/videotestcomponent.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/pciaccess.h"

namespace {

// Keeps the output text and warning caption of the latest run for the assertions that follow; the
// next run overwrites them.
struct MonitorRun : videotest::ControllerRun {
  explicit MonitorRun(const std::string& machineXml = "<machine/>", const std::string& config = "")
      : ControllerRun(machineXml, config) {}
  std::string run(Test* test, const std::string& attributes = "") {
    // The test has to belong to the device before it runs, because DoRun finds its video device
    // through it.
    device->AddTest(test);
    XmlObject result = ControllerRun::run(*test, attributes);
    output = result.getValue("output");
    warning = result.getValue("output/warning/@caption");
    return outcome(result, false);
  }
  std::string output, warning;
};

const char* const calibrating = "<tc name='libdisplaybench.so' calibrate='1'/>";

TEST(DisplayTest, WarnsNotImplementedAndNeverPasses) {
  for (bool calibrate : {false, true}) {
    MonitorRun screen("<machine/>", calibrate ? calibrating : "");
    screen.identify();
    // Returning false without an error of its own is reported as "Missing Error Description";
    // during calibration the thrown error supplies the caption instead.
    EXPECT_EQ(screen.run(new DisplayTest(screen.device)), calibrate ? "Video calibration error" : "Missing Error Description");
    EXPECT_EQ(screen.warning, "Not Implemented") << screen.output;
    EXPECT_EQ(screen.output.find("warning"), std::string::npos) << screen.output;
  }
}

// The last case has neither text while calibrating: the missing monitor is reported, because that
// check comes before the calibration one.
TEST(MonitorIdentificationTest, AMonitorIsFoundByItsSerialNumberOrItsMaker) {
  const struct {
    const char* manufacturer;
    const char* serial;
    bool calibrate;
    const char* outcome;
  } cases[] = {
      {"", "SN123", false, "passed"},
      {"SQN", "", false, "passed"},
      {"", "", false, "Monitor was not detected"},
      {"SQN", "SN123", true, "Video calibration error"},
      {"", "", true, "Monitor was not detected"},
  };
  for (const auto& c : cases) {
    MonitorRun screen("<machine/>", c.calibrate ? calibrating : "");
    screen.identify();
    screen.device->SetMonitorIdentity(c.manufacturer, c.serial);
    EXPECT_EQ(screen.run(new MonitorIdentificationTest(screen.device)), c.outcome)
        << c.manufacturer << "/" << c.serial << "/" << c.calibrate;
  }
}

// 11h starts with both connector bits set, EEh with both clear and the remaining six set, so a
// change to a neighbouring bit would show. An unknown selection returns 5Ah as it was.
TEST(MonitorConnectorTest, SelectionsSetTheTwoBitsAndKeepTheOthers) {
  const struct {
    std::uint8_t byte;
    const char* selection;
    std::uint8_t written;
  } cases[] = {
      {0x11, "frontConnectorOnly", 0x10}, {0x11, "rearConnectorOnly", 0x00}, {0x11, "automaticConnectorSelection", 0x01},
      {0xEE, "automaticConnectorSelection", 0xEF}, {0xEE, "frontConnectorOnly", 0xFE}, {0x5A, "other", 0x5A},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MonitorConnectorTest::SelectConnector(c.byte, c.selection), c.written) << c.selection;
}

// The controller 102Bh:0533h at 5:0.0, its byte 80h as given.
std::string connectorController(std::uint8_t byte80) {
  std::string config = "2b 10 33 05 07 00 00 00 01 00 00 03";
  // The text above fills bytes 0 to 0Bh; zeros up to 7Fh put the next byte exactly at 80h.
  for (int i = 12; i < 0x80; ++i) config += " 00";
  config += formatString(" %02x", byte80);
  return "<machine><pci><function bus='5' device='0' function='0' config='" + config + "'/></pci></machine>";
}

TEST(MonitorConnectorTest, SwitchesTheSimulatedRegisterAndLeavesOtherControllersAlone) {
  {
    MonitorRun screen(connectorController(0x11));
    screen.device->SetPciIdentity(5, 0, 0, 0x102B, 0x0533, 0, 0);
    EXPECT_EQ(screen.run(new MonitorConnectorTest(screen.device), "connectorSelection='frontConnectorOnly'"), "passed");
    EXPECT_EQ(dvmGetPciConfigBYTE(5, 0, 0, connectorRegister), 0x10);
    // The default is the automatic choice.
    EXPECT_EQ(screen.run(new MonitorConnectorTest(screen.device)), "passed");
    // The second run starts from the 10h left by the first: setting bit 0 and clearing bit 4 gives
    // 01h.
    EXPECT_EQ(dvmGetPciConfigBYTE(5, 0, 0, connectorRegister), 0x01);
  }
  {
    MonitorRun screen(connectorController(0x11));
    // Only the identity set on the device says 0534h; the simulated function still carries 0533h.
    // The test goes by the device's identity.
    screen.device->SetPciIdentity(5, 0, 0, 0x102B, 0x0534, 0, 0);
    EXPECT_EQ(screen.run(new MonitorConnectorTest(screen.device), "connectorSelection='rearConnectorOnly'"), "passed");
    EXPECT_EQ(dvmGetPciConfigBYTE(5, 0, 0, connectorRegister), 0x11);
    std::string written;
    // An unchanged byte could also come from writing the same value, so the absence of saved
    // configuration state is checked too.
    EXPECT_FALSE(platform::readMachineState(platform::currentWriteDirectory(), "pci-config", written)) << written;
  }
}

// Another job's run holds the display (a pattern test asking what the screen shows): the switch would
// move the monitor off the picture under that question, so it is refused and the register left alone.
TEST(MonitorConnectorTest, ARunWhileAnotherJobHoldsTheDisplayIsRefusedAndSwitchesNothing) {
  MonitorRun screen(connectorController(0x11));
  screen.device->SetPciIdentity(5, 0, 0, 0x102B, 0x0533, 0, 0);
  // The hold has to be taken before the run and last beyond it, hence a local of the whole case.
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {displayUnit}));
  EXPECT_EQ(screen.run(new MonitorConnectorTest(screen.device), "connectorSelection='frontConnectorOnly'"), "Device in use");
  EXPECT_EQ(dvmGetPciConfigBYTE(5, 0, 0, connectorRegister), 0x11);
}

// Builds a sysfs tree with one function's config file and names it as the host source. Choosing
// rear turns 11h into 00h, the write does not take, and reading 11h back makes the test fail.
TEST(MonitorConnectorTest, AFunctionReadFromTheHostRefusesTheWriteAndTheTestFails) {
  testsupport::TempDir sysfs("monitorsysfs");
  const std::string function = sysfs.path + "/bus/pci/devices/0000:05:00.0";
  std::filesystem::create_directories(function);
  std::string config(256, '\0');
  const unsigned char head[] = {0x2b, 0x10, 0x33, 0x05, 0x07, 0, 0, 0, 0x01, 0, 0, 0x03};
  std::copy(std::begin(head), std::end(head), config.begin());
  config[0x80] = 0x11;
  testsupport::writeTextFile(function + "/config", config);
  MonitorRun screen("<machine><pci source='host' sysfs='" + sysfs.path + "'/></machine>");
  screen.device->SetPciIdentity(5, 0, 0, 0x102B, 0x0533, 0, 0);
  EXPECT_EQ(screen.run(new MonitorConnectorTest(screen.device), "connectorSelection='rearConnectorOnly'"),
            "Monitor connector switch failed");
  EXPECT_EQ(dvmGetPciConfigBYTE(5, 0, 0, connectorRegister), 0x11);
  // Compares the whole file, so a write to any other offset would be noticed as well.
  EXPECT_EQ(testsupport::readTextFile(function + "/config"), config);
}

}  // namespace
