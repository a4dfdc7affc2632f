// What the machine's USB host controllers, hubs and devices are: one tree, read from the description
// above the platform layer (vm/hardware/machineusb.h) and installed here. The controllers' and hubs'
// endpoints (usb/usb_host.cpp) and the driver keys' registry values are views of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The hold's unit of the USB drive keys, which the USB component's file and tester tests and the storage
// component's tests of a key's disk all change, whichever device a run names.
inline constexpr const char* usbDriveKeysUnit = "USB drive keys";

struct UsbDevice {
  // The hub port it is plugged into, from 1.
  std::uint32_t port = 0;
  // Connection status: 1 working, anything but 0 and 1 a device whose enumeration failed.
  std::uint32_t status = 1;
  std::uint16_t address = 0;
  bool lowSpeed = false;
  // The device descriptor (18 bytes), then its configuration descriptor set, as a device's descriptors
  // file lays them out; a damaged set stays damaged.
  std::vector<std::uint8_t> descriptors;
  // Its driver key under the USB class ("{GUID}\0003") and that key's DriverDesc; either may be empty.
  std::string driverKey;
  std::string driverDesc;
  std::string instanceId;
  // A hub: its ports, the name it opens by (without "\\.\") and the devices on its ports.
  bool hub = false;
  std::uint32_t hubPorts = 0;
  std::string hubName;
  std::vector<UsbDevice> devices;
  // Faults: the connection query fails; the descriptor query fails; the hub does not open or its node
  // information fails.
  bool failsConnection = false;
  bool failsDescriptor = false;
  bool failsOpen = false;
  bool failsNodeInformation = false;
};

struct UsbController {
  // The controller's PCI function.
  int bus = 0;
  int device = 0;
  int function = 0;
  std::string instanceId;
  std::string driverKey;
  std::string description;
  // The root hub's name without "\\.\" ("USB#ROOT_HUB20#..."), its ports and the devices on them.
  std::string rootHubName;
  std::uint32_t rootPorts = 0;
  std::vector<UsbDevice> devices;
  // Faults: the controller does not open; its root hub does not open or its node information fails.
  bool failsOpen = false;
  bool rootFailsOpen = false;
  bool rootFailsNodeInformation = false;
};

struct MachineUsb {
  std::vector<UsbController> controllers;
  // Taken from this host (nothing is ever changed on it).
  bool host = false;
  // The devices and controllers of the description left out because they are damaged, each naming the
  // device and why (its descriptors file by its path).
  std::vector<std::string> descriptionErrors;
};

void setMachineUsb(std::shared_ptr<const MachineUsb> usb);
std::shared_ptr<const MachineUsb> machineUsb();

// Whether the device console has switched the device off (machine-state item `usb-devices`, one line
// per device, the last change standing).
bool usbDeviceDisabled(const std::string& instanceId);
// Whether the device of that instance id is in the tree and on its port, and every hub above it on its
// own: none of them switched off nor reporting no device. A USB disk's unit is there only then. With no
// tree installed, whether the device is not switched off.
bool usbDeviceAttached(const std::string& instanceId);
// Those switches, by the device's key, for what is derived from them (the device tree) to be derived
// again once they changed.
std::shared_ptr<const std::map<std::string, std::string>> usbDeviceStates();
// Switches simulated devices off or on; false (and nothing changed) on a host's tree, with no tree, or
// when the state cannot be stored.
bool setUsbDevicesEnabled(const std::vector<std::string>& instanceIds, bool enabled);
// The operator's hand at a simulated port (tools/input): the device leaves its port, or comes back, as
// one the device console switched off does. Only the machine state of the current write directory
// changes, so no tree is needed; false when it cannot be stored.
bool setUsbDevicePlugged(const std::string& instanceId, bool plugged);

// WMI's Win32_USBController, Win32_USBHub and Win32_USBControllerDevice, views of the device tree
// (usb/usb_wmi.cpp).
void installUsbWmiProviders();

// The driver key's full registry path, under both names of the control set the system reads it by.
std::string usbDriverKeyPath(const std::string& driverKey);
// The values of a controller's or device's driver key (DriverDesc); false for a key the tree lacks.
bool usbRegistryValues(const std::string& fullPath, std::vector<std::pair<std::string, std::string>>& values);

}  // namespace platform
