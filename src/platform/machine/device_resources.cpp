#include "platform/machine/device_resources.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "platform/files/fs.h"
#include "platform/machine/pci_ids.h"

namespace platform {
namespace {

constexpr std::size_t maxResourceFileBytes = 1024 * 1024;
// The function's own six BARs; later lines are its ROM and, for a bridge, its windows.
constexpr int barCount = 6;
constexpr std::uint64_t resourceIo = 0x100;
constexpr std::uint64_t resourceMemory = 0x200;

std::string readSmall(const std::string& path) {
  std::string text;
  ReadLimits limits;
  limits.maxBytes = maxResourceFileBytes;
  if (!readFile(path, text, limits)) return "";
  return text;
}

bool parseHex(const std::string& text, std::uint64_t& value) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 16) return false;
  value = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return true;
}

bool parseDecimal(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// "0000:00:1f.2", or a domain of five digits and more ("10000:e1:00.0", a volume-management bridge's).
bool isPciAddress(const std::string& name) {
  std::size_t colon = name.find(':');
  if (colon < 4 || colon > 8 || name.size() != colon + 8) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::size_t at = i > colon ? i - colon : 0;
    bool separator = i == colon || at == 3 || at == 6;
    char wanted = i == colon || at == 3 ? ':' : '.';
    if (separator ? name[i] != wanted : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// The 16-bit id a sysfs file holds, or none.
bool idWord(const std::string& path, std::uint16_t& id) {
  std::uint64_t value = 0;
  if (!parseHex(trim(readSmall(path)), value) || value > 0xFFFF) return false;
  id = static_cast<std::uint16_t>(value);
  return true;
}

std::string hexWord(bool known, std::uint16_t id) {
  if (!known) return "????";
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

void addPciFunctions(const std::string& sysfs, const std::string& pciIds, std::vector<DeviceResourceSet>& sets) {
  std::string devices = joinPath(sysfs, "bus/pci/devices");
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : listDirectory(devices))
    if (isPciAddress(entry.name)) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  for (const std::string& address : names) {
    std::string dir = joinPath(devices, address);
    DeviceResourceSet set;
    std::uint16_t vendor = 0, device = 0;
    const bool knownVendor = idWord(joinPath(dir, "vendor"), vendor), knownDevice = idWord(joinPath(dir, "device"), device);
    std::string named = knownVendor && knownDevice && !pciIds.empty() ? pciIdsFunctionName(pciIds, vendor, device) : "";
    set.name = !named.empty() ? named + " (" + address + ")"
                              : "PCI device " + address + " (" + hexWord(knownVendor, vendor) + ":" +
                                    hexWord(knownDevice, device) + ")";
    set.resources = hostPciFunctionResources(dir);
    sets.push_back(std::move(set));
  }
}

struct LegacyDevices {
  std::vector<DeviceResourceSet> sets;
  std::map<std::string, std::size_t> byName;
  DeviceResourceSet& named(const std::string& name) {
    auto it = byName.find(name);
    if (it != byName.end()) return sets[it->second];
    byName[name] = sets.size();
    sets.push_back({name, {}});
    return sets.back();
  }
  // The device whose I/O range holds the port, or null.
  DeviceResourceSet* holdingPort(std::uint64_t port) {
    for (DeviceResourceSet& set : sets)
      for (const DeviceResource& r : set.resources)
        if (r.kind == DeviceResourceKind::Io && r.start <= port && port <= r.end) return &set;
    return nullptr;
  }
};

// Adds a resource once: two names of one interrupt line may lead to the same device.
void addOnce(DeviceResourceSet& set, const DeviceResource& resource) {
  for (const DeviceResource& r : set.resources)
    if (r.kind == resource.kind && r.start == resource.start && r.end == resource.end) return;
  set.resources.push_back(resource);
}

// "  03f8-03ff : serial": ranges that no PCI function claims (those come from sysfs).
void addRanges(const std::string& text, DeviceResourceKind kind, LegacyDevices& legacy) {
  std::istringstream lines(text);
  // The indents of the enclosing lines that are PCI functions: what lies inside them is the function's.
  std::vector<std::size_t> pciParents;
  for (std::string line; std::getline(lines, line);) {
    std::size_t indent = line.find_first_not_of(' ');
    while (!pciParents.empty() && pciParents.back() >= indent) pciParents.pop_back();
    std::size_t colon = line.find(" : ");
    std::size_t dash = line.find('-');
    if (colon == std::string::npos || dash == std::string::npos || dash > colon) continue;
    std::string name = trim(line.substr(colon + 3));
    std::uint64_t start = 0, end = 0;
    if (!parseHex(trim(line.substr(0, dash)), start) || !parseHex(trim(line.substr(dash + 1, colon - dash - 1)), end))
      continue;
    if (isPciAddress(name)) pciParents.push_back(indent);
    if (name.empty() || (start == 0 && end == 0) || end < start || !pciParents.empty()) continue;
    if (name.rfind("PCI ", 0) == 0 || name == "reserved" || name == "Reserved" || name == "System RAM" ||
        name.rfind("Kernel ", 0) == 0 || name.rfind("ACPI", 0) == 0)
      continue;
    legacy.named(name).resources.push_back({kind, start, end});
  }
}

// " 4: cascade"
void addDma(const std::string& text, LegacyDevices& legacy) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::uint64_t channel = 0;
    std::string name = trim(line.substr(colon + 1));
    if (!parseDecimal(trim(line.substr(0, colon)), channel) || channel > 7 || name.empty()) continue;
    legacy.named(name).resources.push_back({DeviceResourceKind::Dma, channel, channel});
  }
}

// "  4:  12  0  IO-APIC  4-edge  ttyS0": every numbered line but the message-signalled ones (those are
// the PCI functions', listed with them); the names follow the per-processor counts, the controller and
// the line's type. An interrupt's name is its handler's ("ttyS0") where proc's ioports names the driver
// ("serial"): a tty whose sysfs record gives its port joins the device whose I/O range holds that port.
void addInterrupts(const std::string& text, const std::string& sysfs, LegacyDevices& legacy) {
  std::istringstream lines(text);
  std::string header;
  if (!std::getline(lines, header)) return;
  std::size_t processors = 0;
  {
    std::istringstream words(header);
    for (std::string word; words >> word;) ++processors;
  }
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first.size() < 2 || first.back() != ':') continue;
    std::uint64_t irq = 0;
    if (!parseDecimal(first.substr(0, first.size() - 1), irq)) continue;
    std::vector<std::string> rest;
    for (std::string word; words >> word;) rest.push_back(word);
    if (rest.size() < processors + 3 || rest[processors].find("MSI") != std::string::npos) continue;
    std::string names;
    for (std::size_t i = processors + 2; i < rest.size(); ++i) names += (names.empty() ? "" : " ") + rest[i];
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
      name = trim(name);
      if (name.empty()) continue;
      const DeviceResource line{DeviceResourceKind::Irq, irq, irq};
      std::uint64_t port = 0;
      DeviceResourceSet* owner = nullptr;
      if (name.find('/') == std::string::npos && name != "." && name != ".." &&
          parseHex(trim(readSmall(joinPath(sysfs, "class/tty/" + name + "/port"))), port) && port != 0)
        owner = legacy.holdingPort(port);
      addOnce(owner ? *owner : legacy.named(name), line);
    }
  }
}

}  // namespace

