/*
 * Runs the simulated service manager through its public calls: create, open, start, stop, delete
 * and query, the error each refused call gives, and the driver's device that opens while its
 * service runs. Each test builds a WriteDir before it opens a manager, because the services are
 * kept below that directory and a new one starts without changes from earlier tests. The
 * preinstalled table is held by the process and not by the directory, so the test that fills it
 * also has to clear it.
 */
#include "platform/windows/service_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/files/fs.h"
#include "platform/machine/device.h"
#include "testsupport.h"

namespace {

// A write directory of the test's own, named by OSTRELWRITEDIR while it lives.
struct WriteDir : testsupport::TempWriteDir {
  WriteDir() : testsupport::TempWriteDir("svctest") {}
};

// The tab in the display name checks that control characters survive being written to the state
// and read back. The start type differs from the struct's default, so a value that was lost would
// show.
platform::ServiceConfig driverConfig(const std::string& name) {
  platform::ServiceConfig c;
  c.name = name;
  c.displayName = "Display\tname with a tab";
  c.binaryPath = "system32/drivers/" + name + ".sys";
  c.startType = platform::ServiceStartType::Auto;
  return c;
}

TEST(ServiceManager, ServiceLifecycleIsKeptInTheMachineState) {
  WriteDir w;
  auto manager = platform::ServiceManager::open();
  ASSERT_TRUE(manager);
  int error = 0;
  EXPECT_FALSE(manager->openService("dazedav", &error));
  EXPECT_EQ(error, platform::serviceErrorDoesNotExist);

  auto created = manager->createService(driverConfig("dazedav"), &error);
  ASSERT_TRUE(created) << error;
  // Names are compared without regard to case, so the upper-case spelling collides with the
  // service just created.
  EXPECT_FALSE(manager->createService(driverConfig("DAZEDAV"), &error));
  EXPECT_EQ(error, platform::serviceErrorExists);
  EXPECT_TRUE(platform::fileExists(platform::joinPath(w.path, "machine-state/services")));

  // A second manager stands for the next process: it sees the same service, configuration intact.
  auto other = platform::ServiceManager::open();
  auto service = other->openService("dazedav", &error);
  ASSERT_TRUE(service);
  platform::ServiceConfig config;
  ASSERT_EQ(service->queryConfig(config), 0);
  EXPECT_EQ(config.displayName, "Display\tname with a tab");
  EXPECT_EQ(config.startType, platform::ServiceStartType::Auto);
  EXPECT_EQ(config.type, platform::ServiceType::KernelDriver);
  platform::ServiceStatus status;
  ASSERT_EQ(service->queryStatus(status), 0);
  EXPECT_EQ(status.state, platform::ServiceState::Stopped);

  EXPECT_FALSE(platform::isServiceRunning("dazedav"));
  EXPECT_EQ(service->start(), 0);
  EXPECT_TRUE(platform::isServiceRunning("dazedav"));
  // `created` was opened through the first manager and the start went through the second one's
  // service; the refusal shows that neither object caches the state.
  EXPECT_EQ(created->start(), platform::serviceErrorAlreadyRunning);

  // Deleting a running service only marks it; it goes when it stops.
  EXPECT_EQ(service->remove(), 0);
  EXPECT_TRUE(manager->openService("dazedav"));
  EXPECT_EQ(service->remove(), platform::serviceErrorMarkedForDelete);
  EXPECT_EQ(service->stop(), 0);
  EXPECT_FALSE(manager->openService("dazedav", &error));
  EXPECT_EQ(error, platform::serviceErrorDoesNotExist);
  // The stop above completed the pending deletion, so the same object now reports a missing
  // service and not an inactive one.
  EXPECT_EQ(service->stop(), platform::serviceErrorDoesNotExist);
}

TEST(ServiceManager, OnlyDriversTheMachineCarriesStart) {
  WriteDir w;
  auto manager = platform::ServiceManager::open();
  auto unknown = manager->createService(driverConfig("nosuchdrv"));
  ASSERT_TRUE(unknown);
  // Creation accepts a driver name the machine does not carry; the check comes with the start.
  EXPECT_EQ(unknown->start(), platform::serviceErrorFileNotFound);
  auto stopped = manager->createService(driverConfig("dazedav"));
  EXPECT_EQ(stopped->stop(), platform::serviceErrorNotActive);
  EXPECT_TRUE(manager->removeServiceKey("nosuchdrv"));
  // The first call already removed the entry, so a second one finds nothing and returns false.
  EXPECT_FALSE(manager->removeServiceKey("nosuchdrv"));
}

TEST(ServiceManager, RefusesNamesThatAreNotServiceNames) {
  WriteDir w;
  auto manager = platform::ServiceManager::open();
  for (const char* name : {"", "a/b", "a\\b", "line\nbreak"}) {
    int error = 0;
    EXPECT_FALSE(manager->createService(driverConfig(name), &error)) << name;
    EXPECT_EQ(error, platform::serviceErrorInvalidName) << name;
  }
}

TEST(ServiceManager, CannotOpenWhereNoStateCanBeKept) {
  WriteDir w;
  // A plain file takes the place of the state directory, so nothing can be created below it and
  // opening has to fail.
  ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(w.path, "machine-state"), "not a directory"));
  int error = 0;
  EXPECT_FALSE(platform::ServiceManager::open(&error));
  EXPECT_EQ(error, platform::serviceErrorAccessDenied);
}

