#include "vm/machinehardware.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <mutex>
#include <vector>

#include "common/debugoutput.h"
#include "platform/device.h"
#include "platform/fs.h"
#include "platform/service_manager.h"
#include "platform/dazedav_layout.h"
#include "vm/machine.h"
#include "vm/machinebmc.h"
#include "vm/machinewmi.h"
#include "vm/smbiosfirmware.h"
#include "platform/machine.h"

namespace vm {

bool parseNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end && *end == '\0' && text[0] != '-';
}

bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

std::string blobPath(const std::string& dir, const std::string& name) {
  if (name.empty() || name.front() == '/') return {};
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return {};
    start = end + 1;
  }
  return platform::joinPath(dir, name);
}

namespace {

class DescribedHardware : public platform::MachineHardware {
 public:
  explicit DescribedHardware(const MachineDescription& description) {
    const std::string& dir = description.directory();
    for (const xml::XmlElement* pci : description.sections("pci")) {
      if (pci->getAttribute("source") == "host") addHostFunctions(pci->getAttribute("sysfs", "/sys"));
      for (const xml::XmlElement* f : childElementsNamed(*pci, "function")) addFunction(dir, *f);
    }
    if (const xml::XmlElement* kernel = description.section("kernelDriver"))
      addRefusals("dazedav", kernel->getAttribute("refuse"));
    if (const xml::XmlElement* health = description.section("healthDriver")) {
      healthPresent_ = health->getAttribute("present", "yes") != "no";
      addRefusals("kvnhlth", health->getAttribute("refuse"));
    }
    if (const xml::XmlElement* board = description.section("qrb")) {
      qrbPresent_ = board->getAttribute("present", "yes") != "no";
      addRefusals("kvnqrb", board->getAttribute("refuse"));
      addNumbers(board->getAttribute("refuseChunks"), qrbRefusedChunks_);
    }
    for (const xml::XmlElement* ports : description.sections("ioPorts"))
      for (const xml::XmlElement* p : childElementsNamed(*ports, "port")) {
        std::uint64_t address = 0, value = 0;
        if (parseNumber(p->getAttribute("address"), address) && address <= 0xFFFF &&
            parseNumber(p->getAttribute("value"), value))
          ports_[static_cast<std::uint32_t>(address)] = static_cast<std::uint32_t>(value);
        else
          debugPrint("machine: ignoring an ioPorts/port entry without a valid address and value\n");
      }
    for (const xml::XmlElement* memory : description.sections("physicalMemory"))
      for (const xml::XmlElement* r : childElementsNamed(*memory, "region")) addRegion(dir, *r);
  }

  bool readPort(std::uint32_t port, std::uint32_t, std::uint32_t& value) const override {
    auto it = ports_.find(port);
    if (it != ports_.end()) {
      value = it->second;
      return true;
    }
    return false;
  }

  bool readPhysical(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes) const override {
    bool any = false;
    std::uint64_t end = address + length;
    for (const auto& [base, region] : regions_) {
      std::uint64_t regionEnd = base + region.size;
      std::uint64_t from = std::max(address, base), to = std::min(end, regionEnd);
      if (from >= to) continue;
      if (region.file.empty()) {
        std::memcpy(bytes + (from - address), region.bytes.data() + (from - base), to - from);
      } else {
        // An image is read by the range asked for, never whole.
        std::string part;
        if (!platform::readFileRange(region.file, from - base, static_cast<std::size_t>(to - from), part)) continue;
        std::memcpy(bytes + (from - address), part.data(), part.size());
      }
      any = true;
    }
    return any;
  }

  bool readPciConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint8_t space[256]) const override {
    auto it = functions_.find(key(bus, device, function));
    if (it == functions_.end()) return false;
    std::memcpy(space, it->second.data(), 256);
    return true;
  }

  std::vector<platform::PciFunctionInfo> pciFunctions() const override {
    std::vector<platform::PciFunctionInfo> all;
    for (const auto& [k, info] : infos_) all.push_back(info);
    return all;
  }
  bool healthDriverPresent() const override { return healthPresent_; }
  bool qrbBoardPresent() const override { return qrbPresent_; }
  bool qrbRefusesChunk(std::uint32_t index) const override { return qrbRefusedChunks_.count(index) != 0; }
  int refusedRequest(const std::string& device, std::uint32_t code) const override {
    std::string name;
    for (char c : device) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return refused_.count({name, code}) ? platform::deviceErrorNotSupported : 0;
  }

