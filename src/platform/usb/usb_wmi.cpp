// WMI's USB classes, views of the device tree: every host controller's function is a Win32_USBController,
// its root hub and the hubs below it Win32_USBHub objects, and each node below the controller (hubs,
// devices, the drives of a USB disk) is associated with it by Win32_USBControllerDevice.
#include <cstring>
#include <string>
#include <vector>

#include "platform/usb/machine_usb.h"
#include "platform/usb/usb_layout.h"
#include "platform/windows/setupapi.h"
#include "platform/windows/wmi.h"

namespace platform {
namespace {

constexpr const char* cimv2 = "root\\cimv2";

// A missing property and a DWORD one both give an empty string. The length is the first NUL or the
// end of the data, whichever comes first, so text stored without a terminator is not read past its
// end.
std::string textOf(const DeviceNode& n, std::uint32_t code) {
  auto it = n.properties.find(code);
  if (it == n.properties.end() || it->second.type == regDword) return {};
  const auto& d = it->second.data;
  return std::string(reinterpret_cast<const char*>(d.data()), strnlen(reinterpret_cast<const char*>(d.data()), d.size()));
}

bool isController(const DeviceNode& n) {
  for (const std::string& guid : n.interfaces)
    if (guid == usb::hostControllerInterfaceGuid) return true;
  return false;
}

// Walks depth first, so a hub's id comes before those of the hubs below it. Every device is
// descended into, hub or not, and a hub with an empty instance id is left out while its children
// are still visited. The depth limit ends the recursion on a tree nested deeper than expected.
void collectHubs(const std::vector<UsbDevice>& devices, std::vector<std::string>& hubs, int depth) {
  if (depth > 32) return;
  for (const UsbDevice& d : devices) {
    if (d.hub && !d.instanceId.empty()) hubs.push_back(d.instanceId);
    collectHubs(d.devices, hubs, depth + 1);
  }
}

// A root hub's node names itself ROOT_HUB; an external hub is one the USB tree calls a hub.
bool isHub(const DeviceNode& n, const std::vector<std::string>& hubs) {
  // Controllers share this setup class, so the class only rules nodes out; the instance id has to
  // settle the rest.
  if (n.classGuid != usb::usbClassGuid) return false;
  if (n.instanceId.find("ROOT_HUB") != std::string::npos) return true;
  for (const std::string& id : hubs)
    if (id == n.instanceId) return true;
  return false;
}

WmiObject device(const char* cls, const DeviceNode& n) {
  WmiObject o;
  o.className = cls;
  o.properties.emplace_back("DeviceID", wmiString(n.instanceId));
  o.properties.emplace_back("PNPDeviceID", wmiString(n.instanceId));
  const std::string name = textOf(n, spdrpDeviceDesc);
  o.properties.emplace_back("Caption", wmiString(name));
  o.properties.emplace_back("Name", wmiString(name));
  o.properties.emplace_back("Description", wmiString(name));
  o.properties.emplace_back("Status", wmiString(n.problem ? "Error" : "OK"));
  return o;
}

// What one query works from: the tree is held by shared pointer, so node references and indexes
// stay good until the View goes, and the external hubs' ids are gathered once instead of for each
// node. Without a USB machine the list stays empty and only root hubs count as hubs.
struct View {
  std::shared_ptr<const DeviceTree> tree = currentDeviceTree();
  std::vector<std::string> hubs;
  View() {
    if (auto usb = machineUsb())
      for (const UsbController& c : usb->controllers) collectHubs(c.devices, hubs, 0);
  }
  // The controller node a node lies below, or -1.
  int controllerAbove(std::size_t index) const {
    // The climb starts at the parent, so a controller is not found above itself. For a disk below
    // a hub, a root hub and a controller, the third step returns the controller's index. The step
    // limit ends the climb even if parent links form a loop.
    int at = tree->nodes[index].parent;
    for (int steps = 0; at >= 0 && steps < 256; ++steps, at = tree->nodes[static_cast<std::size_t>(at)].parent)
      if (isController(tree->nodes[static_cast<std::size_t>(at)])) return at;
    return -1;
  }
};

std::vector<WmiObject> controllers() {
  View v;
  std::vector<WmiObject> out;
  for (const DeviceNode& n : v.tree->nodes)
    if (isController(n)) out.push_back(device("Win32_USBController", n));
  return out;
}

std::vector<WmiObject> hubs() {
  View v;
  std::vector<WmiObject> out;
  for (std::size_t i = 0; i < v.tree->nodes.size(); ++i)
    if (isHub(v.tree->nodes[i], v.hubs) && v.controllerAbove(i) >= 0)
      out.push_back(device("Win32_USBHub", v.tree->nodes[i]));
  return out;
}

// Holds just the class and DeviceID, because it is used only to build an object path.
WmiObject pathObject(const char* cls, const std::string& id) {
  WmiObject o;
  o.className = cls;
  o.properties.emplace_back("DeviceID", wmiString(id));
  return o;
}

std::vector<WmiObject> controllerDevices() {
  View v;
  std::vector<WmiObject> out;
  for (std::size_t i = 0; i < v.tree->nodes.size(); ++i) {
    const int c = v.controllerAbove(i);
    if (c < 0) continue;
    const DeviceNode& n = v.tree->nodes[i];
    WmiObject o;
    o.className = "Win32_USBControllerDevice";
    o.properties.emplace_back(
        "Antecedent",
        wmiString(wmiFullPath(cimv2, pathObject("Win32_USBController", v.tree->nodes[static_cast<std::size_t>(c)].instanceId))));
    // The same isHub test as in hubs() picks the class here, so an association names a
    // Win32_USBHub for just those nodes that hubs() lists from the same tree.
    o.properties.emplace_back(
        "Dependent",
        wmiString(wmiFullPath(cimv2, pathObject(isHub(n, v.hubs) ? "Win32_USBHub" : "Win32_PnPEntity", n.instanceId))));
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

void installUsbWmiProviders() {
  // Functions are registered, not finished lists: each call builds its own View, so a later query
  // sees the device tree of that moment.
  setWmiClassProvider(cimv2, "Win32_USBController", controllers, WmiProviderPlace::InsteadOfDescribed);
  setWmiClassProvider(cimv2, "Win32_USBHub", hubs, WmiProviderPlace::InsteadOfDescribed);
  setWmiClassProvider(cimv2, "Win32_USBControllerDevice", controllerDevices, WmiProviderPlace::InsteadOfDescribed);
}

}  // namespace platform
