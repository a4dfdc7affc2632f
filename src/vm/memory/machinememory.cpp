#include "vm/memory/machinememory.h"

#include <mutex>

#include "common/debugoutput.h"
#include "platform/fs.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

bool readField(const xml::XmlElement& e, const char* name, std::uint64_t limit, std::uint64_t& value) {
  std::string text = e.getAttribute(name);
  if (text.empty()) return true;
  if (parseNumber(text, value) && value <= limit) return true;
  debugPrint("machine: memory/socket: ignoring the socket with %s=\"%s\"\n", name, text.c_str());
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
      debugPrint("machine: memory/socket: ignoring the socket with %s=\"%s\"\n", name, text.c_str());
      return false;
    }
    addresses.insert(static_cast<std::uint16_t>(value));
    at = end;
  }
  return true;
}

bool readSocket(const std::string& dir, const xml::XmlElement& e, std::uint32_t position, platform::DimmSocket& s) {
  std::uint64_t index = position, card = 0, dimm = 0, handle = 0, busy = 0;
  bool ok = readField(e, "index", 0xFF, index) && readField(e, "processor", 0xFF, card) &&
            readField(e, "dimm", 0xFF, dimm) && readField(e, "handle", 0xFFFF, handle) &&
            readField(e, "busy", 0xFFFFFFFF, busy) && readAddresses(e, "failRead", s.failingReads) &&
            readAddresses(e, "failWrite", s.failingWrites) && readAddresses(e, "stuck", s.stuckBytes);
  if (!ok) return false;
  s.index = static_cast<std::uint32_t>(index);
  s.card = static_cast<std::uint8_t>(card);
  s.dimm = static_cast<std::uint8_t>(dimm);
  s.handle = static_cast<std::uint16_t>(handle);
  s.busyReplies = static_cast<std::uint32_t>(busy);
  s.present = e.getAttribute("present") != "0";
  std::vector<std::uint8_t> temperature;
  std::string degrees = e.getAttribute("temperature");
  if (!degrees.empty() && (!parseHexBytes(degrees, temperature) || temperature.size() != 2)) {
    debugPrint("machine: memory/socket: ignoring the socket with temperature=\"%s\"\n", degrees.c_str());
    return false;
  }
  if (temperature.size() == 2) s.temperature[0] = temperature[0], s.temperature[1] = temperature[1];
  if (!s.present) return true;
  std::string content, error;
  // An SPD image is at most 1 KB; anything larger is refused before it is read.
  if (!readBlob(dir, e.getAttribute("spdFile"), 1024, content, error) || (content.size() != 256 && content.size() != 512)) {
    debugPrint("machine: memory/socket: ignoring the socket without a readable SPD image of 256 or 512 bytes%s%s\n",
               error.empty() ? "" : ": ", error.c_str());
    return false;
  }
  s.spd.assign(content.begin(), content.end());
  return true;
}

}  // namespace

std::shared_ptr<const platform::MachineMemory> loadMachineMemory(const MachineDescription& description) {
  auto memory = std::make_shared<platform::MachineMemory>();
  std::uint32_t position = 0;
  for (const xml::XmlElement* section : description.sections("memory"))
    for (const xml::XmlElement* e : childElementsNamed(*section, "socket")) {
      platform::DimmSocket socket;
      if (readSocket(description.directory(), *e, position, socket)) memory->sockets.push_back(std::move(socket));
      ++position;
    }
  return memory;
}

std::shared_ptr<const platform::MachineMemory> loadMachineMemory(const std::string& directory) {
  try {
    return loadMachineMemory(MachineDescription(directory));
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

}  // namespace vm
