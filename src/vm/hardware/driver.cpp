#include "vm/hardware/driver.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/windows/windowsmutex.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/machine/device.h"
#include "platform/os/clock.h"
#include "platform/windows/service_manager.h"
#include "vm/hardware/machinehardware.h"

namespace {

thread_local int lastSystemError = 0;

// The process's one handle on the driver's device.
std::unique_ptr<platform::Device> deviceHandle;
std::atomic<bool> openAttempted{false};
int openError = 0;
// Serialises the one open itself; the design's driver lock (below) is taken only by the locked open and
// the close at exit.
std::mutex openMutex;

bool lockedOpenDone = false;
std::uint32_t lockedOpenResult = 1;

WindowsMutex& driverLock() {
  static WindowsMutex lock;
  return lock;
}

std::string messageFor(int code) {
  switch (code) {
    case 8: return "Not enough memory resources are available to process this command.";
    case 50: return "The request is not supported.";
    case 87: return "The parameter is incorrect.";
    case 122: return "The data area passed to a system call is too small.";
    default: return platform::serviceErrorText(code);
  }
}

// The text a failed step of the service operations raises: the call, the line, the system's message.
std::string failureText(const char* call, int line, int code) {
  SetLastErrorCode(code);
  return formatString("%s failed (driver, Line %d)\n", call, line) + GetLastErrorText() + "\n";
}

#define DRIVER_FAIL(call, code) throw std::runtime_error(failureText(call, __LINE__, code))

bool isRunningOrStarting(platform::ServiceState state) {
  return state == platform::ServiceState::Running || state == platform::ServiceState::StartPending;
}

// Closes the handle when the process (or the library) goes away.
struct ExitGuard {
  // The lock is made first, so it is still there when the guard runs at exit.
  ExitGuard() { driverLock(); }
  ~ExitGuard() {
    bool held = driverLock().lock(9999);
    if (lockedOpenDone) ClosePhysicalHardware();
    if (held) driverLock().unlock();
  }
} exitGuard;

}  // namespace

int GetLastErrorCode() { return lastSystemError; }
void SetLastErrorCode(int code) { lastSystemError = code; }

std::string GetLastErrorText() {
  int code = lastSystemError;
  return formatString("Error %d(%s)\n", code, messageFor(code).c_str());
}

void InstallDriver(const char* name, const char* displayName) {
  // The machine decides which services it comes with.
  vm::installPreinstalledServices();
  try {
    int error = 0;
    auto manager = platform::ServiceManager::open(&error);
    if (!manager) DRIVER_FAIL("OpenSCManager", error);
    if (manager->openService(name, &error)) {
      auto service = manager->openService(name, &error);
      if (!service) DRIVER_FAIL("OpenService", error);
      platform::ServiceStatus status;
      if (int code = service->queryStatus(status)) DRIVER_FAIL("QueryServiceStatus", code);
      if (!isRunningOrStarting(status.state)) {
        debugPrint("Driver already installed. Starting driver: %s\n", name);
        int code = service->start();
        if (code == platform::serviceErrorAlreadyRunning)
          debugPrint("Driver already running: %s\n", name);
        else if (code != 0)
          DRIVER_FAIL("StartService", code);
      }
      return;
    }
    debugPrint("Installing driver: %s\n", name);
    platform::ServiceConfig config;
    config.name = name;
    config.displayName = displayName ? displayName : "";
    // Relative, so the manager resolves it under the system directory.
    config.binaryPath = std::string("system32/drivers/") + name + ".sys";
    config.type = platform::ServiceType::KernelDriver;
    config.startType = platform::ServiceStartType::Auto;
    config.errorControl = platform::ServiceErrorControl::Normal;
    auto service = manager->createService(config, &error);
    if (!service) DRIVER_FAIL("CreateService", error);
    debugPrint("Starting driver: %s\n", name);
    if (int code = service->start()) DRIVER_FAIL("StartService", code);
  } catch (const std::exception& failure) {
    debugPrint("%s\n", failure.what());
  } catch (...) {
  }
}

