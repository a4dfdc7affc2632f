/*
 * Checks the display bus speed scan on virtual machines whose display functions carry hand-written
 * capability bytes. machineOf builds the machine text, VideoMachine sets the machine up, and the
 * tests run the scan and read the global table dd. Two tests need no machine: one feeds location
 * texts straight to the parser, the other checks the rate table. The last test dumps the same
 * configuration bytes for lspci and compares its reading with the scan's.
 */
#include "tc/video/discovery/busspeed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "tc/video/discovery/videomachine_fixture.h"

namespace {

using videotest::displayFunction;
using videotest::VideoMachine;

// Capability bytes from 40h on (the pointer at 34h is 40h).
const std::string powerThenExpress =  // PM at 40h pointing to PCI Express at 50h, link status 0041h
    "01 50 03 00 08 00 00 00 00 00 00 00 00 00 00 00 "
    "10 00 02 00 00 00 00 00 00 00 00 00 42 00 00 00 00 00 41 00";
// The width search stops at the 00h in the second byte, so the AGP search runs. It reads status
// 0Fh at 44h, where bit 3 is set, and command 02h at 48h, which gives 8.
const std::string agp30Rate2 =  // AGP at 40h: status bit 3 set, command rate 2
    "02 00 30 00 0f 02 00 1f 02 03 00 00";
// Status 07h lacks bit 3 and a rate field of 3 is neither 2 nor 4, so the rate is 1.
const std::string agp20Rate3 = "02 00 20 00 07 02 00 1f 03 03 00 00";
const std::string exactly34 =  // the byte walk meets 34h: no width search, the AGP search follows
    "01 34 03 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
// The AGP search lands on 40h again at each link, so only its step limit ends it.
const std::string looped = "01 40 03 00 08 00 00 00";  // a capability pointing at itself

std::string machineOf(const std::vector<std::string>& capabilities) {
  std::string pci;
  // Entry i sits on bus 5 + i, which lets the tests tell from the bus number which device filled
  // an entry.
  for (std::size_t i = 0; i < capabilities.size(); ++i)
    pci += displayFunction(static_cast<int>(5 + i), 0x1B7F, 0x0533, capabilities[i]);
  return "<machine><pci>" + pci + "</pci></machine>";
}

TEST(DisplayBusSpeed, EachDisplayDeviceGetsItsLinkWidthOrAgpRate) {
  struct Case {
    const char* name;
    std::vector<std::string> capabilities;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;  // AGP rate, link width
    bool found;
  };
  const Case cases[] = {
      {"PCI Express link status 0041h", {powerThenExpress}, {{0, 4}}, true},
      {"AGP 3.0 rate field 2", {agp30Rate2}, {{8, 0}}, true},
      {"AGP 2.0 rate field 3", {agp20Rate3}, {{1, 0}}, true},
      {"a walk meeting 34h", {exactly34}, {{0, 0}}, false},
      {"a looped list ends", {looped}, {{0, 0}}, false},
      {"first PCI Express, then AGP", {powerThenExpress, agp30Rate2}, {{0, 4}, {8, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine lasts for one case but dd outlives it, so the scan has to overwrite what the
    // case before left there.
    VideoMachine machine(machineOf(c.capabilities), "");
    EXPECT_EQ(GetAGPSpeed(), c.found);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(dd[i].Bus, 5 + i);
      EXPECT_EQ(dd[i].AGPSpeed, c.expected[i].first) << i;
      EXPECT_EQ(dd[i].PCIExpressSpeed, c.expected[i].second) << i;
    }
  }
}

TEST(DisplayBusSpeed, NineDisplayDevicesKeepEightEntries) {
  VideoMachine machine(machineOf(std::vector<std::string>(9, powerThenExpress)), "");
  EXPECT_TRUE(GetAGPSpeed());
  for (std::size_t i = 0; i < displayDeviceCount; ++i) EXPECT_EQ(dd[i].PCIExpressSpeed, 4u) << i;
  // Nine devices take buses 5 to 13. Bus 12 in the last entry shows that the ninth device was
  // dropped and replaced nothing.
  EXPECT_EQ(dd[displayDeviceCount - 1].Bus, 12);
}

TEST(DisplayBusSpeed, LocationTextsGiveBusDeviceAndFunction) {
  const struct {
    const char* text;
    int bus, device, function;
  } cases[] = {
      {"PCI bus 2, device 31, function 1", 2, 31, 1},
      {"PCI Slot 3 (PCI bus 16, device 0, function 0)", 16, 0, 0},
      {"on-board", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    dd[0].Location = c.text;
    // Both speeds start at 7, so a sum of 0 afterwards proves that parsing cleared them.
    dd[0].AGPSpeed = dd[0].PCIExpressSpeed = 7;
    ParseDisplayLocations(1);
    EXPECT_EQ(dd[0].Bus, c.bus) << c.text;
    EXPECT_EQ(dd[0].Device, c.device) << c.text;
    EXPECT_EQ(dd[0].Function, c.function) << c.text;
    EXPECT_EQ(dd[0].AGPSpeed + dd[0].PCIExpressSpeed, 0u) << c.text;
  }
}

// The pair 0 and F2h shows that only the low four bits of the command count: F2h reads as rate
// field 2.
TEST(DisplayBusSpeed, AgpRateTable) {
  const struct {
    std::uint8_t status, command;
    std::uint32_t rate;
  } cases[] = {{8, 1, 4}, {8, 2, 8}, {8, 3, 12}, {8, 7, 4}, {0, 1, 1}, {0, 2, 2}, {0, 4, 4}, {0, 3, 1}, {0, 0xF2, 2}};
  for (const auto& c : cases) EXPECT_EQ(AgpRate(c.status, c.command), c.rate) << int{c.status} << " " << int{c.command};
}

// The same bytes as lspci reads them: its link width and AGP rate agree with the scan's.
TEST(DisplayBusSpeed, AgreesWithLspciOnTheSameDump) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed";
  VideoMachine machine(machineOf({powerThenExpress, agp30Rate2}), "");
  ASSERT_TRUE(GetAGPSpeed());
  testsupport::TempDir dir("videodump");
  {
    // The stream lives in an inner block, so it is flushed and closed before lspci opens the file.
    std::ofstream dump(dir.file("dump.txt"));
    for (int bus : {5, 6}) {
      std::uint8_t space[256] = {};
      ASSERT_TRUE(platform::machineHardware()->readPciConfig(static_cast<std::uint8_t>(bus), 0, 0, space));
      // lspci takes a slot line, then rows of 16 bytes behind a hexadecimal offset, and a blank
      // line between devices.
      dump << formatString("%02x:00.0 VGA compatible controller\n", bus);
      for (int row = 0; row < 256; row += 16) {
        dump << formatString("%02x:", row);
        for (int i = row; i < row + 16; ++i) dump << formatString(" %02x", space[i]);
        dump << "\n";
      }
      dump << "\n";
    }
  }
  int status = -1;
  const std::string text = dmidecode::runTool({"lspci", "-vv", "-F", dir.file("dump.txt")}, &status);
  ASSERT_EQ(status, 0) << text;
  std::smatch m;
  // The search returns the first match. Bus 5 carries the PCI Express capability and bus 6 the AGP
  // one, so the link width belongs to dd[0] and the rate to dd[1].
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(LnkSta:[^\n]*Width x(\d+))"))) << text;
  EXPECT_EQ(std::stoul(m[1]), dd[0].PCIExpressSpeed);
  // AGP 3.0 reports its rate field as 4x times the field: rate field 2 is 8x.
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Command:[^\n]*Rate=x(\d+))"))) << text;
  EXPECT_EQ(std::stoul(m[1]), dd[1].AGPSpeed);
}

}  // namespace
