#include "platform/network/host_network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <regex>
#include <vector>

#include "platform/files/fs.h"
#include "platform/machine/pci_ids.h"
#include "platform/machine/sysfs_attribute.h"

namespace platform {
namespace {

std::string linkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = 0;
  std::string target = buffer;
  std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// The interface's first IPv4 address as the kernel has it (read, never set); empty for none.
std::string interfaceIpv4(const std::string& name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string text;
  for (ifaddrs* a = list; a && text.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name) continue;
    char buffer[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buffer, sizeof buffer))
      text = buffer;
  }
  ::freeifaddrs(list);
  return text;
}

}  // namespace

std::string pciIdsName(const std::string& pciIds, std::uint16_t vendor, std::uint16_t device) {
  const PciIdsNames names = pciIdsNames(pciIds, vendor, device);
  if (names.vendor.empty() || names.device.empty()) return names.vendor;
  return names.vendor + " " + names.device;
}

namespace {

std::string guidWithOccurrence(const std::array<std::uint8_t, 6>& mac, unsigned occurrence) {
  char text[64];
  std::snprintf(text, sizeof text, "{4E494300-%04X-4000-8000-%02X%02X%02X%02X%02X%02X}", occurrence & 0xFFFFu, mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string adapterGuidFor(const std::array<std::uint8_t, 6>& mac) { return guidWithOccurrence(mac, 0); }

std::string adapterGuidFor(const std::array<std::uint8_t, 6>& mac, const std::vector<NetworkAdapter>& others) {
  for (unsigned occurrence = 0; occurrence <= 0xFFFFu; ++occurrence) {
    std::string guid = guidWithOccurrence(mac, occurrence);
    if (std::none_of(others.begin(), others.end(), [&](const NetworkAdapter& a) { return sameText(a.guid, guid); }))
      return guid;
  }
  return adapterGuidFor(mac);
}

MachineNetwork readHostNetwork(const std::string& sysfs, const std::string& pciIds) {
  MachineNetwork network;
  network.host = true;
  std::string base = sysfs + "/class/net";
  std::vector<std::string> names = attributeDirectoryNames(base);
  std::sort(names.begin(), names.end());
  // A domain of four hex digits, or more (a volume-management bridge's "10000").
  static const std::regex pciName("([0-9a-fA-F]{4,}):([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\\.([0-7])");
  // A USB device or interface ("usb1", "1-2", "1-2.3:1.0"): an adapter below it is no PCI function of
  // its own, and the PCI function above it is the USB controller's.
  static const std::regex usbName("usb[0-9]+|[0-9]+-[0-9]+(\\.[0-9]+)*(:[0-9]+\\.[0-9]+)?");
  for (const std::string& name : names) {
    std::string dir = base + "/" + name;
    char resolved[PATH_MAX];
    if (::realpath((dir + "/device").c_str(), resolved) == nullptr) continue;
    NetworkAdapter a;
    a.hostInterface = name;
    // Six bytes, an Ethernet address: a longer hardware address (InfiniBand's 20) is no MAC to cut short.
    auto readMac = [&a](const std::string& file) {
      std::string address;
      unsigned b[6];
      if (!readAttributeLine(file, address) || address.size() != 17 ||
          std::sscanf(address.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
      for (int i = 0; i < 6; ++i) a.mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b[i]);
      return true;
    };
    // A bond's slave carries the bond's address; its own permanent one is kept beside the bond's data.
    if (!readMac(dir + "/bonding_slave/perm_hwaddr") && !readMac(dir + "/address")) continue;
    std::string carrier, speed;
    a.link = readAttributeLine(dir + "/carrier", carrier) && carrier == "1";
    long long mbps = -1;
    if (readAttributeLine(dir + "/speed", speed) && std::sscanf(speed.c_str(), "%lld", &mbps) == 1 && mbps > 0)
      a.speedBitsPerSecond = static_cast<std::uint64_t>(mbps) * 1000000u;
    a.driver = linkTarget(dir + "/device/driver");
    // The nearest PCI function at or above the device, unless a USB device lies between them.
    std::string path = resolved;
    while (!path.empty() && path != "/") {
      std::size_t slash = path.rfind('/');
      std::smatch m;
      std::string component = path.substr(slash + 1);
      if (std::regex_match(component, usbName)) break;
      if (std::regex_match(component, m, pciName)) {
        // The machine's PCI functions are domain 0's: a function of another domain has no place among
        // them, where it would be taken for domain 0's function of its bus, device and function.
        if (m[1].str().find_first_not_of('0') == std::string::npos) {
          a.bus = std::stoi(m[2].str(), nullptr, 16);
          a.device = std::stoi(m[3].str(), nullptr, 16);
          a.function = std::stoi(m[4].str(), nullptr, 16);
        }
        std::string vendorText, deviceText;
        std::uint16_t vendor = 0, device = 0;
        if (readAttributeLine(path + "/vendor", vendorText) && readAttributeLine(path + "/device", deviceText) &&
            parseHexWord(vendorText, vendor) && parseHexWord(deviceText, device)) {
          a.description = pciIdsName(pciIds, vendor, device);
          a.vendorName = pciIdsNames(pciIds, vendor, device).vendor;
        }
        break;
      }
      if (slash == std::string::npos || slash == 0) break;
      path.erase(slash);
    }
    a.ipv4 = interfaceIpv4(name);
    a.legacyBusType = a.bus >= 0 ? 5 : 0;
    a.guid = adapterGuidFor(a.mac, network.adapters);
    if (a.description.empty()) a.description = name;
    network.adapters.push_back(std::move(a));
  }
  return network;
}

}  // namespace platform
