// The service manager: installs, starts, stops, queries and deletes services (the system uses it for its
// kernel driver). Nothing on this platform runs the design's services, so the manager is simulated: its
// services live in the machine state item "services" (platform/machine/machine.h), rewritten atomically under a named lock, so
// every process of one installation sees what another installed or started. It never touches the real
// system. A kernel driver starts only when the simulated machine has a driver of that name
// (`isSimulatedDriver`), as a real one starts only when its image exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Error codes of the manager (the numbers callers report as system error codes).
inline constexpr int serviceErrorFileNotFound = 2;
inline constexpr int serviceErrorAccessDenied = 5;
inline constexpr int serviceErrorInvalidName = 123;
inline constexpr int serviceErrorAlreadyRunning = 1056;
inline constexpr int serviceErrorDoesNotExist = 1060;
inline constexpr int serviceErrorCannotAcceptControl = 1061;
inline constexpr int serviceErrorNotActive = 1062;
inline constexpr int serviceErrorMarkedForDelete = 1072;
inline constexpr int serviceErrorExists = 1073;

// The text for a manager error code (falls back to the system's text for other codes).
std::string serviceErrorText(int code);

enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
};
enum class ServiceType : std::uint32_t { KernelDriver = 1, OwnProcess = 0x10 };
enum class ServiceStartType : std::uint32_t { Boot = 0, System = 1, Auto = 2, Demand = 3, Disabled = 4 };
enum class ServiceErrorControl : std::uint32_t { Ignore = 0, Normal = 1, Severe = 2, Critical = 3 };

struct ServiceConfig {
  std::string name;
  std::string displayName;
  // Relative paths are resolved by the manager against the system directory.
  std::string binaryPath;
  ServiceType type = ServiceType::KernelDriver;
  ServiceStartType startType = ServiceStartType::Demand;
  ServiceErrorControl errorControl = ServiceErrorControl::Normal;
};

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  ServiceType type = ServiceType::KernelDriver;
};

// One opened service. Every operation reads the shared state afresh and returns 0 or an error code.
class Service {
 public:
  const std::string& name() const { return name_; }
  int queryStatus(ServiceStatus& status) const;
  int queryConfig(ServiceConfig& config) const;
  int start();
  // Sends the stop control; the service is stopped when this returns 0.
  int stop(ServiceStatus* status = nullptr);
  // Deletes the service; one that still runs is marked for deletion and removed when it stops.
  int remove();

 private:
  friend class ServiceManager;
  Service(std::string writeDirectory, std::string name);
  std::string writeDirectory_;
  std::string name_;
};

class ServiceManager {
 public:
  // Opens the manager of this machine; null with the reason in `error` (access denied when the machine
  // state cannot be kept).
  static std::unique_ptr<ServiceManager> open(int* error = nullptr);

  // Opens an existing service; null with serviceErrorDoesNotExist when there is none.
  std::unique_ptr<Service> openService(const std::string& name, int* error = nullptr) const;
  // Creates a stopped service; null with serviceErrorExists when the name is taken.
  std::unique_ptr<Service> createService(const ServiceConfig& config, int* error = nullptr) const;
  // Removes what is left of a service's configuration (the design's registry key), whatever its state;
  // true when there was something to remove.
  bool removeServiceKey(const std::string& name) const;

  const std::string& writeDirectory() const { return writeDirectory_; }

 private:
  explicit ServiceManager(std::string writeDirectory) : writeDirectory_(std::move(writeDirectory)) {}
  std::string writeDirectory_;
};

// True when the simulated machine carries a driver of that service name, so a kernel-driver service of
// that name can start.
bool isSimulatedDriver(const std::string& name);
// A service the machine comes with: part of the table of a write directory whose services were never
// changed (the state item is made from these on the first change). Cleared, a new machine has none.
void setPreinstalledService(const ServiceConfig& config, ServiceState state);
void clearPreinstalledServices();
// True when a service of that name exists and runs; what a driver's device asks before it opens.
bool isServiceRunning(const std::string& name);

}  // namespace platform
