/*
 * Reads two XML documents into the same record type, drops the log entries that a rule matches,
 * and fails when one or more are left. DoRun drives it: it gets both lists through virtual
 * readers, which in turn take their text from virtual getters, so a subclass can replace either
 * the text or the parsed records. The log is read before the ignore file, so a failed log read
 * ends the run first.
 */
#include "tc/sysman/bmc/selverifytest.h"

#include <algorithm>
#include <exception>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/ignorefile.h"
#include "vm/ipmi/selxmlinterface.h"

ZUN_REGISTER_PERSISTENT(SelVerifyTest);

namespace {

// The root's `element` children as records; the sensor-specific offset only where the analog flag is
// `analogYes` exactly.
void readRecords(const std::string& text, const char* element, const char* analogYes, std::vector<SelInfo>& out) {
  const XmlObject document(text);
  for (const XmlObject* node : document.selectNodes(element, "")) {
    SelInfo info;
    info.analogSensor = getPropertyValue(*node, "analogsensor");
    info.sensorTypeCode = getPropertyValue(*node, "sensortypecode");
    info.eventReadingCode = getPropertyValue(*node, "eventReadingCode");
    info.genericOffset = getPropertyValue(*node, "genericOffset");
    // The spelling must match exactly: the log is read with "yes", the ignore file with "Yes".
    // Otherwise the offset stays empty, which in a rule means any offset.
    if (info.analogSensor == analogYes) info.sensorSpecOffset = getPropertyValue(*node, "sensorSpecOffset");
    out.push_back(info);
  }
}

}  // namespace

SelVerifyTest::SelVerifyTest(IpmiDevice* device) : SysManTest("SelVerifyTest", device) {
  caption = getLocalizedString("SEL Verify Test");
  description = getLocalizedString("Checks whether the SEL log is free from errors (with an exclusion list)");
  setFlags();
}

void SelVerifyTest::setFlags() {
  complete = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = singleThread = fieldTest = false;
}

void SelVerifyTest::SetParameters() {
  ignoreFile.Init("ignoreFile", getLocalizedString("Ignore File"), getLocalizedString("Listing of SEL entries to ignore."),
                  "selignore.xml");
  AddParameter(&ignoreFile);
}

// Only an empty rule field is a wildcard; an empty entry field is not. A rule with just
// sensorTypeCode "4" removes every entry of type "4", and one with all four fields empty removes
// everything. The analog flag is not compared.
bool SelVerifyTest::Matches(const SelInfo& rule, const SelInfo& entry) {
  auto field = [](const std::string& wanted, const std::string& actual) { return wanted.empty() || wanted == actual; };
  return field(rule.sensorTypeCode, entry.sensorTypeCode) && field(rule.eventReadingCode, entry.eventReadingCode) &&
         field(rule.genericOffset, entry.genericOffset) && field(rule.sensorSpecOffset, entry.sensorSpecOffset);
}

bool SelVerifyTest::DoRun(XmlObject&) {
  std::vector<SelInfo> entries, rules;
  ReadSelEntries(entries);
  ReadIgnoreEntries(rules);
  // remove_if keeps the order of the survivors, so the front entry reported below is the first
  // unmatched one in the log. With five entries and two matched, the message counts 3.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const SelInfo& entry) {
                                 return std::any_of(rules.begin(), rules.end(),
                                                    [&](const SelInfo& rule) { return Matches(rule, entry); });
                               }),
                entries.end());
  if (entries.empty()) return true;
  throw ZunError("Unfiltered entry found in SEL",
                 formatString(" %d remaining SEL entries found, first occurence: %s %s", static_cast<int>(entries.size()),
                              entries.front().analogSensor.c_str(), entries.front().eventReadingCode.c_str()),
                 "");
}

void SelVerifyTest::ReadSelEntries(std::vector<SelInfo>& entries) { readRecords(GetSelXml(), "structure", "yes", entries); }

void SelVerifyTest::ReadIgnoreEntries(std::vector<SelInfo>& rules) { readRecords(GetIgnoreFileXml(), "SEL", "Yes", rules); }

std::string SelVerifyTest::GetSelXml() {
  // Either kind of exception ends as the same "Unable to read SEL" error; the underlying reason
  // goes only to the debug output.
  try {
    return XmlObject(GetSelLogXml(true)).toString();
  } catch (const ZunError& error) {
    debugPrint("SelVerifyTest: %s\n", error.caption.c_str());
    throw ZunError("Unable to read SEL", "", "");
  } catch (const std::exception& error) {
    debugPrint("SelVerifyTest: %s\n", error.what());
    throw ZunError("Unable to read SEL", "", "");
  }
}

// Errors from loading are not translated here, so they leave DoRun as they were thrown.
std::string SelVerifyTest::GetIgnoreFileXml() { return loadIgnoreFileXml(ignoreFile.GetValue()); }
