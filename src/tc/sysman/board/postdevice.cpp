/*
 * Fails the test when the firmware recorded a POST error, by throwing a ZunError. DoRun picks one
 * source: in the factory the EV's bytes, decoded through postcodes.h and checked against the
 * ignore list, and elsewhere the event log as XML, filtered by severity and a fixed list of raw
 * codes. The first error that counts ends the run, because the throw leaves the loop; later ones
 * are not reported. DoRun returns true when nothing was thrown.
 */
#include "tc/sysman/board/postdevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile.h"
#include "tc/sysman/board/postcodes.h"
#include "vm/hardware/dvm.h"
#include "vm/health/health.h"
#include "vm/health/healthev.h"

ZUN_REGISTER_PERSISTENT(POSTDevice);
ZUN_REGISTER_PERSISTENT(POSTTest);

namespace {

constexpr const char* postProblem = "POST problem reported";
// Raw codes of the log the firmware reports but that do not fail the board.
constexpr std::uint32_t exemptImlCodes[] = {7, 8, 9, 13, 14, 15, 16, 67, 72, 85, 91, 92, 93, 94, 95, 145, 201, 203, 204, 206};

// The decimal number of the whole text, or false: an entry without one has no raw code.
bool decimalCode(const std::string& text, std::uint32_t& code) {
  // strtol reads an empty text as 0 and leaves end on the terminator, which would look like a
  // valid code 0.
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The end test demands that the whole text was used: "201" passes, while "0x10" stops at the x
  // and is refused. On failure the caller's code stays as it was.
  if (errno != 0 || *end != '\0' || value < 0) return false;
  code = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

// The second parameter is not needed: the captions are fixed and no hardware is read, so a catalog
// and a real run get the same element.
void POSTDevice::DoID(XmlObject& element, bool) {
  element.setAttribute("caption", getLocalizedString("POST Device").c_str());
  element.setAttribute("description", getLocalizedString("Virtual device for detecting POST errors").c_str());
  AddTestWithXml(new POSTTest(this), element);
}

POSTTest::POSTTest(Device* device) : SysManTest("POSTTest", device) {
  caption = getLocalizedString("POST Test");
  description = getLocalizedString("This test verifies whether the computer developed a POST byte error on boot up");
  setFlags();
}

// Both constructors call this, so an object made without a device, as for streaming, has the same
// flags as one made by DoID.
void POSTTest::setFlags() {
  quick = complete = fieldTest = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = localOnly = singleThread = destructive = romTest =
      false;
}

bool POSTTest::DoRun(XmlObject&) {
  if (dvmIsFactory())
    CheckPostEv();
  else
    CheckImlPostErrors();
  return true;
}

void POSTTest::CheckPostEv() {
  std::uint8_t buffer[32] = {};
  std::uint32_t length = sizeof buffer;
  debugPrint("[posttest] getting EV...\n");
  // A failed read ends the check without a throw, so it has the same outcome as an empty EV.
  if (!ReadEvThroughIpmi("JXHPMS", buffer, length)) {
    debugPrint("[posttest] getEv call failed");
    return;
  }
  if (buffer[0] == 0) return;
  // Stops at the length, the 32 bytes of the buffer or the first zero, whichever comes first. For
  // 04 B4 00 05 the codes 4 and 180 are looked at and 5 is not.
  for (std::uint32_t i = 0; i < length && i < sizeof buffer && buffer[i] != 0; ++i) {
    debugPrint("val = %x\n", buffer[i]);
    CheckEvPostError(buffer[i]);
  }
}

void POSTTest::CheckEvPostError(std::uint32_t rawCode) {
  if (rawCode == 0) return;
  const DecodedPostError decoded = DecodePostError(rawCode);
  std::string category = TranslatePostError(decoded.displayCode);
  if (!isEvPostErrorValid(rawCode, decoded.displayCode)) return;
  // Raw 180 gives "ev post error 212 -- CPU failed". Raw 18 has no entry, so the detail names the
  // raw value 18, as 65535 would tell nobody anything.
  const std::string detail =
      decoded.displayCode != unknownPostCode
          ? formatLocalized("ev post error %d -- %s", static_cast<int>(decoded.displayCode), decoded.text.c_str())
          : formatLocalized("evstring jxhpms held value: %d", static_cast<int>(rawCode));
  debugPrint("ev post test error found raw code:%d bioscode: %d bioscode in hex: %x --%s--\n", static_cast<int>(rawCode),
             static_cast<int>(decoded.displayCode), decoded.displayCode, decoded.text.c_str());
  if (category.empty()) category = postProblem;
  debugPrint("Throwing ZunError(%s,%s)\n", category.c_str(), detail.c_str());
  throw ZunError(category, detail, "");
}

bool POSTTest::isEvPostErrorValid(std::uint32_t rawCode, std::uint32_t displayCode) {
  debugPrint("isEvPostErrorValid\n");
  XmlObject list;
  const std::string text = GetIgnoreListXml();
  // An empty text is not parsed; the list then has no IgnorePOST node, and each error counts.
  if (!text.empty()) list.parseXml(text);
  debugPrint("isEvPostErrorValid LoadFromFile\n");
  const XmlObject* ignore = list.selectNode("IgnorePOST");
  if (!ignore) {
    debugPrint("IgnorePOST not found\n");
    return true;
  }
  // Entries match on decimal text. One display entry for 207 covers raw 33, 35 and 40 together,
  // while a raw entry for 33 covers that code alone.
  const XmlObject* match =
      ignore->selectNode("EV/error", formatString("@type='display'@value='%d'", static_cast<int>(displayCode)));
  if (!match) match = ignore->selectNode("EV/error", formatString("@type='raw'@value='%d'", static_cast<int>(rawCode)));
  if (match) return false;
  debugPrint("post error not in ignore.xml found\n");
  return true;
}

std::string POSTTest::GetIgnoreListXml() {
  // Plain XML of the agent directory, under the rule of files named from outside: an empty list is no
  // list, as a missing one is; an otherwise unusable or damaged one fails the test with its name and why.
  XmlObject list;
  if (!loadNamedList("ignorepost.xml", list, "Improper XML file", false, true)) return "";
  return list.toString();
}

std::string POSTTest::GetImlXml() {
  try {
    XmlObject iml(BuildImlFromEventLog(0, "", false));
    XmlObject copy(iml);
    return copy.toString();
  } catch (...) {
    throw ZunError("Unable to read IML", "", "");
  }
}

void POSTTest::CheckImlPostErrors() {
  XmlObject iml;
  const std::string text = GetImlXml();
  if (!text.empty()) iml.parseXml(text);
  int i = 0;
  for (const XmlObject* entry : iml.selectNodes("structure")) {
    // Counts each structure, also those skipped below, so the number printed is the entry's
    // position in the whole log.
    const int index = i++;
    const std::string cls = entry->getAttribute("class", "");
    if (cls != "POST") continue;
    const std::string message = getPropertyValue(*entry, "Message");
    const std::string severity = getPropertyValue(*entry, "Severity");
    const std::string error = getPropertyValue(*entry, "Error");
    // Mend: an entry without a decimal "Error" has no raw code, so no code exempts it.
    std::uint32_t rawCode = 0;
    const bool coded = decimalCode(error, rawCode);
    debugPrint("%d: [%s][%s][%s][%s][0x%2X]\n", index, cls.c_str(), message.c_str(), severity.c_str(), error.c_str(),
               rawCode);
    // The list holds raw codes, not shown numbers: 201 here is the drive position change shown as
    // 1724, not memory error 201.
    const bool exempt = coded && std::find(std::begin(exemptImlCodes), std::end(exemptImlCodes), rawCode) !=
                                     std::end(exemptImlCodes);
    if (exempt || severity == "Repaired") continue;
    throw ZunError(postProblem, message, "");
  }
}
