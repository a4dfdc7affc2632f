#include "vm/hardware/machineusb.h"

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

bool readDevice(const MachineDescription& description, const xml::XmlElement& e, bool hub, std::uint32_t ports,
                int depth, platform::UsbDevice& d, std::string& why);
void readPorts(const MachineDescription& description, const xml::XmlElement& parent, std::uint32_t ports, int depth,
               std::vector<platform::UsbDevice>& devices);

void readPorts(const MachineDescription& description, const xml::XmlElement& parent, std::uint32_t ports, int depth,
               std::vector<platform::UsbDevice>& devices) {
  for (const xml::XmlElement* child : parent.childElements()) {
    const bool hub = child->getName() == "hub";
    if (!hub && child->getName() != "device") continue;
    platform::UsbDevice d;
    std::string why;
    if (!readDevice(description, *child, hub, ports, depth, d, why)) {
      debugPrint("machine: usb %s left out: %s does not read\n", child->getName().c_str(), why.c_str());
      continue;
    }
    devices.push_back(std::move(d));
  }
}

bool readDevice(const MachineDescription& description, const xml::XmlElement& e, bool hub, std::uint32_t ports,
                int depth, platform::UsbDevice& d, std::string& why) {
  std::uint64_t v = 0;
  if (!number(e, "port", ports, v) || v == 0) return why = "its port", false;
  d.port = static_cast<std::uint32_t>(v);
  if (e.hasAttribute("status")) {
    if (!number(e, "status", 0xFFFFFFFFu, v)) return why = "its status", false;
    d.status = static_cast<std::uint32_t>(v);
  }
  if (e.hasAttribute("address")) {
    if (!number(e, "address", 127, v)) return why = "its address", false;
    d.address = static_cast<std::uint16_t>(v);
  }
  std::string content;
  const std::string path = blobPath(description.directory(), e.getAttribute("descriptors"));
  platform::ReadLimits limits;
  limits.maxBytes = maxDescriptorsFile;
  if (path.empty() || !platform::readFile(path, content, limits)) return why = "its descriptors file", false;
  d.descriptors.assign(content.begin(), content.end());
  d.lowSpeed = e.getAttribute("lowSpeed") == "1";
  d.driverKey = e.getAttribute("driverKey");
  d.driverDesc = e.getAttribute("driverDesc");
  d.instanceId = e.getAttribute("instanceId");
  d.failsConnection = hasFault(e, "connection");
  d.failsDescriptor = hasFault(e, "descriptor");
  if (hub) {
    if (depth >= maxHubDepth) return why = "a hub nested that deep", false;
    if (!number(e, "ports", 255, v) || v == 0) return why = "its ports", false;
    d.hub = true;
    d.hubPorts = static_cast<std::uint32_t>(v);
    d.hubName = e.getAttribute("name");
    d.failsOpen = hasFault(e, "open");
    d.failsNodeInformation = hasFault(e, "nodeInformation");
    readPorts(description, e, d.hubPorts, depth + 1, d.devices);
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
  for (const xml::XmlElement* e : childElementsNamed(*section, "controller")) {
    platform::UsbController c;
    std::uint64_t bus = 0, device = 0, function = 0, ports = 0;
    if (!number(*e, "bus", 255, bus) || !number(*e, "device", 31, device) || !number(*e, "function", 7, function) ||
        !number(*e, "ports", 255, ports) || ports == 0) {
      debugPrint("machine: usb controller %u left out: its PCI place or ports do not read\n",
                 static_cast<unsigned>(usb->controllers.size()));
      continue;
    }
    c.bus = static_cast<int>(bus);
    c.device = static_cast<int>(device);
    c.function = static_cast<int>(function);
    c.rootPorts = static_cast<std::uint32_t>(ports);
    c.instanceId = e->getAttribute("instanceId");
    c.driverKey = e->getAttribute("driverKey");
    c.description = e->getAttribute("description");
    c.rootHubName = e->getAttribute("rootHub");
    c.failsOpen = hasFault(*e, "open");
    c.rootFailsOpen = hasFault(*e, "rootOpen");
    c.rootFailsNodeInformation = hasFault(*e, "rootNodeInformation");
    readPorts(description, *e, c.rootPorts, 0, c.devices);
    usb->controllers.push_back(std::move(c));
  }
  return usb;
}

}  // namespace vm