TEST(ServiceManager, TheDriversDeviceOpensOnlyWhileItsServiceRuns) {
  WriteDir w;
  int error = 0;
  EXPECT_FALSE(platform::openDevice("\\\\.\\dazedav", &error));
  EXPECT_EQ(error, platform::deviceErrorFileNotFound);
  auto manager = platform::ServiceManager::open();
  auto service = manager->createService(driverConfig("dazedav"));
  ASSERT_EQ(service->start(), 0);
  // The upper-case device name opens as well, and success resets `error` to 0 from the earlier
  // failure.
  EXPECT_TRUE(platform::openDevice("\\\\.\\DAZEDAV", &error));
  EXPECT_EQ(error, 0);
  ASSERT_EQ(service->stop(), 0);
  EXPECT_FALSE(platform::openDevice("\\\\.\\dazedav"));
  EXPECT_FALSE(platform::openDevice("\\\\.\\nosuchdevice", &error));
  EXPECT_EQ(error, platform::deviceErrorFileNotFound);
}

}  // namespace

namespace {

// A machine that comes with its driver: the device opens at once, a stop is kept, and a fresh write
// directory starts from the machine's own state again.
TEST(ServiceManager, PreinstalledServicesStartEachNewMachineState) {
  // Declared before any WriteDir, so its destructor runs last, and also when an ASSERT leaves the
  // test early; otherwise the preset would leak into later tests.
  struct Clear {
    ~Clear() { platform::clearPreinstalledServices(); }
  } clear;
  platform::setPreinstalledService(driverConfig("dazedav"), platform::ServiceState::Running);
  {
    WriteDir w;
    EXPECT_TRUE(platform::isServiceRunning("dazedav"));
    int error = 0;
    EXPECT_TRUE(platform::openDevice("\\\\.\\dazedav", &error)) << error;
    auto service = platform::ServiceManager::open()->openService("dazedav");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->stop(), 0);
    EXPECT_FALSE(platform::isServiceRunning("dazedav"));
    EXPECT_FALSE(platform::openDevice("\\\\.\\dazedav", &error));
    EXPECT_EQ(error, platform::deviceErrorFileNotFound);
  }
  {
    // The stop was recorded in the first directory alone, so here the preset's Running state
    // applies again.
    WriteDir w;
    EXPECT_TRUE(platform::isServiceRunning("dazedav"));
  }
  // Replaces the preset of the same name; the service then exists but is stopped.
  platform::setPreinstalledService(driverConfig("dazedav"), platform::ServiceState::Stopped);
  WriteDir w;
  EXPECT_FALSE(platform::isServiceRunning("dazedav"));
  EXPECT_TRUE(platform::ServiceManager::open()->openService("dazedav"));
}

}  // namespace
