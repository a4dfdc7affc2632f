#include "vm/hardware/machinefixtures.h"

#include <sstream>

#include "common/debugoutput.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

std::uint32_t numberAttribute(const xml::XmlElement& e, const char* name, std::uint32_t fallback) {
  std::uint64_t value = 0;
  if (!e.hasAttribute(name)) return fallback;
  if (!parseNumber(e.getAttribute(name), value) || value > 0xFFFFFFFFu) {
    debugPrint("machine: fixtures: ignoring %s=\"%s\"\n", name, e.getAttribute(name).c_str());
    return fallback;
  }
  return static_cast<std::uint32_t>(value);
}

// A status may be negative (an error) or positive (a warning).
daq::Status statusAttribute(const xml::XmlElement& e) {
  const std::string text = e.getAttribute("status", "0");
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used, 0);
    if (used == text.size()) return static_cast<daq::Status>(value);
  } catch (const std::exception&) {
  }
  debugPrint("machine: fixtures: ignoring status=\"%s\"\n", text.c_str());
  return 0;
}

}  // namespace

std::shared_ptr<const platform::DaqBoardDescription> loadMachineDaqBoard(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("fixtures");
  if (!section) return nullptr;
  auto board = std::make_shared<platform::DaqBoardDescription>();
  // The fixtures' board: ports 0 and 1 read, 2 and 5 drive.
  board->ports[0] = {};
  board->ports[1] = {};
  board->ports[2].output = true;
  board->ports[5].output = true;
  for (const xml::XmlElement* b : childElementsNamed(*section, "daqBoard")) {
    if (b->getAttribute("absent") == "1") return nullptr;
    board->device = b->getAttribute("device", board->device);
    std::istringstream hidden(b->getAttribute("hidden"));
    std::string name;
    while (hidden >> name) board->hiddenEntries.insert(name);
    for (const xml::XmlElement* p : childElementsNamed(*b, "port")) {
      const std::uint32_t number = numberAttribute(*p, "number", 0xFFFFFFFFu);
      if (number > 99) {
        debugPrint("machine: fixtures: a port without a number is ignored\n");
        continue;
      }
      platform::DaqPort& port = board->ports[number];
      if (p->hasAttribute("direction")) port.output = p->getAttribute("direction") == "output";
      port.value = numberAttribute(*p, "value", port.value);
      port.changing = p->getAttribute("changing") == "1";
      port.status = statusAttribute(*p);
    }
  }
  return board;
}

}  // namespace vm
