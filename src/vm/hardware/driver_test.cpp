#include "vm/hardware/driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/machine/machine_hardware.h"
#include "platform/windows/service_manager.h"
#include "vm/hardware/machinehardware.h"
#include "testsupport.h"

namespace {

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::detail::resetPhysicalHardwareForTests();
    setDebugOutputEnabled(true);
  }
  void TearDown() override {
    setDebugOutputEnabled(false);
    vm::detail::resetPhysicalHardwareForTests();
    platform::setMachineHardware(nullptr);
  }

  static platform::ServiceState state(const char* name) {
    auto service = platform::ServiceManager::open()->openService(name);
    platform::ServiceStatus status;
    if (!service || service->queryStatus(status) != 0) return static_cast<platform::ServiceState>(0);
    return status.state;
  }
  static void createStopped(const char* name) {
    platform::ServiceConfig config;
    config.name = name;
    config.binaryPath = std::string("system32/drivers/") + name + ".sys";
    ASSERT_TRUE(platform::ServiceManager::open()->createService(config));
  }
  template <typename F>
  static std::string debugOf(F&& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }

  // The test's own write directory, named by OSTRELWRITEDIR while the test runs.
  testsupport::TempWriteDir writeDir_{"drivertest"};
  const std::string dir_ = writeDir_.path;
};

TEST_F(Driver, InstallCreatesAnAutoStartKernelDriverAndStartsIt) {
  EXPECT_FALSE(IsDriverInstalled("dazedav"));
  std::string log = debugOf([] { InstallDriver("dazedav", "VK Pellix Diagnostics Driver"); });
  EXPECT_EQ(log, "Installing driver: dazedav\nStarting driver: dazedav\n");
  EXPECT_TRUE(IsDriverInstalled("dazedav"));
  EXPECT_EQ(state("dazedav"), platform::ServiceState::Running);
  platform::ServiceConfig config;
  ASSERT_EQ(platform::ServiceManager::open()->openService("dazedav")->queryConfig(config), 0);
  EXPECT_EQ(config.displayName, "VK Pellix Diagnostics Driver");
  EXPECT_EQ(config.binaryPath, "system32/drivers/dazedav.sys");
  EXPECT_EQ(config.type, platform::ServiceType::KernelDriver);
  EXPECT_EQ(config.startType, platform::ServiceStartType::Auto);
  EXPECT_EQ(config.errorControl, platform::ServiceErrorControl::Normal);
}

TEST_F(Driver, InstallStartsAStoppedServiceAndLeavesARunningOneAlone) {
  createStopped("dazedav");
  std::string log = debugOf([] { InstallDriver("dazedav", "VK Pellix Diagnostics Driver"); });
  EXPECT_EQ(log, "Driver already installed. Starting driver: dazedav\n");
  EXPECT_EQ(state("dazedav"), platform::ServiceState::Running);
  log = debugOf([] { InstallDriver("dazedav", "VK Pellix Diagnostics Driver"); });
  EXPECT_EQ(log, "");
}

TEST_F(Driver, InstallFailuresOnlyReachTheDebugOutput) {
  // A driver the machine does not carry is created but does not start.
  std::string log = debugOf([] { InstallDriver("nosuchdrv", "x"); });
  EXPECT_NE(log.find("StartService failed (driver, Line "), std::string::npos) << log;
  EXPECT_NE(log.find(")\nError 2(The system cannot find the file specified.)\n\n"), std::string::npos) << log;
  EXPECT_EQ(state("nosuchdrv"), platform::ServiceState::Stopped);

  // Without a usable machine state the manager cannot be opened.
  std::filesystem::remove_all(std::filesystem::path(dir_) / "machine-state");
  std::ofstream(std::filesystem::path(dir_) / "machine-state") << "blocked";
  log = debugOf([] { InstallDriver("dazedav", "VK Pellix Diagnostics Driver"); });
  EXPECT_NE(log.find("OpenSCManager failed (driver, Line "), std::string::npos) << log;
  EXPECT_NE(log.find("Error 5(Access is denied.)"), std::string::npos) << log;
  EXPECT_FALSE(IsDriverInstalled("dazedav"));
}

