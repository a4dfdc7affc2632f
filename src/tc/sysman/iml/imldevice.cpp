/*
 * Reads the Integrated Maintenance Log as XML and fails a test when it holds entries worth
 * reporting. The device describes itself and adds two tests to its XML. The verify test turns log
 * records into ImlInfo entries, drops those matched by rules from an ignore file, narrows them to
 * a chosen event class, and reports either the uncorrectable ones or the most recent one. The
 * power-fault test scans the raw records for one critical power entry. Both get the log through
 * the same retrying reader, pass by returning true, and fail by throwing a ZunError with the
 * caption and details.
 */
#include "tc/sysman/iml/imldevice.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "vm/hardware/dvm.h"
#include "vm/health/health.h"

ZUN_REGISTER_PERSISTENT(IMLDevice);
ZUN_REGISTER_PERSISTENT(ImlVerifyTest);
ZUN_REGISTER_PERSISTENT(ImlSystemPowerFaultTest);

namespace {

constexpr const char* logFile = "iml.xml";
// Fallback caption, shared by the class lookup and the uncorrectable lookup for classes they have
// no text of their own for.
constexpr const char* unfiltered = "Unfiltered entry found in Integrated Maintenance Log";

// Leading blanks, a sign and the digits after them; 0 for a text that does not begin so.
long decimalOf(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// The log excerpt is added only when health support is present and this is not a factory run. The
// two tests are added either way, so they can be run even where the excerpt is absent.
void IMLDevice::DoID(XmlObject& element, bool) {
  element.setStringAttribute("caption", getLocalizedString("IML Device"));
  element.setStringAttribute("description", getLocalizedString("Integrated Maintenance Log"));
  if (dvmIsHealthAvailable() && !dvmIsFactory()) {
    debugPrint("*** boardbench::ID getting IML log ***\n");
    element.addChild(XmlObject(BuildImlFromEventLog(20, "Caution Failed Critical", true)));
  }
  AddTestWithXml(new ImlVerifyTest(this), element);
  AddTestWithXml(new ImlSystemPowerFaultTest(this), element);
}

// Returns the log as XML text, trying up to the given number of times. An exception of whatever
// type is logged and uses up one attempt; when the attempts run out, the caller gets a single
// ZunError instead of the underlying cause.
std::string ReadImlLogToFile(int attempts, bool fileRequired) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    try {
      const XmlObject log(BuildImlFromEventLog(0, "", false));
      // A failed save matters only when the file is required. It then leaves the loop at once,
      // without using the remaining attempts, and ends in the throw below. Otherwise the text is
      // returned from memory and the missing file is ignored.
      if (!log.saveToFile(platform::joinPath(GetWriteDirectory(), logFile)) && fileRequired) break;
      return log.toString();
    } catch (const ZunError& error) {
      debugPrint("IML read attempt %d failed: %s\n", attempt + 1, error.caption.c_str());
    } catch (const std::exception& error) {
      debugPrint("IML read attempt %d failed: %s\n", attempt + 1, error.what());
    } catch (...) {
      debugPrint("IML read attempt %d failed\n", attempt + 1);
    }
  }
  throw ZunError(getLocalizedString("Unable to read IML"), "", "");
}

