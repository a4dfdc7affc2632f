// The fan speed device on a simulated Super I/O of each test's own: the PWM configuration captured at
// identification (from the monitor or fanpwmconfig.xml), the registers each speed writes, and what is
// restored on the way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "platform/machine/machine.h"
#include "tc/sysman/cooling/fanspeed.h"
#include "tc/sysman/cooling/superio.h"
#include "tc/sysman/sysmantestmachine.h"
#include "testsupport.h"

namespace {

// The device keeps its registers' configuration in the write directory.
std::string savedConfig() { return joinPath(resolveWriteDirectory(), "fanpwmconfig.xml"); }

}  // namespace

namespace {

constexpr std::uint16_t base = 0x290;

// `present` fan slots (all present), and the monitor's registers.
std::string machine(int present, const std::string& registers) {
  // The count fills the first and the last byte, so machine(2, ...) starts its tables with '02 00
  // 00 02'.
  std::string tables = formatString("<table code='351' bytes='%02X 00 00 %02X'/>", present, present);
  // Slots are numbered from 1, while ReadFanTach counts from 0. With `present` 0 the loop adds
  // nothing and the tables describe no slot.
  for (int slot = 1; slot <= present; ++slot)
    tables += formatString("<table code='353' param='%d' bytes='01 00 00 00 00 00 01 00 30 00 00'/>"
                           "<table code='356' param='%d' bytes='01 05 00 00 00 %02X 00 01 00 00 00 00 00'/>",
                           slot, slot, slot);
  return sysmantest::machineWith(tables, "version='3.4.12'", "",
                                 "<superIo hwmBase='0x290' chipId='0x52'>" + registers + "</superIo>");
}

// The three captured PWM configurations (0x5C to 0x5E), the start register (0x40) and the two
// halves of fan 0's tachometer (0x28 low, 0x29 high). The values differ from each other, so a
// mix-up of registers shows in the expectations.
const std::string configured =
    "<register index='0x5C' value='0x62'/><register index='0x5D' value='0x63'/><register index='0x5E' value='0x64'/>"
    "<register index='0x40' value='0x11'/><register index='0x28' value='0x34'/><register index='0x29' value='0x12'/>";

// Reads a register back behind the device's back. `mode` lives until the return, so both the base
// address and the register are read while it exists.
std::uint8_t monitor(std::uint8_t index) {
  superio::ConfigMode mode;
  return superio::ReadHwmRegister(superio::ReadHwmBaseAddress(), index);
}

// Runs each test with a fresh temporary directory as the current one, which is where the tests put
// the flag file; without this a flag left by one test would change the next.
class FanSpeed : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
  }
  // Runs before the fixture's members are destroyed, so the process has left the directory by the
  // time dir_ goes.
  void TearDown() override { std::filesystem::current_path(previous_); }
  // Looks in the simulated machine's saved state for the Super I/O being back in run mode. A state
  // that stays empty counts as not left, so a failed read fails the expectation instead of passing
  // it.
  static bool configurationLeft(const sysmantest::Machine& server) {
    std::string state;
    platform::readMachineState(server.writeDir.path, "superio", state);
    return state.find("mode run") != std::string::npos;
  }
  testsupport::TempDir dir_{"fanspeedtest"};
  std::filesystem::path previous_;
};

TEST_F(FanSpeed, IdentificationCapturesThePwmConfigurationOfInstalledFans) {
  {
    // The block ends this machine before the one without fans is set up, so the two do not
    // overlap.
    sysmantest::Machine server(machine(2, configured));
    FanSpeedDevice device("fanSpeed");
    const XmlObject element(device.Discover(false));
    EXPECT_EQ(element.getAttribute("caption"), "Fan Speed");
    EXPECT_EQ(element.getValue("property[@name='available']/@value"), "2 ");
    EXPECT_EQ(device.GetPwmConfig(), (std::array<std::uint8_t, 3>{0x62, 0x63, 0x64}));
    EXPECT_EQ(element.getValue("test/@name"), "FanSpeedTest");
    EXPECT_TRUE(configurationLeft(server));
    EXPECT_FALSE(std::filesystem::exists(savedConfig())) << "only with the flag file";
    // The captured values travel with the state file.
    optstream out;
    // Writes the device through its base pointer protocol and reads it into a new object, so a
    // value that Serialize left out would come back as zero and differ from 0x62, 0x63, 0x64.
    out.writeObjectPointer(&device);
    iptstream in(out.buffer(), iptstream::memory);
    FanSpeedDevice* back = nullptr;
    in.readObjectPointer(back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetPwmConfig(), device.GetPwmConfig());
    // The stream created this object and the test owns it.
    delete back;
  }
  // The registers hold the same values as before, so the zero configuration expected below comes
  // from the missing fans and not from an empty monitor.
  sysmantest::Machine empty(machine(0, configured));
  FanSpeedDevice none("fanSpeed");
  const XmlObject element(none.Discover(false));
  EXPECT_EQ(element.getValue("property[@name='available']/@value"), "0 ");
  EXPECT_EQ(none.GetPwmConfig(), (std::array<std::uint8_t, 3>{}));
  // Without fans only the PWM test, which every fan speed device carries.
  ASSERT_EQ(element.selectNodes("test").size(), 1u);
  EXPECT_EQ(element.getValue("test/@name"), "FanPWMTest");
  // A catalogue request lists the speed test although this machine has no fans, and gives no
  // properties: it does not depend on the hardware found.
  FanSpeedDevice prototype("fanSpeed");
  const XmlObject catalog(prototype.Discover(true));
  EXPECT_TRUE(catalog.selectNodes("property").empty());
  EXPECT_EQ(catalog.getValue("test/@name"), "FanSpeedTest");
}

