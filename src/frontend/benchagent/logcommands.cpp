#include "frontend/benchagent/logcommands.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "common/sourceposition.h"
#include "common/stringutils.h"
#include "common/zunerror.h"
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
};

// What each sort field compares; a field that is not listed compares the entry's number attribute.
const KeyRow imlKeys[] = {
    {"class", "@class"},
    {"severity", "property[@name='severity']/@value"},
    {"initialUpdate", "property[@name='initialUpdate']/@value"},
    {"lastUpdate", "property[@name='lastUpdate']/@value"},
    {"count", "property[@name='count']/@value"},
    {"description", "property[@name='message']/@value"},
};
const KeyRow selKeys[] = {
    {"sensorName", "property[@name='sensorName']/@value"},
    {"sensorType", "property[@name='sensorType']/@value"},
    {"initialOccurrence", "property[@name='initialOccurrence']/@value"},
    {"lastOccurrence", "property[@name='lastOccurrence']/@value"},
    {"count", "property[@name='count']/@value"},
    {"description", "property[@name='description']/@value"},
};

template <std::size_t N>
std::string entryKey(xml::XmlElement& entry, const KeyRow (&keys)[N], const char* numberAttribute) {
  for (const KeyRow& row : keys) {
    if (sortKey != row.field) continue;
    if (row.path[0] == '@') return entry.getAttribute(row.path + 1);
    return entry.getValue(row.path);
  }
  return entry.getAttribute(numberAttribute);
}

// Puts the root's `structure` children back in stable order under the comparison; the root's own
// attributes stay.
void sortEntries(xml::XmlDocument& log, bool (*before)(xml::XmlElement&, xml::XmlElement&)) {
  std::vector<xml::XmlElement> entries;
  for (xml::XmlElement* entry : log.selectElements("structure")) entries.push_back(*entry);
  std::vector<xml::XmlElement*> order;
  for (xml::XmlElement& entry : entries) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [before](xml::XmlElement* a, xml::XmlElement* b) { return before(*a, *b); });
  log.removeAllChildren();
  for (const xml::XmlElement* entry : order) log.appendChild(*entry);
}

void writeImlReply(xml::XmlDocument& command) {
  xml::XmlDocument log = buildSortedImlLog(command.getAttribute("sortField", "index"));
  addReplyHeader(log);
  writeReply(log);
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
  sortEntries(log, compareImlRecords);
}

xml::XmlDocument buildSortedImlLog(const std::string& sortField) {
  std::string text;
  try {
    text = BuildImlFromEventLog(0, "", false);
  } catch (const ZunError& error) {
    // The processor's refusal travels as the command's error.
    DIRECT_COMMAND_THROW(error.caption + (error.text.empty() ? "" : ": " + error.text));
  }
  xml::XmlDocument log;
  log.parseString(text);
  sortImlLog(sortField, log);
  return log;
}

xml::XmlDocument sortSelLog(const std::string& sortField, xml::XmlDocument& log) {
  sortKey = sortField;
  xml::XmlDocument sorted = log;
  sortEntries(sorted, compareSelRecords);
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
  for (std::int32_t number : parseIndexList(command)) dvmImlChangeSeverity(static_cast<unsigned>(number), 6);
  writeImlReply(command);
}

void imlIncrementCountCommand(xml::XmlDocument& command) {
  for (std::int32_t number : parseIndexList(command)) dvmImlIncrementCount(static_cast<unsigned>(number));
  writeImlReply(command);
}

void imlAddMaintenanceNoteCommand(xml::XmlDocument& command) {
  LogImlMessage(command.getText());
  writeImlReply(command);
}

void imlClearLogCommand(xml::XmlDocument& command) {
  // A clear that did not happen is not recorded as one, nor answered as made.
  if (dvmImlClear()) LogImlMessage("IML cleared by Pellix Diagnostics");
  else if (dvmIsHealthAvailable()) DIRECT_COMMAND_THROW("the maintenance log could not be cleared");
  writeImlReply(command);
}

void selGetLogCommand(xml::XmlDocument& command) {
  const std::string sortField = command.getAttribute("sortField", "index");
  xml::XmlDocument all;
  all.parseString(GetSelLogXml(false));
  addReplyHeader(all);
  // Saved before anything is written, so a failed save leaves the reply to the error.
  all.saveFile("ipmisellog.xml", false);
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
