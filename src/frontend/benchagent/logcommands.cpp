#include "frontend/benchagent/logcommands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <set>

#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "common/text/stringutils.h"
#include "common/text/zunerror.h"
#include "frontend/benchagent/benchagent.h"
#include "vm/health/health.h"
#include "vm/health/healthhelpers.h"
#include "vm/ipmi/selxmlinterface.h"

namespace {

// Set by each sort and read by the comparisons; it stays set for the rest of the run.
std::string sortKey;

struct KeyRow {
  const char* field;
  const char* path;
  bool dated;
};

struct ImlKeyRow {
  const char* field;
  const char* path;
  bool dated;
  // The same value in a record not yet in a document.
  const std::string ImlRecord::*member;
};

// What each sort field compares; a field that is not listed compares the entry's number attribute.
const ImlKeyRow imlKeys[] = {
    {"class", "@class", false, &ImlRecord::cls},
    {"severity", "property[@name='severity']/@value", false, &ImlRecord::severity},
    {"initialUpdate", "property[@name='initialUpdate']/@value", true, &ImlRecord::initialUpdate},
    {"lastUpdate", "property[@name='lastUpdate']/@value", true, &ImlRecord::lastUpdate},
    {"count", "property[@name='count']/@value", false, &ImlRecord::count},
    {"description", "property[@name='message']/@value", false, &ImlRecord::message},
};
const KeyRow selKeys[] = {
    {"sensorName", "property[@name='sensorName']/@value", false},
    {"sensorType", "property[@name='sensorType']/@value", false},
    {"initialOccurrence", "property[@name='initialOccurrence']/@value", true},
    {"lastOccurrence", "property[@name='lastOccurrence']/@value", true},
    {"count", "property[@name='count']/@value", false},
    {"description", "property[@name='description']/@value", false},
};

// The time columns hold month-first dates, the event log's with 12-hour times ("11/6/2026 6:30:00 PM",
// "11/02/2026 07:58"): as text, evening would sort before morning and December before the January
// after it. Such a time compares as year, month, day, hour, minute and second; any other text as it is.
std::string chronologicalKey(const std::string& text) {
  unsigned month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%u/%u/%u %u:%u%n", &month, &day, &year, &hour, &minute, &used) != 5) return text;
  std::string rest = text.substr(static_cast<std::size_t>(used));
  int more = 0;
  if (std::sscanf(rest.c_str(), ":%u%n", &second, &more) == 1) rest.erase(0, static_cast<std::size_t>(more));
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
  if (rest == " AM" || rest == " PM") {
    if (hour < 1 || hour > 12) return text;
    hour = hour % 12 + (rest == " PM" ? 12 : 0);
  } else if (!rest.empty()) {
    return text;
  }
  if (!std::isdigit(static_cast<unsigned char>(text[0])) || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 59)
    return text;
  return formatString("%04u/%02u/%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
}

template <typename Row>
std::string rowKey(const Row& row, const std::string& value) {
  return row.dated ? chronologicalKey(value) : value;
}

template <typename Row, std::size_t N>
std::string entryKey(xml::XmlElement& entry, const Row (&keys)[N], const char* numberAttribute) {
  for (const Row& row : keys) {
    if (sortKey != row.field) continue;
    if (row.path[0] == '@') return rowKey(row, entry.getAttribute(row.path + 1));
    return rowKey(row, entry.getValue(row.path));
  }
  return entry.getAttribute(numberAttribute);
}

// Puts the root's `structure` children back in stable order of their keys (each read once); every
// other child is dropped and the root's own attributes stay. The entries are moved, never copied.
template <typename Row, std::size_t N>
void sortEntries(xml::XmlDocument& log, const Row (&keys)[N], const char* numberAttribute) {
  const xml::ElementList selected = log.selectElements("structure");
  const std::set<const xml::XmlObject*> kept(selected.begin(), selected.end());
  struct Keyed {
    std::string key;
    xml::XmlElement* entry;
  };
  std::vector<Keyed> order;
  order.reserve(selected.size());
  for (xml::XmlElement* entry : selected) order.push_back({entryKey(*entry, keys, numberAttribute), entry});
  std::stable_sort(order.begin(), order.end(),
                   [](const Keyed& a, const Keyed& b) { return naturalCompare(a.key, b.key) < 0; });
  for (xml::XmlObject* child : log.detachChildren())
    if (!kept.count(child)) delete child;
  for (const Keyed& keyed : order) log.adoptChild(keyed.entry);
}

// An element built in place: its attributes put into a list sized once, in the order given.
class BuiltElement : public xml::XmlElement {
 public:
  BuiltElement(const char* name, std::size_t attributes) : xml::XmlElement(name) { attributes_.reserve(attributes); }
  void add(const char* name, std::string value) { attributes_.emplace_back(name, std::move(value)); }
  void seal() { relinkAttributes(); }
};

xml::XmlElement* property(const char* name, const std::string& caption, std::string value) {
  auto* element = new BuiltElement("property", 3);
  element->add("name", name);
  element->add("caption", caption);
  element->add("value", std::move(value));
  element->seal();
  return element;
}

// The record's element with its five properties, as the log's tree holds it.
xml::XmlElement* recordElement(const ImlRecords& log, ImlRecord& r) {
  auto* element = new BuiltElement("structure", 5);
  element->add("name", "imlRecord" + std::to_string(static_cast<unsigned>(r.number)));
  element->add("eventNumber", std::to_string(r.number));
  element->add("code", std::move(r.code));
  element->add("class", std::move(r.cls));
  element->add("caption", std::move(r.caption));
  element->seal();
  element->adoptChild(property("severity", log.severityCaption, std::move(r.severity)));
  element->adoptChild(property("initialUpdate", log.initialUpdateCaption, std::move(r.initialUpdate)));
  element->adoptChild(property("lastUpdate", log.lastUpdateCaption, std::move(r.lastUpdate)));
  element->adoptChild(property("count", log.countCaption, std::move(r.count)));
  element->adoptChild(property("message", log.messageCaption, std::move(r.message)));
  return element;
}

void writeImlReply(xml::XmlDocument& command) {
  xml::XmlDocument log = buildSortedImlLog(command.getAttribute("sortField", "index"));
  addReplyHeader(log);
  writeReply(log);
}

std::vector<std::uint32_t> places(const std::vector<std::int32_t>& numbers) {
  return std::vector<std::uint32_t>(numbers.begin(), numbers.end());
}

// A change the health driver failed is not answered with the log as if it were made.
void requireChanged(std::int64_t failedAt, const std::vector<std::int32_t>& numbers) {
  if (failedAt >= 0)
    DIRECT_COMMAND_THROW("the maintenance log entry " + std::to_string(numbers[static_cast<std::size_t>(failedAt)]) +
                         " could not be changed");
}

}  // namespace

bool compareImlRecords(xml::XmlElement& a, xml::XmlElement& b) {
  return naturalCompare(entryKey(a, imlKeys, "eventNumber"), entryKey(b, imlKeys, "eventNumber")) < 0;
}

bool compareSelRecords(xml::XmlElement& a, xml::XmlElement& b) {
  return naturalCompare(entryKey(a, selKeys, "index"), entryKey(b, selKeys, "index")) < 0;
}

void sortImlLog(const std::string& sortField, xml::XmlDocument& log) {
  sortKey = sortField;
  sortEntries(log, imlKeys, "eventNumber");
}

xml::XmlDocument sortedImlLog(ImlRecords log, const std::string& sortField) {
  // The key of each record, read once.
  const ImlKeyRow* keyRow = nullptr;
  for (const ImlKeyRow& row : imlKeys)
    if (sortField == row.field) keyRow = &row;
  const std::string ImlRecord::*member = keyRow ? keyRow->member : nullptr;
  std::vector<std::size_t> order(log.records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Records read from the processor are numbered in rising order: by number they stand sorted already.
  const bool numbered = !member && (log.records.empty() || log.records.front().number >= 0) &&
                        std::is_sorted(log.records.begin(), log.records.end(),
                                       [](const ImlRecord& a, const ImlRecord& b) { return a.number < b.number; });
  if (!numbered) {
    std::vector<std::string> keys;
    keys.reserve(log.records.size());
    for (const ImlRecord& r : log.records) keys.push_back(member ? rowKey(*keyRow, r.*member) : std::to_string(r.number));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return naturalCompare(keys[a], keys[b]) < 0; });
  }
  xml::XmlDocument document;
  document.setName("structure");
  document.setAttribute("name", "imlLog");
  if (log.captioned) document.setAttribute("caption", log.caption);
  for (std::size_t i : order) document.adoptChild(recordElement(log, log.records[i]));
  return document;
}

