/*
 * Runs one firmware diagnostic of a controller as a framework test. DoRun takes the operator's
 * step and the expected maps, starts a RaidDiagThread that sends the start and result commands,
 * polls it once a second, ends it and hands the result bytes to evaluateRaidDiagResult. The two
 * threads share the worker's error, published through an atomic flag, and its result bytes, which
 * are judged only after the worker has ended. The rest describes the test to the catalog and
 * stores it in streams.
 */
#include "tc/storage/tests/arrays/raiddiagtest.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/os/clock.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/tests/storagetests.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

const char* const boardNotFunctioning = "The RAID board is not functioning correctly, see details for specific problem.";

// The worker is cancelled this often, and at most this many times, before it is waited for.
constexpr auto cancelInterval = std::chrono::milliseconds(5);
// 400 attempts 5 ms apart keep cancelling for about two seconds before End falls through to Stop.
constexpr int cancelAttempts = 400;

// The translated name with the digit appended, as the catalog entry and the run both name it.
std::string numbered(const char* name, int digit) { return tr(name) + std::to_string(digit); }

}  // namespace

// ---- worker ----

RaidDiagThread::RaidDiagThread(QaciDevice* device, std::uint8_t test, std::uint16_t subtest, std::uint16_t value)
    : controller(device), testNumber(test), subtestNumber(subtest), parameter(value) {}

// The worker has to be ended here and not left to the base class, because Run uses fields of this
// class that are gone by then. After an explicit End this is a repeat.
RaidDiagThread::~RaidDiagThread() { End(); }

void RaidDiagThread::Run() {
  debugPrint("in run\n");
  try {
    if (!controller) throw ZunError("Controller is not supported", "", "");
    std::uint8_t status = controller->RunControllerDiagnostic(testNumber, subtestNumber, parameter);
    // The result is read only after a start with status 0. A status of 2, for example, is reported
    // as "SCSI status 02h".
    if (status != 0) throw ZunError(boardNotFunctioning, formatString("SCSI status %02xh", unsigned{status}), "");
    result.fill(0);
    debugPrint("error code before getting result %d\n", result[1]);
    // Asked to stop between the two commands: the result is not waited for.
    if (!StopRequested()) {
      status = controller->GetDiagnosticResult(result.data());
      // A result read under a status other than GOOD holds no result code.
      if (status != 0) throw ZunError(boardNotFunctioning, formatString("SCSI status %02xh", unsigned{status}), "");
    }
    debugPrint("error code after getting result %d\n", result[1]);
  } catch (const ZunError& e) {
    // The error is copied before the flag is stored with release order, so a thread that sees
    // HasError return true also sees the complete error. Swapping the two lines would let it read
    // a half-written one.
    error = e;
    errorFlag.store(true, std::memory_order_release);
  } catch (...) {
    debugPrint("Unexpected Exceptions from Diagnostics Watchdog Thread,  What happened here?????\n");
  }
  debugPrint("done\n");
}

// The stop request comes first so that a worker still between its two commands skips the result
// read. The cancels then free one that is already waiting, and Stop comes last.
void RaidDiagThread::End() {
  RequestStop();
  // The result command may wait for the whole diagnostic: its pending request is cancelled (again,
  // should the worker only have been about to send it) until the body has returned.
  for (int i = 0; i < cancelAttempts && GetManager() && !IsDone(); ++i) {
    if (controller) controller->CancelPendingCommand();
    std::this_thread::sleep_for(cancelInterval);
  }
  Stop();
}

// ---- test ----

RaidDiagTest::RaidDiagTest() : Test("", nullptr) {}

RaidDiagTest::RaidDiagTest(const std::string& name, QaciDevice* device, std::uint8_t test, std::uint16_t subtest,
                           const std::string& text)
    : Test(name, device), controller(device), testNumber(test), subtestNumber(subtest) {
  // A given text wins. Otherwise the numbers are appended, 2 and 16 giving "RAID Firmware
  // Diagnostic Test #2.16", except for test 0, which gets the bare name.
  if (!text.empty())
    SetCaption(text);
  else if (test != 0)
    SetCaption(tr("RAID Firmware Diagnostic Test") + formatString(" #%u.%u", unsigned{test}, unsigned{subtest}));
  else
    SetCaption(tr("RAID Firmware Diagnostic Test"));
}

// The two parameter objects are not copied; they are default-built here and set up by
// SetParameters, which registers them by address.
RaidDiagTest::RaidDiagTest(const RaidDiagTest& other)
    : Test(other),
      controller(other.controller),
      testNumber(other.testNumber),
      subtestNumber(other.subtestNumber),
      reserved(other.reserved) {}

void RaidDiagTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Both branches must keep the same order and widths: base part, controller reference, test number,
// subtest number, block length, block. The reserved bytes are not interpreted, only carried from
// one record to the next.
void RaidDiagTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeBackReference(controller);
    out.writeByte(testNumber);
    // The cast keeps the bit pattern: subtest 65535 is written as -1 and readUInt16 gives 65535
    // back.
    out.writeInt16(static_cast<std::int16_t>(subtestNumber));
    out.writeInt64(static_cast<std::int64_t>(reservedSize));
    for (std::uint8_t byte : reserved) out.writeByte(byte);
    return;
  }
  iptstream& in = stream.input();
  in.readBackReference(controller);
  testNumber = in.readByte();
  subtestNumber = in.readUInt16();
  // The component writes 512 bytes; any other length is a damaged record, not a block to read.
  const std::uint64_t length = in.readUInt64();
  if (length != reservedSize)
    throw std::runtime_error(formatString("RaidDiagTest: a stored block of %llu bytes, %u expected",
                                          static_cast<unsigned long long>(length), unsigned{reservedSize}));
  for (std::uint8_t& byte : reserved) byte = in.readByte();
}

void RaidDiagTest::SetParameters() {
  interactive = quick = complete = fieldTest = destructive = false;
  // Test 5 needs the operator whatever its subtest, test 8 only for the drive maps; the phy maps
  // of 8.16 are compared without a prompt.
  if (isDriveMapTest() || testNumber == 5) interactive = singleThread = true;
  if (testNumber == 10) {
    // Registered for test 10 only, the one case in which DoRun reads them, so the two conditions
    // must stay in step.
    iterations.Init("iterations", tr("Iterations"), tr("Specify number of iterations"), 200, 0, 0);
    AddParameter(&iterations);
    sectors.Init("sectors", tr("Sectors"), tr("Specify Number of sectors to read"), 10, 0, 0);
    AddParameter(&sectors);
  }
}

// The parameter names are built with the same tr() and numbered() calls that operatorStepsAndMaps
// uses to look them up; a name changed in one place would silently fall back to the default in the
// other.
std::string RaidDiagTest::ToXml() {
  XmlObject entry(Test::ToXml());
  addCatalogParameter(entry, "timeout", tr("Timeout"), tr("Timeout period at which this test will abort"), "int", "1800");
  const std::string space = " ";
  if (isDriveMapTest()) {
    addCatalogParameter(entry, tr("SASHotPlugTest"), tr("SAS hotplug test"),
                 tr("Verifies that the hotplug functionaly is working properly"), "bool", "0");
    for (int i = 0; i < 2; ++i)
      addCatalogParameter(entry, numbered("SASINTDriveMap", i), tr("SAS internal drive map") + space + std::to_string(i),
                   tr("Specify drive map in hex"), "dword", "0000");
    for (int j = 0; j < 6; ++j)
      addCatalogParameter(entry, numbered("SASEXTDriveMap", j), tr("SAS external drive map") + space + std::to_string(j),
                   tr("Verifies SAS external storage box drive map with a user defined value"), "dword", "0000");
  }
  // Phy maps default to eight digits and drive maps to four. The width matters because the maps
  // are compared as text.
  if (isPhyMapTest()) {
    for (int i = 0; i < 2; ++i)
      addCatalogParameter(entry, numbered("SASIntPhyMap", i), tr("SAS internal phy map") + space + std::to_string(i),
                   tr("Specify phy map in hex"), "dword", "00000000");
    for (int j = 0; j < 6; ++j)
      addCatalogParameter(entry, numbered("SASExtPhyMap", j), tr("SAS external drive map") + space + std::to_string(j),
                   tr("Specify phy map in hex"), "dword", "00000000");
  }
  return entry.toString();
}

// Names match without regard to case and only for this diagnostic's own maps: SASINTDriveMap1 is
// hexadecimal for 8.1 but not for 8.16.
bool RaidDiagTest::ReadsHexadecimal(const std::string& parameter) const {
  const auto among = [&parameter](const char* name, int count) {
    for (int i = 0; i < count; ++i)
      if (compareStringsNoCase(parameter, numbered(name, i), 0) == 0) return true;
    return false;
  };
  if (isDriveMapTest()) return among("SASINTDriveMap", 2) || among("SASEXTDriveMap", 6);
  if (isPhyMapTest()) return among("SASIntPhyMap", 2) || among("SASExtPhyMap", 6);
  return false;
}

void RaidDiagTest::Sleep(std::uint32_t milliseconds) { platform::sleepMs(milliseconds); }

// A missing property, "30s", an empty value and a number too large for an int all end in the
// fallback. A negative number is returned as it is and makes poll return without a single look.
int RaidDiagTest::TimeoutSeconds(const XmlObject& command, int test, int subtest) {
  const int fallback = (test == 1 || test == 2) && subtest == 1 ? 1920 : 600;
  try {
    const int found = parselong(getPropertyValue(command, "timeout"), 10);
    debugPrint("hey we found a timout %d", found);
    return found;
  } catch (const std::exception&) {
    debugPrint("duh, we are using the default %d", fallback);
    return fallback;
  }
}

