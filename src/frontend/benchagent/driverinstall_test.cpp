#include "frontend/benchagent/driverinstall.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/config/fileutils.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlobject.h"
#include "platform/process/command_runner.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/dvm.h"
#include "testsupport.h"

namespace {

using testsupport::makeTempDir;

// The process's write directory (its locks follow it; removed at exit) and a fast clock, fixed before
// anything reads them; a case rerun on a slower clock in a child keeps the one it was given.
const testsupport::ProcessWriteDir driverWriteDir("driverinstall");
const std::string processWriteDir = [] {
  ::setenv("OSTRELTIMESCALE", "0.01", 0);
  return driverWriteDir.path;
}();

// Each test works in a directory of its own, which is also its current directory (the agent's files
// are relative to it) and the write directory the simulated machine keeps its state in.
class DriverInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    dir_ = makeTempDir("driverinstalltest");
    std::filesystem::current_path(dir_);
    ::setenv("OSTRELWRITEDIR", dir_.c_str(), 1);
    dvmLoadDiagConfig();
    setFactory(false);
    previousRunner_ = platform::setCommandRunner([this](const platform::CommandRequest& r) {
      commands_.push_back(r.argv);
      return 0;
    });
  }
  void TearDown() override {
    platform::setCommandRunner(previousRunner_);
    setFactory(false);
    std::filesystem::current_path(previous_);
    ::setenv("OSTRELWRITEDIR", processWriteDir.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  static void setFactory(bool on) {
    dvmDiagConfig().removeChildren("factory");
    if (on) {
      XmlObject factory;
      factory.setName("factory");
      dvmDiagConfig().addChild(factory);
    }
  }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(std::filesystem::path(dir_) / name) << content;
  }

  std::filesystem::path previous_;
  std::string dir_;
  platform::CommandRunner previousRunner_;
  std::vector<std::vector<std::string>> commands_;
};

TEST_F(DriverInstall, InitializeVmInstallsTheDriverInFactoryModeOnly) {
  initializeVm();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_) / "machine-state"));
  EXPECT_FALSE(IsDriverInstalled("dazedav"));
  setFactory(true);
  initializeVm();
  EXPECT_TRUE(IsDriverInstalled("dazedav"));
  // Running a second time leaves the running service as it is.
  initializeVm();
  EXPECT_TRUE(IsDriverInstalled("dazedav"));
}

TEST_F(DriverInstall, SummaryCachesAreDeletedEachByItsOwnName) {
  write("pcisummary.xml", "<pci/>");
  write("ipmisensors.xml", "<ipmi/>");
  deletePciSummaryCache();
  EXPECT_FALSE(fileExists("pcisummary.xml"));
  EXPECT_TRUE(fileExists("ipmisensors.xml"));
  deleteIpmiSummaryCache();
  EXPECT_FALSE(fileExists("ipmisensors.xml"));
  // Nothing to delete is no error.
  deletePciSummaryCache();
  deleteIpmiSummaryCache();
}

// The agent works in the programs' directory, which is only read: a file of a cache's name there (one an
// installation ships or an operator put there) stays, while the write directory's cache goes.
TEST_F(DriverInstall, OnlyTheWriteDirectorysCachesAreDeleted) {
  const std::string programs = makeTempDir("driverinstallprograms");
  std::filesystem::current_path(programs);
  for (const char* name : {"pcisummary.xml", "ipmisensors.xml"}) {
    write(name, "<cache/>");
    std::ofstream(std::filesystem::path(programs) / name) << "<shipped/>";
  }
  deletePciSummaryCache();
  deleteIpmiSummaryCache();
  for (const char* name : {"pcisummary.xml", "ipmisensors.xml"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_) / name));
    std::ifstream shipped(std::filesystem::path(programs) / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shipped), {}), "<shipped/>");
  }
  std::filesystem::current_path(dir_);
  std::filesystem::remove_all(programs);
}

TEST_F(DriverInstall, ASummaryLockHeldElsewhereFailsTheCallerAndKeepsTheFile) {
  write("ipmisensors.xml", "<ipmi/>");
  write("pcisummary.xml", "<pci/>");
  WindowsNamedSemaphore held("ipmiSummarySempahore", 1, true);
  EXPECT_THROW(deleteIpmiSummaryCache(), std::runtime_error);
  EXPECT_TRUE(fileExists("ipmisensors.xml"));
  // The other cache has a lock of its own.
  deletePciSummaryCache();
  EXPECT_FALSE(fileExists("pcisummary.xml"));
}

TEST_F(DriverInstall, TheLocationToolRunsOnlyWhenTheFactoryConfigurationAsks) {
  struct Case {
    bool factory;
    const char* config;  // null: no diagconfig.xml
    bool runs;
  };
  const Case cases[] = {
      {true, "<diagconfig><factory updateActCfgLocation='1'/></diagconfig>", true},
      {false, "<diagconfig><factory updateActCfgLocation='1'/></diagconfig>", false},
      {true, "<diagconfig><factory updateActCfgLocation='0'/></diagconfig>", false},
      {true, "<diagconfig><factory/></diagconfig>", false},
      {true, "<diagconfig><other updateActCfgLocation='1'/></diagconfig>", false},
      {true, nullptr, false},
      {true, "<diagconfig><factory updateActCfgLocation='1'></other></diagconfig>", false},
  };
  for (const auto& c : cases) {
    commands_.clear();
    std::filesystem::remove(std::filesystem::path(dir_) / "diagconfig.xml");
    if (c.config) write("diagconfig.xml", c.config);
    setFactory(c.factory);
    EXPECT_NO_THROW(updateActCfgLocation()) << (c.config ? c.config : "(none)");
    ASSERT_EQ(commands_.size(), c.runs ? 1u : 0u) << (c.config ? c.config : "(none)");
    if (c.runs) {
      // One argument vector: the tool beside the agent, no shell, no arguments.
      EXPECT_EQ(commands_[0], std::vector<std::string>{joinPath(getExecutableDirectory(), "act_cfg_LocationUpdate")});
    }
  }
}

}  // namespace
