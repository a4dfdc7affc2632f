/*
 * Turns the text of a PCI ID file into a two-level map, from vendor id to name and devices, and
 * answers name lookups from it. A lookup goes through database(), which parses a path on its first
 * use and afterwards hands out the same constant map. The cache of maps is shared between threads
 * under databasesMutex, while searching a map takes no lock.
 */
#include "platform/machine/pci_ids.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files/fs.h"

namespace platform {
namespace {

// Debian's file is about 1.4 MB; a much larger one is not the database.
constexpr std::size_t maxPciIdsBytes = 16 * 1024 * 1024;

struct Vendor {
  std::string name;
  std::map<std::uint16_t, std::string> devices;
};
using Database = std::map<std::uint16_t, Vendor>;

// Needs four hex digits and two blanks from `at`; on false, `id` is left as it was. "1af4"
// accumulates as 1, 26, 431, 6900.
bool hexId(const std::string& line, std::size_t at, std::uint16_t& id) {
  if (line.size() < at + 6) return false;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(line[i]))
                                                   ? line[i] - '0'
                                                   : std::tolower(static_cast<unsigned char>(line[i])) - 'a' + 10);
  }
  // The id and the name are parted by two blanks.
  if (line[at + 4] != ' ' || line[at + 5] != ' ') return false;
  id = static_cast<std::uint16_t>(value);
  return true;
}

std::string nameAfter(const std::string& line, std::size_t at) {
  std::string name = line.substr(at);
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

std::unique_ptr<Database> parse(const std::string& text) {
  auto database = std::make_unique<Database>();
  Vendor* vendor = nullptr;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::uint16_t id = 0;
    if (line[0] == '\t') {
      // A device of the vendor above; a subsystem line has a second tab.
      if (vendor && line.size() > 1 && line[1] != '\t' && hexId(line, 1, id)) vendor->devices[id] = nameAfter(line, 7);
      continue;
    }
    // The device classes ("C 01  ...") and the other lists end the vendors.
    if (!hexId(line, 0, id)) {
      // "C 01" has a blank at index 1, so parsing stops and a later "0001" line is not taken for a
      // vendor. "zz99" only clears the vendor, so device lines below it do not land under the
      // previous one.
      if (line.size() > 1 && line[1] == ' ') break;
      vendor = nullptr;
      continue;
    }
    // Map nodes stay put when others are inserted, so the pointer holds across lines. A repeated
    // id keeps its devices and takes the later name.
    vendor = &(*database)[id];
    vendor->name = nameAfter(line, 6);
  }
  return database;
}

std::mutex databasesMutex;
std::map<std::string, std::shared_ptr<const Database>>& databases() {
  static std::map<std::string, std::shared_ptr<const Database>> loaded;
  return loaded;
}

// Null when the file cannot be read.
std::shared_ptr<const Database> database(const std::string& path) {
  // Held through reading and parsing, so threads asking for a new path together parse it once.
  std::lock_guard<std::mutex> lock(databasesMutex);
  auto it = databases().find(path);
  if (it != databases().end()) return it->second;
  std::string text;
  ReadLimits limits;
  limits.maxBytes = maxPciIdsBytes;
  std::shared_ptr<const Database> result;
  if (readFile(path, text, limits)) result = parse(text);
  // A failed read is stored as null too, so that path is not tried again in this process.
  databases()[path] = result;
  return result;
}

std::string hex4(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

}  // namespace

PciIdsNames pciIdsNames(const std::string& path, std::uint16_t vendor, std::uint16_t device) {
  PciIdsNames names;
  auto known = database(path);
  if (!known) return names;
  auto v = known->find(vendor);
  if (v == known->end()) return names;
  names.vendor = v->second.name;
  auto d = v->second.devices.find(device);
  if (d != v->second.devices.end()) names.device = d->second;
  return names;
}

std::string pciIdsFunctionName(const std::string& path, std::uint16_t vendor, std::uint16_t device) {
  // pciIdsNames gives empty names both for an unreadable file and for unknown ids; this check
  // tells them apart.
  if (!database(path)) return "";
  PciIdsNames names = pciIdsNames(path, vendor, device);
  std::string vendorName = names.vendor.empty() ? "Vendor " + hex4(vendor) : names.vendor;
  std::string deviceName = names.device.empty() ? "Device " + hex4(device) : names.device;
  return vendorName + " " + deviceName;
}

}  // namespace platform
