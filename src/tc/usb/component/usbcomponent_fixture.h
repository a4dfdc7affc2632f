// A USB machine of the test's own for the component's classes: controllers at PCI functions of a small
// device tree (each exposing the host controller interface), the devices from the descriptor sets the
// build made, WMI's views of them, a run environment (normal or factory) from a diagconfig.xml in a
// current directory of the test's own, and the component whose device set discovery fills. The
// discovery state and the walk's tables start empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "platform/windows/devicetree_fixture.h"
#include "platform/windows/os_version.h"
#include "platform/windows/setupapi.h"
#include "tc/usb/component/usbdiscovery.h"
#include "tc/framework/run/test.h"
#include "tc/usb/component/usbtestcomponent.h"
#include "tc/usb/usbtestsupport.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machineusb.h"
#include "vm/usb/usbtestsupport.h"

namespace usbcomponenttest {

struct UsbMachine {
  explicit UsbMachine(bool factory = false) : saved(platform::currentDirectory()) {
    // The default machine is installed once per process before the test's own tree replaces it.
    vm::installMachineHardware();
    platform::changeDirectory(cwd.path);
    testsupport::writeTextFile(cwd.file("diagconfig.xml"),
                               std::string("<diagConfig>") + (factory ? "<factory/>" : "") + "</diagConfig>");
    vm::detail::resetDiagConfigForTests();
    usbdiscovery::detail::resetForTests();
    previous = currentTestComponent;
    currentTestComponent = &component;
    component.SetCallback([](const char*) -> char* { return nullptr; });
  }
  ~UsbMachine() {
    currentTestComponent = previous;
    platform::setDeviceTree(nullptr);
    platform::setOsVersion(platform::OsVersionInfo{});
    platform::changeDirectory(saved);
    vm::detail::resetDiagConfigForTests();
  }
  UsbMachine(const UsbMachine&) = delete;
  UsbMachine& operator=(const UsbMachine&) = delete;

  // Adds a controller at 0:(29 - n).0 with the function's description, and installs the trees.
  platform::UsbController& add(platform::UsbController controller, const char* description) {
    controller.device = 29 - static_cast<int>(usb.tree->controllers.size());
    hardware.add(0, static_cast<std::uint8_t>(controller.device), 0, 0x1F0A, 1, 0x0C, 0x03, description);
    usb.tree->controllers.push_back(std::move(controller));
    install();
    return usb.tree->controllers.back();
  }
  void install() {
    usb.install();
    platform::setDeviceTree(std::make_shared<platform::DeviceTree>(platform::deriveDeviceTree(&hardware, nullptr)));
  }
  XmlObject id() { return XmlObject(component.ID()); }

  testsupport::TempDir cwd{"usbcwd"};
  std::string saved;
  usbtest::UsbTree usb;
  devicetreetest::TreeHardware hardware;
  USBTestComponent component;
  TestComponent* previous = nullptr;
};

// The default machine's own USB tree and device tree in place of a test's, its devices identified.
struct DefaultUsbMachine : UsbMachine {
  explicit DefaultUsbMachine(bool factory = false) : UsbMachine(factory) {
    platform::setDeviceTree(nullptr);
    platform::setMachineUsb(vm::loadMachineUsb(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine")));
    id();
  }
};

// A device element as "name|caption|description", then its properties as "name=value".
inline std::vector<std::string> rows(const XmlObject& result) {
  std::vector<std::string> all;
  for (const XmlObject* device : result.selectNodes("device", "")) {
    all.push_back(device->getAttribute("name") + "|" + device->getAttribute("caption") + "|" +
                  device->getAttribute("description"));
    for (const XmlObject* property : device->selectNodes("property", ""))
      all.push_back("  " + property->getAttribute("name") + "=" + property->getAttribute("value"));
  }
  return all;
}

// The run's state, or its error's caption and the end of its text (the framework puts the device's
// description before the test's own text).
inline std::string outcomeOf(::Test& test, const std::string& attributes = "") {
  XmlObject command("<runTest retries='0' " + attributes + "/>");
  const XmlObject result(test.Run(command));
  const std::string state = result.getAttribute("currentState", "");
  if (state != "failed") return state;
  const XmlObject* error = result.selectNode("error", "");
  if (!error) return "failed without an error";
  const std::string text = error->getText();
  const std::size_t own = text.rfind(", ");
  return error->getAttribute("caption", "") + "|" + (own == std::string::npos ? text : text.substr(own + 2));
}

}  // namespace usbcomponenttest