xml::XmlDocument buildSortedImlLog(const std::string& sortField) {
  ImlRecords log;
  try {
    log = BuildImlRecordsFromEventLog(0, "", false);
  } catch (const ZunError& error) {
    // The processor's refusal travels as the command's error.
    DIRECT_COMMAND_THROW(error.caption + (error.text.empty() ? "" : ": " + error.text));
  }
  debugPrintImlLog(log);
  return sortedImlLog(std::move(log), sortField);
}

xml::XmlDocument sortSelLog(const std::string& sortField, xml::XmlDocument& log) {
  sortKey = sortField;
  xml::XmlDocument sorted = log;
  sortEntries(sorted, selKeys, "index");
  return sorted;
}

std::vector<std::int32_t> parseIndexList(const xml::XmlDocument& command) {
  if (!command.hasAttribute("indexList")) DIRECT_COMMAND_THROW("Missing indexList attribute");
  const std::string list = command.getAttribute("indexList");
  std::vector<std::int32_t> numbers;
  std::size_t at = 0;
  while (at < list.size()) {
    if (list[at] == ' ' || list[at] == '\t') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(list.find_first_of(" \t", at), list.size());
    // The number is the piece's leading digits ("5,6" is 5); one too large for an entry number is as
    // bad as a piece without digits.
    std::int64_t value = 0;
    std::size_t digits = at;
    for (; digits < end && std::isdigit(static_cast<unsigned char>(list[digits])); ++digits) {
      value = value * 10 + (list[digits] - '0');
      if (value > std::numeric_limits<std::int32_t>::max()) break;
    }
    if (digits == at || value > std::numeric_limits<std::int32_t>::max())
      DIRECT_COMMAND_THROW("Invalid indexList attribute: " + list);
    numbers.push_back(static_cast<std::int32_t>(value));
    at = end;
  }
  return numbers;
}

