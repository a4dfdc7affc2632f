// The machine's USB host controllers and hubs as their drivers answer the hub walk: a controller by its
// legacy name gives its driver key and its root hub's name; a hub, root or external, gives its node
// information and, per port, the connection, the device's configuration descriptors, the name of a hub
// on it and the device's driver key. Every request's sizes are checked before anything is read or
// written; a reply that does not fit is cut where the driver would cut it.
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/machine/byte_order.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/sim_devices.h"
#include "platform/usb/machine_usb.h"
#include "platform/usb/usb_layout.h"
#include "platform/windows/setupapi.h"

namespace platform {
namespace {

std::mutex usbMutex;
std::shared_ptr<const MachineUsb> installedUsb;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// A name reply: the length field at `lengthAt`, then the UTF-16 text from `textAt`, as much as fits.
// The names are ASCII; a byte above 7Fh stands for itself.
void putName(const std::string& name, std::uint32_t lengthAt, std::uint32_t textAt, std::uint8_t* out,
             std::uint32_t outSize, std::uint32_t* returned) {
  const std::uint32_t actual = textAt + static_cast<std::uint32_t>(name.size() + 1) * 2;
  writeLe32(out + lengthAt, actual);
  const std::uint32_t room = (outSize - textAt) / 2;
  for (std::uint32_t i = 0; i < room; ++i)
    writeLe16(out + textAt + 2 * i, i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  if (returned) *returned = std::min(actual, outSize);
}

// The configuration descriptor set of a device: its descriptors file past the device descriptor.
const std::uint8_t* configurationSet(const UsbDevice& d, std::uint32_t& size) {
  if (d.descriptors.size() <= usb::deviceDescriptorSize) {
    size = 0;
    return nullptr;
  }
  size = static_cast<std::uint32_t>(d.descriptors.size() - usb::deviceDescriptorSize);
  return d.descriptors.data() + usb::deviceDescriptorSize;
}

class HubEndpoint : public Device {
 public:
  HubEndpoint(std::shared_ptr<const MachineUsb> tree, std::uint32_t ports, const std::vector<UsbDevice>* devices,
              bool root, bool failsNodeInformation)
      : tree_(std::move(tree)), ports_(ports), devices_(devices), root_(root), failsNodeInformation_(failsNodeInformation) {}

  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (int refused = sim::screenRequest("usbhub", code, in, inSize, out, outSize, returned)) return refused;
    // The whole request is read before the answer is written: the two may be one buffer.
    std::vector<std::uint8_t> request(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
    auto* reply = static_cast<std::uint8_t*>(out);
    switch (code) {
      case usb::ioctlGetNodeInformation:
        return nodeInformation(outSize, reply, returned);
      case usb::ioctlGetNodeConnectionInformation:
        return connectionInformation(request, reply, outSize, returned);
      case usb::ioctlGetDescriptorFromNodeConnection:
        return descriptor(request, reply, outSize, returned);
      case usb::ioctlGetNodeConnectionName:
      case usb::ioctlGetNodeConnectionDriverKeyName:
        return portName(code, request, reply, outSize, returned);
      default:
        return deviceErrorInvalidFunction;
    }
  }

 private:
  // The port's device as it stands now (a disabled one has left its port, and one whose port reports
  // no device connected answers as no device: no hub to walk, no name); null for an empty port.
  const UsbDevice* deviceOn(std::uint32_t port) const {
    for (const UsbDevice& d : *devices_)
      if (d.port == port)
        return usbDeviceDisabled(d.instanceId) || d.status == usb::noDeviceConnected ? nullptr : &d;
    return nullptr;
  }

  int nodeInformation(std::uint32_t outSize, std::uint8_t* reply, std::uint32_t* returned) const {
    if (outSize < usb::nodeInformationSize) return deviceErrorInsufficientBuffer;
    if (failsNodeInformation_) return deviceErrorInvalidFunction;
    std::memset(reply, 0, usb::nodeInformationSize);
    const std::uint32_t maskBytes = (ports_ + 8) / 8;
    reply[usb::nodeHubDescriptorLength] = static_cast<std::uint8_t>(7 + 2 * maskBytes);
    reply[usb::nodeHubDescriptorType] = usb::hubDescriptorType;
    reply[usb::nodeNumberOfPorts] = static_cast<std::uint8_t>(ports_);
    // Individual port power switching and over-current reporting.
    writeLe16(reply + usb::nodeHubCharacteristics, 0x0009);
    reply[usb::nodePowerOnToPowerGood] = 50;
    reply[usb::nodeHubControlCurrent] = root_ ? 0 : 100;
    // Removable mask: every port's device removable (bits clear); power mask all ones, as USB 1.1 asks.
    std::memset(reply + usb::nodeRemoveAndPowerMask + maskBytes, 0xFF, maskBytes);
    reply[usb::nodeBusPowered] = root_ ? 0 : 1;
    if (returned) *returned = usb::nodeInformationSize;
    return 0;
  }

  bool portOf(const std::vector<std::uint8_t>& request, std::uint32_t& port) const {
    if (request.size() < 4) return false;
    port = readLe32(request.data());
    return port >= 1 && port <= ports_;
  }

  int connectionInformation(const std::vector<std::uint8_t>& request, std::uint8_t* reply, std::uint32_t outSize,
                            std::uint32_t* returned) const {
    std::uint32_t port = 0;
    if (outSize < usb::connectionFixedSize) return deviceErrorInsufficientBuffer;
    if (!portOf(request, port)) return deviceErrorInvalidParameter;
    const UsbDevice* d = deviceOn(port);
    if (d && d->failsConnection) return deviceErrorInvalidFunction;
    std::memset(reply, 0, outSize);
    writeLe32(reply + usb::connectionIndex, port);
    std::uint32_t size = usb::connectionFixedSize;
    if (d) {
      std::memcpy(reply + usb::connectionDeviceDescriptor, d->descriptors.data(),
                  std::min<std::size_t>(d->descriptors.size(), usb::deviceDescriptorSize));
      std::uint32_t setSize = 0;
      const std::uint8_t* set = configurationSet(*d, setSize);
      if (d->status == usb::deviceConnected && setSize > usb::configurationValue)
        reply[usb::connectionCurrentConfiguration] = set[usb::configurationValue];
      reply[usb::connectionLowSpeed] = d->lowSpeed ? 1 : 0;
      reply[usb::connectionDeviceIsHub] = d->hub ? 1 : 0;
      writeLe16(reply + usb::connectionDeviceAddress, d->address);
      writeLe32(reply + usb::connectionStatus, d->status);
      // The open pipes: the endpoint descriptors of the set, as many as the buffer holds.
      std::uint32_t pipes = 0;
      for (std::uint32_t at = 0; set && at + 2 <= setSize && set[at] != 0; at += set[at]) {
        if (set[at + 1] != usb::endpointDescriptorType || set[at] < 7 || at + 7 > setSize) continue;
        if (size + usb::connectionPipeSize > outSize) break;
        std::memcpy(reply + size, set + at, 7);
        size += usb::connectionPipeSize;
        ++pipes;
      }
      writeLe32(reply + usb::connectionOpenPipes, d->status == usb::deviceConnected ? pipes : 0);
      if (d->status != usb::deviceConnected) size = usb::connectionFixedSize;
    }
    if (returned) *returned = size;
    return 0;
  }

  int descriptor(const std::vector<std::uint8_t>& request, std::uint8_t* reply, std::uint32_t outSize,
                 std::uint32_t* returned) const {
    std::uint32_t port = 0;
    if (request.size() < usb::descriptorRequestData || outSize < usb::descriptorRequestData)
      return deviceErrorInsufficientBuffer;
    if (!portOf(request, port)) return deviceErrorInvalidParameter;
    const UsbDevice* d = deviceOn(port);
    if (!d || d->failsDescriptor || d->status != usb::deviceConnected) return deviceErrorInvalidFunction;
    const std::uint16_t wValue = readLe16(request.data() + usb::descriptorRequestWValue);
    const std::uint16_t wLength = readLe16(request.data() + usb::descriptorRequestWLength);
    if (wValue >> 8 != usb::configurationDescriptorType || (wValue & 0xFF) != 0) return deviceErrorInvalidParameter;
    if (outSize - usb::descriptorRequestData < wLength) return deviceErrorInsufficientBuffer;
    std::uint32_t setSize = 0;
    const std::uint8_t* set = configurationSet(*d, setSize);
    // The device sends what it has, never more than was asked for; a short set stays short.
    const std::uint32_t sent = std::min<std::uint32_t>(wLength, setSize);
    std::memcpy(reply, request.data(), usb::descriptorRequestData);
    reply[usb::descriptorRequestBmRequest] = 0x80;
    reply[usb::descriptorRequestBRequest] = 6;
    if (sent) std::memcpy(reply + usb::descriptorRequestData, set, sent);
    if (returned) *returned = usb::descriptorRequestData + sent;
    return 0;
  }

  int portName(std::uint32_t code, const std::vector<std::uint8_t>& request, std::uint8_t* reply, std::uint32_t outSize,
               std::uint32_t* returned) const {
    std::uint32_t port = 0;
    if (outSize < usb::portNameMinimum) return deviceErrorInsufficientBuffer;
    if (!portOf(request, port)) return deviceErrorInvalidParameter;
    const UsbDevice* d = deviceOn(port);
    if (!d) return deviceErrorInvalidFunction;
    std::string name;
    if (code == usb::ioctlGetNodeConnectionName) {
      name = d->hub ? d->hubName : "";
    } else {
      if (d->driverKey.empty()) return deviceErrorFileNotFound;
      name = d->driverKey;
    }
    std::memset(reply, 0, outSize);
    writeLe32(reply + usb::portNameConnectionIndex, port);
    putName(name, usb::portNameActualLength, usb::portNameText, reply, outSize, returned);
    return 0;
  }

  std::shared_ptr<const MachineUsb> tree_;
  std::uint32_t ports_;
  const std::vector<UsbDevice>* devices_;
  bool root_;
  bool failsNodeInformation_;
};

class ControllerEndpoint : public Device {
 public:
  ControllerEndpoint(std::shared_ptr<const MachineUsb> tree, const UsbController* controller)
      : tree_(std::move(tree)), controller_(controller) {}

  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (int refused = sim::screenRequest("usbhcd", code, in, inSize, out, outSize, returned)) return refused;
    if (code != usb::ioctlGetHcdDriverKeyName && code != usb::ioctlGetRootHubName) return deviceErrorInvalidFunction;
    if (outSize < usb::controllerNameMinimum) return deviceErrorInsufficientBuffer;
    const std::string& name = code == usb::ioctlGetHcdDriverKeyName ? controller_->driverKey : controller_->rootHubName;
    if (name.empty()) return deviceErrorFileNotFound;
    auto* reply = static_cast<std::uint8_t*>(out);
    std::memset(reply, 0, outSize);
    putName(name, usb::controllerNameActualLength, usb::controllerNameText, reply, outSize, returned);
    return 0;
  }

 private:
  std::shared_ptr<const MachineUsb> tree_;
  const UsbController* controller_;
};

// The hub of that name below a port list, depth first.
const UsbDevice* findHub(const std::vector<UsbDevice>& devices, const std::string& key, int depth) {
  // A described loop cannot be: the tree is a tree. The bound keeps a damaged deep one from the stack.
  if (depth > 32) return nullptr;
  for (const UsbDevice& d : devices) {
    if (d.hub && !d.hubName.empty() && lower("\\\\.\\" + d.hubName) == key) return usbDeviceDisabled(d.instanceId) ? nullptr : &d;
    if (const UsbDevice* found = findHub(d.devices, key, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

namespace {
// The devices the device console has switched off or on, by instance id.
sim::KeyedStateItem& deviceStates() {
  static sim::KeyedStateItem item("usb-devices");
  return item;
}
std::string stateKey(const std::string& instanceId) { return escapeStateText(lower(instanceId), true); }
}  // namespace

bool usbDeviceDisabled(const std::string& instanceId) {
  return !instanceId.empty() && deviceStates().value(stateKey(instanceId)) == "disabled";
}

std::shared_ptr<const std::map<std::string, std::string>> usbDeviceStates() { return deviceStates().read(); }

bool usbDeviceAttached(const std::string& instanceId) {
  auto tree = machineUsb();
  if (instanceId.empty()) return false;
  // Without a USB section only the device's switch says where it is.
  if (!tree) return !usbDeviceDisabled(instanceId);
  const std::string key = lower(instanceId);
  // The devices from a root port down to the one named, depth first; the tree is bounded as the walk is.
  std::vector<const UsbDevice*> path;
  std::function<bool(const std::vector<UsbDevice>&, int)> find = [&](const std::vector<UsbDevice>& devices, int depth) {
    if (depth > 32) return false;
    for (const UsbDevice& d : devices) {
      path.push_back(&d);
      if (lower(d.instanceId) == key || find(d.devices, depth + 1)) return true;
      path.pop_back();
    }
    return false;
  };
  for (const UsbController& c : tree->controllers) {
    if (!find(c.devices, 0)) continue;
    for (const UsbDevice* d : path)
      if (d->status == usb::noDeviceConnected || usbDeviceDisabled(d->instanceId)) return false;
    return true;
  }
  return false;
}

bool setUsbDevicesEnabled(const std::vector<std::string>& instanceIds, bool enabled) {
  auto tree = machineUsb();
  if (!tree || tree->host) return false;
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& id : instanceIds) values.emplace_back(stateKey(id), enabled ? "enabled" : "disabled");
  return values.empty() || deviceStates().write(values);
}

bool setUsbDevicePlugged(const std::string& instanceId, bool plugged) {
  return !instanceId.empty() && deviceStates().write({{stateKey(instanceId), plugged ? "enabled" : "disabled"}});
}

void setMachineUsb(std::shared_ptr<const MachineUsb> usb) {
  std::lock_guard<std::mutex> guard(usbMutex);
  installedUsb = std::move(usb);
}

std::shared_ptr<const MachineUsb> machineUsb() {
  std::lock_guard<std::mutex> guard(usbMutex);
  return installedUsb;
}

std::string usbDriverKeyPath(const std::string& driverKey) {
  return "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey;
}

bool usbRegistryValues(const std::string& fullPath, std::vector<std::pair<std::string, std::string>>& values) {
  auto tree = machineUsb();
  if (!tree) return false;
  // The system reads the class keys through the current control set and through its first copy.
  const std::string path = lower(fullPath);
  auto matches = [&](const std::string& key) {
    if (key.empty()) return false;
    const std::string tail = lower("\\Control\\Class\\" + key);
    for (const char* set : {"hkey_local_machine\\system\\currentcontrolset", "hkey_local_machine\\system\\controlset001"})
      if (path == set + tail) return true;
    return false;
  };
  std::function<bool(const std::vector<UsbDevice>&, int)> search = [&](const std::vector<UsbDevice>& devices, int depth) {
    if (depth > 32) return false;
    for (const UsbDevice& d : devices) {
      if (matches(d.driverKey)) {
        values.clear();
        values.emplace_back("DriverDesc", d.driverDesc);
        return true;
      }
      if (search(d.devices, depth + 1)) return true;
    }
    return false;
  };
  for (const UsbController& c : tree->controllers) {
    if (matches(c.driverKey)) {
      values.clear();
      values.emplace_back("DriverDesc", c.description);
      return true;
    }
    if (search(c.devices, 0)) return true;
  }
  return false;
}

namespace sim {

std::unique_ptr<Device> openUsbNode(const std::string& name, int& error) {
  error = deviceErrorFileNotFound;
  auto tree = machineUsb();
  if (!tree) return nullptr;
  // A controller's interface path opens its legacy device.
  std::string key = lower(name);
  if (key.rfind("\\\\?\\", 0) == 0) key = lower(deviceNodeOfInterfacePath(name));
  const std::string prefix = lower(usb::controllerNamePrefix);
  if (key.rfind(prefix, 0) == 0 && key.size() > prefix.size() && key.size() <= prefix.size() + 3 &&
      key.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
    const std::size_t number = std::stoul(key.substr(prefix.size()));
    if (number >= tree->controllers.size() || tree->controllers[number].failsOpen) return nullptr;
    error = 0;
    return std::make_unique<ControllerEndpoint>(tree, &tree->controllers[number]);
  }
  for (const UsbController& c : tree->controllers) {
    if (c.failsOpen) continue;
    if (!c.rootHubName.empty() && lower("\\\\.\\" + c.rootHubName) == key) {
      if (c.rootFailsOpen) return nullptr;
      error = 0;
      return std::make_unique<HubEndpoint>(tree, c.rootPorts, &c.devices, true, c.rootFailsNodeInformation);
    }
    if (const UsbDevice* hub = findHub(c.devices, key, 0)) {
      if (hub->failsOpen) return nullptr;
      error = 0;
      return std::make_unique<HubEndpoint>(tree, hub->hubPorts, &hub->devices, false, hub->failsNodeInformation);
    }
  }
  return nullptr;
}

}  // namespace sim
}  // namespace platform
