// The maintenance log rebuilt from the management processor's event log: the read-event-log script sent
// through the processor's command channel, and its reply turned into the `structure` "imlLog" document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"

// The management processor account the script logs in with. A process-wide setting; the password is
// never written to any log.
struct EventLogAccount {
  std::string login = "admin";
  std::string password = "quelt905";
};
const EventLogAccount& getEventLogAccount();
void setEventLogAccount(const EventLogAccount& account);

// The script, one line: both account values escaped for their single-quoted attributes, so no value can
// end its attribute or add markup.
std::string buildEventLogScript(const EventLogAccount& account);

// The "imlLog" document's text from the processor's reply: one record per EVENT taken (with filterOn, at
// most `count` whose SEVERITY the filter names; "" names every one), numbered by the event's position
// among all of them. Without filterOn the root's caption counts the records. A reply that does not
// parse fails with the parser's error.
std::string imlLogFromEventLogReply(const std::string& reply, std::uint32_t count, const std::string& severityFilter,
                                    bool filterOn);
// The same document as a tree, for a caller that goes on working on it.
XmlObject imlLogElementFromEventLogReply(const std::string& reply, std::uint32_t count,
                                         const std::string& severityFilter, bool filterOn);

// One record of that document as plain values, each already as the document holds it (a byte XML
// cannot carry is "?").
struct ImlRecord {
  std::int32_t number = 0;
  std::string code, cls, caption, severity, initialUpdate, lastUpdate, count, message;
};
// The document's records, the properties' captions and, without filterOn, the root's caption.
struct ImlRecords {
  std::vector<ImlRecord> records;
  std::string severityCaption, initialUpdateCaption, lastUpdateCaption, countCaption, messageCaption;
  bool captioned = false;
  std::string caption;
};
// The records imlLogFromEventLogReply writes, for a caller that builds its own document from them.
ImlRecords imlRecordsFromEventLogReply(const std::string& reply, std::uint32_t count, const std::string& severityFilter,
                                       bool filterOn);
// The "imlLog" tree of the records.
XmlObject imlLogElementFromRecords(const ImlRecords& log);
// The debug output's line of the whole document (nothing is built while debug output is off).
void debugPrintImlLog(const ImlRecords& log);

namespace vm::detail {
// The records read through the whole tree, as every reply not in the processor's plain form is read.
ImlRecords imlRecordsThroughTheTree(const std::string& reply, std::uint32_t count, const std::string& severityFilter,
                                    bool filterOn);
}  // namespace vm::detail