// Flattens each "structure" record into an ImlInfo. The class is an attribute, while message,
// severity, update time and count are nested properties. The message has to be read before the
// code, because POST records take their code from it.
ImlInfoList imlEntriesOf(const XmlObject& log) {
  ImlInfoList entries;
  int i = 0;
  for (const XmlObject* record : log.findChildren("structure")) {
    ImlInfo entry;
    entry.className = record->getAttribute("class");
    entry.message = getPropertyValue(*record, "Message");
    entry.severity = getPropertyValue(*record, "Severity");
    entry.lastUpdate = getPropertyValue(*record, "lastUpdate");
    entry.count = getPropertyValue(*record, "count");
    debugPrint("EntryImlInfo %d: name[%s] code[%s] message[%s] severity[%s] lastupdate[%s] eventcount[%s]\n", i,
               entry.className.c_str(), "", entry.message.c_str(), entry.severity.c_str(), entry.lastUpdate.c_str(),
               entry.count.c_str());
    // Outside POST classes the code is simply an attribute. The test is for a substring, so a
    // class name that merely contains POST also takes the message route.
    if (!contains(entry.className, "POST")) {
      entry.code = record->getAttribute("code");
    } else {
      // For POST records the code is the message text before its first hyphen: "POST Error:
      // 1611-Fan" gives "POST Error: 1611". With no hyphen, find returns npos and substr keeps the
      // whole message. A message that starts with a hyphen would give an empty code, so the Error
      // property is used instead.
      const std::size_t hyphen = entry.message.find('-');
      if (hyphen == 0)
        entry.code = getPropertyValue(*record, "Error");
      else
        entry.code = entry.message.substr(0, hyphen);
    }
    debugPrint("PopulateImlInfo %d: name[%s] code[%s] message[%s] severity[%s] lastupdate[%s] eventcount[%s]\n", i,
               entry.className.c_str(), entry.code.c_str(), entry.message.c_str(), entry.severity.c_str(),
               entry.lastUpdate.c_str(), entry.count.c_str());
    AddImlEntry(entries, entry);
    // Counts records read for the debug lines, whatever AddImlEntry does with each entry.
    ++i;
  }
  return entries;
}

// ---- the verify test ----

ImlVerifyTest::ImlVerifyTest(Device* device) : SysManTest("ImlVerifyTest", device) {
  caption = getLocalizedString("IML Verify Test");
  description = getLocalizedString("Checks whether the IML log is free from errors (with an exclusion list)");
  setFlags();
}

void ImlVerifyTest::setFlags() {
  complete = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = singleThread = fieldTest =
      false;
}

// The parameters are members and are registered by address, so they have to stay alive as long as
// the test's parameter list is in use.
void ImlVerifyTest::SetParameters() {
  ignoreFile.Init("ignoreFile", getLocalizedString("Ignore File"), getLocalizedString("Listing of IML entries to ignore."),
                  "ignoreiml.xml");
  AddParameter(&ignoreFile);
  selectedImlClasss.Init("selectedImlClasss", getLocalizedString("Iml Event Class"),
                         getLocalizedString("Iml Event Class"), "All");
  // Apart from "All", which DoRun treats as no class filter, these names are the same set as the
  // keys in PopulateErrorMessageTables. A class added here needs a row there too, or its entries
  // are reported with the generic caption.
  for (const char* option :
       {"All", "ASR", "Cache Memory", "CPU", "Diagnostics", "Drive Array", "EISA Bus", "Embedded Health",
        "Expansion Slot Events", "Host Bus", "Infrastructure Environment", "Environment", "Main Memory",
        "Maintenance", "Network", "OS", "PCI Bus", "POST", "Power Capping", "Power", "Pennock", "SCSI Subsystem",
        "System Revision", "Uninterruptible Power Supply", "System Error", "WVT"})
    selectedImlClasss.AddOption(option, option, option);
  AddParameter(&selectedImlClasss);
}

