/*
 * Splits one memory test over two runs with a restart between them, the state crossing the restart
 * in the JXT firmware variables. SetParameters asks ResultsPending which half is due and keeps the
 * answer in runMeNow, so it has to run before DoRun. DoRun then either gets consent and writes a
 * request through RequestAndReboot, or lets ProcessResults compare the test masks and the error
 * count. Reported failures leave as a ZunError after ClearResults, so the following run starts as
 * a new request; an unreadable variable throws without clearing and stays pending if it held
 * anything.
 */
#include "tc/memory/tests/membisttest.h"

#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "platform/os/power.h"
#include "vm/health/health.h"
#include "vm/health/healthev.h"
#include "vm/health/healthrequests.h"

ZUN_REGISTER_PERSISTENT(MemBistTest);

namespace {

// Capacity for one variable, and the starting length for a read whose real length is not known
// yet.
constexpr std::uint32_t bufferSize = 256;
// Every variable of a request or its results, in the order the pending check and the clearing take them.
constexpr const char* resultVariables[] = {"JXTMTF", "JXTDIAG", "JXTMET", "JXTMTC", "JXTMTD", "JXTMTS", "JXTMTR"};

// Walks from the last byte down, so the first byte ends up lowest: the bytes 34 12 give 0x1234. A
// count above 8 would shift the higher bytes out of the result.
std::uint64_t littleEndian(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// Taking the vector by value gives the driver a buffer of its own, separate from the caller's
// data.
void writeVariable(const char* name, std::vector<std::uint8_t> value) {
  std::uint32_t length = static_cast<std::uint32_t>(value.size());
  setEvThroughHealthDriver(name, value.data(), length);
}

// Reads a variable with the length carried over from the read before (the firmware's lengths bound
// each other); a variable that cannot be read leaves the cleared buffer and the length as they were.
bool readShared(const char* name, std::uint8_t (&buffer)[bufferSize], std::uint32_t& length) {
  // Clearing first is what lets a caller ignore a failed read: it then sees zeros, not the bytes
  // of the variable before.
  std::memset(buffer, 0, sizeof buffer);
  // The read works on a copy, so a failure cannot disturb the length that the next read will use.
  std::uint32_t read = length;
  if (!ReadEvThroughIpmi(name, buffer, read)) return false;
  length = read;
  return true;
}

// In ProcessResults this throws before ClearResults, with m_LastOutcome still 0, so the variables
// that could be read are left in place for another attempt.
[[noreturn]] void unreadable(const char* name) {
  debugPrint("Unable to read %s\n", name);
  throw ZunError(getLocalizedString("Unable to read the MEMBIST results"),
                 formatLocalized("The firmware variable %s could not be read.", name), "");
}

// One SPD error-log byte of the DIMM: read, changed, written back.
void updateSpdByte(std::uint8_t byteNumber, std::uint8_t dimm, std::uint8_t board, std::uint8_t (*change)(std::uint8_t)) {
  // The driver's block holds the value first, then byte number, DIMM and board; the same block
  // serves the read and the write, so only the value may change between them.
  std::uint8_t block[4] = {0, byteNumber, dimm, board};
  debugPrint("SPD Value before dvmReadSingleSPDValue call is %X\n", block[0]);
  HealthDriverReadSpdByte(block);
  debugPrint("SPD Value is %X\n", block[0]);
  debugPrint("SPD Byte Number is %X\n", block[1]);
  debugPrint("SPD DIMM Number is %X\n", block[2]);
  debugPrint("SPD Board Number is %X\n", block[3]);
  block[0] = change(block[0]);
  HealthDriverWriteSpdByte(block);
}

}  // namespace

MemBistTest::MemBistTest() { setIdentity(); }

MemBistTest::MemBistTest(Device* device) : Test("membistTest", device) {
  caption = getLocalizedString("ROM Based Memory test");
  description = getLocalizedString("This test launches the low level DIMM ROM Based Memory Test.");
  setIdentity();
}

// The three parameters are not taken over: they start default-constructed in the copy, and
// SetParameters gives them their names and limits.
MemBistTest::MemBistTest(const MemBistTest& other) : Test(other), m_LastOutcome(other.m_LastOutcome) {}

void MemBistTest::setIdentity() {
  interactive = singleThread = fieldTest = romTest = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = false;
}

// Base state goes first and the outcome last, in both directions; changing the order on one side
// would make the other read the wrong bytes.
void MemBistTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(m_LastOutcome);
  else m_LastOutcome = stream.input().readInt32();
}

void MemBistTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MemBistTest::SetParameters() {
  SetRetries(0);
  // Fixed here and not re-evaluated in DoRun: the request itself writes nonzero variables, which
  // would otherwise look like results within the same run.
  runMeNow = ResultsPending();
  timeBased.Init("membistTimeBased", getLocalizedString("Time Based"),
                 getLocalizedString("Selecting this parameter will cause the MEMBIST tests to run based on time. If "
                                    "not selected, they will be run based on a loop count."),
                 false);
  AddParameter(&timeBased);
  timeOrLoop.Init("membistTimeOrLoop", getLocalizedString("Time or Loop Count"),
                  getLocalizedString("Time (10 min interval) or Loop Count (1-127)"), 1, 1, 127);
  AddParameter(&timeOrLoop);
  seed.Init("membistSeed", getLocalizedString("MEMBIST Seed"),
            getLocalizedString("Seed used to initialize the MEMBIST random number generator."), 0, 0, 4294967295u);
  AddParameter(&seed);
}

bool MemBistTest::DoRun(XmlObject&) {
  bool result = false;
  SetRetries(0);
  // An outcome belongs to the run that met it: a later request run is judged on its own.
  m_LastOutcome = 0;
  if (runMeNow) result = ProcessResults();
  else RequestAndReboot();
  // A normal return counts as passed whenever no outcome was recorded, which is how a request run,
  // having no result yet, still passes. The error reports throw and never get here.
  if (m_LastOutcome == 0) result = true;
  SetProgress(100, 100);
  return result;
}

bool MemBistTest::EnabledByFirmware() {
  std::uint8_t value[16] = {};
  std::uint32_t length = sizeof value;
  // The first byte alone decides, so 00 01 means not enabled, as does a variable that cannot be
  // read.
  return ReadEvThroughIpmi("JXTMTE", value, length) && value[0] != 0;
}

bool MemBistTest::ResultsPending() {
  std::uint32_t length = bufferSize;
  std::uint8_t buffer[bufferSize];
  for (const char* name : resultVariables) {
    // The return value can be ignored because a failed read leaves a zeroed buffer, which the scan
    // below takes as nothing pending.
    readShared(name, buffer, length);
    for (std::uint32_t i = 0; i < length; ++i)
      if (buffer[i]) return true;
  }
  return false;
}

void MemBistTest::ClearResults() {
  // A write of length 0 writes nothing: each variable gets zeros of its own length, so it no longer
  // reads as pending.
  for (const char* name : resultVariables) {
    std::uint8_t buffer[bufferSize] = {};
    std::uint32_t length = bufferSize;
    // The full capacity is offered for each variable, so the length that comes back is its own and
    // the zeros written match it.
    if (ReadEvThroughIpmi(name, buffer, length) && length > 0) writeVariable(name, std::vector<std::uint8_t>(length, 0));
  }
}

std::string MemBistTest::GetDurationWarning(bool timeBased, int count) {
  // By time each count is ten minutes. By loops the sum is cut to whole minutes: 1 loop gives
  // 3.55, shown as 3, and 127 loops give 9.85, shown as 9.
  const int minutes = timeBased ? count * 10 : static_cast<int>(count * 0.05 + 3.5);
  std::string text;
  if (minutes < 120) {
    text = formatLocalized("This test may take take up to %d minutes or more to complete.", minutes);
  } else {
    // Rounds up only past the half hour: 150 minutes stay 2 hours, 160 become 3.
    const int hours = minutes / 60 + (minutes % 60 > 30 ? 1 : 0);
    text = formatLocalized("This test may take take up to %d hours or more to complete.", hours);
  }
  return text + " " + getLocalizedString("It will require a reboot of your system. Do you want to continue?");
}

