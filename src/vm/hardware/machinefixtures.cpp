#include "vm/hardware/machinefixtures.h"

#include <mutex>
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

// An external diagnostic station: after the trigger (port 2 driven from anything else to 0xBF, line 6
// low) port 0 answers its verdict bit (1 pass, 2 fail) from the n-th reading on; never when it is
// silent. Readings are counted in this process, where the test that triggers it polls.
class DiagnosticStation final : public platform::DaqWiring {
 public:
  DiagnosticStation(std::uint32_t verdict, std::uint32_t afterReads) : verdict_(verdict), afterReads_(afterReads) {}
  bool answer(unsigned port, const std::map<unsigned, std::uint32_t>& outputs, std::uint32_t& value) const override {
    if (port != 0) return false;
    auto trigger = outputs.find(2);
    const bool triggered = trigger != outputs.end() && trigger->second == 0xBF;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!triggered) {
      reads_ = 0;
      value = 0;
      return true;
    }
    ++reads_;
    value = verdict_ != 0 && reads_ >= afterReads_ ? verdict_ : 0;
    return true;
  }

 private:
  std::uint32_t verdict_;
  std::uint32_t afterReads_;
  mutable std::mutex mutex_;
  mutable std::uint32_t reads_ = 0;
};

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
  for (const xml::XmlElement* station : childElementsNamed(*section, "diagnosticStation")) {
    const std::string verdict = station->getAttribute("verdict", "pass");
    const std::uint32_t bit = verdict == "pass" ? 1 : verdict == "fail" ? 2 : verdict == "both" ? 3 : 0;
    board->wiring = std::make_shared<DiagnosticStation>(bit, numberAttribute(*station, "afterReads", 1));
  }
  return board;
}

}  // namespace vm
