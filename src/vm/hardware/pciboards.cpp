#include "vm/hardware/pciboards.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/process/process.h"
#include "vm/hardware/pciaccess.h"

// ---- PtrArray ----

PtrArray::PtrArray() : guard_(guardValue) { grow(); }

PtrArray::~PtrArray() { std::free(items_); }

void PtrArray::grow() {
  if (guard_ != guardValue) return;
  std::uint32_t next = capacity_ == 0 ? 64 : capacity_ + capacity_ / 4;
  void** items = static_cast<void**>(std::malloc(sizeof(void*) * next));
  if (!items) throw "Memory Allocation Error";
  if (count_) std::memcpy(items, items_, sizeof(void*) * count_);
  std::free(items_);
  items_ = items;
  capacity_ = next;
}

void PtrArray::add(void* item) {
  if (count_ >= capacity_) grow();
  if (count_ >= capacity_) throw "Memory Allocation Error";
  items_[count_++] = item;
}

void** PtrArray::at(std::uint32_t index) {
  if (guard_ != guardValue) throw "Error: memory corruption.";
  if (index >= count_) throw "Error: Index out of bounds.";
  return &items_[index];
}

std::uint32_t PtrArray::count() const { return guard_ == guardValue ? count_ : 0; }

namespace {

// ---- board tables ----

struct TableFile {
  const char* name;
  std::timed_mutex mutex;
  XmlObject document;
};

TableFile& tableFile(BoardTable table) {
  static TableFile all{"allboards.xml", {}, {}};
  static TableFile pci{"pciboards.xml", {}, {}};
  return table == BoardTable::AllBoards ? all : pci;
}

std::string utilsDirectory() {
  auto setting = platform::getEnvironmentVariable("OSTRELUTILSDIR");
  if (setting && !setting->empty()) return *setting;
  std::string program = platform::currentExecutablePath();
  auto slash = program.rfind(platform::pathSeparator);
  return platform::joinPath(slash == std::string::npos ? "." : program.substr(0, slash), "utils");
}

// Reloads the table under its lock and hands the caller a copy of its own, so a lookup never reads a
// document that another thread is reloading.
XmlObject loadTable(BoardTable table) {
  TableFile& file = tableFile(table);
  std::unique_lock<std::timed_mutex> lock(file.mutex, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(9999))) {
    debugPrint("%s: the table is held too long elsewhere; nothing is looked up\n", file.name);
    return XmlObject();
  }
  file.document.clear();
  const std::string candidates[] = {platform::joinPath(utilsDirectory(), file.name),
                                    platform::joinPath(".", file.name)};
  for (const std::string& path : candidates) {
    file.document.clear();
    // A damaged file is read as none: no lookup may fail because a table is not well-formed.
    try {
      file.document.loadFromFile(path, false);
    } catch (const std::exception& error) {
      debugPrint("%s: %s; the table is not used\n", path.c_str(), error.what());
      file.document.clear();
    }
    if (file.document.getName() == "SSBoardList") break;
  }
  return file.document;
}

std::string fullId(std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystemVendor, std::uint16_t subsystem) {
  return formatString("%04X%04X%04X%04X", vendor, device, subsystemVendor, subsystem);
}

std::string shortId(std::uint16_t vendor, std::uint16_t device) { return formatString("%04X%04X", vendor, device); }

// The first `dev` child of a section whose id is exactly the key.
const XmlObject* exactDevice(const XmlObject& section, const std::string& key) {
  for (const XmlObject& dev : section.getChildren())
    if (dev.getName() == "dev" && dev.getAttribute("id") == key) return &dev;
  return nullptr;
}

std::uint8_t decimalFlag(const XmlObject* node) {
  return node ? static_cast<std::uint8_t>(std::atoi(node->getText().c_str())) : 0;
}

// ---- vendor list ----

struct VendorRecord {
  std::uint16_t id;
  std::string name;
};

std::mutex vendorMutex;
// Freed with the library that holds them: a component that loads this code is unloaded by its host.
std::unique_ptr<PtrArray> vendorTable = std::make_unique<PtrArray>();
std::unique_ptr<std::deque<VendorRecord>> vendorRecords = std::make_unique<std::deque<VendorRecord>>();

// Caller holds vendorMutex.
void loadVendorsLocked() {
  const char* path = "./pcivendors.txt";
  // Through the file rule: a FIFO or a device in the list's place would hold the lookup for ever.
  std::string content;
  platform::ReadLimits limits;
  limits.maxBytes = platform::maxDocumentBytes;
  if (!platform::readFile(path, content, limits)) {
    debugPrint("unable to open %s\n", path);
    return;
  }
  // Lines as a reader of up to 1023 characters at a time takes them: a longer one goes on as the next.
  constexpr std::size_t longestLine = 1023;
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t newline = content.find('\n', at);
    std::size_t end = newline == std::string::npos ? content.size() : newline + 1;
    end = std::min(end, at + longestLine);
    const std::string line = content.substr(at, end - at);
    at = end;
    unsigned int id = 0;
    if (std::sscanf(line.c_str(), "%x", &id) != 1) continue;
    std::string name;
    std::size_t length = std::strlen(line.c_str());
    if (length > 5) {
      name.assign(line.c_str() + 5, length - 5);
      while (!name.empty() && static_cast<unsigned char>(name.back()) <= 0x20) name.pop_back();
    }
    vendorRecords->push_back(VendorRecord{static_cast<std::uint16_t>(id), name});
    vendorTable->add(&vendorRecords->back());
  }
}

}  // namespace

