#include "vm/memory/machinememory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/memory/memory_status.h"
#include "vm/hardware/machinehardware.h"
#include "vm/smbios/smbiosfirmware.h"

namespace vm {
namespace {

bool readField(const xml::XmlElement& e, const char* name, std::uint64_t limit, std::uint64_t& value) {
  std::string text = e.getAttribute(name);
  if (text.empty()) return true;
  if (parseNumber(text, value) && value <= limit) return true;
  debugPrint("machine: memory/%s: %s=\"%s\" does not read\n", e.getName().c_str(), name, text.c_str());
  return false;
}

// A blank- or comma-separated list of SPD addresses.
bool readAddresses(const xml::XmlElement& e, const char* name, std::set<std::uint16_t>& addresses) {
  std::string text = e.getAttribute(name);
  for (char& c : text)
    if (c == ',') c = ' ';
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    std::size_t end = text.find(' ', at);
    std::uint64_t value = 0;
    if (!parseNumber(text.substr(at, end - at), value) || value > 0xFFFF) {
      debugPrint("machine: memory/socket: %s=\"%s\" does not read\n", name, text.c_str());
      return false;
    }
    addresses.insert(static_cast<std::uint16_t>(value));
    at = end;
  }
  return true;
}

// A socket always keeps its place: one whose description does not read is a damaged module (its SPD
// reads fail), so the firmware's walk by index still reaches the sockets after it. `problem` says what
// did not read.
void readSocket(const std::string& dir, const xml::XmlElement& e, std::uint32_t position, platform::DimmSocket& s,
                std::string& problem) {
  std::uint64_t index = position, card = 0, dimm = 0, handle = 0, busy = 0, bus = 0, address = 0, failAfter = 0;
  const struct {
    const char* name;
    std::uint64_t limit;
    std::uint64_t& value;
  } fields[] = {{"index", 0xFF, index},          {"processor", 0xFF, card},   {"dimm", 0xFF, dimm},
                {"handle", 0xFFFF, handle},      {"busy", 0xFFFFFFFF, busy},  {"i2cBus", 0xFF, bus},
                {"i2cAddress", 0xFF, address},   {"i2cFailAfter", 0xFFFFFFFF, failAfter}};
  std::vector<std::string> unread;
  for (const auto& f : fields) {
    std::uint64_t value = f.value;
    if (readField(e, f.name, f.limit, value)) f.value = value;
    else unread.push_back(f.name);
  }
  for (const auto& [name, addresses] : {std::pair<const char*, std::set<std::uint16_t>*>{"failRead", &s.failingReads},
                                        {"failWrite", &s.failingWrites}, {"stuck", &s.stuckBytes}})
    if (!readAddresses(e, name, *addresses)) unread.push_back(name), addresses->clear();
  s.index = static_cast<std::uint32_t>(index);
  s.card = static_cast<std::uint8_t>(card);
  s.dimm = static_cast<std::uint8_t>(dimm);
  s.handle = static_cast<std::uint16_t>(handle);
  s.busyReplies = static_cast<std::uint32_t>(busy);
  s.i2cBus = static_cast<std::uint8_t>(bus);
  s.i2cAddress = static_cast<std::uint8_t>(address);
  s.i2cFailAfter = static_cast<std::uint32_t>(failAfter);
  s.i2cSilent = e.getAttribute("i2cSilent") == "1";
  s.present = e.getAttribute("present") != "0";
  std::vector<std::uint8_t> temperature;
  std::string degrees = e.getAttribute("temperature");
  if (!degrees.empty() && (!parseHexBytes(degrees, temperature) || temperature.size() != 2)) {
    debugPrint("machine: memory/socket: temperature=\"%s\" does not read\n", degrees.c_str());
    unread.push_back("temperature");
  }
  if (temperature.size() == 2) s.temperature[0] = temperature[0], s.temperature[1] = temperature[1];
  if (!unread.empty()) {
    problem = unreadValuesText(unread);
    s.spdDamaged = s.present;
    return;
  }
  if (!s.present) return;
  std::string content, error;
  // An SPD image is at most 1 KB; anything larger is refused before it is read.
  // A damaged image is a fault of this socket alone: the socket stays, its SPD reads fail, and the
  // sockets after it keep their places.
  if (!readBlob(dir, e.getAttribute("spdFile"), 1024, content, error) || (content.size() != 256 && content.size() != 512)) {
    debugPrint("machine: memory/socket %u: no readable SPD image of 256 or 512 bytes%s%s; its SPD reads fail\n",
               s.index, error.empty() ? "" : ": ", error.c_str());
    // A named image that cannot be read is a damaged description; no image or one of another size is
    // the module's own damage.
    if (!e.getAttribute("spdFile").empty() && !error.empty()) problem = "its SPD image: " + error;
    s.spdDamaged = true;
    return;
  }
  s.spd.assign(content.begin(), content.end());
}

// This host's SPD EEPROMs, read-only: the eeprom nodes of the ee1004 (512 bytes) and at24 "spd" (256
// bytes) drivers under bus/i2c/devices (named bus-address) below the sysfs directory, one socket each.
void addHostModules(const std::string& sysfs, std::uint32_t& position, platform::MachineMemory& memory) {
  const std::string devices = platform::joinPath(sysfs, "bus/i2c/devices");
  std::vector<platform::DirectoryEntry> entries = platform::listDirectory(devices);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::DirectoryEntry& entry : entries) {
    unsigned bus = 0, address = 0;
    char tail = 0;
    if (std::sscanf(entry.name.c_str(), "%u-%x%c", &bus, &address, &tail) != 2 || bus > 255 || address > 0x7F) continue;
    const std::string node = platform::joinPath(devices, entry.name);
    std::string name, image;
    if (!platform::readFile(platform::joinPath(node, "name"), name, {64, true})) continue;
    name = name.substr(0, name.find('\n'));
    const std::size_t size = name == "ee1004" ? 512 : name == "spd" ? 256 : 0;
    if (size == 0) continue;
    if (!platform::readFile(platform::joinPath(node, "eeprom"), image, {1024, true}) || image.size() < size) {
      debugPrint("machine: memory: %s gives no %zu-byte image; left out\n", node.c_str(), size);
      continue;
    }
    platform::DimmSocket s;
    s.index = position++;
    s.card = 0;
    s.dimm = static_cast<std::uint8_t>(s.index + 1);
    s.i2cBus = static_cast<std::uint8_t>(bus);
    s.i2cAddress = static_cast<std::uint8_t>(address << 1);
    s.hostSourced = true;
    s.spd.assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    memory.sockets.push_back(std::move(s));
  }
}

}  // namespace

