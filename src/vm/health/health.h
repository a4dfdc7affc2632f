// What the agent uses of the health data and the integrated maintenance log: whether the health driver
// can be used and the maintenance log as XML.
#pragma once

#include <string>

#include "common/xml/xmlobject.h"
#include "vm/iml/imleventlog.h"

// Whether the health driver may be used: the configuration allows it, the system's entry does not
// forbid it and the device opens. Decided on the first call and kept for the life of the process;
// writes a debug line on every call.
bool dvmIsHealthAvailable();

namespace vm::detail {
// Lets the next call decide again.
void resetHealthAvailabilityForTests();
}  // namespace vm::detail

// The maintenance log as the text of a `structure` element named "imlLog", one child structure per
// event, read from the management processor's event log (vm/iml/imleventlog.h). A failure of the request
// is thrown.
std::string BuildImlFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn);
// The same as a tree.
XmlObject BuildImlElementFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn);
// The same as plain records, for a caller that builds its own document.
ImlRecords BuildImlRecordsFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn);
