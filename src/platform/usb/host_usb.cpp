/*
 * Builds a USB tree from a sysfs device directory, one controller per PCI function with the
 * devices nested below its root hub. readHostUsb collects the bus numbers, sorts them, and handles
 * one bus at a time: pciPlace finds the function, then Reader walks down hub by hub, matching
 * names instead of following links. A single Reader serves the whole run, because its key counter
 * must keep driver keys distinct across controllers. Buses and devices that cannot be read or
 * placed are left out, and the rest is still returned.
 */
#include "platform/usb/host_usb.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>

#include "platform/files/fs.h"
#include "platform/machine/sysfs_attribute.h"
#include "platform/usb/usb_layout.h"

namespace platform {
namespace {

// The device descriptor and one configuration set of at most 64 KiB.
constexpr std::size_t maxDescriptors = 18 + 65535;
// Hubs chain at most five tiers below the root; a deeper name is not a device.
constexpr int maxTiers = 7;
constexpr const char* hubInterfaceGuid = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

struct Reader {
  std::string base;
  std::vector<std::string> names;
  unsigned keys = 0;

  std::string attribute(const std::string& name, const char* file) const {
    std::string value;
    return readAttributeLine(base + "/" + name + "/" + file, value) ? value : std::string();
  }
  // The extra %c makes sscanf return 2 when anything follows the digits, so only a plain number
  // counts: "480" gives 480, "1.5" gives the fallback.
  unsigned number(const std::string& name, const char* file, unsigned fallback = 0) const {
    unsigned value = 0;
    char tail = 0;
    return std::sscanf(attribute(name, file).c_str(), "%u%c", &value, &tail) == 1 ? value : fallback;
  }
  std::string nextKey() {
    char key[64];
    std::snprintf(key, sizeof key, "%s\\%04u", usb::usbClassGuid, keys++);
    return key;
  }

  // The devices on the ports of the hub whose sysfs name is `parent` ("usbN" for a root hub).
  void devicesBelow(const std::string& parent, int tier, std::vector<UsbDevice>& devices) {
    if (tier > maxTiers) return;
    const bool root = parent.rfind("usb", 0) == 0;
    const std::string prefix = root ? parent.substr(3) + "-" : parent + ".";
    for (const std::string& name : names) {
      // The name must be longer than the prefix, so `rest` is never empty when it reaches stoul.
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = name.substr(prefix.size());
      // Digits alone keep direct children: below "usb1" the prefix is "1-", so "1-2" is port 2,
      // while "1-2.3" (a device behind that hub) and "1-2:1.0" (an interface) drop out. Three
      // digits at most keep stoul within range; readDevice then refuses 0 and anything above 255.
      if (rest.find_first_not_of("0123456789") != std::string::npos || rest.size() > 3) continue;
      UsbDevice d;
      if (!readDevice(name, static_cast<std::uint32_t>(std::stoul(rest)), d)) continue;
      if (d.hub) devicesBelow(name, tier + 1, d.devices);
      devices.push_back(std::move(d));
    }
    std::sort(devices.begin(), devices.end(), [](const UsbDevice& a, const UsbDevice& b) { return a.port < b.port; });
  }

