#include "platform/windows/service_manager.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"

namespace platform {
namespace {

constexpr const char* stateItem = "services";

// The drivers that this simulated machine carries in its drivers folder.
const char* const simulatedDrivers[] = {"dazedav"};

struct Record {
  ServiceConfig config;
  ServiceState state = ServiceState::Stopped;
  bool markedForDelete = false;
};

using Table = std::map<std::string, Record>;

std::mutex& preinstalledMutex() {
  static std::mutex m;
  return m;
}
Table& preinstalled() {
  static Table t;
  return t;
}

// What a machine that has never been changed holds.
Table initialTable() {
  std::lock_guard<std::mutex> guard(preinstalledMutex());
  return preinstalled();
}

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

bool validName(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

// Fields are tab-separated, so tabs are escaped too.
std::string escape(const std::string& text) { return escapeStateText(text, true); }
std::string unescape(const std::string& text) { return unescapeStateText(text, true); }

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// One line per service: name, type, start type, error control, state, deletion mark, display name,
// binary path. Lines that do not parse are dropped rather than trusted.
Table parse(const std::string& content) {
  Table table;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    auto f = splitTabs(line);
    if (f.size() != 8) continue;
    Record r;
    r.config.name = unescape(f[0]);
    if (!validName(r.config.name)) continue;
    try {
      r.config.type = static_cast<ServiceType>(std::stoul(f[1]));
      r.config.startType = static_cast<ServiceStartType>(std::stoul(f[2]));
      r.config.errorControl = static_cast<ServiceErrorControl>(std::stoul(f[3]));
      unsigned long state = std::stoul(f[4]);
      if (state < 1 || state > 4) continue;
      r.state = static_cast<ServiceState>(state);
    } catch (const std::exception&) {
      continue;
    }
    r.markedForDelete = f[5] == "1";
    r.config.displayName = unescape(f[6]);
    r.config.binaryPath = unescape(f[7]);
    table[lowerCase(r.config.name)] = r;
  }
  return table;
}

std::string format(const Table& table) {
  std::string out;
  for (const auto& [key, r] : table) {
    out += escape(r.config.name) + '\t' + std::to_string(static_cast<unsigned>(r.config.type)) + '\t' +
           std::to_string(static_cast<unsigned>(r.config.startType)) + '\t' +
           std::to_string(static_cast<unsigned>(r.config.errorControl)) + '\t' +
           std::to_string(static_cast<unsigned>(r.state)) + '\t' + (r.markedForDelete ? "1" : "0") +
           '\t' + escape(r.config.displayName) + '\t' + escape(r.config.binaryPath) + '\n';
  }
  return out;
}

Table readTable(const std::string& writeDir) {
  std::string content;
  if (!readMachineState(writeDir, stateItem, content)) return initialTable();
  return parse(content);
}

// Runs `change` on the table under the machine-state lock and keeps what it made of it. Returns the
// change's own code, or access denied when the state cannot be written.
int updateTable(const std::string& writeDir, const std::function<int(Table&)>& change) {
  int code = 0;
  bool ok = updateMachineState(writeDir, stateItem, [&](std::string& content, bool exists) {
    Table table = exists ? parse(content) : initialTable();
    code = change(table);
    if (code != 0) return false;
    content = format(table);
    return true;
  });
  if (!ok) return serviceErrorAccessDenied;
  return code;
}

// A kernel driver's image is the driver's file in the drivers folder; it loads when the simulated
// machine has that driver.
bool imageAvailable(const ServiceConfig& config) {
  if (config.type != ServiceType::KernelDriver) return false;
  std::string path = config.binaryPath;
  std::replace(path.begin(), path.end(), '\\', '/');
  auto slash = path.rfind('/');
  std::string file = lowerCase(slash == std::string::npos ? path : path.substr(slash + 1));
  const std::string suffix = ".sys";
  if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return isSimulatedDriver(file.substr(0, file.size() - suffix.size()));
}

}  // namespace

std::string serviceErrorText(int code) {
  switch (code) {
    case serviceErrorFileNotFound: return "The system cannot find the file specified.";
    case serviceErrorAccessDenied: return "Access is denied.";
    case serviceErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case serviceErrorAlreadyRunning: return "An instance of the service is already running.";
    case serviceErrorDoesNotExist: return "The specified service does not exist as an installed service.";
    case serviceErrorCannotAcceptControl: return "The service cannot accept control messages at this time.";
    case serviceErrorNotActive: return "The service has not been started.";
    case serviceErrorMarkedForDelete: return "The specified service has been marked for deletion.";
    case serviceErrorExists: return "The specified service already exists.";
    default: return errorText(code);
  }
}

bool isSimulatedDriver(const std::string& name) {
  std::string key = lowerCase(name);
  return std::any_of(std::begin(simulatedDrivers), std::end(simulatedDrivers),
                     [&](const char* d) { return key == d; });
}

void setPreinstalledService(const ServiceConfig& config, ServiceState state) {
  Record r;
  r.config = config;
  r.state = state;
  std::lock_guard<std::mutex> guard(preinstalledMutex());
  preinstalled()[lowerCase(config.name)] = r;
}

void clearPreinstalledServices() {
  std::lock_guard<std::mutex> guard(preinstalledMutex());
  preinstalled().clear();
}

bool isServiceRunning(const std::string& name) {
  Table table = readTable(currentWriteDirectory());
  auto it = table.find(lowerCase(name));
  return it != table.end() && it->second.state == ServiceState::Running;
}

std::unique_ptr<ServiceManager> ServiceManager::open(int* error) {
  std::string writeDir = currentWriteDirectory();
  // The manager is usable only where the machine state can be kept.
  std::string stateDir = machineStateDirectory(writeDir);
  if (!makeDirectories(stateDir)) {
    if (error) *error = serviceErrorAccessDenied;
    return nullptr;
  }
  if (error) *error = 0;
  return std::unique_ptr<ServiceManager>(new ServiceManager(writeDir));
}

std::unique_ptr<Service> ServiceManager::openService(const std::string& name, int* error) const {
  int code = 0;
  if (!validName(name)) {
    code = serviceErrorInvalidName;
  } else {
    Table table = readTable(writeDirectory_);
    if (table.find(lowerCase(name)) == table.end()) code = serviceErrorDoesNotExist;
  }
  if (error) *error = code;
  if (code != 0) return nullptr;
  return std::unique_ptr<Service>(new Service(writeDirectory_, name));
}

std::unique_ptr<Service> ServiceManager::createService(const ServiceConfig& config, int* error) const {
  int code = validName(config.name) ? 0 : serviceErrorInvalidName;
  if (code == 0) {
    code = updateTable(writeDirectory_, [&](Table& table) {
      auto key = lowerCase(config.name);
      auto it = table.find(key);
      if (it != table.end()) return it->second.markedForDelete ? serviceErrorMarkedForDelete : serviceErrorExists;
      Record r;
      r.config = config;
      table[key] = r;
      return 0;
    });
  }
  if (error) *error = code;
  if (code != 0) return nullptr;
  return std::unique_ptr<Service>(new Service(writeDirectory_, config.name));
}

bool ServiceManager::removeServiceKey(const std::string& name) const {
  bool removed = false;
  updateTable(writeDirectory_, [&](Table& table) {
    removed = table.erase(lowerCase(name)) > 0;
    return removed ? 0 : serviceErrorDoesNotExist;
  });
  return removed;
}

Service::Service(std::string writeDirectory, std::string name)
    : writeDirectory_(std::move(writeDirectory)), name_(std::move(name)) {}

int Service::queryStatus(ServiceStatus& status) const {
  Table table = readTable(writeDirectory_);
  auto it = table.find(lowerCase(name_));
  if (it == table.end()) return serviceErrorDoesNotExist;
  status.state = it->second.state;
  status.type = it->second.config.type;
  return 0;
}

int Service::queryConfig(ServiceConfig& config) const {
  Table table = readTable(writeDirectory_);
  auto it = table.find(lowerCase(name_));
  if (it == table.end()) return serviceErrorDoesNotExist;
  config = it->second.config;
  return 0;
}

int Service::start() {
  return updateTable(writeDirectory_, [&](Table& table) {
    auto it = table.find(lowerCase(name_));
    if (it == table.end()) return serviceErrorDoesNotExist;
    Record& r = it->second;
    if (r.markedForDelete) return serviceErrorMarkedForDelete;
    if (r.state == ServiceState::Running || r.state == ServiceState::StartPending)
      return serviceErrorAlreadyRunning;
    if (r.config.startType == ServiceStartType::Disabled) return 1058;  // the service is disabled
    if (!imageAvailable(r.config)) return serviceErrorFileNotFound;
    r.state = ServiceState::Running;
    return 0;
  });
}

int Service::stop(ServiceStatus* status) {
  ServiceState after = ServiceState::Stopped;
  int code = updateTable(writeDirectory_, [&](Table& table) {
    auto key = lowerCase(name_);
    auto it = table.find(key);
    if (it == table.end()) return serviceErrorDoesNotExist;
    Record& r = it->second;
    if (r.state == ServiceState::Stopped) return serviceErrorNotActive;
    if (r.state == ServiceState::StopPending) return serviceErrorCannotAcceptControl;
    r.state = ServiceState::Stopped;
    after = r.state;
    if (r.markedForDelete) table.erase(it);
    return 0;
  });
  if (code == 0 && status) status->state = after;
  return code;
}

int Service::remove() {
  return updateTable(writeDirectory_, [&](Table& table) {
    auto it = table.find(lowerCase(name_));
    if (it == table.end()) return serviceErrorDoesNotExist;
    if (it->second.markedForDelete) return serviceErrorMarkedForDelete;
    if (it->second.state == ServiceState::Stopped)
      table.erase(it);
    else
      it->second.markedForDelete = true;
    return 0;
  });
}

}  // namespace platform
