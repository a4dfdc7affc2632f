/*
 * Runs three operator-guided tests of memory protection modes on a common base that reads status
 * records, compares them with expected numbers and turns a mismatch into a ZunError. Failures
 * travel in two ways: the detailed throwers store a code and throw at once, while plainer checks
 * only set m_FailureCode, which DoRun later hands to ThrowFailure. The code is a serialized member
 * that outlives a run, so DoRun clears it first. The online-spare and RAID runs use one buffer for
 * successive requests, and look for a cancel before they raise a stored code.
 */
#include "tc/memory/tests/amptests.h"

#include <cstring>
#include <initializer_list>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/memory/inventory/memoryusage.h"
#include "vm/hardware/driver.h"
#include "vm/health/health.h"
#include "vm/health/healthrequests.h"

ZUN_REGISTER_PERSISTENT(AmpTest);
ZUN_REGISTER_PERSISTENT(AmpMirrorTest);
ZUN_REGISTER_PERSISTENT(AmpOlsTest);
ZUN_REGISTER_PERSISTENT(AmpRaidTest);

namespace {

constexpr std::size_t bufferSize = 1024;
// Four full lines and their three newlines come to 4 * 127 + 3 = 511 characters, exactly
// detailLimit. The throwers here pass three lines, at most 3 * 127 + 2 = 383 characters, so for
// them only the cut per line can take effect.
constexpr std::size_t lineLimit = 127;
constexpr std::size_t detailLimit = 511;
constexpr const char* driverDetectionLines[] = {
    "Driver filename = kvnasm2.sys", "Driver description = VK Calvorin Xmc Advanced System Management Controller"};
// Shared by ThrowFailure and the detailed throwers, so the caption is the same whether a failed
// request carries detail lines or not.
constexpr const char* notProcessed = "Driver did not process command";
constexpr const char* noSwitchover = "Unable to cause a switchover to the recovery mode";

// The index is the status number the subsystem reports, so the order is fixed: an entry put in the
// middle would shift the texts of the numbers after it. The checks rely on 5 (mirrored, no
// faults), 7 and 8 (online spare without and with faults).
constexpr const char* subsystemTexts[] = {"nonprotected",
                                          "protected",
                                          "degraded",
                                          "rebuilding",
                                          "DIMM ECC only",
                                          "mirror active, no DIMM faults",
                                          "mirror active, DIMM faults present",
                                          "online spare, no DIMM faults",
                                          "online spare, DIMM faults present",
                                          "XOR active, no DIMM faults",
                                          "XOR active, DIMM faults present",
                                          "advanced ECC, no ECC errors",
                                          "advanced ECC, ECC errors present"};
// Indexed by the state at offset 4 of a cartridge record. The checks look for 2, online.
constexpr const char* cartridgeStateTexts[] = {"cartridge empty", "cartridge offline", "cartridge online"};
// Indexed by the health at offset 12 of a cartridge record. The checks compare raw numbers, such
// as 7 for online spare, 8 for mirrored and 10 for RAID, so a reordering here would change the
// messages but not the verdicts.
constexpr const char* cartridgeHealthTexts[] = {"no cartridge error",
                                                "cartridge DIMM ECC error",
                                                "cartridge unlock error",
                                                "cartridge configuration error",
                                                "cartridge bus error",
                                                "cartridge power error",
                                                "cartridge advanced ECC",
                                                "cartridge online spare",
                                                "cartridge mirrored",
                                                "cartridge mirrored DIMM error",
                                                "cartridge memory RAID",
                                                "cartridge RAID DIMM error"};
// Indexed by the status at offset 12 of a DIMM record. The checks use 0, 1, 2 and 9 from this
// list.
constexpr const char* dimmStatusTexts[] = {"DIMM not present or initialized",
                                           "DIMM present, but not in use",
                                           "DIMM present and in use",
                                           "DIMM is added",
                                           "DIMM is upgraded",
                                           "DIMM should be here, but is not",
                                           "DIMM does not match with others in a bank",
                                           "DIMM is not supported",
                                           "DIMM that violates add/upgrade config rules",
                                           "DIMM has exceeded prefailure warranty threshold",
                                           "DIMM does not match with interleaved DIMM"};

// The table is taken by reference so that its length N is known here. Negative values and values
// from N up give "Unknown": of the 13 subsystem texts, 12 is the last number with a text of its
// own, while -1, 13 and 300 have none.
template <std::size_t N>
std::string textOf(const char* const (&table)[N], std::int32_t value) {
  return getLocalizedString(value >= 0 && static_cast<std::size_t>(value) < N ? table[value] : "Unknown");
}

// Copies at most length - 1 bytes and then ends the string, so a long text is cut to fit: with an
// 8-byte buffer, DIMM status 9 becomes "DIMM ha".
template <std::size_t N>
void fill(const char* const (&table)[N], std::int32_t value, char* buffer, std::size_t length) {
  // A zero length has to leave here, because length - 1 below would wrap to the largest size_t and
  // lift the limit. The buffer is then left untouched.
  if (!buffer || length == 0) return;
  const std::string text = textOf(table, value);
  const std::size_t n = std::min(text.size(), length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Only the code selects the text; the event class plays no part, and the callers here ask about
// class 3 alone.
std::string eventText(std::uint16_t code) {
  switch (code) {
    case 1: return getLocalizedString("Correctable error threshold exceeded");
    case 8: return getLocalizedString("Online spare memory engaged");
    case 11: return getLocalizedString("Online spare memory engaged - module unknown");
    case 16: return getLocalizedString("Online spare memory switchover complete");
    default: return getLocalizedString("Unknown");
  }
}

// Reads four bytes in the machine's own byte order. memcpy works at any offset of a byte record,
// where a cast pointer could be misaligned. The caller has to make sure that four bytes are there.
std::uint32_t u32(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

// Lines cut to their limit, joined by newlines, the whole cut to its own.
std::string detailOf(std::initializer_list<std::string> lines) {
  std::string detail;
  for (const std::string& line : lines) {
    // The newline depends on text already collected, so an empty first line leaves no newline at
    // the start.
    if (!detail.empty()) detail += "\n";
    detail += line.substr(0, lineLimit);
  }
  return detail.substr(0, detailLimit);
}

std::string translated(const char* format, int value) { return formatLocalized(format, value); }

// The number shows only the low byte, while the text is looked up with the whole value. The two
// can therefore seem to disagree: 300 is 0x12c, which prints as 0x2c followed by "Unknown".
template <std::size_t N>
std::string valueLine(const char* format, std::int32_t value, const char* const (&table)[N]) {
  return translated(format, value & 0xFF) + " " + textOf(table, value);
}

// The index is not checked; callers pass 0 or 1, for the two entries there are.
std::string driverLine(int k) { return getLocalizedString(driverDetectionLines[k]); }

// False when the run was canceled at the question: its empty answer reads as OK, and nothing after it
// is judged for a run nobody let go on.
bool promptOk(Test& test, const char* text) {
  test.PromptButtons(getLocalizedString(text), getLocalizedString("OK"));
  return !test.IsCanceled();
}

}  // namespace

// ---- AmpTest ----

AmpTest::AmpTest(const std::string& name, Device* device) : Test(name, device) {
  interactive = complete = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = fieldTest = false;
}

// The base class's data comes first and the code follows as one 32-bit integer. Loading must keep
// that order, or whatever comes next in the stream is misread. A restored code stays visible
// through FailureCode until the next DoRun of a mode test clears it.
void AmpTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(m_FailureCode);
  else m_FailureCode = stream.input().readInt32();
}

void AmpTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Turns the stored code into an exception with a caption and no detail, and returns only for 0. A
// code without a case still throws, with the caption "Unknown". Codes 81 to 86 have no case:
// throwDetail raises them with their own captions, and that exception leaves DoRun before this
// call is reached.
void AmpTest::ThrowFailure() {
  const char* caption = "Unknown";
  switch (m_FailureCode) {
    case 0: return;
    case 1: caption = "Memory compare mismatch"; break;
    case 52: caption = "Memory leds are not functional"; break;
    case 72: caption = "Health driver not loaded"; break;
    case 75: caption = notProcessed; break;
    case 80: caption = "Advanced Memory Preservation mode is not configured for online spare"; break;
    case 87: caption = "Advanced Memory Preservation mode is not configured for mirrored mode"; break;
    case 88: caption = "Advanced Memory Preservation mode is not configured for RAID mode"; break;
    case 89: caption = "Error correction code"; break;
    case 90: caption = "Driver not loaded"; break;
    case 91: caption = "Memory allocation"; break;
    case 92: caption = notProcessed; break;
    case 95: caption = "Invalid parameters"; break;
    default: break;
  }
  throw ZunError(caption, "", "");
}

void AmpTest::GetMemorySubsystemStatusText(std::int32_t value, char* buffer, std::size_t length) {
  fill(subsystemTexts, value, buffer, length);
}
void AmpTest::GetCartridgeStateText(std::int32_t value, char* buffer, std::size_t length) {
  fill(cartridgeStateTexts, value, buffer, length);
}
void AmpTest::GetCartridgeHealthText(std::int32_t value, char* buffer, std::size_t length) {
  fill(cartridgeHealthTexts, value, buffer, length);
}
void AmpTest::GetDimmStatusText(std::int32_t value, char* buffer, std::size_t length) {
  fill(dimmStatusTexts, value, buffer, length);
}

// The code is stored before the throw, so FailureCode still tells the kind of failure once the
// exception has ended the run.
void AmpTest::throwDetail(std::int32_t code, const char* caption, const std::string& detail) {
  m_FailureCode = code;
  throw ZunError(caption, detail, "");
}

// Codes 81 to 84 tell which comparison disagreed: the subsystem, the cartridge's state, the
// cartridge's health or a DIMM. The detail puts the expected and received numbers on lines of
// their own, each with its text.
void AmpTest::ThrowMemorySubsystemStatusError(std::int32_t expected, std::int32_t received) {
  throwDetail(81, "Unexpected memory susbsystem status",
              detailOf({getLocalizedString("Memory subsystem status"),
                        valueLine("Expected status = (0x%02x)", expected, subsystemTexts),
                        valueLine("Received status = (0x%02x)", received, subsystemTexts)}));
}

void AmpTest::ThrowCartridgeStateError(std::int32_t expected, std::int32_t received, std::uint8_t cartridge) {
  throwDetail(82, "Unexpected memory cartridge state",
              detailOf({translated("Memory cartridge %d state", cartridge),
                        valueLine("Expected state = (0x%02x)", expected, cartridgeStateTexts),
                        valueLine("Received state = (0x%02x)", received, cartridgeStateTexts)}));
}

void AmpTest::ThrowCartridgeHealthError(std::int32_t expected, std::int32_t received, std::uint8_t cartridge) {
  throwDetail(83, "Unexpected memory cartridge health",
              detailOf({translated("Memory cartridge %d health", cartridge),
                        valueLine("Expected health = (0x%02x)", expected, cartridgeHealthTexts),
                        valueLine("Received health = (0x%02x)", received, cartridgeHealthTexts)}));
}

void AmpTest::ThrowDimmStatusError(std::int32_t expected, std::int32_t received, std::uint8_t dimm,
                                   std::uint8_t cartridge) {
  throwDetail(84, "Unexpected memory DIMM status",
              detailOf({formatLocalized("Memory DIMM %d (cartridge %d) status", dimm, cartridge),
                        valueLine("Expected status = (0x%02x)", expected, dimmStatusTexts),
                        valueLine("Received status = (0x%02x)", received, dimmStatusTexts)}));
}

// Shares code 75 with the plain failure in expectSubsystem, but throws at once and names the
// cartridge. The two driver lines are fixed texts, not values read from the machine.
void AmpTest::ThrowCartridgeDataError(std::uint8_t cartridge) {
  throwDetail(75, notProcessed,
              detailOf({translated("Unable to get AMP resilient memory cartridge %d status data", cartridge),
                        driverLine(0), driverLine(1)}));
}

void AmpTest::ThrowDimmDataError(std::uint8_t dimm, std::uint8_t cartridge) {
  throwDetail(75, notProcessed,
              detailOf({formatLocalized("Unable to get AMP resilient memory DIMM %d (cartridge %d) status data", dimm,
                                        cartridge),
                        driverLine(0), driverLine(1)}));
}

// Class 3 with code 1 gives the first line "Missing IML event (class 3, code 1) = Correctable
// error threshold exceeded".
void AmpTest::ThrowMissingImlEvent(std::uint16_t eventClass, std::uint16_t eventCode) {
  throwDetail(86, noSwitchover,
              detailOf({formatLocalized("Missing IML event (class %d, code %d)", eventClass, eventCode) + " = " +
                            eventText(eventCode),
                        driverLine(0), driverLine(1)}));
}

// Can fail in two ways. A missing record stores 75 and returns false, so the caller can still show
// its closing question before ThrowFailure raises the code; a wrong status throws from here. A
// true result therefore means that the status matched.
bool AmpTest::expectSubsystem(std::uint8_t* buffer, std::int32_t expected) {
  const std::uint8_t* record = GetAMPResMemStatus(buffer, bufferSize);
  if (!record) {
    m_FailureCode = 75;
    return false;
  }
  const auto status = static_cast<std::int32_t>(u32(record));
  if (status != expected) ThrowMemorySubsystemStatusError(expected, status);
  return true;
}

// Looks at cartridge 1 only. The state is compared before the health, so a cartridge in the wrong
// state is reported as such even if its health differs too. A normal return means that both
// matched.
void AmpTest::expectCartridge(std::uint8_t* buffer, std::int32_t state, std::int32_t health) {
  const std::uint8_t* record = GetAMPResMemCartStatus(1, buffer, bufferSize);
  if (!record) ThrowCartridgeDataError(1);
  // The thrower above does not return, so the record is known not to be null from here on.
  const auto received = static_cast<std::int32_t>(u32(record + 4));
  if (received != state) ThrowCartridgeStateError(state, received, 1);
  const auto receivedHealth = static_cast<std::int32_t>(u32(record + 12));
  if (receivedHealth != health) ThrowCartridgeHealthError(health, receivedHealth, 1);
}

// Also bound to cartridge 1. Callers pass DIMM numbers from 1, while the loops of the mirrored
// test start at 0.
void AmpTest::expectDimm(std::uint8_t* buffer, std::uint8_t dimm, std::int32_t status) {
  const std::uint8_t* record = GetAMPResMemDIMMStatus(dimm, 1, buffer, bufferSize);
  if (!record) ThrowDimmDataError(dimm, 1);
  const auto received = static_cast<std::int32_t>(u32(record + 12));
  if (received != status) ThrowDimmStatusError(status, received, dimm, 1);
}

// A missing configuration record, a mode value of 0 and a missing subsystem record store a code,
// still show the closing question and return false. A cartridge or DIMM that differs or cannot be
// read throws past that question, as does a wrong subsystem status. False can also mean a cancel
// at the first question, so callers have to look at IsCanceled as well as the code.
bool AmpTest::verifyConfiguration(std::uint8_t* buffer, std::size_t modeOffset, std::int32_t notConfigured,
                                  std::int32_t health) {
  if (!promptOk(*this, "After clicking OK, the test will verify that the system is configured for this test"))
    return false;
  bool result = false;
  const std::uint8_t* configuration = GetAMPResMemConfig(buffer, bufferSize);
  if (!configuration) {
    m_FailureCode = 75;
  } else if (u32(configuration + modeOffset) == 0) {
    m_FailureCode = notConfigured;
  } else if (expectSubsystem(buffer, 7)) {
    expectCartridge(buffer, 2, health);
    // DIMMs 1 and 2 have to be in use, 3 and 4 present but not in use.
    const std::int32_t statuses[] = {2, 2, 1, 1};
    for (std::uint8_t dimm = 1; dimm <= 4; ++dimm) expectDimm(buffer, dimm, statuses[dimm - 1]);
    result = true;
  }
  // A cancel at this question does not change the result; callers notice it at their next look at
  // IsCanceled.
  promptOk(*this, "Completed verifying that the system is configured for this test. Click OK to continue.");
  return result;
}

// ---- AmpMirrorTest ----

AmpMirrorTest::AmpMirrorTest(Device* device) : AmpTest("ampmirrorTest", device) {
  caption = getLocalizedString("AMP Mirrored Mode test");
  description = getLocalizedString("This test verifies the Mirrored mode of the Advanced Memory Preservation feature.");
}

void AmpMirrorTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool AmpMirrorTest::DoRun(XmlObject&) {
  // A code belongs to the try that set it.
  m_FailureCode = 0;
  SetProgress(0, 100);
  if (!dvmIsHealthAvailable()) throw ZunError("Health driver not loaded", "", "");
  if (!IsMirroredModeActive())
    throw ZunError("Advanced Memory Preservation mode is not configured for mirrored mode", "", "");
  // The DIMMs have to be healthy before the switch is flipped, since the test is passed by a
  // change from healthy to faulty. Without this check an old fault would look like the injected
  // one.
  if (!AreMirroredDimmsHealthy()) throw ZunError("Unexpected memory DIMM status", "", "");
  // Canceled at the question: the switch nobody flipped is no failed switchover.
  if (!promptOk(*this, "Please flip the memory error injection switch.  Click OK after the switch has been flipped."))
    return false;
  // Healthy is the failure this time: the injected error should have made the same check return
  // false, for instance through cartridge health 9 in place of 8.
  if (AreMirroredDimmsHealthy()) throw ZunError(noSwitchover, "", "");
  // The result is the index of the chosen button, so 0 is Yes and 1 is No.
  if (PromptButtons(getLocalizedString("Are the Memory Error LEDs on?"), getLocalizedString("Yes"),
                    getLocalizedString("No")) != 0)
    throw ZunError("Memory leds are not functional", "", "");
  SleepMilliseconds(500);
  ThrowFailure();
  SetProgress(100, 100);
  return true;
}

// Both requests fill the same buffer, so the mode value at offset 104 has to be tested before the
// subsystem status is fetched. The chain stops at the first failed request, and no value is judged
// from a request that failed. Only status 5 counts: 6, mirrored with DIMM faults, is refused.
bool AmpMirrorTest::IsMirroredModeActive() {
  std::uint8_t buffer[bufferSize] = {};
  return dvmGetAmpConfiguration(buffer) && u32(buffer + 104) != 0 && dvmGetResMemStatus(buffer) && u32(buffer) == 5;
}

// Stops at the first faulty cartridge of numbers 0 to 3. Since a cartridge that is unreadable or
// not online counts as healthy, false means that an online one showed a fault.
bool AmpMirrorTest::AreMirroredDimmsHealthy() {
  for (std::uint8_t cartridge = 0; cartridge < 4; ++cartridge)
    if (!IsCartridgeHealthy(cartridge)) return false;
  return true;
}

bool AmpMirrorTest::IsCartridgeHealthy(std::uint8_t cartridge) {
  std::uint8_t buffer[bufferSize] = {};
  // Only an online cartridge has mirrored DIMMs to look at.
  if (!dvmGetResMemCartStatus(buffer, cartridge) || u32(buffer + 4) != 2) return true;
  // Any health but 8, mirrored, settles the answer before a DIMM is asked about.
  if (u32(buffer + 12) != 8) return false;
  for (std::uint8_t dimm = 0; dimm < 8; ++dimm)
    if (!IsDimmHealthy(cartridge, dimm)) return false;
  return true;
}

bool AmpMirrorTest::IsDimmHealthy(std::uint8_t cartridge, std::uint8_t dimm) {
  std::uint8_t buffer[bufferSize] = {};
  // A failed request must be caught before the status is read: the buffer starts zeroed, and a
  // status of 0 would pass as healthy below.
  if (!dvmGetResMemDimmStatus(buffer, cartridge, dimm)) return false;
  const std::uint32_t status = u32(buffer + 12);
  // Status 0, not present, is accepted beside 2, in use, so an empty slot among the eight does not
  // make its cartridge faulty.
  return status == 2 || status == 0;
}

// ---- AmpOlsTest ----

AmpOlsTest::AmpOlsTest(Device* device) : AmpTest("ampolsTest", device) {
  caption = getLocalizedString("AMP Online Spare Mode test");
  description =
      getLocalizedString("This test verifies the Online Spare mode of the Advanced Memory Preservation feature.");
}

void AmpOlsTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Goes through the configuration check, the injection, and two waits with a check after each. A
// step is entered only if the one before it returned true; failures that did not throw stay in
// m_FailureCode until the end.
bool AmpOlsTest::DoRun(XmlObject&) {
  m_FailureCode = 0;
  SetProgress(0, 100);
  std::uint8_t buffer[bufferSize] = {};
  if (!dvmIsHealthAvailable()) {
    m_FailureCode = 72;
  } else if (VerifyConfiguration(buffer) && CauseSwitchover()) {
    if (!promptOk(*this, "After clicking OK, it will take about 60 seconds to guarantee that switchover to the online "
                         "spare was initiated"))
      return false;
    SetProgress(33, 100);
    // The two sleeps add up to 61 seconds, just over the 60 named in the question.
    SleepMilliseconds(30000);
    SleepMilliseconds(31000);
    if (VerifySwitchoverInitiated(buffer)) {
      if (!promptOk(*this, "After clicking OK, it will take about 60 seconds to guarantee that switchover to the "
                           "online spare was finished"))
        return false;
      SetProgress(50, 100);
      SleepMilliseconds(30000);
      SleepMilliseconds(31000);
      // The result can be dropped: this check throws, returns true, or returns false for a cancel,
      // which the next test of IsCanceled catches.
      VerifySwitchoverFinished(buffer);
    }
  }
  // Has to come before ThrowFailure, so that a canceled run ends in false even when a code such as
  // 80 was stored earlier.
  if (IsCanceled()) return false;
  SleepMilliseconds(500);
  ThrowFailure();
  SetProgress(100, 100);
  return m_FailureCode == 0;
}

// The mode value is at offset 28, a 0 there stores code 80, and cartridge 1 has to report health
// 7, online spare.
bool AmpOlsTest::VerifyConfiguration(std::uint8_t* buffer) { return verifyConfiguration(buffer, 28, 80, 7); }

bool AmpOlsTest::CauseSwitchover() {
  // Canceled at the question: no error is injected for it.
  if (!promptOk(*this, "Click OK to cause a switchover to the online spare memory bank")) return false;
  // The cast to a signed type lets a result of -2 be recognized in ThrowInjectionError, which
  // treats it apart from other nonzero results.
  const auto status = static_cast<std::int32_t>(TestDimmErrorInjectionCtrl(16, 1, 1, 0, 0x17FFFFFF));
  if (status != 0) ThrowInjectionError(0, status);
  promptOk(*this, "Completed causing a switchover to the online spare memory bank");
  return true;
}

bool AmpOlsTest::VerifySwitchoverInitiated(std::uint8_t* buffer) {
  if (!promptOk(*this, "Click OK to verify that switchover to the online spare was initiated")) return false;
  if (!FindImlEvent(3, 1, 5, nullptr)) ThrowMissingImlEvent(3, 1);
  // Either event shows that the spare was engaged, 11 being the form with an unknown module. If
  // both are missing, the error names code 8.
  if (!FindImlEvent(3, 8, 5, nullptr) && !FindImlEvent(3, 11, 5, nullptr)) ThrowMissingImlEvent(3, 8);
  bool result = false;
  // The fault has to show at three levels: subsystem status 8, cartridge 1 still online but with
  // health 1 (DIMM ECC error), and DIMM 1 at status 9, past its prefailure warranty threshold.
  if (expectSubsystem(buffer, 8)) {
    expectCartridge(buffer, 2, 1);
    expectDimm(buffer, 1, 9);
    result = true;
  }
  promptOk(*this, "Completed verifying that switchover to the online spare was initiated");
  return result;
}

bool AmpOlsTest::VerifySwitchoverFinished(std::uint8_t* buffer) {
  if (!promptOk(*this, "Click OK to started verifying that switchover to the online spare was finished")) return false;
  if (!FindImlEvent(3, 16, 5, nullptr)) ThrowMissingImlEvent(3, 16);
  // Measured against the 2, 2, 1, 1 required before the injection, DIMM 2 has gone out of use
  // while 3 and 4 have come into use.
  expectDimm(buffer, 2, 1);
  expectDimm(buffer, 3, 2);
  expectDimm(buffer, 4, 2);
  promptOk(*this, "Completed verifying that switchover to the online spare was finished");
  return true;
}

// A result of -2 is reported as a request that was not passed through, with code 75; other values
// are set against the expected one, with code 85. The first throwDetail does not return, so the
// second needs no else.
void AmpOlsTest::ThrowInjectionError(std::int32_t expected, std::int32_t received) {
  if (received == -2)
    throwDetail(75, notProcessed,
                detailOf({getLocalizedString("Driver pass through request for CRU call failed"), driverLine(0),
                          driverLine(1)}));
  throwDetail(85, noSwitchover,
              detailOf({getLocalizedString("CRU call AX=0x0212 (Test DIMM Error Injection Ctrl) status"),
                        translated("Expected status = (%d)", expected), translated("Received status = (%d)", received)}));
}

// ---- AmpRaidTest ----

AmpRaidTest::AmpRaidTest(Device* device) : AmpTest("ampraidTest", device) {
  caption = getLocalizedString("AMP RAID Mode test");
  description = getLocalizedString("This test verifies the RAID mode of the Advanced Memory Preservation feature.");
}

void AmpRaidTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool AmpRaidTest::DoRun(XmlObject&) {
  m_FailureCode = 0;
  SetProgress(0, 100);
  std::uint8_t buffer[bufferSize] = {};
  // The result is dropped because a false leaves either a code or a cancel behind, and both are
  // examined below.
  if (!dvmIsHealthAvailable()) m_FailureCode = 72;
  else VerifyConfiguration(buffer);
  if (IsCanceled()) return false;
  SleepMilliseconds(500);
  ThrowFailure();
  SetProgress(100, 100);
  return m_FailureCode == 0;
}

// The counterpart of the online-spare call, with the mode value at offset 24, code 88 if it is 0,
// and cartridge health 10, memory RAID.
bool AmpRaidTest::VerifyConfiguration(std::uint8_t* buffer) { return verifyConfiguration(buffer, 24, 88, 10); }
