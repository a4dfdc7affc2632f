#include "vm/iml/imleventlog.h"

#include "common/debugoutput.h"
#include "common/fileutils.h"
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

XmlObject imlLogElementFromEventLogReply(const std::string& reply, std::uint32_t count,
                                         const std::string& severityFilter, bool filterOn) {
  std::string eventLog = reply;
  const std::size_t start = reply.find("<EVENT_LOG");
  if (start != std::string::npos) {
    eventLog = reply.substr(start);
    const std::size_t end = eventLog.find("</QRBCL>");
    if (end != std::string::npos) eventLog.resize(end);
  }
  debugPrint("\neventLogXML: %s", eventLog.c_str());
  XmlObject in(eventLog);
  // Only the debug output needs the tree written again.
  if (isDebugOutputEnabled()) debugPrint("\nimlIn GetXmlString: %s", in.toString().c_str());

  XmlObject root;
  root.setName("structure");
  root.setAttribute("name", "imlLog");
  auto remaining = static_cast<std::int32_t>(count);
  std::int32_t k = 0;
  for (const XmlObject* event : in.selectNodes("EVENT")) {
    const std::string severity = event->getAttribute("SEVERITY");
    const bool taken = !filterOn || (remaining >= 1 && (severityFilter.empty() || severityFilter.find(severity) != std::string::npos));
    if (taken) {
      const std::string cls = event->getAttribute("CLASS");
      const std::string description = event->getAttribute("DESCRIPTION");
      std::string code, caption;
      applyCodeRule(description, cls, code, caption);
      XmlObject record;
      record.setName("structure");
      record.setStringAttribute("name", formatString("imlRecord%u", static_cast<unsigned>(k)));
      record.setStringAttribute("eventNumber", formatString("%d", k));
      record.setStringAttribute("code", code);
      record.setStringAttribute("class", cls);
      record.setStringAttribute("caption", caption);
      addProperty(record, "severity", getLocalizedString("Severity"), severity);
      addProperty(record, "initialUpdate", getLocalizedString("InitialUpdate"), event->getAttribute("INITIAL_UPDATE"));
      addProperty(record, "lastUpdate", getLocalizedString("LastUpdate"), event->getAttribute("LAST_UPDATE"));
      addProperty(record, "count", getLocalizedString("Count"), event->getAttribute("COUNT"));
      addProperty(record, "message", getLocalizedString("Message"), description);
      debugPrint("\nEvent %d description: %s", k, description.c_str());
      root.addChild(std::move(record));
      --remaining;
    }
    ++k;
  }
  if (!filterOn)
    root.setStringAttribute("caption", formatString("%d ", static_cast<std::int32_t>(count) - remaining) +
                                           getLocalizedString("Recent Critical Events"));
  if (isDebugOutputEnabled()) debugPrint("\nGetXmlString: %s", root.toString().c_str());
  return root;
}
