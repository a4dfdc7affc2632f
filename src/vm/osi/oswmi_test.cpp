#include "vm/osi/oswmi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "dmidecode.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/windows/os_facts.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/wmiclass.h"

namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The process's time zone for one test, the one before given back after it.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (before_) ::setenv("TZ", before_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> before_;
};

std::vector<std::string> texts(const char* query, const char* property) {
  WmiClass wmi("\\\\.\\root\\cimv2");
  std::vector<std::string> values;
  if (wmi.ExecQuery(query) != 0) return values;
  while (wmi.Next() != 0) {
    std::string value;
    wmi.GetProperty(property, value);
    values.push_back(value);
  }
  return values;
}

class OsWmi : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::installMachineHardware();
    saved_ = platform::osRoots();
  }
  void TearDown() override {
    platform::setOsRoots(saved_);
    platform::setOsVersion({});
    platform::setMixerDevices({});
    platform::setWmiObjects({});
    for (const char* cls : {"Win32_OperatingSystem", "Win32_Process", "Win32_Service", "Win32_SystemDriver"})
      platform::setWmiClassProvider("root\\cimv2", cls, nullptr);
  }
  void install(const std::string& attributes, const std::string& sections) {
    testsupport::writeTextFile(dir_.file("machine.xml"), "<machine " + attributes + ">" + sections + "</machine>");
    vm::MachineDescription description(dir_.path);
    vm::installOperatingSystem(description);
  }
  testsupport::TempDir dir_{"oswmi"};
  platform::OsRoots saved_;
};

