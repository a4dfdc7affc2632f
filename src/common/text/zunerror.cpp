#include "common/text/zunerror.h"

#include <boost/date_time/c_time.hpp>
#include <ctime>
#include <ostream>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/os/clock.h"

namespace {

struct ErrorTables {
  bool active = false;
  std::map<std::string, const LocalizedEntry*> messages;
  std::map<std::string, const LocalizedEntry*> repairs;
  std::map<std::string, ErrorTableSection> sections;
};

ErrorTables& tables() {
  static ErrorTables errorTables;
  return errorTables;
}

// The C library's ctime form of now, without its line end: "Wed Mar 05 13:00:00 2014".
std::string renderTime() {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = static_cast<std::time_t>(platform::secondsSinceEpoch());
  std::tm t{};
  try {
    boost::date_time::c_time::localtime(&now, &t);
  } catch (const std::exception&) {
    return std::string();
  }
  return formatString("%s %s %02d %02d:%02d:%02d %04d", days[t.tm_wday % 7], months[t.tm_mon % 12], t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
}

// A caption key's entry: the translation when there is one, else a placeholder that a later catalog
// may still fill.
const LocalizedEntry* referenceFor(const std::string& key) {
  const LocalizedEntry* entry = findStringEntry(key);
  return entry ? entry : findOrAddPlaceholder(key);
}

void addNamedEntries(const XmlObject& root, const char* elementName,
                     std::map<std::string, const LocalizedEntry*>& table) {
  for (const XmlObject& child : root.getChildren()) {
    if (child.compareName(elementName) != 0 || child.getText().empty()) continue;
    const std::string name = child.getAttribute("name");
    if (table.count(name)) continue;  // the first definition wins
    if (const LocalizedEntry* entry = referenceFor(child.getText())) table.emplace(name, entry);
  }
}

const LocalizedEntry* lookup(const std::map<std::string, const LocalizedEntry*>& table,
                             const std::string& name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

// Catalog names become file names; one that could reach outside the current directory names none.
bool isPlainBaseName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20) return false;
  return true;
}

}  // namespace

// ---- values ----

ZunWarning::ZunWarning(const std::string& caption_, const std::string& text_)
    : caption(caption_), text(text_) {}

ZunWarning::~ZunWarning() = default;

std::unique_ptr<XmlObject> ZunWarning::toXml() const {
  auto element = std::make_unique<XmlObject>();
  element->setName("warning");
  element->setStringAttribute("caption", getLocalizedString(caption));
  if (!text.empty()) element->setText(text);
  return element;
}

std::string ZunWarning::toString() const { return toXml()->toString(); }

std::ostream& operator<<(std::ostream& stream, const ZunWarning& warning) {
  return stream << warning.toString();
}

ZunError::ZunError(const std::string& caption_, const std::string& text_, const std::string& seed_)
    : ZunWarning(caption_, text_), errorCode("000000"), seed(seed_) {}

ZunError::~ZunError() = default;

const char* ZunError::getElementName() const { return "error"; }

std::unique_ptr<XmlObject> ZunError::toXml() const {
  std::unique_ptr<XmlObject> element = ZunWarning::toXml();
  element->setName(getElementName());
  element->setStringAttribute("time", renderTime());
  if (!errorCode.empty()) element->setStringAttribute("errorCode", errorCode);
  if (!seed.empty()) element->setStringAttribute("Seed", seed);
  if (!repairAction.empty()) {
    XmlObject repair;
    repair.setName("repairAction");
    repair.setText(repairAction);
    element->addChild(repair);
  }
  return element;
}

void ZunError::applyErrorTable(const std::string& category, const std::string& operation) {
  ::applyErrorTable(*this, category, operation);
}

FrontendError::FrontendError(const std::string& caption_, const std::string& text_)
    : ZunError(caption_, text_, std::string()) {}

FrontendError::~FrontendError() = default;

// ---- tables ----

const ErrorTableEntry* ErrorTableTest::findEntry(const std::string& messageKey) const {
  auto it = entries.find({true, messageKey});
  return it == entries.end() ? nullptr : &it->second;
}

const ErrorTableTest* ErrorTableSection::findTest(const std::string& testName) const {
  auto it = tests.find(testName);
  return it == tests.end() ? nullptr : &it->second;
}

void resetErrorTables() {
  ErrorTables& t = tables();
  t.messages.clear();
  t.repairs.clear();
  t.sections.clear();
  t.active = true;
}

void deactivateErrorTables() {
  ErrorTables& t = tables();
  t.messages.clear();
  t.repairs.clear();
  t.sections.clear();
  t.active = false;
}

void loadErrorTable(const std::string& baseName) {
  ErrorTables& t = tables();
  if (!t.active || !isPlainBaseName(baseName)) return;
  XmlObject catalog;
  if (!loadCatalogFile(catalog, baseName + ".err.xml")) return;

  // Repairs and messages first, so an error may name one defined further down the file.
  addNamedEntries(catalog, "repair", t.repairs);
  addNamedEntries(catalog, "message", t.messages);

  for (const XmlObject& device : catalog.getChildren()) {
    if (device.compareName("device") != 0) continue;
    ErrorTableSection section;
    section.name = device.getAttribute("class");
    for (const XmlObject& testNode : device.getChildren()) {
      if (testNode.compareName("test") != 0) continue;
      ErrorTableTest test;
      test.name = testNode.getAttribute("name");
      for (const XmlObject& errorNode : testNode.getChildren()) {
        if (errorNode.compareName("error") != 0) continue;
        ErrorTableEntry entry;
        entry.message = lookup(t.messages, errorNode.getAttribute("message"));
        entry.repair = lookup(t.repairs, errorNode.getAttribute("repair"));
        entry.code = errorNode.getAttribute("code");
        std::pair<bool, std::string> key =
            entry.message ? std::make_pair(true, entry.message->first) : std::make_pair(false, std::string());
        test.entries.emplace(std::move(key), entry);
      }
      section.tests.emplace(test.name, std::move(test));
    }
    // A class that an earlier catalog already has keeps that catalog's section whole.
    t.sections.emplace(section.name, std::move(section));
  }
}

const ErrorTableSection* findErrorTableSection(const std::string& className) {
  const ErrorTables& t = tables();
  if (!t.active) return nullptr;
  auto it = t.sections.find(className);
  return it == t.sections.end() ? nullptr : &it->second;
}

void applyErrorTable(ZunError& error, const std::string& category, const std::string& operation) {
  if (!tables().active) return;
  const ErrorTableSection* section = findErrorTableSection(category);
  if (!section) section = findErrorTableSection("frontEnd");
  if (!section) return;
  const ErrorTableTest* test = section->findTest(operation);
  if (!test) test = section->findTest("frontEnd");
  if (!test) return;
  const ErrorTableEntry* entry = test->findEntry(error.caption);
  if (!entry) return;
  const std::string message = entry->messageText();
  if (!message.empty()) error.caption = message;
  if (!entry->code.empty()) error.errorCode = entry->code;
  const std::string repair = entry->repairText();
  if (!repair.empty()) error.repairAction = repair;
}

void redirectErrorTableReferences(const LocalizedEntry* from, const LocalizedEntry* to) {
  ErrorTables& t = tables();
  for (auto& named : t.messages)
    if (named.second == from) named.second = to;
  for (auto& named : t.repairs)
    if (named.second == from) named.second = to;
  for (auto& section : t.sections)
    for (auto& test : section.second.tests)
      for (auto& entry : test.second.entries) {
        if (entry.second.message == from) entry.second.message = to;
        if (entry.second.repair == from) entry.second.repair = to;
      }
}