void MemBistTest::RequestAndReboot() {
  const bool byTime = timeBased.GetValue();
  const int count = timeOrLoop.GetValue();
  const int answer =
      PromptButtons(GetDurationWarning(byTime, count), getLocalizedString("OK"), getLocalizedString("Cancel"));
  // A run canceled at the warning gets an empty answer, which reads as "OK": that is no consent to the
  // restart, so nothing is written and the machine keeps running.
  if (IsCanceled()) return;
  if (answer != 0) {
    debugPrint("User cancelled the reboot\n");
    // Marks the run canceled before the throw, so IsCanceled holds for whoever catches the error.
    // No variable has been written at this point.
    Cancel();
    throw ZunError("Reboot canceled by user.", "", "");
  }
  const auto seedValue = static_cast<std::uint32_t>(seed.GetValue());
  writeVariable("JXTDIAG", {0x01});
  // The top bit selects time and the low seven bits hold the count, which is why the parameter
  // stops at 127. Five intervals by time give 0x85.
  writeVariable("JXTMET", {static_cast<std::uint8_t>((count & 0x7F) | (byTime ? 0x80 : 0))});
  // The mask of selected tests, low byte first: bit 0001h, Sequential. ProcessResults later
  // compares it with JXTMTF.
  writeVariable("JXTMTC", {0x01, 0x00});
  std::vector<std::uint8_t> details(19, 0);
  details[0] = 0x01;
  writeVariable("JXTMTD", details);
  writeVariable("JXTMTS", {static_cast<std::uint8_t>(seedValue), static_cast<std::uint8_t>(seedValue >> 8),
                           static_cast<std::uint8_t>(seedValue >> 16), static_cast<std::uint8_t>(seedValue >> 24)});
  writeVariable("JXTMTA", std::vector<std::uint8_t>(9, 0));
  debugPrint("Calling Reboot\n");
  SetState("rebooting");
  SetProgress(1, 100);
  platform::sleepMs(2000);
  platform::requestRestart(platform::ewxReboot,
                           platform::shutdownReasonMajorApplication | platform::shutdownReasonMinorMaintenance);
  debugPrint("Called Reboot\n");
}

bool MemBistTest::ProcessResults() {
  std::uint32_t length = bufferSize;
  std::uint8_t buffer[bufferSize];
  if (!readShared("JXTMTC", buffer, length)) unreadable("JXTMTC");
  // Masks are two bytes, low byte first, and any bytes after them are ignored.
  const auto selected = static_cast<std::uint16_t>(littleEndian(buffer, 2));
  if (!readShared("JXTMTF", buffer, length)) unreadable("JXTMTF");
  const auto finished = static_cast<std::uint16_t>(littleEndian(buffer, 2));
  if (!readShared("JXTMTR", buffer, length)) unreadable("JXTMTR");
  // The count is unsigned: 128 errors or more are errors too.
  if (buffer[0] > 0) ReportErrors();
  if (selected != finished) ReportTestsNotExecuted(selected, finished);
  debugPrint("No memory errors found!\n");
  ClearResults();
  return true;
}

void MemBistTest::ReportTestsNotExecuted(std::uint16_t selected, std::uint16_t finished) {
  // With finished contained in selected, the difference is the set of bits left over: 3 minus 1
  // leaves 2, which is named Init.
  const auto missing = static_cast<std::uint16_t>(selected - finished);
  std::string names;
  for (const TestName& t : testNames)
    if (missing & t.mask) names += (names.empty() ? "" : ", ") + std::string(t.name);
  const std::string text = getLocalizedString("Tests that did not execute: ") + names + "\n";
  ClearResults();
  m_LastOutcome = '6';
  throw ZunError("Selected MEMBIST tests did not execute", text, "");
}