// Builds the lookup tables behind the captions. DoRun calls it first, since the lookups find
// nothing in empty tables; clearing them makes a repeated run start afresh.
void ImlVerifyTest::PopulateErrorMessageTables() {
  classTexts.clear();
  postTexts.clear();
  static const char* const classRows[][2] = {
      {"Environment", "Machine Environment"}, {"Main Memory", "Main Memory"}, {"Cache Memory", "Cache Memory"},
      {"CPU", "CPU"}, {"Host Bus", "Host Bus"}, {"EISA Bus", "EISA Bus"}, {"PCI Bus", "PCI Bus"},
      {"Expansion Slot Events", "Expansion Slot Events"}, {"POST", "POST Messages"}, {"Power", "Power Subsystem"},
      {"Uninterruptible Power Supply", "Uninterruptible Power Supply"}, {"ASR", "Automatic System Recovery"},
      {"OS", "Operating System"}, {"Diagnostics", "Diagnostics"}, {"Network", "Network Adapter"},
      {"SCSI Subsystem", "SCSI Subsystem"}, {"Drive Array", "Drive Array Subsystem"},
      {"System Error", "Unrecoverable System Errors"}, {"System Revision", "System Revision"},
      {"Maintenance", "Maintenance"}, {"Infrastructure Environment", "Infrastructure Environment"},
      {"Embedded Health", "Embedded Health"}, {"WVT", "WVT"}, {"Pennock", "Pennock"}, {"Power Capping", "Power Capping"}};
  // The row for ASR, for example, becomes "Automatic System Recovery class unfiltered entry found
  // in Integrated Maintenance Log".
  for (const auto& row : classRows)
    classTexts[row[0]] = std::string(row[1]) + " class unfiltered entry found in Integrated Maintenance Log";
  static const struct {
    int number;
    const char* text;
  } postRows[] = {{201, "Memory Error"},
                  {203, "Memory Address Error"},
                  {207, "Invalid Memory Configuration"},
                  {208, "Memory Board Error"},
                  {209, "Online Memory Configuration"},
                  {210, "Memory Board Failure"},
                  {212, "Processor Failed"},
                  {214, "Processor PPM Failed"},
                  {1600, "Harnick Failure"},
                  {1609, "Battery Failure"},
                  {1610, "Temperature Violation Detected"},
                  {1611, "Fan Failure Detected"},
                  {1612, "Primary Power Supply Failure"},
                  {1613, "Low System Battery Warning"},
                  {1614, "Redundant Fan Failure"},
                  {1615, "Power Supply Failure"},
                  {1616, "Power Supply Configuration Failure"},
                  {1618, "PCI Slots Powered Down"},
                  {1619, "Server Management Board is in the wrong slot"},
                  {1620, "Locked SCSI Bus Detected"},
                  {1621, "Current SCSI Cable Configuration not Recommended"},
                  {1622, "SCSI Jumper Card not Installed"}};
  // Row 1611 becomes "POST Message type 1611-Fan Failure Detected".
  for (const auto& row : postRows) postTexts[row.number] = formatString("POST Message type %d-%s", row.number, row.text);
}

// Three attempts, and a failed save is tolerated because this test works from the returned text,
// not from the saved file.
std::string ImlVerifyTest::GetImlXml() { return ReadImlLogToFile(3, false); }

std::string ImlVerifyTest::GetIgnoreFileXml() {
  const std::string file = ignoreFile.GetValue();
  XmlObject rules;
  // No file, or an empty one, is no rules; one there but otherwise unusable fails the test with what it is.
  if (!loadNamedList(file, rules, formatString("%s has malformed XML.\n", file.c_str()), false, true)) return "";
  return rules.toString();
}

// Appends to the caller's list rather than replacing what is in it.
void ImlVerifyTest::PopulateImlInfo(ImlInfoList& entries) {
  const ImlInfoList read = imlEntriesOf(XmlObject(GetImlXml()));
  entries.insert(entries.end(), read.begin(), read.end());
}

// Loads one named section of the ignore file into rules. The file is read again on each call, so
// the ignore and do-not-ignore lists come from two separate loads. An empty text or a missing
// section leaves rules unchanged.
void ImlVerifyTest::populateRules(ImlInfoList& rules, const char* listName, const char* debugName) {
  const std::string text = GetIgnoreFileXml();
  if (text.empty()) return;
  const XmlObject file(text);
  const std::vector<const XmlObject*> lists = file.findChildren(listName);
  if (lists.empty()) return;
  int i = 0;
  // Only the first section of that name is used; further ones with the same name are not read. An
  // IML element holds its fields as attributes, unlike a log record, where message and severity
  // are properties.
  for (const XmlObject* element : lists.front()->findChildren("IML")) {
    ImlInfo rule;
    rule.className = element->getAttribute("class");
    rule.message = element->getAttribute("Message");
    rule.code = element->getAttribute("code");
    rule.severity = element->getAttribute("severity");
    debugPrint("%s %d: [%s] [%s] [%s] [%s] [%s]\n", debugName, i++, rule.className.c_str(), rule.code.c_str(),
               rule.message.c_str(), rule.severity.c_str(), "");
    AddImlEntry(rules, rule);
  }
}

void ImlVerifyTest::PopulateImlIgnoreList(ImlInfoList& rules) {
  populateRules(rules, "IgnoreIML", "PopulateImlIgnoreList");
}