std::vector<DeviceResource> hostPciFunctionResources(const std::string& dir) {
  std::vector<DeviceResource> memory, io;
  std::istringstream lines(readSmall(joinPath(dir, "resource")));
  int index = 0;
  for (std::string line; index < barCount && std::getline(lines, line); ++index) {
    std::istringstream fields(line);
    std::string a, b, c;
    std::uint64_t start = 0, end = 0, flags = 0;
    if (!(fields >> a >> b >> c) || !parseHex(a, start) || !parseHex(b, end) || !parseHex(c, flags)) continue;
    if ((start == 0 && end == 0) || end < start) continue;
    DeviceResource resource;
    resource.start = start;
    resource.end = end;
    if (flags & resourceMemory) {
      resource.kind = DeviceResourceKind::Memory;
      memory.push_back(resource);
    } else if (flags & resourceIo) {
      resource.kind = DeviceResourceKind::Io;
      io.push_back(resource);
    }
  }
  std::vector<DeviceResource> resources = memory;
  resources.insert(resources.end(), io.begin(), io.end());
  std::uint64_t irq = 0;
  if (parseDecimal(trim(readSmall(joinPath(dir, "irq"))), irq) && irq != 0)
    resources.push_back({DeviceResourceKind::Irq, irq, irq});
  return resources;
}

std::vector<DeviceResourceSet> hostDeviceResources(const std::string& sysfs, const std::string& proc,
                                                   const std::string& pciIds) {
  std::vector<DeviceResourceSet> sets;
  addPciFunctions(sysfs, pciIds, sets);
  LegacyDevices legacy;
  addRanges(readSmall(joinPath(proc, "iomem")), DeviceResourceKind::Memory, legacy);
  addRanges(readSmall(joinPath(proc, "ioports")), DeviceResourceKind::Io, legacy);
  addDma(readSmall(joinPath(proc, "dma")), legacy);
  addInterrupts(readSmall(joinPath(proc, "interrupts")), sysfs, legacy);
  for (DeviceResourceSet& set : legacy.sets) {
    // Memory, I/O, DMA, interrupts, as the device manager orders them.
    std::stable_sort(set.resources.begin(), set.resources.end(), [](const DeviceResource& a, const DeviceResource& b) {
      auto rank = [](DeviceResourceKind k) { return k == DeviceResourceKind::Memory ? 0 : k == DeviceResourceKind::Io ? 1 : k == DeviceResourceKind::Dma ? 2 : 3; };
      return rank(a.kind) < rank(b.kind);
    });
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace platform