TEST_F(OsWmi, TheHostsFactsWithWhatOnlyWindowsKeepsFromTheDescription) {
  const TimeZone utc("UTC0");
  std::string root = dir_.path;
  put(root + "/proc/sys/kernel/ostype", "Linux\n");
  put(root + "/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  put(root + "/proc/sys/kernel/hostname", "aster\n");
  put(root + "/proc/sys/kernel/arch", "x86_64\n");
  put(root + "/proc/stat", "btime 1766130000\n");
  put(root + "/proc/7/stat", "7 (kworker) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 4096\n");
  put(root + "/proc/7/comm", "kworker\n");
  put(root + "/proc/modules", "e1000e 286720 0 - Live 0x0\n");
  put(root + "/sys/module/e1000e/version", "3.8.7-NAPI\n");
  put(root + "/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  install("proc='" + root + "/proc' etc='" + root + "/etc' sys='" + root + "/sys'",
          "<operatingSystem version='5.2.3790' servicePack='Service Pack 2' suite='0x0110'/>"
          "<wmi><namespace name='root\\cimv2'>"
          "<object class='Win32_OperatingSystem'>"
          "<property name='CSDVersion' type='string' value='Service Pack 2'/>"
          "<property name='Caption' type='string' value='not the host'/>"
          "<property name='WindowsDirectory' type='string' value='C:\\WINDOWS'/></object>"
          "<object class='Win32_QuickFixEngineering'><property name='HotFixID' type='string' value='KB1'/></object>"
          "</namespace></wmi>");
  struct Row {
    const char* query;
    const char* property;
    std::vector<std::string> values;
  } rows[] = {
      {"select * from Win32_OperatingSystem", "Caption", {"Debian GNU/Linux 12 (bookworm)"}},
      {"select * from Win32_OperatingSystem", "BuildNumber", {"6.1.0-18-amd64"}},
      {"select * from Win32_OperatingSystem", "Version", {"5.2.3790"}},
      {"select * from Win32_OperatingSystem", "OSArchitecture", {"64-bit"}},
      {"select * from Win32_OperatingSystem", "LastBootUpTime", {"20251219074000.000000+000"}},
      {"select * from Win32_OperatingSystem", "CSDVersion", {"Service Pack 2"}},
      {"select * from Win32_OperatingSystem", "WindowsDirectory", {"C:\\WINDOWS"}},
      {"select * from Win32_OperatingSystem", "CSName", {"ASTER"}},
      {"select * from Win32_Process", "Description", {"kworker"}},
      {"select * from Win32_Process", "VirtualSize", {"4096"}},
      {"select * from Win32_SystemDriver", "Name", {"e1000e"}},
      {"select * from Win32_SystemDriver", "State", {"Running"}},
      {"select * from Win32_QuickFixEngineering", "HotFixID", {"KB1"}},
  };
  for (const Row& row : rows) EXPECT_EQ(texts(row.query, row.property), row.values) << row.property;
  platform::OsVersionInfo version;
  ASSERT_TRUE(platform::getOsVersion(version));
  EXPECT_EQ(version.suiteMask, 0x0110);
  EXPECT_EQ(version.servicePack, "Service Pack 2");
  EXPECT_EQ(platform::fileVersionText(root + "/sys/module/e1000e"), "3.8.7.0");
}

TEST_F(OsWmi, TheBootTimeIsTheLocalTimeWithItsOffset) {
  // What a survey shows is the first fourteen digits: the time the clocks of the zone showed.
  const std::string root = dir_.path;
  put(root + "/proc/stat", "btime 1766130000\n");
  struct Case {
    const char* zone;
    const char* shown;
  } cases[] = {
      {"UTC0", "20251219074000.000000+000"},
      {"EST5EDT,M3.2.0,M11.1.0", "20251219024000.000000-300"},
      {"IST-5:30", "20251219131000.000000+330"},
      {"LINT-14", "20251219214000.000000+840"},
  };
  for (const Case& c : cases) {
    const TimeZone zone(c.zone);
    install("proc='" + root + "/proc' etc='" + root + "/etc' sys='" + root + "/sys'", "");
    EXPECT_EQ(texts("select * from Win32_OperatingSystem", "LastBootUpTime"), std::vector<std::string>{c.shown})
        << c.zone;
  }
}

TEST_F(OsWmi, VersionQueriesAsTheDescriptionSays) {
  struct Case {
    const char* section;
    bool extended, basic;
    std::uint32_t major, build;
  } cases[] = {
      {"", true, true, 5, 3790},
      {"<operatingSystem version='6.1.7601'/>", true, true, 6, 7601},
      {"<operatingSystem versionQuery='basic'/>", false, true, 5, 3790},
      {"<operatingSystem versionQuery='fail'/>", false, false, 0, 0},
      {"<operatingSystem version='x.y'/>", true, true, 5, 3790},
  };
  for (const Case& c : cases) {
    install("", c.section);
    platform::OsVersionInfo version;
    EXPECT_EQ(platform::getOsVersion(version, true), c.extended) << c.section;
    EXPECT_EQ(platform::getOsVersion(version, false), c.basic) << c.section;
    if (c.basic) {
      EXPECT_EQ(version.major, c.major) << c.section;
      EXPECT_EQ(version.build, c.build) << c.section;
    }
  }
}

// The installation puts the described mixers in place of those of the machine before.
TEST_F(OsWmi, MixerDevicesAsTheDescriptionSays) {
  install("", "<sound><mixer destinations='3'/><mixer/></sound>");
  std::vector<platform::MixerDevice> mixers = platform::mixerDevices();
  ASSERT_EQ(mixers.size(), 2u);
  EXPECT_EQ(mixers[0].destinations, 3u);
  EXPECT_EQ(mixers[1].destinations, 1u);
  install("", "");
  EXPECT_TRUE(platform::mixerDevices().empty());
}

TEST_F(OsWmi, OnThisHostTheNamesReleaseAndModulesAgreeWithTheSystemsTools) {
  install("", "");
  EXPECT_EQ(texts("select * from Win32_OperatingSystem", "BuildNumber"),
            std::vector<std::string>{dmidecode::runTool({"uname", "-r"})});
  std::string host = dmidecode::runTool({"hostname"});
  EXPECT_EQ(platform::kernelFacts().hostName, host);
  std::string pretty;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);)
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = line.substr(12);
  if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  if (!pretty.empty()) {
    EXPECT_EQ(texts("select * from Win32_OperatingSystem", "Caption"), std::vector<std::string>{pretty});
  }
  ASSERT_TRUE(dmidecode::installed("lsmod")) << "scripts/setup installs kmod";
  if (!fs::exists("/proc/modules")) GTEST_SKIP() << "this host's kernel lists no modules (no /proc/modules)";
  int status = 0;
  std::string lsmod = dmidecode::runTool({"lsmod"}, &status);
  ASSERT_EQ(status, 0) << lsmod;
  std::set<std::string> modules;
  std::istringstream lines(lsmod);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) modules.insert(line.substr(0, line.find(' ')));
  std::vector<std::string> drivers = texts("select * from Win32_SystemDriver", "Name");
  EXPECT_EQ(std::set<std::string>(drivers.begin(), drivers.end()), modules);
}

}  // namespace