XmlObject LoadAllBoardsXml() { return loadTable(BoardTable::AllBoards); }
XmlObject LoadPciBoardsXml() { return loadTable(BoardTable::PciBoards); }

bool getPCIBoardField(const std::string& field, std::string& value, std::uint16_t vendor, std::uint16_t device,
                      std::uint16_t subsystemVendor, std::uint16_t subsystem, BoardTable table) {
  value.clear();
  XmlObject document = loadTable(table);
  value = document.getValue("PCI/dev[@id='" + fullId(vendor, device, subsystemVendor, subsystem) + "']/" + field, "");
  if (value.empty()) value = document.getValue("PCI/dev[@id='" + shortId(vendor, device) + "']/" + field, "");
  return !value.empty();
}

bool dvmGetPCIBoardField(const std::string& field, std::string& value, std::uint16_t vendor, std::uint16_t device,
                         std::uint16_t subsystemVendor, std::uint16_t subsystem) {
  if (getPCIBoardField(field, value, vendor, device, subsystemVendor, subsystem, BoardTable::AllBoards)) return true;
  return getPCIBoardField(field, value, vendor, device, subsystemVendor, subsystem, BoardTable::PciBoards);
}

bool getPCINameBySubsystem(std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystemVendor,
                           std::uint16_t subsystem, std::string& name, BoardTable table) {
  if (getPCIBoardField("name", name, vendor, device, subsystemVendor, subsystem, table)) return true;
  return dvmGetPciSubsystemDescriptionFromSummary(vendor, device, subsystemVendor, subsystem, name);
}

bool getPCINameByVendorDevice(std::uint16_t vendor, std::uint16_t device, std::string& name, BoardTable table) {
  if (getPCIBoardField("name", name, vendor, device, 0, 0, table)) return true;
  return dvmGetPciDescriptionFromSummary(vendor, device, name);
}

bool dvmGetPCIDeviceName(std::string& name, std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystemVendor,
                         std::uint16_t subsystem) {
  std::string working;
  bool found = getPCINameBySubsystem(vendor, device, subsystemVendor, subsystem, working, BoardTable::AllBoards) ||
               getPCINameBySubsystem(vendor, device, subsystemVendor, subsystem, working, BoardTable::PciBoards) ||
               getPCINameByVendorDevice(vendor, device, working, BoardTable::AllBoards) ||
               getPCINameByVendorDevice(vendor, device, working, BoardTable::PciBoards);
  name = working;
  return found;
}

void LoadPciVendors() {
  std::lock_guard<std::mutex> guard(vendorMutex);
  loadVendorsLocked();
}

bool dvmGetPCIVendorName(std::uint16_t vendor, std::string& name) {
  // The table is filled once; a lookup on another thread must not see it half filled.
  std::lock_guard<std::mutex> guard(vendorMutex);
  if (vendorTable->count() == 0) loadVendorsLocked();
  // Signed bounds: a search below the first id ends there instead of wrapping.
  std::int64_t low = 0, high = static_cast<std::int64_t>(vendorTable->count()) - 1;
  while (low <= high) {
    std::int64_t middle = (low + high) / 2;
    const auto* record = static_cast<const VendorRecord*>(*vendorTable->at(static_cast<std::uint32_t>(middle)));
    if (record->id < vendor)
      low = middle + 1;
    else if (record->id > vendor)
      high = middle - 1;
    else {
      name = record->name;
      return true;
    }
  }
  return false;
}

bool dvmGetBoardErrorSupport(std::uint32_t boardId, std::uint8_t support[3]) {
  XmlObject document = LoadPciBoardsXml();
  if (document.getName() != "SSBoardList") return false;
  const XmlObject* section = document.selectNode("PCI");
  if (!section) return false;
  const XmlObject* board = exactDevice(*section, formatString("%08X", boardId));
  if (!board) return false;
  const char* names[] = {"HardwareErrorsSupport", "FormatErrorsSupport", "PredictiveFailureErrorsSupport"};
  for (int i = 0; i < 3; ++i) support[i] = decimalFlag(board->selectNode(names[i]));
  return true;
}

bool dvmGetDeviceErrorSupport(std::uint32_t boardId, std::uint8_t support[3]) {
  return dvmGetBoardErrorSupport(boardId, support);
}

bool dvmGetBoardName(std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystemVendor,
                     std::uint16_t subsystem, std::string& name) {
  XmlObject document = LoadAllBoardsXml();
  if (document.getName() != "SSBoardList") return false;
  bool full = subsystemVendor != 0 || subsystem != 0;
  const XmlObject* section = document.selectNode(full ? "PCI" : "Controllers");
  if (!section) return false;
  std::string key = full ? fullId(vendor, device, subsystemVendor, subsystem) : shortId(vendor, device);
  for (const XmlObject& dev : section->getChildren()) {
    if (dev.getName() != "dev" || dev.getAttribute("id") != key) continue;
    if (const XmlObject* child = dev.selectNode("name")) {
      name = child->getText();
      return true;
    }
  }
  return false;
}

namespace vm::detail {
void resetPciVendorsForTests() {
  std::lock_guard<std::mutex> guard(vendorMutex);
  vendorTable = std::make_unique<PtrArray>();
  vendorRecords->clear();
}
}  // namespace vm::detail