void ImlVerifyTest::PopulateImlDoNotIgnoreList(ImlInfoList& rules) {
  populateRules(rules, "DoNotIgnoreIML", "PopulateImlDoNotIgnoreList");
}

std::string ImlVerifyTest::GetIMLClassErrorMessage(const std::string& className) {
  const auto row = classTexts.find(className);
  debugPrint("GetIMLClassErrorMessage: looking for class %s, %i error messages available, %i found.\n",
             className.c_str(), static_cast<int>(classTexts.size()), row == classTexts.end() ? 0 : 1);
  return row == classTexts.end() ? unfiltered : row->second;
}

// Strips the "POST Error:" prefix and the one character after the colon: "POST Error: 1611" has
// its colon at index 10, so the text from index 12 is "1611". A code without that prefix is
// returned as it is.
std::string ImlVerifyTest::GetPostErrorNumber(const std::string& code) {
  if (!contains(code, "POST Error:")) return code;
  // Mend: a code that ends at its colon has an empty number, not the bytes past the text.
  const std::size_t start = code.find(':') + 2;
  return start < code.size() ? code.substr(start) : std::string();
}

// An empty result means the number has no text of its own, and tells GetPostClassErrorMessage to
// use its range fallback.
std::string ImlVerifyTest::GetPostNumberErrorMessage(int number) {
  const auto row = postTexts.find(number);
  debugPrint("GetPostNumberErrorMessage: looking for post error number %i, %i error messages available, %i found.\n",
             number, static_cast<int>(postTexts.size()), row == postTexts.end() ? 0 : 1);
  return row == postTexts.end() ? std::string() : row->second;
}

// Picks a caption from the leading number of the text, by hundreds range. Text without a leading
// number counts as 0 and so gets the general POST caption, as do numbers in the gaps between
// ranges, such as 500.
std::string ImlVerifyTest::GetPostClassErrorMessage(const std::string& numberText) {
  const long number = decimalOf(numberText);
  // Prefers the exact text for a number over the range's general one: 201 gives "POST Message type
  // 201-Memory Error", while 205 has no row and gets the memory fallback. It is called only within
  // the 200 and 1600 ranges, so the cast to int cannot change the number.
  auto fromTable = [&](const char* fallback) {
    const std::string text = GetPostNumberErrorMessage(static_cast<int>(number));
    return text.empty() ? std::string(fallback) : text;
  };
  std::string text;
  // The order of the branches matters for 360: it is reported as a memory message and has to be
  // tested before the 300 to 399 keyboard range that would otherwise claim it.
  if (number >= 100 && number <= 199)
    text = "POST Message type 100-ROM and System Board unfiltered entry found in Integrated Maintenance Log";
  else if (number >= 200 && number <= 299)
    text = fromTable("POST Message - Memory unfiltered entry found in Integrated Maintenance Log");
  else if (number == 360)
    text = "POST Message - Memory unfiltered entry found in Integrated Maintenance Log";
  else if (number >= 300 && number <= 399)
    text = "POST Message type 300-Keyboard unfiltered entry found in Integrated Maintenance Log";
  else if (number >= 400 && number <= 499)
    text = "POST Message type 400-Parallel Port unfiltered entry found in Integrated Maintenance Log";
  else if (number >= 600 && number <= 699)
    text = "POST Message type 600-Floppy/Diskette unfiltered entry found in Integrated Maintenance Log";
  else if (number >= 1100 && number <= 1199)
    text = "POST Message type 1100-Com Port unfiltered entry found in Integrated Maintenance Log";
  else if (number >= 1600 && number <= 1699)
    text = fromTable("POST Message type 1600-Fan,Power Supply unfiltered entry found in Integrated Maintenance Log");
  else if (number >= 1700 && number <= 1799)
    text = "POST Message type 1700-Drives unfiltered entry found in Integrated Maintenance Log";
  else
    text = "POST Messages class unfiltered entry found in Integrated Maintenance Log";
  debugPrint("errorMess = %s\n", text.c_str());
  return text;
}

