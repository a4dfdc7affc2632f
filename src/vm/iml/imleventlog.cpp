#include "vm/iml/imleventlog.h"

#include <utility>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/stringutils.h"
#include "common/translator.h"
#include "common/xmldocument.h"
#include "common/xmlobject.h"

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
  return "<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='" + xml::escapeAttributeValue(value.login, false) + "' PASSWORD='" +
         xml::escapeAttributeValue(value.password, false) + "'><SERVER_INFO MODE='read'><GET_EVENT_LOG/></SERVER_INFO></LOGIN></QRBCL>";
}

std::string imlLogFromEventLogReply(const std::string& reply, std::uint32_t count, const std::string& severityFilter,
                                    bool filterOn) {
  return imlLogElementFromEventLogReply(reply, count, severityFilter, filterOn).toString();
}

ImlRecords imlRecordsFromEventLogReply(const std::string& reply, std::uint32_t count, const std::string& severityFilter,
                                       bool filterOn) {
  std::string eventLog;
  const std::size_t start = reply.find("<EVENT_LOG");
  if (start == std::string::npos) {
    eventLog = reply;
  } else {
    const std::size_t end = reply.find("</QRBCL>", start);
    eventLog.assign(reply, start, end == std::string::npos ? std::string::npos : end - start);
  }
  debugPrint("\neventLogXML: %s", eventLog.c_str());
  XmlObject in(eventLog);
  eventLog = std::string();
  // Only the debug output needs the tree written again.
  if (isDebugOutputEnabled()) debugPrint("\nimlIn GetXmlString: %s", in.toString().c_str());

  ImlRecords log;
  auto safe = [](const std::string& value) { return xmlSafeText(value.c_str()); };
  log.severityCaption = safe(getLocalizedString("Severity"));
  log.initialUpdateCaption = safe(getLocalizedString("InitialUpdate"));
  log.lastUpdateCaption = safe(getLocalizedString("LastUpdate"));
  log.countCaption = safe(getLocalizedString("Count"));
  log.messageCaption = safe(getLocalizedString("Message"));
  auto remaining = static_cast<std::int32_t>(count);
  std::int32_t k = 0;
  const std::vector<const XmlObject*> events = std::as_const(in).selectNodes("EVENT");
  log.records.reserve(events.size());
  for (const XmlObject* event : events) {
    std::string severity = event->getAttribute("SEVERITY");
    const bool taken = !filterOn || (remaining >= 1 && (severityFilter.empty() || severityFilter.find(severity) != std::string::npos));
    if (taken) {
      std::string cls = event->getAttribute("CLASS");
      std::string description = event->getAttribute("DESCRIPTION");
      std::string code, caption;
      applyCodeRule(description, cls, code, caption);
      // What the reader took from the event is cut for XML already; the localised caption may not be.
      ImlRecord& record = log.records.emplace_back();
      record.number = k;
      record.code = std::move(code);
      record.cls = std::move(cls);
      record.caption = safe(caption);
      record.severity = std::move(severity);
      record.initialUpdate = event->getAttribute("INITIAL_UPDATE");
      record.lastUpdate = event->getAttribute("LAST_UPDATE");
      record.count = event->getAttribute("COUNT");
      debugPrint("\nEvent %d description: %s", k, description.c_str());
      record.message = std::move(description);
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
