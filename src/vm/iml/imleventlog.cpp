#include "vm/iml/imleventlog.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmldocument.h"
#include "common/xml/xmlobject.h"

namespace {

EventLogAccount& account() {
  static EventLogAccount value;
  return value;
}

// The code and caption of a record from its description and class.
void applyCodeRule(const std::string& description, const std::string& cls, std::string& code, std::string& caption) {
  const std::size_t colon = description.find(':');
  if (colon == std::string::npos) {
    code = "Unknown";
    caption = getLocalizedString(cls);
    return;
  }
  const std::size_t hyphen = description.find('-');
  if (description.find("POST Error") != std::string::npos && hyphen != std::string::npos)
    code = description.substr(0, hyphen);
  else
    code = description.substr(0, colon);
  caption = getLocalizedString(cls) + " -- " + getLocalizedString(code);
}

}  // namespace

const EventLogAccount& getEventLogAccount() { return account(); }
void setEventLogAccount(const EventLogAccount& value) { account() = value; }

std::string buildEventLogScript(const EventLogAccount& value) {
  return "<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='" + xml::escapeAttributeValue(value.login) + "' PASSWORD='" +
         xml::escapeAttributeValue(value.password) + "'><SERVER_INFO MODE='read'><GET_EVENT_LOG/></SERVER_INFO></LOGIN></QRBCL>";
}

std::string imlLogFromEventLogReply(const std::string& reply, std::uint32_t count, const std::string& severityFilter,
                                    bool filterOn) {
  return imlLogElementFromEventLogReply(reply, count, severityFilter, filterOn).toString();
}

