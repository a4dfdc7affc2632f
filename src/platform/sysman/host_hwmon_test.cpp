/*
 * Builds small sysfs trees in a temporary directory and checks what readHostHwmon makes of them.
 * The helper lays out one monitor per call, and the test then compares the result field by field,
 * so the order of the entries counts as much as their values.
 */
#include "platform/sysman/host_hwmon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A monitor linked from class/hwmon as the kernel links it, its attribute files as given.
void addMonitor(const fs::path& root, const std::string& name, const std::map<std::string, std::string>& files) {
  const fs::path dir = root / "devices/platform/board" / "hwmon" / name;
  for (const auto& [file, text] : files) {
    // A file key may hold a subdirectory, so the parent is made for each file.
    fs::create_directories((dir / file).parent_path());
    testsupport::writeTextFile(dir / file, text);
  }
  fs::create_directories(root / "class/hwmon");
  // The link target is relative to class/hwmon, which must exist before the link can be made in
  // it.
  fs::create_directory_symlink(fs::relative(dir, root / "class/hwmon"), root / "class/hwmon" / name);
}

// Monitors in number order, not name order; values that are not whole numbers read as unreadable, PWM
// outside 0-255 as none; a limit rounds as the reading does.
TEST(HostHwmon, MonitorsInNumberOrderAndOnlyWholeNumbersRead) {
  testsupport::TempDir tree("ostrelhwmon");
  const fs::path root = tree.path;
  // Added first and first by name too ("hwmon10" sorts before "hwmon2"), yet expected last.
  addMonitor(root, "hwmon10", {{"name", "late\n"}, {"temp1_input", "30000\n"}});
  addMonitor(root, "hwmon2",
             {{"name", "early\n"}, {"fan1_input", "12ab\n"}, {"pwm1", "256\n"}, {"fan2_input", "900\n"},
              {"pwm2", "255\n"}, {"fan2_fault", "1\n"}, {"temp3_input", "-1500\n"}, {"temp3_max", "79499\n"},
              {"temp1_input", "\n"}, {"temp1_crit", "100000\n"}, {"fan1_label", "Rear\n"}});
  // A plain file among the links must add no fan or temperature.
  testsupport::writeTextFile(root / "class/hwmon/not-a-monitor", "x\n");

  const platform::HostHwmon read = platform::readHostHwmon(root.string());
  // Fatal on a mismatch, because the lines below index the vector.
  ASSERT_EQ(read.fans.size(), 2u);
  EXPECT_EQ(read.fans[0].label, "Rear");
  EXPECT_FALSE(read.fans[0].readable);
  EXPECT_EQ(read.fans[0].pwmPercent, -1);
  EXPECT_FALSE(read.fans[0].failed);
  EXPECT_TRUE(read.fans[1].readable);
  EXPECT_EQ(read.fans[1].rpm, 900);
  EXPECT_EQ(read.fans[1].pwmPercent, 100);
  EXPECT_TRUE(read.fans[1].failed);

  ASSERT_EQ(read.temperatures.size(), 3u);
  const struct {
    const char* chip;
    unsigned number;
    bool readable;
    int degrees;
    bool hasLimit;
    // Sensor 1 has no number to read but keeps its limit, taken from temp1_crit for want of
    // temp1_max. -1500 gives -2 and 79499 gives 79.
    int limit;
  } expected[] = {{"early", 1, false, 0, true, 100}, {"early", 3, true, -2, true, 79}, {"late", 1, true, 30, false, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    const platform::HostTemperature& t = read.temperatures[i];
    EXPECT_EQ(t.chip, expected[i].chip) << i;
    EXPECT_EQ(t.number, expected[i].number) << i;
    EXPECT_EQ(t.readable, expected[i].readable) << i;
    EXPECT_EQ(t.degrees, expected[i].degrees) << i;
    EXPECT_EQ(t.hasLimit, expected[i].hasLimit) << i;
    EXPECT_EQ(t.limit, expected[i].limit) << i;
  }
  EXPECT_TRUE(platform::readHostHwmon((root / "absent").string()).fans.empty());
}

}  // namespace
