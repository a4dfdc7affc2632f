#include "vm/ipmi/selxmlinterface.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "common/config/configfile.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/sysman/machine_bmc.h"
#include "vm/hardware/machinehardware.h"
#include "vm/ipmi/ipmi.h"

namespace {

struct Field {
  std::string SelRecord::*member;
  const char* name;
  const char* caption;
};

// The six fields every record element shows, then the five of the detailed log; filters use the six.
const Field shownFields[] = {
    {&SelRecord::sensorName, "sensorName", "Sensor Name"},
    {&SelRecord::sensorType, "sensorType", "Sensor Type"},
    {&SelRecord::description, "description", "Description"},
    {&SelRecord::initialOccurrence, "initialOccurrence", "Initial Occurrence"},
    {&SelRecord::lastOccurrence, "lastOccurrence", "Last Occurrence"},
    {&SelRecord::count, "count", "Count"},
};
const Field detailedFields[] = {
    {&SelRecord::analogsensor, "analogsensor", "AnalogSensor"},
    {&SelRecord::sensortypecode, "sensortypecode", "SensorTypeCode"},
    {&SelRecord::eventReadingCode, "eventReadingCode", "EventReadingCode"},
    {&SelRecord::genericOffset, "genericOffset", "GenericOffset"},
    {&SelRecord::sensorSpecOffset, "sensorSpecOffset", "SensorSpecOffset"},
};

void addField(XmlObject& element, const Field& field, const SelRecord& record) {
  XmlObject property;
  property.setName("property");
  property.setAttribute("name", field.name);
  property.setAttribute("caption", field.caption);
  property.setStringAttribute("value", record.*field.member);
  element.addChild(std::move(property));
}

void nameLog(XmlObject& element, const std::string& caption) {
  element.setName("structure");
  element.setAttribute("name", "IpmiSel");
  element.setStringAttribute("caption", caption);
}

// A SEL file of the description that does not read leaves the controller's log empty: that is no
// machine's log, so neither a read nor a clear answers for it.
void refuseDamagedSel() {
  vm::installMachineHardware();
  const std::shared_ptr<const platform::MachineBmc> bmc = platform::machineBmc();
  if (bmc && !bmc->selDamage.empty())
    throw std::runtime_error("the system event log cannot be read: " + bmc->selDamage);
}

// The first six fields only.
SelRecord shownPart(const SelRecord& record) {
  SelRecord copy;
  for (const Field& f : shownFields) copy.*f.member = record.*f.member;
  return copy;
}

}  // namespace

XmlObject SelXmlInterface::recordElement(std::size_t index, const SelRecord& record, bool detailed) const {
  XmlObject element;
  element.setName("structure");
  element.setAttribute("name", "log0");
  element.setStringAttribute("index", formatInt(static_cast<std::int32_t>(index), 10));
  for (const Field& f : shownFields) addField(element, f, record);
  if (detailed)
    for (const Field& f : detailedFields) addField(element, f, record);
  return element;
}

std::string SelXmlInterface::GetLog(bool detailed) {
  XmlObject element;
  if (IsIpmiAvailable()) {
    refuseDamagedSel();
    log_.ReadEntries();
    const std::size_t n = log_.GetSummaryCount();
    for (std::size_t i = 0; i < n; ++i) {
      try {
        element.addChild(recordElement(i, *log_.GetSummaryEntry(i), detailed));
      } catch (const std::exception&) {
        // That record is lost; the others are shown.
      }
    }
    nameLog(element, "System Event Log");
  } else {
    nameLog(element, "System Event Log (" + getLocalizedString("Not available") + ")");
  }
  element.saveToFile(platform::joinPath(platform::currentWriteDirectory(), "ipmisellog.xml"));
  return element.toString();
}

std::string SelXmlInterface::GetFilteredLog() {
  const std::size_t n = log_.GetSummaryCount();
  const std::string filterText = ReadFilterText();
  XmlObject element;
  if (filterText.empty()) {
    for (std::size_t i = 0; i < n; ++i) element.addChild(recordElement(i, *log_.GetSummaryEntry(i), false));
  } else {
    filteredRecords_.clear();
    for (std::size_t i = 0; i < n; ++i) filteredRecords_.push_back(shownPart(*log_.GetSummaryEntry(i)));
    XmlObject filterDocument(filterText);
    filters_.clear();
    for (const XmlObject* entry : filterDocument.selectNodes("SEL")) {
      SelRecord filter;
      for (const Field& f : shownFields) filter.*f.member = getPropertyValue(*entry, f.name);
      filters_.push_back(filter);
    }
    applyFilters();
    for (std::size_t k = 0; k < filteredRecords_.size(); ++k)
      element.addChild(recordElement(k, filteredRecords_[k], false));
  }
  nameLog(element, "System Event Log");
  return element.toString();
}

// A record goes when it equals, in every non-empty field, every entry that has a non-empty field.
void SelXmlInterface::applyFilters() {
  std::vector<SelRecord> kept;
  for (const SelRecord& record : filteredRecords_) {
    bool remove = false, stop = false;
    for (const SelRecord& filter : filters_) {
      for (const Field& f : shownFields) {
        const std::string& value = filter.*f.member;
        if (value.empty()) continue;
        if (value == record.*f.member) {
          remove = true;
        } else {
          remove = false;
          stop = true;
          break;
        }
      }
      if (stop) break;
    }
    if (!remove) kept.push_back(record);
  }
  filteredRecords_ = std::move(kept);
}

bool SelXmlInterface::ClearLog() {
  if (IsIpmiAvailable()) refuseDamagedSel();
  return log_.ClearSel();
}

std::string SelXmlInterface::ReadFilterText() {
  // An operator's file beside the programs, read as the other configuration files are: a link or a
  // FIFO in its place is refused, naming it, rather than followed or taken for no filter at all.
  std::string text;
  XmlObject element;
  if (!readConfigFile("selfilter.xml", text) || !element.loadFromContent(std::move(text))) return "";
  return element.toString();
}

namespace {
SelXmlInterface& processSelXml() {
  static SelXmlInterface instance;
  return instance;
}
}  // namespace

std::string GetSelLogXml(bool detailed) { return processSelXml().GetLog(detailed); }
bool ClearSelLog() { return processSelXml().ClearLog(); }
std::string GetFilteredSelLogXml() { return processSelXml().GetFilteredLog(); }