void imlGetLogCommand(xml::XmlDocument& command) { writeImlReply(command); }

void imlSetItemsToRepairedCommand(xml::XmlDocument& command) {
  const std::vector<std::int32_t> numbers = parseIndexList(command);
  requireChanged(dvmImlChangeSeverities(places(numbers), 6), numbers);
  writeImlReply(command);
}

void imlIncrementCountCommand(xml::XmlDocument& command) {
  const std::vector<std::int32_t> numbers = parseIndexList(command);
  requireChanged(dvmImlIncrementCounts(places(numbers)), numbers);
  writeImlReply(command);
}

void imlAddMaintenanceNoteCommand(xml::XmlDocument& command) {
  LogImlMessage(command.getText());
  writeImlReply(command);
}

void imlClearLogCommand(xml::XmlDocument& command) {
  // A clear that did not happen is not recorded as one, nor answered as made.
  // The note is made under the clear's hold of the log's lock: a count or severity change read before
  // the clear can land neither between them nor on the note.
  if (!dvmImlClearWithNote("IML cleared by Pellix Diagnostics") && dvmIsHealthAvailable())
    DIRECT_COMMAND_THROW("the maintenance log could not be cleared");
  writeImlReply(command);
}

void selGetLogCommand(xml::XmlDocument& command) {
  const std::string sortField = command.getAttribute("sortField", "index");
  xml::XmlDocument all;
  all.parseString(GetSelLogXml(false));
  addReplyHeader(all);
  // Saved before anything is written, so a failed save leaves the reply to the error.
  all.saveFile(joinPath(getWriteDirectory(), "ipmisellog.xml"), false);
  xml::XmlDocument filtered;
  filtered.parseString(GetFilteredSelLogXml());
  writeReply(sortSelLog(sortField, filtered));
}

void selClearLogCommand(xml::XmlDocument&) {
  // An erase that failed or did not end is not answered as made.
  if (!ClearSelLog()) DIRECT_COMMAND_THROW("the system event log could not be cleared");
  xml::XmlDocument log;
  log.parseString(GetSelLogXml(true));
  addReplyHeader(log);
  writeReply(log);
}
