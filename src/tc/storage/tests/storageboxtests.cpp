/*
 * Checks version, name and revision data reported by a storage box, with three tests that return
 * true or throw a ZunError at the first disagreement. The two JBOD tests share one path:
 * readVersions fetches a block from the controller, JbodVersions::Of cuts it into text fields, and
 * DoRun compares these with the parameters or with each other. The power supply test goes through
 * SESDiagApi instead: it reads a buffer, finds a record in it and holds the digits there to the
 * expected values.
 */
#include "tc/storage/tests/storageboxtests.h"

#include <cstring>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/translator.h"
#include "common/zunerror.h"
#include "tc/storage/arrays/qacidevice.h"
#include "tc/storage/enclosures/sesdiagapi.h"

ZUN_REGISTER_PERSISTENT(SASJBODPSoCTest);
ZUN_REGISTER_PERSISTENT(SASJBODWWNTest);
ZUN_REGISTER_PERSISTENT(SESPowerRevisionLevelTest);

namespace {

// Four versions of 4 bytes and two names of 16 bytes: 4 * 4 + 2 * 16 = 48. JbodVersions::Of takes
// no length, so a block passed to it must have at least this many bytes.
constexpr std::size_t versionBlockSize = 48;

// A field's text up to its first zero byte or its end.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  // The length is passed because a field that is full has no zero byte after its text.
  return std::string(reinterpret_cast<const char*>(field), n);
}

// Turns a nonzero status into a ZunError, so callers never compare fields cut from the zeroed
// block.
JbodVersions readVersions(QaciDevice& controller) {
  std::uint8_t block[versionBlockSize] = {};
  const std::uint8_t status = ReadSASJBODVersions(controller, block);
  if (status != 0)
    throw ZunError("The JBOD versions could not be read", formatString("SCSI status %02Xh", unsigned{status}), "");
  return JbodVersions::Of(block);
}

}  // namespace

JbodVersions JbodVersions::Of(const std::uint8_t* block) {
  JbodVersions v;
  // Takes exactly four bytes, zeros included, so an expected version of another length can never
  // be equal.
  auto four = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(block + at), 4); };
  v.sep = four(0);
  v.fan = four(4);
  v.led1 = four(8);
  v.led2 = four(12);
  v.wwn1 = fieldText(block + 16, 16);
  v.wwn2 = fieldText(block + 32, 16);
  return v;
}

// ---- firmware versions ----

SASJBODPSoCTest::SASJBODPSoCTest(QaciDevice* device) : StorageClass("SASJBODPSoCTest", device) {
  caption = getLocalizedString("PSoC Versions Test");
  description = getLocalizedString("This test verifies PSoC versions");
}

// The empty default counts as "not set" in DoRun, so a version is checked only when the command
// gives a value for it.
void SASJBODPSoCTest::SetParameters() {
  struct Row {
    StringParameter* parameter;
    const char *name, *caption, *description;
  } rows[] = {{&mSepVersion, "SEPPSoCVer", "SEP PSoC version", "Specify SEP PSoC version"},
              {&mFanVersion, "FANPSoCVer", "FAN PSoC version", "Specify FAN PSoC version"},
              {&mLed1Version, "LEDPSoC1Ver", "LED PSoC(1) version", "Specify LED PSoC(1) version"},
              {&mLed2Version, "LEDPSoC2Ver", "LED PSoC(2) version", "Specify LED PSoC(2) version"}};
  for (const Row& r : rows) {
    r.parameter->Init(r.name, getLocalizedString(r.caption), getLocalizedString(r.description), "");
    AddParameter(r.parameter);
  }
}

bool SASJBODPSoCTest::DoRun(XmlObject&) {
  const JbodVersions v = readVersions(controller());
  struct Row {
    const StringParameter& expected;
    const std::string& actual;
    const char *caption, *detail;
  } rows[] = {
      {mSepVersion, v.sep, "SEP PSoC version mismatch", "SEP PSoC version: Expected = %s, Actual = %s"},
      {mFanVersion, v.fan, "Fan PSoC version mismatch", "Fan PSoC version: Expected = %s, Actual = %s"},
      {mLed1Version, v.led1, "LED PSoC(1) version mismatch", "LED PSoC(1) version: Expected = %s, Actual = %s"},
      {mLed2Version, v.led2, "LED PSoC(2) version mismatch", "LED PSoC(2) version: Expected = %s, Actual = %s"}};
  // The table order decides which mismatch is reported: with both the SEP and the second LED
  // version wrong, the error names SEP and the loop goes no further.
  for (const Row& r : rows) {
    const std::string expected = r.expected.GetValue();
    if (!expected.empty() && expected != r.actual)
      throw ZunError(r.caption, formatString(r.detail, expected.c_str(), r.actual.c_str()), "");
  }
  return true;
}

// ---- expander names ----

SASJBODWWNTest::SASJBODWWNTest(QaciDevice* device) : StorageClass("SASJBODWWNTest", device) {
  caption = getLocalizedString("SAS JBOD WWN Test");
  description = getLocalizedString("This test verifies the world wide name of the expanders in the JBOD");
}