namespace {

// The fields of one EVENT that the log takes.
struct EventFields {
  std::string severity, cls, description, initialUpdate, lastUpdate, count;
};

std::string eventLogText(const std::string& reply) {
  const std::size_t start = reply.find("<EVENT_LOG");
  if (start == std::string::npos) return reply;
  const std::size_t end = reply.find("</QRBCL>", start);
  return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The events as the tree reader takes them.
std::vector<EventFields> eventsThroughTheTree(const std::string& eventLog) {
  XmlObject in(eventLog);
  // Only the debug output needs the tree written again.
  if (isDebugOutputEnabled()) debugPrint("\nimlIn GetXmlString: %s", in.toString().c_str());
  std::vector<EventFields> events;
  for (const XmlObject* event : std::as_const(in).selectNodes("EVENT"))
    events.push_back({event->getAttribute("SEVERITY"), event->getAttribute("CLASS"), event->getAttribute("DESCRIPTION"),
                      event->getAttribute("INITIAL_UPDATE"), event->getAttribute("LAST_UPDATE"),
                      event->getAttribute("COUNT")});
  return events;
}

inline bool isWhite(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The events of a log in the processor's own plain form (an EVENT_LOG of self-closed EVENTs, each field
// at most once, in upper case, as name="value"), read in one pass with the same decoding as the tree
// reader. False for anything else (comments, other names or forms, text between the elements): that is
// left to the tree reader.
bool eventsInPlainForm(const std::string& text, std::vector<EventFields>& events) {
  if (text.find('\0') != std::string::npos || text.find("<!--") != std::string::npos ||
      text.find("-->") != std::string::npos || text.compare(0, 10, "<EVENT_LOG") != 0)
    return false;
  const char* p = text.c_str() + 10;
  // Reads name="value" pairs up to the tag's end; `closed` tells whether it ended in "/>".
  auto attributes = [&](EventFields* fields, bool& closed) {
    unsigned seen = 0;
    for (;;) {
      while (isWhite(*p)) ++p;
      if (*p == '>' || (p[0] == '/' && p[1] == '>')) {
        closed = *p == '/';
        p += closed ? 2 : 1;
        return true;
      }
      const char* name = p;
      while ((*p >= 'A' && *p <= 'Z') || *p == '_') ++p;
      const std::string_view attribute(name, static_cast<std::size_t>(p - name));
      if (attribute.empty() || *p != '=' || (p[1] != '"' && p[1] != '\'')) return false;
      const char quote = p[1];
      const char* value = p + 2;
      const char* end = value;
      while (*end && *end != quote && *end != '>') ++end;
      if (*end != quote) return false;
      p = end + 1;
      if (!fields) continue;
      static const std::pair<std::string_view, std::string EventFields::*> names[] = {
          {"SEVERITY", &EventFields::severity},           {"CLASS", &EventFields::cls},
          {"DESCRIPTION", &EventFields::description},     {"INITIAL_UPDATE", &EventFields::initialUpdate},
          {"LAST_UPDATE", &EventFields::lastUpdate},       {"COUNT", &EventFields::count}};
      std::size_t index = 0;
      while (index < std::size(names) && names[index].first != attribute) ++index;
      // Another name, or one read twice, is left to the tree reader's rules.
      if (index == std::size(names) || (seen & (1u << index))) return false;
      seen |= 1u << index;
      std::string& field = fields->*names[index].second;
      // A value without references or bytes to cut stands as it is.
      const char* plainEnd = value;
      while (plainEnd != end && *plainEnd != '&' && isValidXmlChar(static_cast<unsigned char>(*plainEnd))) ++plainEnd;
      if (plainEnd == end)
        field.assign(value, end);
      else
        field = xmlSafeText(decodeXmlEntities(std::string(value, end)).c_str());
    }
  };
  bool closed = false;
  if (!isWhite(*p) && *p != '>') return false;
  if (!attributes(nullptr, closed) || closed) return false;
  for (;;) {
    while (isWhite(*p)) ++p;
    if (std::strncmp(p, "</EVENT_LOG>", 12) == 0) return true;
    if (std::strncmp(p, "<EVENT", 6) != 0 || !isWhite(p[6])) return false;
    p += 6;
    EventFields& fields = events.emplace_back();
    if (!attributes(&fields, closed) || !closed) return false;
  }
}

ImlRecords recordsOfEvents(std::vector<EventFields>&& events, std::uint32_t count,
                           const std::string& severityFilter, bool filterOn) {
  ImlRecords log;
  auto safe = [](const std::string& value) { return xmlSafeText(value.c_str()); };
  log.severityCaption = safe(getLocalizedString("Severity"));
  log.initialUpdateCaption = safe(getLocalizedString("InitialUpdate"));
  log.lastUpdateCaption = safe(getLocalizedString("LastUpdate"));
  log.countCaption = safe(getLocalizedString("Count"));
  log.messageCaption = safe(getLocalizedString("Message"));
  auto remaining = static_cast<std::int32_t>(count);
  std::int32_t k = 0;
  log.records.reserve(events.size());
  for (EventFields& event : events) {
    const bool taken = !filterOn || (remaining >= 1 && (severityFilter.empty() || severityFilter.find(event.severity) != std::string::npos));
    if (taken) {
      std::string code, caption;
      applyCodeRule(event.description, event.cls, code, caption);
      // What the readers took from the event is cut for XML already; the localised caption may not be.
      ImlRecord& record = log.records.emplace_back();
      record.number = k;
      record.code = std::move(code);
      record.cls = std::move(event.cls);
      record.caption = safe(caption);
      record.severity = std::move(event.severity);
      record.initialUpdate = std::move(event.initialUpdate);
      record.lastUpdate = std::move(event.lastUpdate);
      record.count = std::move(event.count);
      debugPrint("\nEvent %d description: %s", k, event.description.c_str());
      record.message = std::move(event.description);
      --remaining;
    }
    ++k;
  }
  if (!filterOn) {
    log.captioned = true;
    log.caption = safe(formatString("%d ", static_cast<std::int32_t>(count) - remaining) +
                       getLocalizedString("Recent Critical Events"));
  }
  return log;
}

}  // namespace

ImlRecords imlRecordsFromEventLogReply(const std::string& reply, std::uint32_t count, const std::string& severityFilter,
                                       bool filterOn) {
  const std::string eventLog = eventLogText(reply);
  debugPrint("\neventLogXML: %s", eventLog.c_str());
  std::vector<EventFields> events;
  // The debug output shows the tree, so it is read through the tree.
  if (isDebugOutputEnabled() || !eventsInPlainForm(eventLog, events)) events = eventsThroughTheTree(eventLog);
  return recordsOfEvents(std::move(events), count, severityFilter, filterOn);
}

namespace vm::detail {
ImlRecords imlRecordsThroughTheTree(const std::string& reply, std::uint32_t count, const std::string& severityFilter,
                                    bool filterOn) {
  return recordsOfEvents(eventsThroughTheTree(eventLogText(reply)), count, severityFilter, filterOn);
}
}  // namespace vm::detail

XmlObject imlLogElementFromRecords(const ImlRecords& log) {
  XmlObject root;
  root.setName("structure");
  root.setAttribute("name", "imlLog");
  for (const ImlRecord& r : log.records) {
    XmlObject record;
    record.setName("structure");
    record.setStringAttribute("name", formatString("imlRecord%u", static_cast<unsigned>(r.number)));
    record.setStringAttribute("eventNumber", formatString("%d", r.number));
    record.setStringAttribute("code", r.code);
    record.setStringAttribute("class", r.cls);
    record.setStringAttribute("caption", r.caption);
    addProperty(record, "severity", log.severityCaption, r.severity);
    addProperty(record, "initialUpdate", log.initialUpdateCaption, r.initialUpdate);
    addProperty(record, "lastUpdate", log.lastUpdateCaption, r.lastUpdate);
    addProperty(record, "count", log.countCaption, r.count);
    addProperty(record, "message", log.messageCaption, r.message);
    root.addChild(std::move(record));
  }
  if (log.captioned) root.setStringAttribute("caption", log.caption);
  return root;
}

void debugPrintImlLog(const ImlRecords& log) {
  if (isDebugOutputEnabled()) debugPrint("\nGetXmlString: %s", imlLogElementFromRecords(log).toString().c_str());
}

XmlObject imlLogElementFromEventLogReply(const std::string& reply, std::uint32_t count,
                                         const std::string& severityFilter, bool filterOn) {
  const ImlRecords log = imlRecordsFromEventLogReply(reply, count, severityFilter, filterOn);
  debugPrintImlLog(log);
  return imlLogElementFromRecords(log);
}
