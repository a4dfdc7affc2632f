#include "platform/device.h"

#include <map>
#include <mutex>

#include "platform/sim/sim_devices.h"
#include "platform/sim/storage_sim.h"

namespace platform {
namespace {

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, DeviceOpener>& registry() {
  static std::map<std::string, DeviceOpener> r;
  return r;
}

// The devices of the simulated machine. Listed here, not registered from their own files, so that a
// static link never drops one.
struct BuiltIn {
  const char* name;
  std::unique_ptr<Device> (*open)(int& error);
};
const BuiltIn builtInDevices[] = {
    {"\\\\.\\ExampleDisk", &sim::openExampleDisk},
    {"\\\\.\\dazedav", &sim::openDazedav},
    {"\\\\.\\KvnHlth", &sim::openHealthDriver},
    {"\\\\.\\Imb", &sim::openImbDriver},
    {"\\\\.\\KvnQrb", &sim::openQrbBoard},
};

}  // namespace

void registerDevice(const std::string& name, DeviceOpener opener) {
  std::lock_guard<std::mutex> guard(registryMutex());
  if (opener)
    registry()[lowerCase(name)] = std::move(opener);
  else
    registry().erase(lowerCase(name));
}

std::unique_ptr<Device> openDevice(const std::string& name, int* error) {
  int code = deviceErrorFileNotFound;
  std::unique_ptr<Device> device;
  std::string key = lowerCase(name);
  DeviceOpener opener;
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto it = registry().find(key);
    if (it != registry().end()) opener = it->second;
  }
  if (opener) {
    device = opener(code);
  } else {
    for (const auto& builtIn : builtInDevices) {
      if (lowerCase(builtIn.name) == key) {
        device = builtIn.open(code);
        break;
      }
    }
    if (!device && code == deviceErrorFileNotFound) device = sim::openStorageNode(name, code);
  }
  if (device) code = 0;
  if (error) *error = code;
  return device;
}

}  // namespace platform
