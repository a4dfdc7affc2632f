/*
 * Builds machines whose monitors carry made-up EDID blocks and checks which of them MonSNTest
 * accepts. MonitorMachine writes the EDID files and the optional identity file, then loads the
 * machine description again so that the registry enumeration shows them. The tests cover the marks
 * of a started monitor, the limits on models and blocks, the identity file, the buffer's handling
 * of odd lengths, and agreement with the edid-decode tool.
 */
#include "tc/video/monitor/monsntest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "vm/hardware/machinevideo.h"

namespace {

// A base block: the fixed header, bytes 8 to 11 as given, its checksum.
std::string block(std::uint8_t b8, std::uint8_t b9, std::uint8_t b10, std::uint8_t b11) {
  std::string b(128, '\0');
  // Bytes 1 to 6 are FFh between the zeros at 0 and 7, which is the fixed EDID header.
  for (int i = 1; i < 7; ++i) b[static_cast<std::size_t>(i)] = '\xFF';
  b[8] = static_cast<char>(b8), b[9] = static_cast<char>(b9), b[10] = static_cast<char>(b10), b[11] = static_cast<char>(b11);
  // EDID version 1, revision 3.
  b[0x12] = 1, b[0x13] = 3;
  unsigned sum = 0;
  for (char c : b) sum += static_cast<std::uint8_t>(c);
  // Makes the 128 bytes add up to a multiple of 256; byte 127 is still zero while summing. A
  // remainder of 10 gives 246, and a remainder of 0 gives 256, which the outer modulo brings back
  // to 0.
  b[127] = static_cast<char>((256 - sum % 256) % 256);
  return b;
}
const std::string identity = block(0x2E, 0xCE, 0x10, 0x01);

struct Monitor {
  std::string edid;        // empty: the monitor answers nothing
  std::string marks = "";  // further monitor attributes
};

// One adapter with a monitor per entry, and the system drive "c" holding EDID.ini when given.
struct MonitorMachine : videotest::ControllerRun {
  MonitorMachine(const std::vector<Monitor>& monitors, const std::string& config, const char* edidIni = nullptr)
      : ControllerRun(machineXml(monitors), config) {
    // The file names must agree with the edidFile attributes that machineXml writes: monitor 0
    // reads m0.edid.
    for (std::size_t i = 0; i < monitors.size(); ++i)
      if (!monitors[i].edid.empty()) machine.write("m" + std::to_string(i) + ".edid", monitors[i].edid);
    std::filesystem::create_directories(std::filesystem::path(machine.path) / "c" / "Diags");
    if (edidIni) machine.write("c/Diags/EDID.ini", edidIni);
    // The base class was constructed before the EDID files were written, so the description is
    // loaded once more now that they exist.
    platform::setMachineVideo(vm::loadMachineVideo(vm::MachineDescription(machine.path)));
  }
  // Static because it supplies the base class's argument, before this object's own part is
  // constructed.
  static std::string machineXml(const std::vector<Monitor>& monitors) {
    std::string xml = "<machine><operatingSystem systemDrive='c'/><video><adapter bus='5' device='0' function='0' "
                      "description='VGA one' primary='1'>";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      xml += "<output name='O" + std::to_string(i) + "'><monitor " + monitors[i].marks;
      if (!monitors[i].edid.empty()) xml += " edidFile='m" + std::to_string(i) + ".edid'";
      xml += "/></output>";
    }
    return xml + "</adapter></video></machine>";
  }
  std::string run() {
    auto* test = new MonSNTest(device);
    device->AddTest(test);
    // The base is named explicitly, as this run() hides the one it inherits.
    return outcome(ControllerRun::run(*test, ""), false);
  }
};

const char* const calibrating = "<tc name='libdisplaybench.so' calibrate='1'/>";
// A failed try without an error of its own.
const char* const notPassed = "Missing Error Description";

// Distinct models that never match: the maker's bytes with product i.
std::vector<Monitor> otherModels(int count) {
  std::vector<Monitor> monitors;
  // Byte 11 is 20h where the identity has 01h, so even i = 16, giving 2Eh CEh 10h 20h, does not
  // match.
  for (int i = 1; i <= count; ++i) monitors.push_back({block(0x2E, 0xCE, static_cast<std::uint8_t>(i), 0x20)});
  return monitors;
}

TEST(MonSNTest, OnlyAStartedMonitorWithParametersAndResourcesOfTheIdentityPasses) {
  // Each failing row takes away one condition: the started state, the device parameters, the
  // resource configuration, the byte order or the EDID itself. A calibrating run that finds
  // nothing ends as a plain failure, because there is no identity file either.
  const struct {
    const char* what;
    std::vector<Monitor> monitors;
    const char* config;
    std::string outcome;
  } cases[] = {
      {"matching", {{identity}}, "", "passed"},
      {"matching among others", {{block(0x4E, 0x2E, 0x10, 0x01)}, {identity}}, "", "passed"},
      {"two matching", {{identity}, {identity}}, "", "passed"},
      {"not started", {{identity, "active='0'"}}, "", notPassed},
      {"no Device Parameters", {{identity, "deviceParameters='0'"}}, "", notPassed},
      {"no LogConf", {{identity, "logConf='0'"}}, "", notPassed},
      {"words swapped", {{block(0xCE, 0x2E, 0x01, 0x10)}}, "", notPassed},
      {"no EDID value", {{""}}, "", notPassed},
      {"calibrating", {{identity}}, calibrating, "Video calibration error"},
      {"calibrating, nothing found", {{identity, "logConf='0'"}}, calibrating, notPassed},
  };
  for (const auto& c : cases) {
    MonitorMachine screen(c.monitors, c.config);
    screen.identify();
    EXPECT_EQ(screen.run(), c.outcome) << c.what;
  }
}