// The class has to match exactly; the four classes named here have their own caption and the rest
// share the generic one. System Error is reported as a chipset error.
std::string ImlVerifyTest::GetUncorrectableErrorMessage(const std::string& className) {
  const char* text = className == "CPU"            ? "Uncorrectable CPU Error found in Integrated Maintenance Log"
                     : className == "Main Memory"  ? "Uncorrectable Memory Error found in Integrated Maintenance Log"
                     : className == "Host Bus"     ? "Uncorrectable Host Bus Error found in Integrated Maintenance Log"
                     : className == "System Error" ? "Uncorrectable Chipset Error found in Integrated Maintenance Log"
                                                   : unfiltered;
  debugPrint("errorMess = %s\n", text);
  return text;
}

// Rearranges month/day/year hour:minute into year/month/day hour:minute with zero padding, so that
// comparing two results as plain strings orders them by time. The "NOT SET" marker is passed
// through unchanged.
std::string ImlVerifyTest::ConvertUpdateFormat(const std::string& time) {
  if (contains(time, "NOT SET")) return time;
  int month = 0, day = 0, year = 0, hour = 0, minute = 0;
  // Scanning stops at the first part that does not fit, and the variables not reached keep their
  // 0. A text with no leading number therefore becomes "0000/00/00 00:00", which sorts before real
  // times.
  std::sscanf(time.c_str(), "%02d/%02d/%04d %02d:%02d", &month, &day, &year, &hour, &minute);
  const std::string sortable = formatString("%04d/%02d/%02d %02d:%02d", year, month, day, hour, minute);
  debugPrint("ConvertUpdateFormat: converted %s to %s\n", time.c_str(), sortable.c_str());
  return sortable;
}

// The list must not be empty, because front() is taken at once; DoRun returns before this call
// when nothing remains. If no entry has a time set, the first one is returned.
ImlInfo ImlVerifyTest::GetMostRecentImlEntry(const ImlInfoList& entries) {
  const ImlInfo* choice = &entries.front();
  for (const ImlInfo& entry : entries) {
    if (contains(entry.lastUpdate, "NOT SET")) continue;
    // The first entry is only a provisional choice and may itself be unset, in which case the
    // first entry with a time replaces it. After that only a strictly later time wins, so among
    // equal times the earlier one in the list is kept.
    if (contains(choice->lastUpdate, "NOT SET") ||
        ConvertUpdateFormat(entry.lastUpdate) > ConvertUpdateFormat(choice->lastUpdate))
      choice = &entry;
  }
  return *choice;
}

// Runs the stages in order: build captions, read the log, load the rules, filter, narrow by class,
// then report. It returns true when nothing is left and otherwise throws, so it never returns
// false.
bool ImlVerifyTest::DoRun(XmlObject&) {
  PopulateErrorMessageTables();
  ImlInfoList entries, ignoreRules, doNotIgnoreRules;
  PopulateImlInfo(entries);
  PopulateImlIgnoreList(ignoreRules);
  PopulateImlDoNotIgnoreList(doNotIgnoreRules);
  const ImlInfoList filtered = ApplyIgnoreLists(entries, ignoreRules, doNotIgnoreRules);
  const std::string selected = selectedImlClasss.GetValue();
  debugPrint("IMLverifyTest::DoRun() - Selected IML class: %s\n", selected.c_str());
  if (filtered.empty()) {
    debugPrint("No IML errors pass filters\n");
    return true;
  }
  // The class filter works on what the ignore rules left, so an entry ignored there cannot come
  // back by selecting its class.
  const ImlInfoList remaining = selected == "All" ? filtered : SelectImlEntriesOfClass(filtered, selected);
  for (std::size_t i = 0; i < remaining.size(); ++i)
    debugPrint("RemainingImlEntries %d: [%s] [%s] [%s] [%s]\n", static_cast<int>(i), remaining[i].className.c_str(),
               remaining[i].code.c_str(), remaining[i].severity.c_str(), remaining[i].lastUpdate.c_str());
  if (remaining.empty()) {
    debugPrint("No IML error found for class %s found\n", selected.c_str());
    return true;
  }
  // Uncorrectable entries take precedence: if there is even one, the most recent entry is not
  // looked for.
  const ImlInfoList uncorrectable = SelectUncorrectableImlEntries(remaining);
  if (!uncorrectable.empty()) {
    std::string text, errorCaption;
    // The details collect the messages of all uncorrectable entries, one per line, while there is
    // a single caption: that of the last entry whose count is above 0.
    for (const ImlInfo& entry : uncorrectable) {
      text += entry.message + "\n";
      if (decimalOf(entry.count) > 0) errorCaption = GetUncorrectableErrorMessage(entry.className);
    }
    throw ZunError(errorCaption, text, "");
  }
  // Only one entry is reported per run, even when several remain; the others appear in the debug
  // lines above.
  const ImlInfo entry = GetMostRecentImlEntry(remaining);
  const std::string text =
      formatString(" Event Details - class: %s, code:  %s, message: %s, severity: %s, lastupdate: %s",
                   entry.className.c_str(), entry.code.c_str(), entry.message.c_str(), entry.severity.c_str(),
                   entry.lastUpdate.c_str());
  // POST entries are captioned by number and the rest by class. A POST code of "POST Error: 1611"
  // is cut to "1611", falls in the 1600 range and finds the fan failure text. The check is the
  // same substring test that imlEntriesOf used when it derived the code.
  const std::string errorCaption = contains(entry.className, "POST")
                                       ? GetPostClassErrorMessage(GetPostErrorNumber(entry.code))
                                       : GetIMLClassErrorMessage(entry.className);
  debugPrint("IML Event to report, Error mess: %s, Error details: %s\n", errorCaption.c_str(), text.c_str());
  throw ZunError(errorCaption, text, "");
}

