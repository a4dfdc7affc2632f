#include "vm/ipmi/machinebmc.h"

#include <cstdlib>

#include "common/debugoutput.h"
#include "platform/bmc_layout.h"
#include "platform/fs.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

// A byte-sized number attribute; false (with `value` untouched) when it is missing.
bool byteAttribute(const xml::XmlElement& e, const std::string& name, int& value, bool& bad) {
  std::string text = e.getAttribute(name);
  if (text.empty()) return false;
  std::uint64_t number = 0;
  if (!parseNumber(text, number) || number > 0xFF) {
    bad = true;
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

// As many records as a SEL can hold: every record id but the first and last markers.
constexpr std::size_t maxSelBytes = 0xFFFFu * bmc::selRecordSize;

void addSel(const std::string& dir, const xml::XmlElement& sel, platform::MachineBmc& bmc) {
  std::string content, error;
  std::string file = sel.getAttribute("file");
  if (!file.empty() && !readBlob(dir, file, maxSelBytes, content, error)) {
    debugPrint("machine: the bmc's SEL: %s; the SEL is empty\n", error.c_str());
    content.clear();
  }
  std::vector<std::uint8_t> bytes(content.begin(), content.end());
  if (bytes.size() % bmc::selRecordSize) {
    debugPrint("machine: the bmc's SEL file ends in a partial record; it is left out\n");
    bytes.resize(bytes.size() - bytes.size() % bmc::selRecordSize);
  }
  bmc.selRecords.insert(bmc.selRecords.end(), bytes.begin(), bytes.end());
  std::uint64_t number = 0;
  std::string polls = sel.getAttribute("erasePolls");
  if (polls == "never") bmc.erasePolls = -1;
  else if (!polls.empty() && parseNumber(polls, number) && number < 1000000) bmc.erasePolls = static_cast<int>(number);
  std::string next = sel.getAttribute("lastNext");
  if (!next.empty() && parseNumber(next, number) && number <= 0xFFFF)
    bmc.lastNextRecordId = static_cast<std::uint16_t>(number);
}

void addVariable(const xml::XmlElement& v, platform::MachineBmc& bmc) {
  platform::BmcVariable variable;
  variable.name = v.getAttribute("name");
  bool ok = !variable.name.empty();
  if (v.hasAttribute("bytes")) ok = ok && parseHexBytes(v.getAttribute("bytes"), variable.value);
  else {
    std::string text = v.getAttribute("text");
    variable.value.assign(text.begin(), text.end());
  }
  if (!ok) {
    debugPrint("machine: ignoring a bmc/variable without a name or with unreadable bytes\n");
    return;
  }
  bmc.variables.push_back(std::move(variable));
}

void addLed(const xml::XmlElement& l, platform::MachineBmc& bmc) {
  int type = -1, state = 0;
  bool bad = false;
  byteAttribute(l, "type", type, bad);
  byteAttribute(l, "state", state, bad);
  if (type < 0 || bad) {
    debugPrint("machine: ignoring a bmc/led without a valid type and state\n");
    return;
  }
  platform::BmcLed led;
  led.type = static_cast<std::uint8_t>(type);
  led.state = static_cast<std::uint8_t>(state);
  led.stuck = l.getAttribute("stuck") == "yes";
  bmc.leds.push_back(led);
}

void addFault(const xml::XmlElement& f, platform::MachineBmc& bmc) {
  platform::BmcFault fault;
  bool bad = false;
  byteAttribute(f, "netFn", fault.netFn, bad);
  byteAttribute(f, "command", fault.command, bad);
  byteAttribute(f, "code", fault.completionCode, bad);
  std::uint64_t number = 0;
  std::string replies = f.getAttribute("replies"), length = f.getAttribute("length");
  if (!replies.empty()) {
    if (parseNumber(replies, number) && number < 1000000) fault.replies = static_cast<int>(number);
    else bad = true;
  }
  if (!length.empty()) {
    if (parseNumber(length, number) && number < 65536) fault.length = static_cast<int>(number);
    else bad = true;
  }
  fault.requestNetFn = f.getAttribute("replyNetFn") == "request";
  if (bad) {
    debugPrint("machine: ignoring a bmc/fault with an unreadable attribute\n");
    return;
  }
  bmc.faults.push_back(fault);
}

void addEvent(const xml::XmlElement& e, platform::MachineBmc& bmc) {
  platform::BmcEvent event;
  std::uint64_t number = 0;
  std::int64_t offset = 0;
  bool ok = parseHexBytes(e.getAttribute("bytes"), event.record) && event.record.size() == bmc::selRecordSize;
  std::string after = e.getAttribute("afterSelTime"), stamp = e.getAttribute("stampOffset");
  if (!after.empty()) {
    ok = ok && parseNumber(after, number) && number >= 1 && number < 1000000;
    event.afterSelTimes = static_cast<int>(number);
  }
  if (!stamp.empty()) {
    char* end = nullptr;
    offset = std::strtoll(stamp.c_str(), &end, 10);
    ok = ok && *end == 0 && offset > -100000 && offset < 100000;
    event.stampOffset = offset;
  }
  if (!ok) {
    debugPrint("machine: ignoring a bmc/event without 16 record bytes or with an unreadable attribute\n");
    return;
  }
  bmc.events.push_back(std::move(event));
}

void setMembist(const xml::XmlElement& m, platform::MachineBmc& bmc) {
  platform::BmcMembist membist;
  std::uint64_t number = 0;
  const std::string ran = m.getAttribute("ran");
  bool ok = true;
  if (!ran.empty()) {
    ok = parseNumber(ran, number) && number <= 0xFFFF;
    membist.ranTests = static_cast<int>(number);
  }
  if (m.hasAttribute("results")) {
    membist.results.clear();
    ok = ok && parseHexBytes(m.getAttribute("results"), membist.results);
  }
  if (!ok) {
    debugPrint("machine: ignoring a bmc/membist with an unreadable attribute\n");
    return;
  }
  bmc.membist = std::move(membist);
}

}  // namespace

std::shared_ptr<const platform::MachineBmc> loadMachineBmc(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("bmc");
  if (!section) return nullptr;
  auto bmc = std::make_shared<platform::MachineBmc>();
  const std::string& dir = description.directory();
  bmc->imbDriver = section->getAttribute("imb") == "yes";
  for (const xml::XmlElement* sel : childElementsNamed(*section, "sel")) addSel(dir, *sel, *bmc);
  for (const xml::XmlElement* v : childElementsNamed(*section, "variable")) addVariable(*v, *bmc);
  for (const xml::XmlElement* l : childElementsNamed(*section, "led")) addLed(*l, *bmc);
  for (const xml::XmlElement* f : childElementsNamed(*section, "fault")) addFault(*f, *bmc);
  for (const xml::XmlElement* e : childElementsNamed(*section, "event")) addEvent(*e, *bmc);
  for (const xml::XmlElement* m : childElementsNamed(*section, "membist")) setMembist(*m, *bmc);
  return bmc;
}

std::shared_ptr<const platform::MachineBmc> loadMachineBmc(const std::string& directory) {
  try {
    return loadMachineBmc(*MachineDescription::load(directory));
  } catch (const std::exception& error) {
    debugPrint("machine: %s; no management controller\n", error.what());
    return nullptr;
  }
}

}  // namespace vm
