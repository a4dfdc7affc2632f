// The firmware diagnostic test on the simulated QACI firmware: its start and result commands, the
// polls, the time-out and the cancel that ends the pending result command.
#include "tc/storage/tests/arrays/raiddiagtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/machine.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacisimfixture.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using qacitest::ArrayMachine;

// Far longer than any run here; a cancel that failed would show as a slow test, not a hung one.
constexpr std::uint32_t endless = 300;

// A simulated machine with one described set of diagnostics. `device` stays null when
// identification finds no QACI controller, so the tests that run on it assert it first.
struct Controller {
  ArrayMachine m;
  QaciDevice* device = nullptr;
  // Diagnostics the firmware knows: test, subtest, result code, seconds until ready.
  explicit Controller(std::vector<platform::StorageQaci::Diagnostic> diagnostics = {}) {
    m.array().diagnostics = std::move(diagnostics);
    m.identify();
    if (!m.qaciList.empty()) device = dynamic_cast<QaciDevice*>(m.qaciList[0]);
  }
  // The request block of the last start, as the firmware keeps it.
  std::string lastRequest() const {
    // Returns the 16 hexadecimal digits of an 8-byte request, or an empty text when no start was
    // recorded, which is how a test shows that nothing was started. The offset 11 is the length of
    // "diagnostic ".
    std::string state;
    if (!platform::readMachineState(m.write.path, "qaci-6", state)) return "";
    const auto at = state.find("diagnostic ");
    return at == std::string::npos ? "" : state.substr(at + 11, 16);
  }
};

// With the default of 0 seconds the result is ready at once; the map tests fill `bytes`
// themselves.
platform::StorageQaci::Diagnostic diagnostic(std::uint8_t test, std::uint16_t subtest, std::uint8_t result,
                                             std::uint32_t seconds = 0) {
  platform::StorageQaci::Diagnostic d;
  d.test = test;
  d.subtest = subtest;
  d.result = result;
  d.seconds = seconds;
  return d;
}

// Polls without the second's wait; each poll can look at the test (and cancel it).
class PolledTest : public RaidDiagTest {
 public:
  using RaidDiagTest::RaidDiagTest;
  // Called with the number of polls already counted, so the first call gets 0.
  std::function<void(PolledTest&, int)> onPoll;
  std::vector<std::uint32_t> progress;
  std::vector<std::string> captions;
  int polls = 0;