TEST_F(Driver, UninstallStopsWhatRunsAndDeletesTheService) {
  InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  std::string log = debugOf([] { UninstallDriver("dazedav"); });
  EXPECT_EQ(log,
            "Driver found, uninstalling: dazedav\nStopping the driver: dazedav\nUninstalling the driver: dazedav\n");
  EXPECT_FALSE(IsDriverInstalled("dazedav"));

  createStopped("dazedav");
  log = debugOf([] { UninstallDriver("dazedav"); });
  EXPECT_EQ(log, "Driver found, uninstalling: dazedav\nUninstalling the driver: dazedav\n");
  EXPECT_FALSE(IsDriverInstalled("dazedav"));

  log = debugOf([] { UninstallDriver("dazedav"); });
  EXPECT_EQ(log, "");
}

TEST_F(Driver, WithoutTheDriverRequestsAnswerOneAndTheOpenIsNotRetried) {
  dazedav::IoPortRequest request{0x80, 1, 0};
  std::uint32_t returned = 0;
  std::string log = debugOf([&] {
    EXPECT_EQ(ZunDeviceIoControl(dazedav::ioctlReadIoPort, &request, 16, &request, 16, &returned), 1u);
  });
  // (The process's machine description may add its own note first.)
  const std::string firstLine =
      "driver: InitializePhysicalHardware(): Unable to open or find vkdvmkd driver.  GetLastError returned 2\n";
  ASSERT_GE(log.size(), firstLine.size());
  EXPECT_EQ(log.substr(log.size() - firstLine.size()), firstLine);
  // A driver started after the first attempt is not seen by this process.
  InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  log = debugOf([&] {
    EXPECT_EQ(ZunDeviceIoControl(dazedav::ioctlReadIoPort, &request, 16, &request, 16, &returned), 1u);
    EXPECT_FALSE(IsPhysicalHardwareAvailable());
  });
  EXPECT_EQ(log, "driver: InitializePhysicalHardware(): Unable to open or find vkdvmkd driver.  "
                 "GetLastError returned 0\n");
}

TEST_F(Driver, RequestsReachTheDeviceAndRejectionsReturnTheirCode) {
  InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  ASSERT_TRUE(IsPhysicalHardwareAvailable());
  EXPECT_EQ(InitializePhysicalHardwareOnce(), 0u);

  // The description of a small machine: one PCI function and a port.
  std::filesystem::path machine = std::filesystem::path(dir_) / "machine";
  std::filesystem::create_directories(machine);
  std::ofstream(machine / "machine.xml")
      << "<machine><pci><function bus='0' device='2' function='0' config='86 80 12 34'/></pci>"
         "<ioPorts><port address='0x80' value='0x5a'/></ioPorts></machine>";
  platform::setMachineHardware(vm::loadMachineHardware(machine.string()));

  dazedav::PciConfigDwordRequest pci{0, 2, 0, 0, 0xFFFFFFFF};
  std::uint32_t returned = 0;
  EXPECT_EQ(ZunDeviceIoControl(dazedav::ioctlReadPciConfigDword, &pci, 8, &pci, 8, &returned), 0u);
  EXPECT_EQ(pci.value, 0x34128086u);
  EXPECT_EQ(returned, 8u);
  dazedav::IoPortRequest port{0x80, 1, 0};
  EXPECT_EQ(ZunDeviceIoControl(dazedav::ioctlReadIoPort, &port, 16, &port, 16, &returned), 0u);
  EXPECT_EQ(port.value, 0x5Au);

  std::string log = debugOf([&] {
    EXPECT_EQ(ZunDeviceIoControl(dazedav::ioctlReadIoPort, &port, 8, &port, 8, &returned), 87u);
  });
  EXPECT_EQ(log, "driver: ZunDeviceIoControl(): DeviceIoControl failed.  GetLastError() = 87\n");
  EXPECT_EQ(GetLastErrorText(), "Error 87(The parameter is incorrect.)\n");
  EXPECT_EQ(ClosePhysicalHardware(), 0u);
}

TEST(DriverTime, Time64StoresThroughThePointer) {
  std::int64_t stored = 0;
  std::int64_t now = GetTime64(&stored);
  EXPECT_EQ(now, stored);
  EXPECT_GT(now, 1600000000);
  EXPECT_EQ(GetTime64(nullptr) >= now, true);
}

}  // namespace