std::shared_ptr<const platform::MachineMemory> loadMachineMemory(const MachineDescription& description) {
  auto memory = std::make_shared<platform::MachineMemory>();
  std::uint32_t position = 0;
  // The first section's frame settings are the ones applied (installPhysicalFrames).
  if (const xml::XmlElement* section = description.section("memory")) {
    std::uint64_t base = 0;
    if (!readField(*section, "testBase", UINT64_MAX, base))
      memory->descriptionErrors.push_back("machine.xml: memory: its testBase does not read; the tests' pages are laid "
                                          "from address 0");
    describedStuckBit(*section, &memory->descriptionErrors);
  }
  for (const xml::XmlElement* section : description.sections("memory")) {
    if (section->getAttribute("source") == "host") addHostModules(section->getAttribute("sysfs", "/sys"), position, *memory);
    for (const xml::XmlElement* e : childElementsNamed(*section, "socket")) {
      platform::DimmSocket socket;
      std::string problem;
      readSocket(description.directory(), *e, position, socket, problem);
      // Named to the identification: a module whose SPD fails for its description is no faulty module.
      if (!problem.empty())
        memory->descriptionErrors.push_back(formatString("machine.xml: memory socket %u (processor %u, dimm %u): %s; "
                                                         "its SPD reads fail",
                                                         socket.index, unsigned{socket.card}, unsigned{socket.dimm},
                                                         problem.c_str()));
      memory->sockets.push_back(std::move(socket));
      ++position;
    }
  }
  // An index an earlier socket has: the request by index would answer that one, and the walk by index
  // would end at an index nobody took, leaving the modules after it unread. Such a socket is a damaged
  // module at the first index no socket has.
  std::set<std::uint32_t> taken;
  std::vector<platform::DimmSocket*> repeats;
  for (platform::DimmSocket& socket : memory->sockets)
    if (!taken.insert(socket.index).second) repeats.push_back(&socket);
  std::uint32_t free = 0;
  for (platform::DimmSocket* socket : repeats) {
    while (taken.count(free)) ++free;
    const std::uint32_t repeated = socket->index;
    socket->index = free;
    taken.insert(free);
    socket->spdDamaged = socket->present;
    socket->spd.clear();
    memory->descriptionErrors.push_back(formatString("machine.xml: memory socket %u (processor %u, dimm %u): its index %u "
                                                     "is an earlier socket's; its SPD reads fail",
                                                     socket->index, unsigned{socket->card}, unsigned{socket->dimm},
                                                     repeated));
  }
  return memory;
}

std::shared_ptr<const platform::MachineMemory> loadMachineMemory(const std::string& directory) {
  try {
    return loadMachineMemory(*MachineDescription::load(directory));
  } catch (const std::exception& error) {
    debugPrint("machine: %s; no memory modules\n", error.what());
    return std::make_shared<platform::MachineMemory>();
  }
}

void installMachineMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (platform::machineMemory()) return;
    try {
      platform::setMachineMemory(loadMachineMemory(MachineDescription::current()));
    } catch (const std::exception& error) {
      debugPrint("machine: %s; no memory modules\n", error.what());
      platform::setMachineMemory(std::make_shared<platform::MachineMemory>());
    }
  });
}