TEST(MonSNTest, OnlyTheFirstTwentyModelsAndFourBlocksAreExamined) {
  // Three started models leave the match as the fourth block, four push it to the fifth, which is
  // not examined. Models that are not started give no block but still use up a model key: after 19
  // the match is the twentieth key, after 20 it is never walked.
  const struct {
    int before;           // other models listed before the matching one
    bool othersCollected; // started, so their blocks come first
    bool passes;
  } cases[] = {{3, true, true}, {4, true, false}, {19, false, true}, {20, false, false}};
  for (const auto& c : cases) {
    std::vector<Monitor> monitors = otherModels(c.before);
    if (!c.othersCollected)
      for (Monitor& m : monitors) m.marks = "active='0'";
    monitors.push_back({identity});
    MonitorMachine screen(monitors, "");
    EXPECT_EQ(screen.run(), c.passes ? "passed" : notPassed) << c.before;
  }
}

TEST(MonSNTest, TheIdentityFileStandsInWhenNoMonitorMatches) {
  // As long as identityFileBytes, so the markers placed after it begin at the first byte that is
  // not read.
  const std::string padding(140, ' ');
  const struct {
    const char* what;
    const char* text;  // null: no file
    const char* config;
    std::string outcome;
  } cases[] = {
      {"both markers", "[Monitor]\nVendor ID=ce2eh\nDevice ID=0110h\n", "", "passed"},
      {"one marker", "Vendor ID=ce2eh\n", "", notPassed},
      {"capitals", "Vendor ID=CE2Eh\nDevice ID=0110h\n", "", notPassed},
      {"after byte 140", nullptr, "", notPassed},
      {"no file", nullptr, "", notPassed},
      {"no file, calibrating", nullptr, calibrating, notPassed},
      {"both markers, calibrating", "Vendor ID=ce2eh Device ID=0110h", calibrating, "Video calibration error"},
  };
  for (const auto& c : cases) {
    // Kept in a named string because text may point into it until the machine has been built.
    const std::string late = padding + "Vendor ID=ce2eh Device ID=0110h";
    const char* text = std::string(c.what) == "after byte 140" ? late.c_str() : c.text;
    // The monitor is started but has its identity bytes swapped, so its block is examined and
    // rejected, and the file is what decides.
    MonitorMachine screen({{block(0xCE, 0x2E, 0x01, 0x10)}}, c.config, text);
    screen.identify();
    EXPECT_EQ(screen.run(), c.outcome) << c.what;
  }
}

TEST(MonSNTest, TheIdentityIsTheMonitorEdidDecodeNames) {
  if (!dmidecode::installed("edid-decode")) GTEST_SKIP() << "edid-decode is not installed";
  MonitorMachine screen({{identity}}, "");
  std::vector<std::string> models;
  ASSERT_TRUE(vm::osRegistrySubkeys(monitorid::displayEnumKey, models));
  ASSERT_EQ(models.size(), 1u);
  const std::string decoded = dmidecode::runTool({"edid-decode", screen.machine.path + "/m0.edid"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Manufacturer: (\w+))"))) << decoded;
  // The model key's name is the three-letter maker code followed by the product in four
  // hexadecimal digits.
  EXPECT_EQ(models[0].substr(0, 3), m[1].str());
  ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Model: (\d+))"))) << decoded;
  // The tool's model number is read as decimal: 272 is 0110h.
  EXPECT_EQ(std::stoul(m[1]), 0x0110u);
  EXPECT_EQ(models[0].substr(3), "0110");
  EXPECT_EQ(screen.run(), "passed");
}

TEST(MonSNTest, AnyEdidValueFillsTheBufferWithoutOverread) {
  // Eleven bytes fail because the padding puts 00h where 01h is needed, and twelve are just
  // enough. Three blocks make 384 bytes, cut to 256 with the first block's identity intact.
  const struct {
    std::string value;
    bool matches;
  } cases[] = {
      {"", false},
      {identity.substr(0, 11), false},
      {identity.substr(0, 12), true},
      {identity + identity + identity, true},
      {std::string(5000, '\xFF'), false},
  };
  for (const auto& c : cases) {
    const auto buffer = monitorid::edidBuffer(c.value);
    EXPECT_EQ(buffer.size(), monitorid::edidRoom);
    EXPECT_EQ(monitorid::carriesIdentity(buffer), c.matches) << c.value.size();
  }
}

}  // namespace
