#include "platform/machine/device.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>
#include <mutex>

#include "platform/machine/device_requests.h"
#include "platform/machine/sim_devices.h"
#include "platform/storage/storage_sim.h"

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

// The device itself, each request written down first (only while requests are recorded).
class RecordedDevice : public Device {
 public:
  RecordedDevice(std::string name, std::unique_ptr<Device> device) : name_(std::move(name)), device_(std::move(device)) {}
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%Xh", static_cast<unsigned>(code));
    recordDeviceRequest("control " + name_ + " " + hex);
    return device_->control(code, in, inSize, out, outSize, returned);
  }
  int controlAround(std::uint32_t code, std::uint8_t* fixed, std::uint32_t fixedSize, std::uint32_t dataAt,
                    std::uint8_t* data, std::uint32_t dataSize, std::uint32_t* returned) override {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%Xh", static_cast<unsigned>(code));
    recordDeviceRequest("control " + name_ + " " + hex);
    return device_->controlAround(code, fixed, fixedSize, dataAt, data, dataSize, returned);
  }
  int read(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* done) override {
    recordDeviceRequest("read " + name_ + " " + std::to_string(offset));
    return device_->read(offset, data, size, done);
  }
  int write(std::uint64_t offset, const void* data, std::uint32_t size, std::uint32_t* done) override {
    recordDeviceRequest("write " + name_ + " " + std::to_string(offset));
    return device_->write(offset, data, size, done);
  }
  void cancelPending() override { device_->cancelPending(); }

 private:
  std::string name_;
  std::unique_ptr<Device> device_;
};

std::atomic<std::uint64_t> registrations{0};

}  // namespace

std::uint64_t deviceRegistrations() { return registrations.load(); }

int Device::controlAround(std::uint32_t code, std::uint8_t* fixed, std::uint32_t fixedSize, std::uint32_t dataAt,
                          std::uint8_t* data, std::uint32_t dataSize, std::uint32_t* returned) {
  if (!dataSize) return control(code, fixed, fixedSize, fixed, fixedSize, returned);
  if (dataAt > fixedSize || !data || dataSize > UINT32_MAX - fixedSize) return deviceErrorInvalidParameter;
  // This thread's one request buffer, kept from request to request.
  thread_local std::vector<std::uint8_t> whole;
  whole.resize(std::size_t{fixedSize} + dataSize);
  std::memcpy(whole.data(), fixed, dataAt);
  std::memcpy(whole.data() + dataAt, data, dataSize);
  std::memcpy(whole.data() + dataAt + dataSize, fixed + dataAt, fixedSize - dataAt);
  const auto size = static_cast<std::uint32_t>(whole.size());
  const int error = control(code, whole.data(), size, whole.data(), size, returned);
  // A failed request answers nothing.
  if (error) return error;
  std::memcpy(fixed, whole.data(), dataAt);
  std::memcpy(data, whole.data() + dataAt, dataSize);
  std::memcpy(fixed + dataAt, whole.data() + dataAt + dataSize, fixedSize - dataAt);
  return 0;
}

void registerDevice(const std::string& name, DeviceOpener opener) {
  std::lock_guard<std::mutex> guard(registryMutex());
  ++registrations;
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
    if (!device && code == deviceErrorFileNotFound) device = sim::openNdisAdapter(name, code);
    if (!device && code == deviceErrorFileNotFound) device = sim::openUsbNode(name, code);
  }
  if (device) code = 0;
  if (error) *error = code;
  if (device && deviceRequestsRecorded()) {
    recordDeviceRequest("open " + name);
    device = std::make_unique<RecordedDevice>(name, std::move(device));
  }
  return device;
}

std::uint32_t queryDosDevice(const char* name, char* buffer, std::uint32_t size, int& error) {
  // Only the devices whose endpoints open on this machine: a name for a driver the machine lacks would
  // tell the caller it is there.
  std::vector<std::pair<std::string, std::string>> names;
  auto opens = [](const DeviceOpener& open) {
    int code = deviceErrorFileNotFound;
    return open(code) != nullptr;
  };
  for (const auto& builtIn : builtInDevices)
    if (opens(builtIn.open)) names.emplace_back(builtIn.name + 4, std::string("\\Device\\") + (builtIn.name + 4));
  std::vector<std::pair<std::string, DeviceOpener>> registered;
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    for (const auto& entry : registry())
      if (entry.first.rfind("\\\\.\\", 0) == 0) registered.emplace_back(entry.first.substr(4), entry.second);
  }
  // Opened outside the lock: an opener may register or open devices of its own.
  for (const auto& [name, open] : registered)
    if (opens(open)) names.emplace_back(name, "\\Device\\" + name);
  for (const auto& node : sim::storageNodeNames()) names.push_back(node);
  std::string list;
  if (!name) {
    for (const auto& n : names) list += n.first + '\0';
  } else {
    std::string key = lowerCase(name);
    for (const auto& n : names)
      if (lowerCase(n.first) == key) list = n.second + '\0';
    if (list.empty()) {
      error = deviceErrorFileNotFound;
      return 0;
    }
  }
  list += '\0';
  if (!buffer || list.size() > size) {
    error = deviceErrorInsufficientBuffer;
    return 0;
  }
  std::memcpy(buffer, list.data(), list.size());
  error = 0;
  return static_cast<std::uint32_t>(list.size());
}

}  // namespace platform
