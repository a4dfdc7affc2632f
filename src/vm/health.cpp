#include "vm/health.h"

#include "common/debugoutput.h"
#include "common/translator.h"
#include "common/xmldocument.h"

bool dvmIsHealthAvailable() {
  // No health driver exists on this platform yet.
  static const bool available = false;
  debugPrint("dvmIsHealthAvailable: HealthDriverAvailable = %d\n", available ? 1 : 0);
  return available;
}

std::string BuildImlFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn) {
  (void)limit;
  (void)filterText;
  (void)filterOn;
  // No management processor answers with an event log: the root without events.
  xml::XmlElement log("structure");
  log.setAttribute("name", "imlLog");
  log.setAttribute("caption", "0 " + getLocalizedString("Recent Critical Events"));
  return log.toString();
}