namespace {

// Adds what of [start, end) no range already there covers, in address order: interleaved modules map
// the same addresses, which are memory once.
void addUncovered(std::vector<platform::PhysicalRange>& ranges, std::uint64_t start, std::uint64_t end) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces{{start, end}};
  for (const platform::PhysicalRange& range : ranges) {
    const std::uint64_t from = range.start, to = range.start + range.length;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> left;
    for (const auto& [low, high] : pieces) {
      if (to <= low || from >= high) {
        left.push_back({low, high});
        continue;
      }
      if (low < from) left.push_back({low, from});
      if (to < high) left.push_back({to, high});
    }
    pieces = std::move(left);
  }
  for (const auto& [low, high] : pieces) ranges.push_back({low, high - low});
}

}  // namespace

std::vector<platform::PhysicalRange> describedTestRanges(const std::vector<std::uint8_t>& table,
                                                         std::uint64_t testBase) {
  auto word = [&](std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | table[at + i];
    return value;
  };
  std::vector<platform::PhysicalRange> ranges;
  std::size_t at = 0;
  while (at + 4 <= table.size()) {
    const std::uint8_t type = table[at], length = table[at + 1];
    if (length < 4 || at + length > table.size()) break;
    if (type == 20 && length >= 0x0F) {
      std::uint64_t start = word(at + 4, 4) * 1024, end = (word(at + 8, 4) + 1) * 1024;
      // The extended addresses of a memory device mapping, in bytes, follow its interleave fields.
      if (word(at + 4, 4) == 0xFFFFFFFF) {
        if (length < 0x23) start = end = 0;
        else start = word(at + 0x13, 8), end = word(at + 0x1B, 8) + 1;
      }
      start = std::max(start, testBase);
      if (end > start) addUncovered(ranges, start, end);
    }
    if (type == 127) break;
    // The strings end with two zero bytes.
    std::size_t next = at + length;
    while (next + 1 < table.size() && (table[next] || table[next + 1])) ++next;
    at = next + 2;
  }
  return ranges;
}

std::optional<platform::StuckBit> describedStuckBit(const xml::XmlElement& memory, std::vector<std::string>* errors) {
  std::vector<const xml::XmlElement*> faults = childElementsNamed(memory, "stuckBit");
  if (faults.empty()) return std::nullopt;
  std::uint64_t offset = 0, bit = 0, value = 0, pageSet = 0;
  std::vector<std::string> unread;
  for (const auto& [name, limit, field] :
       {std::tuple<const char*, std::uint64_t, std::uint64_t*>{"offset", UINT64_MAX, &offset},
        {"bit", 7, &bit},
        {"value", 1, &value},
        {"try", 0xFFFFFFFF, &pageSet}})
    if (!readField(*faults.front(), name, limit, *field)) unread.push_back(name);
  // Named: the memory tests would pass over a fault meant to be there, or a second one meant beside it.
  if (errors && !unread.empty())
    errors->push_back("machine.xml: memory stuckBit 1: " + unreadValuesText(unread) + "; it is left out");
  if (errors)
    for (std::size_t k = 1; k < faults.size(); ++k)
      errors->push_back(formatString("machine.xml: memory stuckBit %zu: only the first is applied; it is left out", k + 1));
  if (!unread.empty()) return std::nullopt;
  platform::StuckBit fault;
  fault.offset = offset;
  fault.bit = static_cast<unsigned>(bit);
  fault.value = value != 0;
  fault.pageSet = static_cast<std::uint32_t>(pageSet);
  return fault;
}

std::uint64_t describedTestBase(const xml::XmlElement& memory) {
  // One that does not read is the default, never its first digits ("4G" would be 4).
  std::uint64_t base = 0;
  return readField(memory, "testBase", UINT64_MAX, base) ? base : 0;
}

void installPhysicalFrames() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      const MachineDescription& description = MachineDescription::current();
      std::uint64_t testBase = 0;
      if (const xml::XmlElement* memory = description.section("memory")) {
        testBase = describedTestBase(*memory);
        platform::setStuckBit(describedStuckBit(*memory));
      }
      const xml::XmlElement* smbios = description.section("smbios");
      const bool host = smbios && smbios->getAttribute("source") == "host";
      std::vector<std::uint8_t> table;
      if (auto firmware = loadSmbiosFirmware(description.directory())) table = firmware->table;
      platform::setPhysicalFrameSource(describedTestRanges(table, testBase), host);
      // The simulated operating system has the memory the table maps; this host's is its own.
      if (!host) {
        std::uint64_t mapped = 0;
        for (const platform::PhysicalRange& range : describedTestRanges(table, 0)) mapped += range.length;
        platform::setDescribedPhysicalMemory(mapped);
      }
    } catch (const std::exception& error) {
      debugPrint("machine: %s; no simulated frames\n", error.what());
    }
  });
}

}  // namespace vm