void MemBistTest::ReportErrors() {
  m_LastOutcome = '5';
  debugPrint("Processing errors...\n");
  std::uint8_t buffer[bufferSize] = {};
  // Reads again with the full capacity, because the length check below needs the variable's own
  // length and not one carried over from a mask.
  std::uint32_t length = bufferSize;
  if (!ReadEvThroughIpmi("JXTMTR", buffer, length)) unreadable("JXTMTR");
  // A fixed dump of 50 bytes, four to a row; the buffer is zeroed, so bytes past a short variable
  // print as 00.
  for (int i = 0; i < 50; ++i) debugPrint((i % 4 == 3) ? "%02hhX \n" : "%02hhX ", buffer[i]);
  debugPrint("Error Count: %d\n", buffer[0]);
  const std::string seedText = std::to_string(static_cast<std::uint32_t>(seed.GetValue()));
  // One count byte precedes the 34-byte record, so at least 35 bytes are needed. The count byte is
  // taken off in the message: 5 bytes read are reported as 4 of 34.
  if (length < 1 + recordSize) {
    // A record cut short is not decoded: its missing fields would read as zeros.
    ClearResults();
    throw ZunError("MEMBIST Error",
                   formatLocalized("The error record is incomplete (%u of %u bytes).", length > 0 ? length - 1 : 0,
                                   static_cast<unsigned>(recordSize)),
                   seedText);
  }
  const std::uint8_t* record = buffer + 1;
  const auto flags = static_cast<std::uint16_t>(littleEndian(record, 2));
  const std::uint8_t dimm = record[2], board = record[3], type = record[5];
  const auto label = [](const char* text) { return getLocalizedString(text); };
  // This seed comes from the record, while seedText holds the parameter of the present run; the
  // two can differ.
  std::string details = formatString("%s:0x%08X, ", label("Seed").c_str(), static_cast<unsigned>(littleEndian(record + 29, 4)));
  if (flags & 0x0001) details += formatString("%s:%d, ", label("DIMM").c_str(), dimm);
  if (flags & 0x0002) details += formatString("%s:%X, ", label("Board").c_str(), board);
  if ((flags & 0x0008) && type <= 1)
    details += formatString("%s:%s, ", label("Error Type").c_str(), label(type == 0 ? "Correctable" : "Uncorrectable").c_str());
  if (flags & 0x0010) details += formatString("%s:%X, ", label("DQ").c_str(), record[6]);
  if (flags & 0x0020)
    details += formatString("%s:0x%016llX, ", label("Address").c_str(), static_cast<unsigned long long>(littleEndian(record + 7, 8)));
  if (flags & 0x0040)
    details += formatString("%s:0x%016llX, ", label("Fail Data").c_str(), static_cast<unsigned long long>(littleEndian(record + 15, 8)));
  debugPrint("Error Details so far: '%s'\n", details.c_str());
  const auto testMask = static_cast<std::uint16_t>(littleEndian(record + 23, 2));
  for (const TestName& t : testNames)
    if (testMask & t.mask) {
      details += formatString("%s:%s, ", label("Test").c_str(), t.name);
      // Only the lowest matching bit is named: 0030h gives MATS, not March C.
      break;
    }
  if (flags & 0x0100)
    details += formatString("%s:0x%04X, ", label("Pattern").c_str(), static_cast<unsigned>(littleEndian(record + 25, 2)));
  if (flags & 0x0800) details += formatString("%s:%d, ", label("Loop Count").c_str(), record[33]);
  debugPrint("Error Details so far(4): '%s'\n", details.c_str());

  // All four low flags must be set before the DIMM's log is changed, since the update relies on
  // the DIMM, board and type fields. A record with 000Bh is reported but leaves the log alone.
  if (dvmIsHealthAvailable() && (flags & 0x000F) == 0x000F) {
    if (type == 0) {
      debugPrint("SBE detected\n");
      updateSpdByte(220, dimm, board, [](std::uint8_t v) { return static_cast<std::uint8_t>(v + 1); });
      // Or-ing keeps the status bits already there: 10h becomes 18h.
      updateSpdByte(218, dimm, board, [](std::uint8_t v) { return static_cast<std::uint8_t>(v | 0x08); });
    } else {
      debugPrint("MBE detected\n");
      updateSpdByte(221, dimm, board, [](std::uint8_t v) { return static_cast<std::uint8_t>(v + 1); });
      updateSpdByte(219, dimm, board, [](std::uint8_t v) { return static_cast<std::uint8_t>(v | 0x09); });
    }
  }
  ClearResults();
  throw ZunError("MEMBIST Error", details, seedText);
}