 protected:
  void Sleep(std::uint32_t milliseconds) override {
    // Only the one-second pauses are polls. The three seconds of the hot-plug step return at once
    // and are not counted.
    if (milliseconds != 1000) return;
    // Recorded before the poll sets new values, so each entry shows what the previous poll left;
    // the first one is the 10 set by DoRun.
    progress.push_back(GetPercentComplete());
    captions.push_back(BuildStatusElement("status").getAttribute("OperationCaption"));
    if (onPoll) onPoll(*this, polls);
    ++polls;
    // The short real pause lets the worker thread advance. With a time-out of 100000 it has at
    // least 100 seconds of real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

using Outcome = storagetest::RunOutcome;
constexpr auto run = storagetest::runOnce;

const char* const board = "The RAID board is not functioning correctly, see details for specific problem.";
// Enough polls for any worker that is not waiting for its diagnostic.
const char* const longWait = "<runTest retries='0'><property name='timeout' value='100000'/></runTest>";

TEST(RaidDiagTest, CaptionsAndCatalogEntries) {
  struct Case {
    std::uint8_t test;
    std::uint16_t subtest;
    const char* caption;
    const char* expected;
    std::vector<std::string> added;
  } cases[] = {
      {2, 32, "Cache, LFSR Test", "Cache, LFSR Test", {"timeout"}},
      {2, 16, "", "RAID Firmware Diagnostic Test #2.16", {"timeout"}},
      {0, 0, "", "RAID Firmware Diagnostic Test", {"timeout"}},
      {8, 1, "SAS drive map test", "SAS drive map test",
       {"timeout", "SASHotPlugTest", "SASINTDriveMap0", "SASINTDriveMap1", "SASEXTDriveMap0", "SASEXTDriveMap1",
        "SASEXTDriveMap2", "SASEXTDriveMap3", "SASEXTDriveMap4", "SASEXTDriveMap5"}},
      {8, 16, "", "RAID Firmware Diagnostic Test #8.16",
       {"timeout", "SASIntPhyMap0", "SASIntPhyMap1", "SASExtPhyMap0", "SASExtPhyMap1", "SASExtPhyMap2",
        "SASExtPhyMap3", "SASExtPhyMap4", "SASExtPhyMap5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A null controller is enough, because captions and catalog entries do not use it.
    RaidDiagTest test("diag", nullptr, c.test, c.subtest, c.caption);
    EXPECT_EQ(test.GetCaption(), c.expected);
    XmlObject entry(test.ToXml());
    std::vector<std::string> names;
    // "retries" is left out because it is not one of the parameters RaidDiagTest adds.
    for (const XmlObject* p : entry.selectNodes("parameter"))
      if (p->getAttribute("name") != "retries") names.push_back(p->getAttribute("name"));
    EXPECT_EQ(names, c.added);
    const XmlObject* timeout = entry.selectNode("parameter[@name='timeout']");
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->getAttribute("defaultValue"), "1800");
    EXPECT_EQ(timeout->getAttribute("type"), "int");
  }
  RaidDiagTest phy("diag", nullptr, 8, 16, "");
  XmlObject entry(phy.ToXml());
  const XmlObject* ext5 = entry.selectNode("parameter[@name='SASExtPhyMap5']");
  ASSERT_NE(ext5, nullptr);
  EXPECT_EQ(ext5->getAttribute("caption"), "SAS external drive map 5");
  EXPECT_EQ(ext5->getAttribute("defaultValue"), "00000000");
}

TEST(RaidDiagTest, FlagsAndParametersFollowTheDiagnostic) {
  struct Case {
    std::uint8_t test;
    std::uint16_t subtest;
    bool interactive;
    std::vector<std::string> parameters;
  } cases[] = {
      {5, 1, true, {}}, {5, 65535, true, {}}, {8, 1, true, {}}, {8, 16, false, {}}, {2, 16, false, {}},
      {10, 200, false, {"iterations", "sectors"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.test) + "." + std::to_string(c.subtest));
    RaidDiagTest test("diag", nullptr, c.test, c.subtest, "");
    test.ResetParameters();
    // The base class version is called on purpose: it lists the parameters SetParameters
    // registered, without the time-out and maps that RaidDiagTest::ToXml appends.
    XmlObject entry(test.Test::ToXml());
    // Both flags follow the same expectation because SetParameters sets them together; 5.65535
    // shows that the subtest plays no part for test 5.
    EXPECT_EQ(entry.getAttribute("interactive"), c.interactive ? "1" : "0");
    EXPECT_EQ(entry.getAttribute("singleThread"), c.interactive ? "1" : "0");
    EXPECT_EQ(entry.getAttribute("destructive"), "0");
    std::vector<std::string> names;
    for (const XmlObject* p : entry.selectNodes("parameter"))
      if (p->getAttribute("name") != "retries") names.push_back(p->getAttribute("name"));
    EXPECT_EQ(names, c.parameters);
  }
}

TEST(RaidDiagTest, TheTimeoutPropertyOrTheDefault) {
  // The property name is found whatever its case, but a timeout attribute on runTest itself does
  // not count. The value 99999999999 exceeds an int and gives the default, while -5 is passed
  // through.
  struct Case {
    const char* command;
    int test, subtest, seconds;
  } cases[] = {
      {"<runTest/>", 1, 1, 1920},
      {"<runTest/>", 2, 1, 1920},
      {"<runTest/>", 2, 2, 600},
      {"<runTest/>", 8, 1, 600},
      {"<runTest><property name='TIMEOUT' value='30'/></runTest>", 1, 1, 30},
      {"<runTest><property name='timeout' value='30s'/></runTest>", 2, 2, 600},
      {"<runTest><property name='timeout' value=''/></runTest>", 1, 1, 1920},
      {"<runTest><property name='timeout' value='99999999999'/></runTest>", 2, 2, 600},
      {"<runTest timeout='30'/>", 2, 2, 600},
      {"<runTest><property name='timeout' value='-5'/></runTest>", 2, 2, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(RaidDiagTest::TimeoutSeconds(XmlObject(c.command), c.test, c.subtest), c.seconds);
  }
}

TEST(RaidDiagTest, StartsTheDiagnosticAndJudgesItsResult) {
  struct Case {
    std::uint8_t test;
    std::uint16_t subtest;
    const char* command;
    const char* request;  // the start's request block, as the firmware keeps it
    const char* state;
    const char* text;
  } cases[] = {
      {2, 16, longWait, "0200100001000000", "passed", ""},
      {2, 32, longWait, "0200200001000000", "failed", "Data Mismatch"},
      {10, 200,
       "<runTest retries='0' sectors='25' iterations='7'><property name='timeout' value='100000'/></runTest>",
       "0a00190007000000", "passed", ""},
  };
  // The firmware knows 10.25 and not 10.200, so the last case can pass only if the sector count
  // has replaced the subtest.
  Controller controller({diagnostic(2, 16, 0), diagnostic(2, 32, 1), diagnostic(10, 25, 0)});
  ASSERT_NE(controller.device, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    PolledTest test("diag", controller.device, c.test, c.subtest, "");
    const Outcome o = run(test, c.command);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.text, c.text);
    // Numbers are stored low byte first: in 0a00190007000000 the test is 0Ah, the subtest 0019h =
    // 25 sectors and the value 0007h = 7 iterations. The other cases send the value 1.
    EXPECT_EQ(controller.lastRequest(), c.request);
    // Asserted, because front() on an empty vector is undefined.
    ASSERT_FALSE(test.progress.empty());
    EXPECT_EQ(test.progress.front(), 10u);
  }
}

// The expected maps are the controller's maps as upper-case hexadecimal text: a map with letter digits
// reaches the comparison, a text that is no hexadecimal number is refused before the diagnostic starts.
TEST(RaidDiagTest, TheExpectedMapsAreHexadecimalText) {
  struct Case {
    std::uint16_t subtest;
    // Maps a case does not name are expected to be zero, so the passing cases also check that the
    // remaining maps of the result are zero.
    const char* maps;
    const char* state;
    // Tells a refused parameter from a failed comparison: 00fg has a character that is no
    // hexadecimal digit and 1FFFFFFFF needs 33 bits, whereas 00FE is valid and merely differs from
    // 00FF.
    const char* caption;
  } cases[] = {
      {1, "SASINTDriveMap0='00FF' SASEXTDriveMap5='A00C'", "passed", ""},
      {1, "SASINTDriveMap0='00FE'", "failed", "Data Mismatch"},
      {1, "SASINTDriveMap0='00fg'", "failed", "Parameter outside acceptable range"},
      {16, "SASIntPhyMap1='0000ABCD' SASExtPhyMap0='FFFFFFFF'", "passed", ""},
      {16, "SASExtPhyMap0='FFFFFFFE'", "failed", "Data Mismatch"},
      {16, "SASIntPhyMap1='1FFFFFFFF'", "failed", "Parameter outside acceptable range"},
  };
  platform::StorageQaci::Diagnostic drives = diagnostic(8, 1, 0);
  // Internal drive map 0 00FFh at 4, external drive map 5 A00Ch at 18.
  drives.bytes.assign(20, 0);
  // The low byte comes first, so 0C A0 at 18 reads as A00C. Eight maps of two bytes from offset 4
  // end at 20, the size of the block.
  drives.bytes[4] = 0xFF;
  drives.bytes[18] = 0x0C;
  drives.bytes[19] = 0xA0;
  platform::StorageQaci::Diagnostic phys = diagnostic(8, 16, 0);
  // Internal phy map 1 0000ABCDh at 8, external phy map 0 FFFFFFFFh at 12.
  phys.bytes.assign(36, 0);
  // Phy maps take four bytes each: internal map 1 is at 4 + 4 = 8, external map 0 at 4 + 2 * 4 =
  // 12, and the eighth map ends at 36.
  phys.bytes[8] = 0xCD;
  phys.bytes[9] = 0xAB;
  for (int i = 12; i < 16; ++i) phys.bytes[i] = 0xFF;
  Controller controller({drives, phys});
  ASSERT_NE(controller.device, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maps);
    PolledTest test("diag", controller.device, 8, c.subtest, "");
    const std::string command = std::string("<runTest retries='0' ") + c.maps +
                                "><property name='timeout' value='100000'/></runTest>";
    const Outcome o = run(test, command);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.caption, c.caption);
  }
}

TEST(RaidDiagTest, TheReplacedSubtestIsWhatIsSaved) {
  Controller controller({diagnostic(10, 25, 0)});
  ASSERT_NE(controller.device, nullptr);
  auto* test = new PolledTest("SASKAZBoardWRCTest", controller.device, 10, 200, "");
  controller.device->AddTest(test);
  EXPECT_EQ(run(*test, "<runTest retries='0' sectors='25'><property name='timeout' value='100000'/></runTest>").state,
            "passed");
  EXPECT_EQ(test->GetSubtestNumber(), 25);

  // The whole device is written, not just the test, because the test stores its controller as a
  // back reference and needs the device in the same stream.
  optstream out;
  out.writeObjectPointer(controller.device);
  iptstream in(out.buffer(), iptstream::memory);
  QaciDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  std::unique_ptr<QaciDevice> restored(back);
  auto* copy = dynamic_cast<RaidDiagTest*>(back->FindTest("SASKAZBoardWRCTest"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetTestNumber(), 10);
  EXPECT_EQ(copy->GetSubtestNumber(), 25);
  // The back reference resolves to the newly read device and not to the one that was saved.
  EXPECT_EQ(copy->GetController(), back);
}

TEST(RaidDiagTest, AStoredBlockOfAnotherLengthIsRefused) {
  RaidDiagTest test("diag", nullptr, 2, 16, "");
  optstream out;
  test.Serialize(out, true, 0);
  std::string bytes = out.buffer();
  // The block length follows the test part, the controller, the test number and the subtest number.
  const std::string length512("\x00\x02\x00\x00\x00\x00\x00\x00", 8);
  // Searched from the end, where the length stands directly before the block. The block is all
  // zeros here, so the 02 of the pattern cannot occur inside it.
  const auto at = bytes.rfind(length512);
  ASSERT_NE(at, std::string::npos);
  // The explicit count of 8 is needed because a plain literal would end at its first zero byte.
  // Low byte first, a 1 in the sixth byte is 2 to the power of 5 * 8 = 40.
  bytes.replace(at, 8, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8));  // 2^40
  iptstream in(bytes, iptstream::memory);
  RaidDiagTest back;
  EXPECT_THROW(back.Serialize(in, false, 0), std::exception);
}

TEST(RaidDiagTest, AFailedStartIsThrownAtTheNextPoll) {
  // The worker stores the refusal as its error; poll returns on HasError and DoRun throws a copy
  // in the test's own thread.
  Controller controller;  // no diagnostic described: the start is refused
  ASSERT_NE(controller.device, nullptr);
  PolledTest test("diag", controller.device, 2, 16, "");
  const Outcome o = run(test, longWait);
  EXPECT_EQ(o.state, "failed");
  EXPECT_NE(o.text.find("Invalid Command"), std::string::npos) << o.caption << ": " << o.text;
}

TEST(RaidDiagTest, ATimeoutEndsTheWaitingResultCommand) {
  // A time-out of zero or less allows no poll at all, yet the worker is still started, ended and
  // reported as "Timeout".
  struct Case {
    const char* timeout;
    int polls;
    // For a time-out of 4 the values are the initial 10, then 0 * 90 / 4 + 10 = 10, 90 / 4 + 10 =
    // 32 and 180 / 4 + 10 = 55. The last poll sets 77, which no later poll records.
    std::vector<std::uint32_t> progress;
  } cases[] = {{"4", 4, {10, 10, 32, 55}}, {"0", 0, {}}, {"-3", 0, {}}};
  // One controller serves all three cases, so a result command left pending by one case would get
  // in the way of the next.
  Controller controller({diagnostic(2, 16, 0, endless)});
  ASSERT_NE(controller.device, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    PolledTest test("diag", controller.device, 2, 16, "");
    const auto started = std::chrono::steady_clock::now();
    const Outcome o =
        run(test, std::string("<runTest retries='0'><property name='timeout' value='") + c.timeout + "'/></runTest>");
    // The simulated diagnostic takes 300 seconds, so returning within 60 shows that the pending
    // command was cancelled and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(o.state, "failed");
    EXPECT_EQ(o.caption, board);
    EXPECT_EQ(o.text, "Timeout");
    EXPECT_EQ(test.polls, c.polls);
    EXPECT_EQ(test.progress, c.progress);
  }
}

TEST(RaidDiagTest, ProgressAndCaptionOverTheDefaultTimeout) {
  // Subtest 2.2 without a timeout property uses the 600-second default, which the shortened polls
  // pass long before the diagnostic is ready.
  Controller controller({diagnostic(2, 2, 0, endless)});
  ASSERT_NE(controller.device, nullptr);
  PolledTest test("diag", controller.device, 2, 2, "");
  const Outcome o = run(test, "<runTest retries='0'/>");
  EXPECT_EQ(o.text, "Timeout");
  ASSERT_EQ(test.polls, 600);
  ASSERT_EQ(test.captions.size(), 600u);
  // Entry 1 holds the caption of the poll with n = 0 and entry 599 that of n = 598, which is 9
  // minutes 58 seconds.
  EXPECT_EQ(test.captions[1], "Elapsed time 0:00:00 Time Out:  0:10:00");
  EXPECT_EQ(test.captions[599], "Elapsed time 0:09:58 Time Out:  0:10:00");
  EXPECT_EQ(test.progress[1], 10u);
  // 598 * 90 / 600 is 89 in whole numbers, plus 10 gives 99.
  EXPECT_EQ(test.progress[599], 99u);
  for (std::size_t i = 1; i < test.progress.size(); ++i) EXPECT_LE(test.progress[i - 1], test.progress[i]);
}

TEST(RaidDiagTest, ACancelEndsThePendingResultCommandWithinAPoll) {
  Controller controller({diagnostic(2, 16, 0, endless)});
  ASSERT_NE(controller.device, nullptr);
  PolledTest test("diag", controller.device, 2, 16, "");
  // Cancels inside the third pause. The same round checks IsCanceled after the pause, so no fourth
  // poll follows, and the time-out of 100000 is far from ending the run first.
  test.onPoll = [](PolledTest& t, int poll) {
    if (poll == 2) t.Cancel();
  };
  const auto started = std::chrono::steady_clock::now();
  const Outcome o = run(test, longWait);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(o.state, "canceled");
  EXPECT_EQ(test.polls, 3);
  // The channel is free again: the next command is answered at once.
  std::uint8_t ignored[2];
  const std::uint8_t version[10] = {0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD7, 0};
  EXPECT_EQ(controller.device->SendScsi(version, sizeof version, ignored, sizeof ignored, ScsiDevice::dataIn), 0);
}

// Canceled at the operator's step before the start, whose empty answer reads as OK: the run ends
// canceled, unjudged, and the firmware is asked to run nothing.
TEST(RaidDiagTest, ACancelAtTheOperatorsStepStartsNoDiagnostic) {
  struct Case {
    std::uint8_t test;
    std::uint16_t subtest;
    const char* command;
    const char* question;
  } cases[] = {
      {8, 1, "<runTest retries='0' SASHotPlugTest='1'/>", "Please remove all SAS drive from the box and click [OK]"},
      {5, 1, "<runTest retries='0'/>", "Watch the controller LED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.test) + "." + std::to_string(c.subtest));
    // A new controller for each case, so a recorded request could only come from this run.
    Controller controller({diagnostic(c.test, c.subtest, 0)});
    ASSERT_NE(controller.device, nullptr);
    PolledTest test("diag", controller.device, c.test, c.subtest, "");
    operatorfixture::Operator op;
    op.unscripted = "";
    // Cancels while the prompt is still open, so DoRun sees it in the check between the operator's
    // step and the worker's start.
    op.onQuestion = [&] { test.Cancel(); };
    const Outcome o = run(test, c.command);
    EXPECT_EQ(o.state, "canceled");
    // An empty caption shows that neither a time-out nor a verdict on the result was reported.
    EXPECT_EQ(o.caption, "");
    EXPECT_EQ(op.questions, std::vector<std::string>{c.question});
    EXPECT_EQ(controller.lastRequest(), "") << "a diagnostic was started";
    // The hot-plug case still passes through its three-second pause, which PolledTest does not
    // count.
    EXPECT_EQ(test.polls, 0);
  }
}

TEST(QaciChannel, ACancelEndsTheCommandAnotherThreadWaitsIn) {
  Controller controller({diagnostic(2, 16, 0, endless)});
  ASSERT_NE(controller.device, nullptr);
  // The start returns at once; it is the result command, sent by the other thread, that waits for
  // the diagnostic.
  controller.device->RunControllerDiagnostic(2, 16, 1);
  // Both flags are atomic because the waiting thread writes them; `done` is also polled by this
  // thread meanwhile.
  std::atomic<bool> failed{false}, done{false};
  std::thread waiting([&] {
    std::uint8_t result[260];
    try {
      controller.device->GetDiagnosticResult(result);
    } catch (const ZunError&) {
      failed = true;
    }
    // Set on success and on failure alike, so the loop below ends either way and `failed` tells
    // which it was.
    done = true;
  });
  // A single cancel could come before the other thread has sent its command and would then end
  // nothing, so it is repeated, as RaidDiagThread::End does.
  while (!done) {
    controller.device->CancelPendingCommand();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiting.join();
  EXPECT_TRUE(failed);
  // Nothing pending: a cancel ends nothing, and the channel still works.
  controller.device->CancelPendingCommand();
  std::uint8_t ignored[2];
  const std::uint8_t version[10] = {0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD7, 0};
  EXPECT_EQ(controller.device->SendScsi(version, sizeof version, ignored, sizeof ignored, ScsiDevice::dataIn), 0);
}

}  // namespace
