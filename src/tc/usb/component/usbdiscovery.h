// Controller discovery: the host controllers through the host controller interface list and then
// through their legacy names "\\.\HCDn", each walked into its port devices. Names, captions and
// descriptions differ between a normal and a factory run. Each device made keeps the hub or port table
// entry the walk wrote for it, so identification pairs them whatever order the device set has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/windows/os_version.h"

namespace platform {
class Device;
}
class TestComponent;
class USBHostController;

// The module's discovery state; never reset, so a second discovery numbers behind the first.
struct UsbDiscoveryState {
    platform::OsVersionInfo version;
    std::int32_t DeviceNumber = 0;
    std::int32_t NewController = 0;
    std::string GUIDeviceDescriptionExt;
    std::int32_t recordCursor = 0;
    std::int32_t DevEnumCounter = 0;
};
UsbDiscoveryState& usbDiscovery();

struct UsbPortTotals {
    std::int32_t usb11 = 0;
    std::int32_t usb20 = 0;
    std::int32_t usb30 = 0;
};
UsbPortTotals& usbTotals();

namespace usbdiscovery::detail {
// Empties the discovery state, the totals and the walk's tables, for a test that counts from the start.
void resetForTests();
}  // namespace usbdiscovery::detail

// The index-th present host controller interface's device, opened; null on any failure.
std::shared_ptr<platform::Device> OpenControllerInterface(int index);
// Controller n by its legacy name "\\.\HCDn"; null when it does not open.
std::shared_ptr<platform::Device> OpenLegacyController(int number);

// The whole discovery into the component's device set; always 1.
int FindUSBControllers(TestComponent& set);
int FindEHCIControllers(TestComponent& set);
// The description of the controller's driver key's device node into GUIDeviceDescriptionExt.
void GetControllerDescription(USBHostController& probe);
// Walks the controller (owning its handle) and, when the walk succeeded, makes its port devices.
// `hubEntry` receives the hub table entry the walk wrote for the root hub, -1 for none.
void DumpUSBInspectData(int controllerNumber, USBHostController& controller, TestComponent& set, bool skipPorts,
                        int& hubEntry);