void UninstallDriver(const char* name) {
  // The machine decides which services it comes with.
  vm::installPreinstalledServices();
  try {
    int error = 0;
    auto manager = platform::ServiceManager::open(&error);
    if (!manager) DRIVER_FAIL("OpenSCManager", error);
    if (!manager->openService(name, &error)) return;
    debugPrint("Driver found, uninstalling: %s\n", name);
    auto service = manager->openService(name, &error);
    if (!service) DRIVER_FAIL("OpenService", error);
    platform::ServiceStatus status;
    if (int code = service->queryStatus(status)) {
      debugPrint("%s", failureText("QueryServiceStatus", __LINE__, code).c_str());
    } else if (status.state != platform::ServiceState::StopPending &&
               status.state != platform::ServiceState::Stopped) {
      debugPrint("Stopping the driver: %s\n", name);
      if (int code = service->stop()) {
        if (code == platform::serviceErrorNotActive)
          debugPrint("Driver not running: %s\n", name);
        else
          debugPrint("%s", failureText("ControlService", __LINE__, code).c_str());
        platform::sleepMs(5000);
      }
    }
    debugPrint("Uninstalling the driver: %s\n", name);
    if (int code = service->remove()) DRIVER_FAIL("DeleteService", code);
    manager->removeServiceKey(name);
  } catch (const std::exception& failure) {
    debugPrint("%s\n", failure.what());
  } catch (...) {
  }
}

bool IsDriverInstalled(const char* name) {
  // The machine decides which services it comes with.
  vm::installPreinstalledServices();
  try {
    int error = 0;
    auto manager = platform::ServiceManager::open(&error);
    if (!manager) DRIVER_FAIL("OpenSCManager", error);
    return manager->openService(name, &error) != nullptr;
  } catch (const std::exception& failure) {
    debugPrint("%s\n", failure.what());
  } catch (...) {
  }
  return false;
}

std::uint32_t InitializePhysicalHardware() {
  int reported = 0;
  bool valid = false;
  {
    std::lock_guard<std::mutex> guard(openMutex);
    if (!openAttempted) {
      vm::installMachineHardware();
      int error = 0;
      deviceHandle = platform::openDevice(dazedav::deviceName, &error);
      openError = deviceHandle ? 0 : error;
      reported = openError;
      openAttempted = true;
    }
    valid = deviceHandle != nullptr;
  }
  if (valid) return 0;
  debugPrint("driver: InitializePhysicalHardware(): Unable to open or find vkdvmkd driver.  "
             "GetLastError returned %d\n", reported);
  return 1;
}

std::uint32_t InitializePhysicalHardwareOnce() {
  // After a time-out the open goes on without the lock.
  bool held = driverLock().lock(9999);
  if (!lockedOpenDone) {
    lockedOpenResult = InitializePhysicalHardware();
    lockedOpenDone = true;
  }
  std::uint32_t result = lockedOpenResult;
  if (held) driverLock().unlock();
  return result;
}

bool IsPhysicalHardwareAvailable() { return InitializePhysicalHardware() == 0; }

std::uint32_t ZunDeviceIoControl(std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                 std::uint32_t outSize, std::uint32_t* returned) {
  if (std::uint32_t r = InitializePhysicalHardwareOnce()) return r;
  platform::Device* device = nullptr;
  {
    std::lock_guard<std::mutex> guard(openMutex);
    device = deviceHandle.get();
  }
  if (!device) return 1;
  std::uint32_t count = 0;
  int result = device->control(code, in, inSize, out, outSize, &count);
  if (returned) *returned = count;
  if (result == 0) return 0;
  SetLastErrorCode(result);
  debugPrint("driver: ZunDeviceIoControl(): DeviceIoControl failed.  GetLastError() = %d\n", result);
  return static_cast<std::uint32_t>(result);
}

std::uint32_t ClosePhysicalHardware() {
  std::lock_guard<std::mutex> guard(openMutex);
  deviceHandle.reset();
  return 0;
}

void SleepMilliseconds(std::int16_t milliseconds) {
  if (milliseconds > 0) platform::sleepMs(static_cast<std::uint64_t>(milliseconds));
}

std::int64_t GetTime64(std::int64_t* timePointer) {
  std::int64_t now = platform::secondsSinceEpoch();
  if (timePointer) *timePointer = now;
  return now;
}

namespace vm::detail {
void resetPhysicalHardwareForTests() {
  std::lock_guard<std::mutex> guard(openMutex);
  deviceHandle.reset();
  openAttempted = false;
  openError = 0;
  lockedOpenDone = false;
  lockedOpenResult = 1;
}
}  // namespace vm::detail