TEST_F(FanSpeed, WithTheFlagFileTheSavedConfigurationWinsOverTheMonitor) {
  // Has to be in place before Discover, which saves the captured configuration when it finds the
  // flag.
  testsupport::writeTextFile(dir_.file("fanspeedflag.flg"), "");
  std::string kept;
  {
    sysmantest::Machine server(machine(1, configured));
    FanSpeedDevice device("fanSpeed");
    device.Discover(false);
    XmlObject saved;
    ASSERT_TRUE(saved.loadFromFile(savedConfig()));
    EXPECT_EQ(saved.getAttribute("name"), "pwmConfigurationRegisters");
    // Saved as hexadecimal digits without a prefix: register 0x5D holds 0x63 and is written as
    // "63".
    EXPECT_EQ(saved.getValue("structure[@name='pwmConfigurationRegister1']/property[@name='pwmconfig']/@value"), "63");
    // Kept in memory because the next machine brings its own write directory; the text is put back
    // there below.
    kept = testsupport::readTextFile(savedConfig());
    EXPECT_FALSE(std::filesystem::exists(dir_.file("fanpwmconfig.xml"))) << "never beside the programs";
  }
  // A later run of the same installation (its write directory) finds it.
  sysmantest::Machine changed(machine(1, "<register index='0x5C' value='0x01'/>"));
  testsupport::writeTextFile(savedConfig(), kept);
  FanSpeedDevice device("fanSpeed");
  device.Discover(false);
  // The second monitor has 0x01 in register 0x5C, so 0x62 here can come from the saved file alone.
  EXPECT_EQ(device.GetPwmConfig(), (std::array<std::uint8_t, 3>{0x62, 0x63, 0x64}));
}

// High speed sets the top bit of each captured configuration, 0x62 | 0x80 = 0xE2, and normal speed
// writes the captured value itself. The duties are fixed for each speed.
TEST_F(FanSpeed, EachSpeedWritesItsDutiesAndConfigurationsAndRestoresTheStartRegister) {
  const struct {
    const char* value;
    std::uint8_t configuration, duty0, duty1, duty2;
  } cases[] = {{"high", 0xE2, 0xB3, 0xA3, 0xC7}, {"normal", 0x62, 0x5C, 0x66, 0x80}};
  for (const auto& c : cases) {
    sysmantest::Machine server(machine(9, configured));
    FanSpeedDevice device("fanSpeed");
    device.Discover(false);
    FanSpeedTest test(&device);
    // Nine installed fans: the ninth has no tachometer on the monitor and fails nothing.
    EXPECT_EQ(sysmantest::outcomeOf(test, formatString("<test fanspeed='%s'/>", c.value)), "passed") << c.value;
    EXPECT_EQ(monitor(0x5C), c.configuration) << c.value;
    // The third register follows the same rule from its own captured value: 0x64 stays, or becomes
    // 0x64 | 0x80 = 0xE4.
    EXPECT_EQ(monitor(0x5E), c.configuration == 0xE2 ? 0xE4 : 0x64) << c.value;
    EXPECT_EQ(monitor(0x30), c.duty0);
    EXPECT_EQ(monitor(0x31), c.duty1);
    EXPECT_EQ(monitor(0x32), c.duty2);
    EXPECT_EQ(monitor(0x40), 0x11) << "the start register as it was";
    EXPECT_TRUE(configurationLeft(server));
    // Low byte 0x34 from register 0x28 and high byte 0x12 from 0x29 give 0x1234.
    EXPECT_EQ(device.ReadFanTach(0), 0x1234);
    try {
      // Slot nine is installed, yet index 8 throws: the limit is the monitor's eight tachometers
      // (0 to 7), not the number of fans.
      device.ReadFanTach(8);
      ADD_FAILURE() << "fan 8 has no tachometer";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("FanTachLSBRegister index is out of bounds. Index Value: 8"),
                std::string::npos)
          << error.what();
    }
  }
}

