#include "vm/hardware/machinefixtures.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/machine/machine.h"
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

constexpr const char* busBarItem = "fixture-busbar";

// Cable end e (1-5) selected: its one line of port 5 low.
std::uint32_t endPattern(int e) { return 0xFFu & ~(1u << (e - 1)); }

// The tripped breakers as a mask of cable ends (bit e).
std::uint32_t trippedBreakers() {
  std::string content;
  if (!platform::readMachineState(platform::currentWriteDirectory(), busBarItem, content)) return 0;
  return static_cast<std::uint32_t>(std::strtoul(content.c_str(), nullptr, 10));
}

void trip(int end) {
  platform::updateMachineState(platform::currentWriteDirectory(), busBarItem, [&](std::string& content, bool) {
    const std::uint32_t mask = static_cast<std::uint32_t>(std::strtoul(content.c_str(), nullptr, 10)) | (1u << end);
    content = std::to_string(mask) + "\n";
    return true;
  });
}

std::set<int> endList(const xml::XmlElement& e, const char* name, const std::string& fallback = "") {
  std::set<int> ends;
  std::istringstream words(e.getAttribute(name, fallback));
  for (int end = 0; words >> end;)
    if (end >= 1 && end <= 5) ends.insert(end);
  return ends;
}

// A bus bar in its fixture, answering the sense lines (port 1) from the test mode (port 2) and the cable
// end selected (port 5). Its breakers, once tripped by the overload, stay open until the operator
// resets them (machine state `fixture-busbar`, so every process sees them); the shield and the
// breaker's polls are counted in the process that reads.
class BusBar final : public platform::DaqWiring {
 public:
  struct Faults {
    std::set<int> ends;             // the cable ends present
    std::uint32_t shieldReads = 0;  // idle readings that still see the shield open
    std::set<int> aFails, bFails;   // ends whose polarity check fails
    std::uint32_t sanity = 0x70;    // mode B with no end selected
    std::uint32_t load = 0x05;      // a loaded end's reading, on the ends listed
    std::set<int> loadEnds;
    int breakerPolls = 0;           // overload readings before a breaker trips; -1 never
    std::set<int> shorts;           // ends whose bit 2 stays set with the breaker open
    bool groundShort = false;       // bit 4 set under the ground mode whatever the breakers
  };
  explicit BusBar(Faults faults) : faults_(std::move(faults)) {}

  bool answer(unsigned port, const std::map<unsigned, std::uint32_t>& outputs, std::uint32_t& value) const override {
    if (port != 1) return false;
    auto level = [&](unsigned p) {
      auto it = outputs.find(p);
      return it == outputs.end() ? 0xFFFFFFFFu : it->second;
    };
    const std::uint32_t mode = level(2), select = level(5);
    int end = 0;
    for (int e = 1; e <= 5; ++e)
      if (select == endPattern(e)) end = e;
    const bool present = end && faults_.ends.count(end);
    const std::uint32_t tripped = trippedBreakers();
    std::lock_guard<std::mutex> guard(mutex_);
    if (mode != 202) overloadReads_ = 0;
    value = 0;
    switch (mode) {
      case 245: value = present && !faults_.aFails.count(end) ? 0x0A : 0; break;
      case 250:
        if (!end) value = faults_.sanity;
        else if (present && !faults_.bFails.count(end))
          value = 0x01 | ((tripped & (1u << end)) && !faults_.shorts.count(end) ? 0 : 0x04);
        break;
      case 234: value = present ? (faults_.loadEnds.count(end) ? faults_.load : 0x05) : 0; break;
      case 202:
        if (!present) break;
        if (!(tripped & (1u << end)) &&
            (faults_.breakerPolls < 0 || overloadReads_++ < static_cast<std::uint32_t>(faults_.breakerPolls))) {
          value = 0x05;
          break;
        }
        if (!(tripped & (1u << end))) trip(end);
        value = 0x01;
        break;
      case 253: value = tripped == 0 || faults_.groundShort ? 0x10 : 0; break;
      default:
        // No mode: a cable end that is there pulls its lines low; an open one reads high.
        if (end) value = present ? 0 : 0x0A;
        else if (shieldReads_ < faults_.shieldReads) value = (++shieldReads_, 0x80);
        break;
    }
    return true;
  }

 private:
  Faults faults_;
  mutable std::mutex mutex_;
  mutable std::uint32_t shieldReads_ = 0;
  mutable std::uint32_t overloadReads_ = 0;
};

// Fixtures wired to one board together: each answers the ports it is wired to.
class SharedBoard final : public platform::DaqWiring {
 public:
  explicit SharedBoard(std::vector<std::shared_ptr<const platform::DaqWiring>> wirings) : wirings_(std::move(wirings)) {}
  bool answer(unsigned port, const std::map<unsigned, std::uint32_t>& outputs, std::uint32_t& value) const override {
    for (const auto& wiring : wirings_)
      if (wiring->answer(port, outputs, value)) return true;
    return false;
  }

 private:
  std::vector<std::shared_ptr<const platform::DaqWiring>> wirings_;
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
  std::vector<std::shared_ptr<const platform::DaqWiring>> wirings;
  for (const xml::XmlElement* station : childElementsNamed(*section, "diagnosticStation")) {
    const std::string verdict = station->getAttribute("verdict", "pass");
    const std::uint32_t bit = verdict == "pass" ? 1 : verdict == "fail" ? 2 : verdict == "both" ? 3 : 0;
    wirings.push_back(std::make_shared<DiagnosticStation>(bit, numberAttribute(*station, "afterReads", 1)));
  }
  for (const xml::XmlElement* bar : childElementsNamed(*section, "busBar")) {
    BusBar::Faults faults;
    faults.ends = endList(*bar, "ends", "1 2 3 4 5");
    faults.shieldReads = numberAttribute(*bar, "shieldReads", 0);
    faults.aFails = endList(*bar, "aFails");
    faults.bFails = endList(*bar, "bFails");
    faults.sanity = numberAttribute(*bar, "sanity", faults.sanity);
    faults.load = numberAttribute(*bar, "load", faults.load);
    faults.loadEnds = endList(*bar, "loadEnds", "1 2 3 4 5");
    faults.breakerPolls = bar->getAttribute("breaker") == "never" ? -1
                                                                   : static_cast<int>(numberAttribute(*bar, "breaker", 0));
    faults.shorts = endList(*bar, "shorts");
    faults.groundShort = bar->getAttribute("groundShort") == "1";
    wirings.push_back(std::make_shared<BusBar>(std::move(faults)));
  }
  if (wirings.size() == 1)
    board->wiring = wirings.front();
  else if (!wirings.empty())
    board->wiring = std::make_shared<SharedBoard>(std::move(wirings));
  return board;
}

bool resetBusBarBreakers() {
  return platform::updateMachineState(platform::currentWriteDirectory(), busBarItem, [](std::string& content, bool) {
    content = "0\n";
    return true;
  });
}

}  // namespace vm
