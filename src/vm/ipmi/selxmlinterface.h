// The system event log as XML: one `structure` "IpmiSel" with one child per distinct event, the unfiltered
// log kept in "ipmisellog.xml", a filtered variant without the events listed in "selfilter.xml", and the
// clear. The process holds one, reached through the three free functions.
#pragma once

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "vm/ipmi/ipmisellog.h"

// One event of the log, as the reader folds it (sensorName to count, then the five detailed fields).
using SelRecord = SelSummaryEntry;

class SelXmlInterface {
 public:
  SelXmlInterface() = default;
  virtual ~SelXmlInterface() = default;
  SelXmlInterface(const SelXmlInterface&) = delete;
  SelXmlInterface& operator=(const SelXmlInterface&) = delete;

  // Reads the SEL; the log element's text, also written to "ipmisellog.xml". Throws, naming the file,
  // when the machine's controller has a SEL file that does not read (as ClearLog does before clearing).
  std::string GetLog(bool detailed);
  // The events of the last GetLog without those the filter file names; never detailed, no file.
  std::string GetFilteredLog();
  // False when the SEL was not cleared.
  bool ClearLog();
  // The text of "selfilter.xml" in the current directory; empty when there is none.
  virtual std::string ReadFilterText();

  IPMISelLog& log() { return log_; }

 private:
  XmlObject recordElement(std::size_t index, const SelRecord& record, bool detailed) const;
  void applyFilters();

  IPMISelLog log_;
  std::vector<SelRecord> filters_;
  std::vector<SelRecord> filteredRecords_;
};

std::string GetSelLogXml(bool detailed);
// False when the SEL was not cleared.
bool ClearSelLog();
std::string GetFilteredSelLogXml();