  bool readDevice(const std::string& name, std::uint32_t port, UsbDevice& d) {
    if (port == 0 || port > 255) return false;
    std::string bytes;
    ReadLimits limits;
    limits.maxBytes = maxDescriptors;
    // The size check must precede the read of the class byte further down. Failing here also uses
    // up no driver key.
    if (!readFile(base + "/" + name + "/descriptors", bytes, limits) || bytes.size() < usb::deviceDescriptorSize)
      return false;
    d.port = port;
    d.descriptors.assign(bytes.begin(), bytes.end());
    d.address = static_cast<std::uint16_t>(number(name, "devnum"));
    d.lowSpeed = attribute(name, "speed") == "1.5";
    const std::string product = attribute(name, "product");
    d.driverDesc = product.empty() ? "USB Device" : product;
    d.driverKey = nextKey();
    const std::string vendor = attribute(name, "idVendor"), id = attribute(name, "idProduct");
    const std::string serial = attribute(name, "serial");
    std::string ids = "VID_" + vendor + "&PID_" + id;
    for (char& c : ids) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    // Without a serial number the sysfs name, such as "1-2", takes its place.
    d.instanceId = "USB\\" + ids + "\\" + (serial.empty() ? name : serial);
    const unsigned ports = number(name, "maxchild");
    // A device of class 9 that reports no ports stays in the list as an ordinary device, and
    // nothing is searched below it.
    if (d.descriptors[usb::deviceClass] == 9 && ports > 0) {
      d.hub = true;
      d.hubPorts = std::min(ports, 255u);
      d.hubName = "USB#" + ids + "#" + name + "#" + hubInterfaceGuid;
    }
    return true;
  }
};

// The PCI function ("0000:00:1d.0") whose directory holds the root hub's, and its domain.
bool pciPlace(const std::string& path, UsbController& c, unsigned& domain) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return false;
  std::string parent = resolved;
  parent = parent.substr(0, parent.rfind('/'));
  parent = parent.substr(parent.rfind('/') + 1);
  unsigned bus = 0, device = 0, function = 0;
  char tail = 0;
  // Exactly four conversions are required, so a parent that is not a PCI function is refused.
  // "0000:00:1d.0" gives domain 0, bus 0, device 29, function 0.
  if (std::sscanf(parent.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &tail) != 4 || bus > 255 ||
      device > 31 || function > 7)
    return false;
  c.bus = static_cast<int>(bus);
  c.device = static_cast<int>(device);
  c.function = static_cast<int>(function);
  return true;
}

}  // namespace

MachineUsb readHostUsb(const std::string& sysfs) {
  MachineUsb usb;
  usb.host = true;
  Reader reader;
  reader.base = sysfs + "/bus/usb/devices";
  reader.names = attributeDirectoryNames(reader.base);
  std::vector<unsigned> buses;
  for (const std::string& name : reader.names) {
    unsigned bus = 0;
    char tail = 0;
    if (name.rfind("usb", 0) == 0 && std::sscanf(name.c_str() + 3, "%u%c", &bus, &tail) == 1) buses.push_back(bus);
  }
  // Numeric order decides which bus creates a shared controller and which has its ports appended.
  std::sort(buses.begin(), buses.end());
  // Runs parallel to usb.controllers: both grow together at the end of the loop, so index i means
  // the same controller in each.
  std::vector<unsigned> domains;
  for (unsigned bus : buses) {
    const std::string name = "usb" + std::to_string(bus);
    UsbController c;
    unsigned domain = 0;
    if (!pciPlace(reader.base + "/" + name, c, domain)) continue;
    const unsigned ports = reader.number(name, "maxchild");
    if (ports == 0 || ports > 255) continue;
    const unsigned speed = reader.number(name, "speed");
    const char* kind = speed >= 5000 ? "ROOT_HUB30" : speed == 480 ? "ROOT_HUB20" : "ROOT_HUB";
    // An xHCI function has two root hubs, its USB 2 ports' and its SuperSpeed ports': the system's one
    // controller there has one root hub with all of them, the later bus's numbered after the earlier's.
    UsbController* shared = nullptr;
    for (std::size_t i = 0; i < usb.controllers.size(); ++i) {
      const UsbController& o = usb.controllers[i];
      if (domains[i] == domain && o.bus == c.bus && o.device == c.device && o.function == c.function)
        shared = &usb.controllers[i];
    }
    if (shared) {
      if (shared->rootPorts + ports > 255) continue;
      std::vector<UsbDevice> devices;
      reader.devicesBelow(name, 1, devices);
      for (UsbDevice& d : devices) {
        // Uses the port count from before this bus is added: after an earlier bus with 14 ports,
        // port 2 becomes 16.
        d.port += shared->rootPorts;
        shared->devices.push_back(std::move(d));
      }
      shared->rootPorts += ports;
      if (speed >= 5000) {
        // Searching from 4 skips the "#" of "USB#" and finds the one after the kind, so only the
        // kind changes and the earlier bus's name stays.
        const std::size_t at = shared->rootHubName.find("#", 4);
        shared->rootHubName = std::string("USB#") + kind + shared->rootHubName.substr(at);
      }
      continue;
    }
    c.rootPorts = ports;
    c.rootHubName = std::string("USB#") + kind + "#" + name + "#" + hubInterfaceGuid;
    c.description = reader.attribute(name, "product");
    c.driverKey = reader.nextKey();
    reader.devicesBelow(name, 1, c.devices);
    usb.controllers.push_back(std::move(c));
    domains.push_back(domain);
  }
  return usb;
}

}  // namespace platform
