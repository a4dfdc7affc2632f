#include "vm/hardware/machineusb.h"

#include <cctype>
#include <set>
#include <sstream>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/usb/host_usb.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

// A descriptors file holds the device descriptor and at most one configuration set of 64 KiB.
constexpr std::size_t maxDescriptorsFile = 18 + 65535;
// Hubs nest at most this deep in a description (USB itself allows five tiers below the root).
constexpr int maxHubDepth = 16;

bool number(const xml::XmlElement& e, const char* name, std::uint64_t max, std::uint64_t& value) {
  return parseNumber(e.getAttribute(name), value) && value <= max;
}

bool hasFault(const xml::XmlElement& e, const std::string& fault) {
  std::istringstream words(e.getAttribute("fails"));
  std::string word;
  while (words >> word)
    if (word == fault) return true;
  return false;
}

// A hub opens by its name, whatever its letters' case: the names of the root hubs and hubs kept so far.
using HubNames = std::set<std::string>;

std::string nameKey(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool readDevice(const MachineDescription& description, const xml::XmlElement& e, bool hub, std::uint32_t ports,
                int depth, const std::vector<platform::UsbDevice>& siblings, HubNames& names, platform::UsbDevice& d,
                std::string& why, std::vector<std::string>& errors);
void readPorts(const MachineDescription& description, const xml::XmlElement& parent, std::uint32_t ports, int depth,
               HubNames& names, std::vector<platform::UsbDevice>& devices, std::vector<std::string>& errors);

void readPorts(const MachineDescription& description, const xml::XmlElement& parent, std::uint32_t ports, int depth,
               HubNames& names, std::vector<platform::UsbDevice>& devices, std::vector<std::string>& errors) {
  for (const xml::XmlElement* child : parent.childElements()) {
    const bool hub = child->getName() == "hub";
    if (!hub && child->getName() != "device") continue;
    platform::UsbDevice d;
    std::string why;
    // Named to the identification: a device that silently went missing would read as a port left empty.
    const std::string named = "usb " + child->getName() + " at port " + child->getAttribute("port");
    if (!readDevice(description, *child, hub, ports, depth, devices, names, d, why, errors)) {
      noteDescriptionError(errors, named + " left out: " + why);
      continue;
    }
    devices.push_back(std::move(d));
  }
}

bool readDevice(const MachineDescription& description, const xml::XmlElement& e, bool hub, std::uint32_t ports,
                int depth, const std::vector<platform::UsbDevice>& siblings, HubNames& names, platform::UsbDevice& d,
                std::string& why, std::vector<std::string>& errors) {
  std::uint64_t v = 0;
  if (!number(e, "port", ports, v) || v == 0) return why = "its port does not read", false;
  d.port = static_cast<std::uint32_t>(v);
  // A port holds one device: a second there is never walked, though the device tree would list it.
  for (const platform::UsbDevice& other : siblings)
    if (other.port == d.port) return why = "another device is on that port", false;
  if (e.hasAttribute("status")) {
    if (!number(e, "status", 0xFFFFFFFFu, v)) return why = "its status does not read", false;
    d.status = static_cast<std::uint32_t>(v);
  }
  if (e.hasAttribute("address")) {
    if (!number(e, "address", 127, v)) return why = "its address does not read", false;
    d.address = static_cast<std::uint16_t>(v);
  }
  std::string content, error;
  const std::string name = e.getAttribute("descriptors");
  if (!readBlob(description.directory(), name, maxDescriptorsFile, content, error))
    return why = "its descriptors file \"" + name + "\" (" + error + ") does not read", false;
  d.descriptors.assign(content.begin(), content.end());
  d.lowSpeed = e.getAttribute("lowSpeed") == "1";
  d.driverKey = e.getAttribute("driverKey");
  d.driverDesc = e.getAttribute("driverDesc");
  d.instanceId = e.getAttribute("instanceId");
  d.failsConnection = hasFault(e, "connection");
  d.failsDescriptor = hasFault(e, "descriptor");
  if (hub) {
    if (depth >= maxHubDepth) return why = "a hub nested that deep does not read", false;
    if (!number(e, "ports", 255, v) || v == 0) return why = "its ports does not read", false;
    d.hub = true;
    d.hubPorts = static_cast<std::uint32_t>(v);
    d.hubName = e.getAttribute("name");
    // Opened by its name, a hub named as one before it would be that one, walked twice over.
    if (!d.hubName.empty() && !names.insert(nameKey(d.hubName)).second)
      return why = "its name is another hub's", false;
    d.failsOpen = hasFault(e, "open");
    d.failsNodeInformation = hasFault(e, "nodeInformation");
    readPorts(description, e, d.hubPorts, depth + 1, names, d.devices, errors);
  }
  return true;
}

}  // namespace

std::shared_ptr<const platform::MachineUsb> loadMachineUsb(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("usb");
  if (!section) return nullptr;
  auto usb = std::make_shared<platform::MachineUsb>();
  if (section->getAttribute("source") == "host") {
    const std::string sysfs = section->getAttribute("sysfs");
    *usb = platform::readHostUsb(sysfs.empty() ? "/sys" : sysfs);
    return usb;
  }
  HubNames names;
  for (const xml::XmlElement* e : childElementsNamed(*section, "controller")) {
    platform::UsbController c;
    std::uint64_t bus = 0, device = 0, function = 0, ports = 0;
    const std::string rootHub = e->getAttribute("rootHub");
    std::string why;
    if (!number(*e, "bus", 255, bus) || !number(*e, "device", 31, device) || !number(*e, "function", 7, function) ||
        !number(*e, "ports", 255, ports) || ports == 0)
      why = "its PCI place or ports do not read";
    else if (!rootHub.empty() && !names.insert(nameKey(rootHub)).second)
      why = "its root hub's name is another hub's";
    if (!why.empty()) {
      noteDescriptionError(usb->descriptionErrors,
                           "usb controller " + std::to_string(usb->controllers.size()) + " left out: " + why);
      continue;
    }
    c.bus = static_cast<int>(bus);
    c.device = static_cast<int>(device);
    c.function = static_cast<int>(function);
    c.rootPorts = static_cast<std::uint32_t>(ports);
    c.instanceId = e->getAttribute("instanceId");
    c.driverKey = e->getAttribute("driverKey");
    c.description = e->getAttribute("description");
    c.rootHubName = rootHub;
    c.failsOpen = hasFault(*e, "open");
    c.rootFailsOpen = hasFault(*e, "rootOpen");
    c.rootFailsNodeInformation = hasFault(*e, "rootNodeInformation");
    readPorts(description, *e, c.rootPorts, 0, names, c.devices, usb->descriptionErrors);
    usb->controllers.push_back(std::move(c));
  }
  return usb;
}

}  // namespace vm