TEST_F(FanSpeed, ADamagedSavedConfigurationFailsTheTestBeforeAnyRegisterIsWrittenAndTheTestStays) {
  // Register 0 is valid and register 1 takes the damage, so a loader that applied values as it
  // went would have accepted the first before meeting the bad one.
  const std::string good = "<structure name='pwmConfigurationRegisters'>"
                           "<structure name='pwmConfigurationRegister0'><property name='pwmconfig' value='10'/></structure>"
                           "<structure name='pwmConfigurationRegister1'><property name='pwmconfig' value='%s'/></structure>"
                           "</structure>";
  const struct {
    const char* what;
    std::string content;  // empty: the file is made otherwise (below)
    const char* error;
  } cases[] = {
      {"letters", formatString(good.c_str(), "zz"),
       "fanpwmconfig.xml: pwmConfigurationRegister1 pwmconfig value \"zz\" is not a hexadecimal byte"},
      {"a value past a byte", formatString(good.c_str(), "1FF"),
       "fanpwmconfig.xml: pwmConfigurationRegister1 pwmconfig value \"1FF\" is not a hexadecimal byte"},
      {"a trailing letter", formatString(good.c_str(), "6g"),
       "fanpwmconfig.xml: pwmConfigurationRegister1 pwmconfig value \"6g\" is not a hexadecimal byte"},
      {"no value", formatString(good.c_str(), ""),
       "fanpwmconfig.xml: pwmConfigurationRegister1 pwmconfig value \"\" is not a hexadecimal byte"},
      {"a file cut short", good.substr(0, 90), "fanpwmconfig.xml: malformed at line 1"},
      {"random bytes", std::string("\x93\x01<<\xfe\n\x7f"), "fanpwmconfig.xml: malformed"},
      {"an empty file", "", "fanpwmconfig.xml: empty"},
  };
  testsupport::writeTextFile(dir_.file("fanspeedflag.flg"), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sysmantest::Machine server(machine(1, configured));
    // Written after the machine exists, because savedConfig() resolves inside that machine's write
    // directory.
    testsupport::writeTextFile(savedConfig(), c.content);
    FanSpeedDevice device("fanSpeed");
    const XmlObject element(device.Discover(false));
    ASSERT_EQ(element.selectNodes("test[@name='FanSpeedTest']").size(), 1u) << element.toString();
    const std::string error = joinPath(resolveWriteDirectory(), c.error);
    // A prefix comparison: rfind from position 0 gives 0 when the text starts with `error`. The
    // malformed cases may therefore carry further detail after the expected part.
    EXPECT_EQ(device.GetPwmConfigError().rfind(error, 0), 0u) << device.GetPwmConfigError();
    FanSpeedTest test(&device);
    EXPECT_EQ(sysmantest::outcomeOf(test, "<test fanspeed='high'/>").rfind(
                  std::string("Invalid fan PWM configuration |") + error, 0),
              0u);
    for (std::uint8_t index : {0x5C, 0x5D, 0x5E, 0x30, 0x40}) {
      // Start register as configured, duty register still zero because `configured` does not set
      // it, and the rest by distance from 0x5C: 0x5E gives 0x62 + 2 = 0x64. A single early write
      // would show here.
      const std::uint8_t expected = index == 0x40 ? 0x11 : index == 0x30 ? 0 : 0x62 + (index - 0x5C);
      EXPECT_EQ(monitor(index), expected) << std::hex << int{index};
    }
  }
  // A link in the file's place is not followed, and says so.
  sysmantest::Machine server(machine(1, configured));
  testsupport::TempDir elsewhere{"fanpwmoutside"};
  // The target holds a valid configuration, so the error below is due to the link and not to the
  // content.
  testsupport::writeTextFile(elsewhere.file("fanpwmconfig.xml"), formatString(good.c_str(), "20"));
  std::filesystem::create_symlink(elsewhere.file("fanpwmconfig.xml"), savedConfig());
  FanSpeedDevice device("fanSpeed");
  device.Discover(false);
  EXPECT_EQ(device.GetPwmConfigError(), savedConfig() + ": a symbolic link, which is not followed");
}

}  // namespace