RaidDiagMaps RaidDiagTest::operatorStepsAndMaps(const XmlObject& command) {
  RaidDiagMaps maps;
  if (isDriveMapTest()) {
    if (command.getAttribute(tr("SASHotPlugTest"), "0") == "1") {
      PromptButtons(tr("Please remove all SAS drive from the box and click [OK]"), tr("OK"));
      Sleep(3000);
      // With the drives removed, each external map must read 0000. The internal texts stay empty
      // and are therefore not compared.
      for (std::string& map : maps.external) map = "0000";
    } else {
      // A map the command leaves out becomes "0000" and is still compared, unlike an empty text.
      for (int i = 0; i < 2; ++i) maps.internal[i] = command.getAttribute(numbered("SASINTDriveMap", i), "0000");
      for (int j = 0; j < 6; ++j) maps.external[j] = command.getAttribute(numbered("SASEXTDriveMap", j), "0000");
    }
  } else if (isPhyMapTest()) {
    for (int i = 0; i < 2; ++i) maps.internal[i] = command.getAttribute(numbered("SASIntPhyMap", i), "00000000");
    for (int j = 0; j < 6; ++j) maps.external[j] = command.getAttribute(numbered("SASExtPhyMap", j), "00000000");
  } else if (testNumber == 5 && subtestNumber == 1) {
    // Shown before the start so that the operator is already watching; whether the LED blinked is
    // asked later, in evaluateRaidDiagResult.
    PromptButtons(tr("Watch the controller LED"), tr("OK"));
  }
  return maps;
}

// One poll a second until the worker has finished, the test is cancelled or the time-out has passed.
void RaidDiagTest::poll(RaidDiagThread& worker, int timeout) {
  for (int n = 0; n < timeout; ++n) {
    Sleep(1000);
    // Runs from 10 to at most 99: with a time-out of 600 the last poll gives 599 * 90 / 600 + 10 =
    // 99. The product is 64-bit because n * 90 would overflow an int from n = 23860930 on.
    const auto progress = static_cast<std::uint32_t>(std::int64_t{n} * 90 / timeout + 10);
    const std::string text = tr("Elapsed time") + formatDuration(static_cast<std::uint32_t>(n)) + " " + tr("Time Out: ") +
                             formatDuration(static_cast<std::uint32_t>(timeout));
    debugPrint("%s %d setcaption %s\n", __FILE__, __LINE__, text.c_str());
    SetOperationCaption(text);
    debugPrint("%s %d setprogress %u\n", __FILE__, __LINE__, progress);
    SetProgress(progress, 100);
    // The three returns do not tell why polling stopped; DoRun queries the test and the worker
    // again.
    if (IsCanceled()) return;
    if (worker.HasError()) return;
    if (worker.IsDone()) return;
  }
}

bool RaidDiagTest::DoRun(XmlObject& command) {
  if (!controller) throw ZunError("Controller is not supported", GetName(), "");
  const RaidDiagMaps maps = operatorStepsAndMaps(command);
  // Canceled at the operator's step, whose empty answer reads as OK: no diagnostic is started, and none
  // is judged against drives nobody removed.
  if (IsCanceled()) return false;
  debugPrint("Do Run Thread PID %d", static_cast<int>(GetCurrentThreadIdentifier()));
  SetProgress(10, 100);
  std::uint16_t parameter = 1;
  if (testNumber == 10) {
    // For test 10 the sector count travels in the subtest field and the iterations as the value.
    // The member itself is overwritten, so a later save stores the new subtest. Both are cut to 16
    // bits.
    subtestNumber = static_cast<std::uint16_t>(sectors.GetValue());
    parameter = static_cast<std::uint16_t>(iterations.GetValue());
  }
  RaidDiagThread worker(controller, testNumber, subtestNumber, parameter);
  worker.Start();
  const int timeout = TimeoutSeconds(command, testNumber, subtestNumber);
  debugPrint("the final timeout value used %d", timeout);
  try {
    poll(worker, timeout);
  } catch (...) {
    worker.End();
    throw;
  }
  // Taken before the worker is ended: ending it fails the command it still waits in.
  const bool finished = worker.IsDone();
  const bool failed = worker.HasError();
  worker.End();
  // An error the worker met stands, even when it came after the last look; a cancelled run ends
  // with what was read so far.
  if (!IsCanceled()) {
    // The error is checked before the time-out, since a worker may have published its error
    // without being done yet and would otherwise be reported as "Timeout".
    if (failed) throw ZunError(worker.GetError());
    if (!finished) throw ZunError(boardNotFunctioning, tr("Timeout"), "");
  }
  // The worker has been ended by now, so nothing writes the bytes while they are judged.
  evaluateRaidDiagResult(*this, testNumber, subtestNumber, *controller, worker.GetResult(), maps);
  return true;
}

ZUN_REGISTER_PERSISTENT(RaidDiagTest);