 private:
  static std::uint32_t key(std::uint64_t bus, std::uint64_t device, std::uint64_t function) {
    return static_cast<std::uint32_t>(bus << 16 | device << 8 | function);
  }

  void addFunction(const std::string& dir, const xml::XmlElement& f) {
    std::uint64_t bus = 0, device = 0, function = 0;
    if (!parseNumber(f.getAttribute("bus"), bus) || bus > 255 || !parseNumber(f.getAttribute("device"), device) ||
        device > 31 || !parseNumber(f.getAttribute("function", "0"), function) || function > 7) {
      debugPrint("machine: ignoring a pci/function entry without a valid bus, device and function\n");
      return;
    }
    std::vector<std::uint8_t> bytes;
    std::string file = f.getAttribute("configFile");
    bool ok = false;
    if (!file.empty()) {
      // A blob holds a configuration space or an extended one; one byte more tells a file that is too long.
      std::string content;
      std::string path = blobPath(dir, file);
      ok = !path.empty() && platform::readFileRange(path, 0, 4097, content) &&
           (content.size() == 256 || content.size() == 4096);
      bytes.assign(content.begin(), content.end());
    } else {
      ok = parseHexBytes(f.getAttribute("config"), bytes);
    }
    // A blob may hold the extended space too (4096 bytes); the driver's requests reach the first 256.
    if (!ok || bytes.size() > 4096 || bytes.size() < 4) {
      debugPrint("machine: ignoring pci function %u:%u.%u, its configuration space is unreadable\n",
                 static_cast<unsigned>(bus), static_cast<unsigned>(device), static_cast<unsigned>(function));
      return;
    }
    bytes.resize(256, 0);
    bytes.shrink_to_fit();
    std::uint64_t slot = 0;
    if (!f.getAttribute("slot").empty() && (!parseNumber(f.getAttribute("slot"), slot) || slot > 255)) {
      debugPrint("machine: pci function %u:%u.%u has no valid slot number; taken as on-board\n",
                 static_cast<unsigned>(bus), static_cast<unsigned>(device), static_cast<unsigned>(function));
      slot = 0;
    }
    platform::PciFunctionInfo info;
    info.bus = static_cast<std::uint8_t>(bus);
    info.device = static_cast<std::uint8_t>(device);
    info.function = static_cast<std::uint8_t>(function);
    info.slot = static_cast<std::uint8_t>(slot);
    info.description = f.getAttribute("description");
    info.vendorName = f.getAttribute("vendor");
    info.instanceId = f.getAttribute("instanceId");
    infos_[key(bus, device, function)] = info;
    functions_[key(bus, device, function)] = std::move(bytes);
  }

  // The host's functions of PCI domain 0, read-only: bus/pci/devices/DDDD:BB:DD.F/config under sysfs.
  void addHostFunctions(const std::string& sysfs) {
    std::string devices = platform::joinPath(sysfs, "bus/pci/devices");
    for (const platform::DirectoryEntry& entry : platform::listDirectory(devices)) {
      unsigned domain = 0, bus = 0, device = 0, function = 0;
      char tail = 0;
      if (std::sscanf(entry.name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &tail) != 4 ||
          domain != 0 || bus > 255 || device > 31 || function > 7)
        continue;
      std::string content;
      if (!platform::readFile(platform::joinPath(platform::joinPath(devices, entry.name), "config"), content) ||
          content.size() < 4)
        continue;
      std::vector<std::uint8_t> bytes(content.begin(), content.begin() + std::min<std::size_t>(content.size(), 256));
      bytes.resize(256, 0);
      platform::PciFunctionInfo info;
      info.bus = static_cast<std::uint8_t>(bus);
      info.device = static_cast<std::uint8_t>(device);
      info.function = static_cast<std::uint8_t>(function);
      infos_[key(bus, device, function)] = info;
      functions_[key(bus, device, function)] = std::move(bytes);
    }
  }

  void addRefusals(const std::string& device, const std::string& codes) {
    std::set<std::uint32_t> numbers;
    addNumbers(codes, numbers);
    for (std::uint32_t code : numbers) refused_.insert({device, code});
  }