// Whole names are compared before their heads. Equal names also have equal heads, so the second
// check alone would let the same name pass twice.
bool SASJBODWWNTest::DoRun(XmlObject&) {
  const JbodVersions v = readVersions(controller());
  if (v.wwn1 == v.wwn2)
    throw ZunError("Invalid WWN",
                   formatString("WWN of both the expanders should not be the same,WWN1 = %s, WWN2 = %s", v.wwn1.c_str(),
                                v.wwn2.c_str()),
                   "");
  // Twelve hex digits stand for 6 bytes: "500605B0000272A0" gives "500605B00002". A shorter name
  // gives what it has, as substr from 0 does not throw.
  const std::string head1 = v.wwn1.substr(0, 12), head2 = v.wwn2.substr(0, 12);
  if (head1 != head2)
    throw ZunError("Data Mismatch",
                   formatString("First 6 bytes of both the WWNs should match, WWN1 = %s, WWN2 = %s", head1.c_str(),
                                head2.c_str()),
                   "");
  return true;
}

// ---- power-supply revisions ----

SESPowerRevisionLevelTest::SESPowerRevisionLevelTest(QaciDevice* device)
    : StorageClass("powerRevisionLevelTest", device) {
  caption = getLocalizedString("SES Power Revision Level test");
  description = getLocalizedString("Check power revision level");
  interactive = true;
}

void SESPowerRevisionLevelTest::SetParameters() {
  mExpectedValue1.Init("expectedValue1", getLocalizedString("Power supply 1 expected value"),
                       getLocalizedString("Specify expected value"), "");
  AddParameter(&mExpectedValue1);
  mExpectedValue2.Init("expectedValue2", getLocalizedString("Power supply 2 expected value"),
                       getLocalizedString("Specify expected value"), "");
  AddParameter(&mExpectedValue2);
}

// Gives the offset of the first record, or -1 when the buffer is empty, starts with another id or
// holds no match. The search moves byte by byte, so a record may start at any offset. The bound i
// + 16 keeps the whole record inside the buffer, which CheckRevisions relies on when it reads up
// to record[15].
int SESPowerRevisionLevelTest::FindRecord(const std::vector<std::uint8_t>& buffer) {
  if (buffer.empty() || buffer[0] != revisionBuffer) return -1;
  for (std::size_t i = 0; i + 16 <= buffer.size(); ++i)
    if (buffer[i] == 0x10 && buffer[i + 2] == 0x06) return static_cast<int>(i);
  return -1;
}

// Turns four ASCII digits into text by subtracting the code of '0': 31h 30h 32h 35h gives "1025".
// Four zero bytes are handled first, because each would otherwise add "-48" to the text.
std::string SESPowerRevisionLevelTest::RevisionText(const std::uint8_t* bytes) {
  if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) return "0000";
  std::string text;
  for (int i = 0; i < 4; ++i) text += std::to_string(static_cast<int>(bytes[i]) - 0x30);
  return text;
}

// Needs 16 readable bytes at record: supply 1's revision is at 4 to 7 and supply 2's at 12 to 15.
// A zero revision for supply 2 means it is not checked, while supply 1 is checked in either case
// and reads as "0000".
bool SESPowerRevisionLevelTest::CheckRevisions(const std::uint8_t* record) const {
  const std::string actual1 = RevisionText(record + 4), actual2 = RevisionText(record + 12);
  const bool second = !(record[12] == 0 && record[13] == 0 && record[14] == 0 && record[15] == 0);
  const std::string expected1 = mExpectedValue1.GetValue(), expected2 = mExpectedValue2.GetValue();
  // A missing character counts as a difference, so an empty expected value fails at j = 0.
  auto differs = [](const std::string& actual, const std::string& expected, std::size_t j) {
    return j >= expected.size() || j >= actual.size() || actual[j] != expected[j];
  };
  // Both supplies are compared position by position, so the earliest differing position decides
  // the error, and supply 1 wins a tie. Characters past the fourth are not looked at: an expected
  // "10250" matches "1025".
  for (std::size_t j = 0; j < 4; ++j) {
    if (differs(actual1, expected1, j))
      throw ZunError("Power supply 1 revision level mismatch",
                     formatString("Power supply 1 mismatch -- expected=%s , actual=%s", expected1.c_str(), actual1.c_str()),
                     "");
    if (second && differs(actual2, expected2, j))
      throw ZunError("Power supply 2 revision level mismatch",
                     formatString("Power supply 2 mismatch -- expected=%s , actual=%s", expected2.c_str(), actual2.c_str()),
                     "");
  }
  return true;
}

bool SESPowerRevisionLevelTest::DoRun(XmlObject&) {
  SESDiagApi api(&controller());
  debugPrint("-----Calling  sesDiagApi.IDEnclosures() \n");
  api.EnumerateEnclosures();
  // Refilled on each run, so no bytes of an earlier run remain in this member.
  mBuffer.assign(bufferSize, 0);
  const bool read =
      api.ReadBufferByIndex(0, revisionBuffer, 0, mBuffer.data(), static_cast<std::uint16_t>(mBuffer.size()));
  debugPrint("-----ReadBuffer\n");
  // Dumped before the resize and the check of read, so the log shows the full buffer even when the
  // read fails.
  debugHexDump(mBuffer.data(), mBuffer.size(), 16);
  // Only the bytes that came are searched: a failed or short read holds no record.
  mBuffer.resize(read ? std::min<std::size_t>(api.GetLastTransferred(), bufferSize) : 0);
  if (!read) throw ZunError("The power supply revisions could not be read", "buffer D0h", "");
  const int at = FindRecord(mBuffer);
  if (at < 0) throw ZunError("No power supply revision record", "buffer D0h holds no power supply record", "");
  return CheckRevisions(mBuffer.data() + at);
}
