// Small USB trees for the walk's tests: devices from the descriptor sets tools/usbdescriptors built, on
// controllers installed in the platform for the test's life, with a write directory of the test's own.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/usb/machine_usb.h"
#include "testsupport.h"

namespace usbtest {

inline std::vector<std::uint8_t> descriptorSet(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TEST_BIN_DIR) + "/usb/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// `driverDesc` null: the device has no driver key; else its key's DriverDesc, perhaps empty.
inline platform::UsbDevice device(std::uint32_t port, const std::string& set, const char* driverDesc = nullptr) {
  platform::UsbDevice d;
  d.port = port;
  d.address = static_cast<std::uint16_t>(port + 1);
  d.descriptors = descriptorSet(set);
  if (driverDesc) {
    d.driverKey = "{36FC9E60-C465-11CF-8056-444553540000}\\00" + std::to_string(10 + port) + set;
    d.driverDesc = driverDesc;
  }
  return d;
}

inline platform::UsbDevice hub(std::uint32_t port, std::uint32_t ports, const std::string& name) {
  platform::UsbDevice d = device(port, "hub.bin");
  d.hub = true;
  d.hubPorts = ports;
  d.hubName = name;
  return d;
}

inline platform::UsbController controller(const std::string& rootHub, std::uint32_t ports) {
  platform::UsbController c;
  c.bus = 0;
  c.device = 29;
  c.driverKey = "{36FC9E60-C465-11CF-8056-444553540000}\\0000";
  c.description = "Enhanced Host Controller";
  c.rootHubName = rootHub;
  c.rootPorts = ports;
  return c;
}

struct UsbTree {
  testsupport::TempWriteDir write{"ostrelusb"};
  std::shared_ptr<platform::MachineUsb> tree = std::make_shared<platform::MachineUsb>();

  void install() const { platform::setMachineUsb(tree); }
  // Adds a controller to the tree and installs it.
  void install(platform::UsbController controller) {
    tree->controllers.push_back(std::move(controller));
    install();
  }
  ~UsbTree() { platform::setMachineUsb(nullptr); }
};

}  // namespace usbtest