  // A blank- or comma-separated list of 32-bit numbers; pieces that are not one are skipped.
  static void addNumbers(const std::string& list, std::set<std::uint32_t>& numbers) {
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find_first_of(" ,", start);
      if (end == std::string::npos) end = list.size();
      std::uint64_t number = 0;
      if (end > start && parseNumber(list.substr(start, end - start), number) && number <= 0xFFFFFFFFu)
        numbers.insert(static_cast<std::uint32_t>(number));
      start = end + 1;
    }
  }

  void addRegion(const std::string& dir, const xml::XmlElement& r) {
    std::uint64_t address = 0;
    if (!parseNumber(r.getAttribute("address"), address)) {
      debugPrint("machine: ignoring a physicalMemory/region entry without a valid address\n");
      return;
    }
    Region region;
    std::string file = r.getAttribute("file");
    bool ok = false;
    if (!file.empty()) {
      region.file = blobPath(dir, file);
      std::int64_t size = region.file.empty() ? -1 : platform::regularFileSize(region.file);
      ok = size > 0;
      region.size = ok ? static_cast<std::uint64_t>(size) : 0;
    } else {
      ok = parseHexBytes(r.getAttribute("bytes"), region.bytes) && !region.bytes.empty();
      region.size = region.bytes.size();
    }
    if (!ok) {
      debugPrint("machine: ignoring the physical memory region at 0x%llx, its content is unreadable\n",
                 static_cast<unsigned long long>(address));
      return;
    }
    regions_[address] = std::move(region);
  }

  // Inline bytes, or an image file read by range on each access.
  struct Region {
    std::vector<std::uint8_t> bytes;
    std::string file;
    std::uint64_t size = 0;
  };

  std::map<std::uint32_t, std::vector<std::uint8_t>> functions_;
  std::map<std::uint32_t, platform::PciFunctionInfo> infos_;
  bool healthPresent_ = false;
  bool qrbPresent_ = false;
  std::set<std::uint32_t> qrbRefusedChunks_;
  std::set<std::pair<std::string, std::uint32_t>> refused_;
  std::map<std::uint32_t, std::uint32_t> ports_;
  std::map<std::uint64_t, Region> regions_;
};

class EmptyHardware : public platform::MachineHardware {
 public:
  bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
  bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
  bool readPciConfig(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t*) const override { return false; }
};

}  // namespace

std::shared_ptr<const platform::MachineHardware> loadMachineHardware(const std::string& directory) {
  try {
    MachineDescription description(directory);
    return std::make_shared<DescribedHardware>(description);
  } catch (const std::exception& error) {
    debugPrint("machine: %s; ports, memory and PCI functions answer neutrally\n", error.what());
    return std::make_shared<EmptyHardware>();
  }
}

namespace {
enum class DriverServiceSetup { Running, Stopped, Absent };
}  // namespace

void installPreinstalledServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    DriverServiceSetup setup = DriverServiceSetup::Absent;
    try {
      // A description that cannot be read is reported by the hardware's own installation.
      if (const xml::XmlElement* kernel = MachineDescription::current().section("kernelDriver")) {
        std::string service = kernel->getAttribute("service", "running");
        setup = service == "stopped"  ? DriverServiceSetup::Stopped
                : service == "absent" ? DriverServiceSetup::Absent
                                      : DriverServiceSetup::Running;
      }
    } catch (const std::exception&) {
    }
    if (setup == DriverServiceSetup::Absent) return;
    platform::ServiceConfig config;
    config.name = dazedav::serviceName;
    config.displayName = dazedav::displayName;
    config.binaryPath = std::string("system32/drivers/") + dazedav::serviceName + ".sys";
    config.type = platform::ServiceType::KernelDriver;
    config.startType = platform::ServiceStartType::Auto;
    platform::setPreinstalledService(config, setup == DriverServiceSetup::Running
                                                 ? platform::ServiceState::Running
                                                 : platform::ServiceState::Stopped);
  });
}

void installMachineHardware() {
  installPreinstalledServices();
  static std::once_flag once;
  std::call_once(once, [] {
    std::shared_ptr<const platform::MachineHardware> hardware;
    try {
      const MachineDescription& description = MachineDescription::current();
      hardware = std::make_shared<DescribedHardware>(description);
      installWmiObjects(description);
      platform::setMachineBmc(loadMachineBmc(description));
    } catch (const std::exception& error) {
      debugPrint("machine: %s; ports, memory and PCI functions answer neutrally\n", error.what());
      hardware = std::make_shared<EmptyHardware>();
    }
    platform::setMachineHardware(hardware);
    platform::setSmbiosFirmware(loadSmbiosFirmware(platform::machineDirectory()));
  });
}

}  // namespace vm
