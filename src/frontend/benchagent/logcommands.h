// The direct commands on the server's two event logs: the integrated maintenance log (read, mark
// repaired, count a recurrence, add a note, clear) and the system event log (read, clear). Each answers
// with the log, its entries ordered by the column the front end names in `sortField`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"
#include "vm/iml/imleventlog.h"

// The maintenance log with its entries sorted stably by the field (any unknown field, "index" included,
// is the event number). The survey capture uses it too.
xml::XmlDocument buildSortedImlLog(const std::string& sortField);
// The log's document of the records, sorted as above.
xml::XmlDocument sortedImlLog(ImlRecords log, const std::string& sortField);
// Sorts the entries of a maintenance log in place, as above.
void sortImlLog(const std::string& sortField, xml::XmlDocument& log);
// A copy of the system event log with its entries sorted stably by the field.
xml::XmlDocument sortSelLog(const std::string& sortField, xml::XmlDocument& log);

// The entry numbers of the command's `indexList`, in the order written. Every piece is checked before
// the list is returned, so a bad one changes nothing.
std::vector<std::int32_t> parseIndexList(const xml::XmlDocument& command);

// Under the sort key of the last sort: whether the first entry sorts strictly before the second.
bool compareImlRecords(xml::XmlElement& a, xml::XmlElement& b);
bool compareSelRecords(xml::XmlElement& a, xml::XmlElement& b);

void imlGetLogCommand(xml::XmlDocument& command);
void imlSetItemsToRepairedCommand(xml::XmlDocument& command);
void imlIncrementCountCommand(xml::XmlDocument& command);
void imlAddMaintenanceNoteCommand(xml::XmlDocument& command);
void imlClearLogCommand(xml::XmlDocument& command);
void selGetLogCommand(xml::XmlDocument& command);
void selClearLogCommand(xml::XmlDocument& command);