// ---- the power-fault test ----

ImlSystemPowerFaultTest::ImlSystemPowerFaultTest(Device* device) : SysManTest("ImlSystemPowerFaultTest", device) {
  debugPrint("Initializing ImlSystemPowerFaultTest.\n");
  caption = getLocalizedString("IML System Power Fault Test");
  description = getLocalizedString("Checks whether the IML log contains errors related to power system");
  setFlags();
}

void ImlSystemPowerFaultTest::setFlags() {
  complete = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = singleThread = fieldTest =
      false;
}

// A single attempt, and the log must also be saved to its file: a failed save fails the test,
// unlike in ImlVerifyTest.
std::string ImlSystemPowerFaultTest::GetImlXml() { return ReadImlLogToFile(1, true); }

// Stops at the first match in log order and leaves result untouched when there is none. The
// decision rests on the code and severity; the class is read only for the debug line. Severity
// must be exactly "Critical", so a power entry with another severity is passed over.
bool findPowerFaultEntry(const XmlObject& log, XmlObject& result) {
  for (const XmlObject* record : log.findChildren("structure")) {
    const std::string cls = record->getAttribute("class"), code = record->getAttribute("code");
    const std::string severity = getPropertyValue(*record, "Severity");
    debugPrint("IML entry: %s", record->toString().c_str());
    debugPrint("found iml entry: class: %s, code: %s, severity: %s", cls.c_str(), code.c_str(), severity.c_str());
    // The log names its entries by their record types' texts, and none of those says "Power System":
    // the system power fault is the power-system event it records.
    if ((contains(code, "Power System") || contains(code, "System Power Fault")) && severity == "Critical") {
      // The record is assigned to the caller's object rather than handed out as a pointer, because
      // FindPowerFaultEntry parses the log into a temporary that is gone once its return statement
      // ends.
      result = *record;
      return true;
    }
  }
  return false;
}

bool ImlSystemPowerFaultTest::FindPowerFaultEntry(XmlObject& result) {
  return findPowerFaultEntry(XmlObject(GetImlXml()), result);
}

// Neither the ignore file nor the class selection plays a part here, so an entry that the verify
// test ignores can still fail this test.
bool ImlSystemPowerFaultTest::DoRun(XmlObject&) {
  XmlObject found;
  if (!FindPowerFaultEntry(found)) return true;
  throw ZunError("System Power Fault entry found in IML",
                 formatString("IML System Power Fault Event details - class: %s, code: %s, severity: %s",
                              found.getAttribute("class").c_str(), found.getAttribute("code").c_str(),
                              getPropertyValue(found, "severity").c_str()),
                 "");
}
