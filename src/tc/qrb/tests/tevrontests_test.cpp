// The Tevron family's tests on a scripted controller: the log's fault codes, the firmware expectations
// on the BMC kind (no date) and on a kind with dates, and the NIC loopback's connector prompt, pattern
// and operator's answer, seeded.
#include "tc/qrb/tests/tevrontests.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "platform/files/fs.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/qrb/bmc/tevronbasedevice.h"
#include "tc/qrb/qrbtestsupport.h"

namespace {

using qrbtest::expectOutcome;
using qrbtest::outcomeOf;

// A controller whose answers the test scripts; it counts what was asked of it.
class ScriptedController : public TevronBaseDevice {
 public:
  explicit ScriptedController(std::int32_t kind) : TevronBaseDevice("TevronDevice", false), kind(kind) {}
  const char* GetClassName() const override { return "ScriptedController"; }
  Persistent* Clone() const override { return new ScriptedController(*this); }
  void Assign(const Persistent&) override {}
  std::int32_t GetDeviceKind() const override { return kind; }
  void IdentifyDevice(XmlObject&, bool) override {}
  bool ClearLog() override { return cleared; }
  bool GetFirmwareVersion(TevronFirmwareRecord& record) override {
    if (!reports) return false;
    record = firmware;
    return true;
  }
  std::uint16_t GetSelInformation(int) override { return 0; }
  bool GetUidInformation() override { return false; }
  int ReadLog(bool checkErrors) override { return checkErrors ? fault : 0; }
  bool StartNicLoopback() override {
    ++starts;
    if (onLoopback) onLoopback();
    return startWorks;
  }
  bool StopNicLoopback() override {
    ++stops;
    return stopWorks;
  }
  bool NicLoopbackContinues() override {
    ++continuesAsked;
    return continues;
  }
  bool RunNicLoopback(std::uint32_t count) override {
    counts.push_back(count);
    if (onLoopback) onLoopback();
    if (loopbacks.empty()) return true;
    const bool result = loopbacks.front();
    loopbacks.pop_front();
    return result;
  }
  bool NicLoopback() override { return true; }

  std::int32_t kind;
  bool cleared = true;
  bool reports = true;
  TevronFirmwareRecord firmware;
  int fault = 0;
  bool startWorks = true;
  bool stopWorks = true;
  bool continues = true;  // what the controller tells of a continuous loopback
  int continuesAsked = 0;
  std::deque<bool> loopbacks;  // the packet loopbacks' results, in order (then passing)
  std::vector<std::uint32_t> counts;
  int starts = 0, stops = 0;
  std::function<void()> onLoopback;  // at each start and each packet loopback
};

TEST(TevronLogTests, TheClearAndTheFaultCodes) {
  ScriptedController controller(3);
  TevronClearLogTest clear(&controller, 3);
  EXPECT_EQ(clear.GetCaption(), "Clear SEL Test");
  EXPECT_EQ(outcomeOf(clear, ""), "");
  controller.cleared = false;
  EXPECT_EQ(outcomeOf(clear, ""), "returned false");
  const struct {
    int fault;
    const char* checkErrors;
    const char* failure;
  } cases[] = {{0, "1", ""},
               {1, "1", "Fan unplugged or not installed"},
               {6, "1", "POST error detected"},
               {9, "1", "Critical error found in event log"},
               {1, "0", ""}};
  for (const auto& c : cases) {
    controller.fault = c.fault;
    TevronLogTest log(&controller, 3);
    log.ResetParameters();
    const_cast<ParameterList&>(log.GetParameters()).SetValues(XmlObject(std::string("<runTest checkErrors='") + c.checkErrors + "'/>"));
    expectOutcome(outcomeOf(log, ""), c.failure, std::to_string(c.fault));
  }
  TevronLogTest other(&controller, 5);
  EXPECT_EQ(other.GetCaption(), "Log Test");
  EXPECT_EQ(other.GetDescription(), "");
  TevronClearLogTest unsupported(&controller, 7);
  EXPECT_EQ(unsupported.GetCaption(), "Unsupported");
}

TEST(TevronFirmware, TheBmcComparesTheRevisionAloneAndANoAnswerFails) {
  const char* mismatch = "Firmware Revision Does Not Match";
  // 2009-03-05 as a date word.
  const std::uint32_t date = 19u << 26 | 3u << 22 | 5u << 17;
  const struct {
    const char* what;
    std::int32_t kind;
    bool reports;
    std::string attributes;
    const char* failure;
  } cases[] = {
      {"the BMC's revision", 3, true, "romrevision='0135' romyear='2009'", ""},
      {"another revision", 3, true, "romrevision='0136'", mismatch},
      {"the BMC has no dates to match", 3, true,
       "rom2month='03,04' rom2day='05,06' rom2year='2009,2010' rom2revision='135,136'", mismatch},
      {"the BMC's pair with no date", 3, true,
       "rom2month='00,04' rom2day='00,06' rom2year='1990,2010' rom2revision='135,136'", ""},
      {"nothing reported", 3, false, "", "did not report its firmware version"},
      {"a kind with dates: a wrong day", 4, true, "romday='6'", mismatch},
      {"a kind with dates: the date", 4, true, "romday='5' rommonth='3' romyear='2009'", ""},
  };
  for (const auto& c : cases) {
    ScriptedController controller(c.kind);
    controller.reports = c.reports;
    controller.firmware = {0x0135, date};
    TevronFirmwareTest test(&controller, c.kind);
    expectOutcome(outcomeOf(test, c.attributes), c.failure, c.what);
  }
  ScriptedController controller(3);
  TevronFirmwareTest test(&controller, 3);
  EXPECT_EQ(test.GetName(), "FirmwareTest");
  EXPECT_EQ(test.GetDescription(), "Confirm BMC firmware revision level");
}

// The pattern a seed draws, and a test that draws with that seed.
class SeededLoopback : public TevronNicLoopbackTest {
 public:
  SeededLoopback(Device* device, std::int32_t seed) : TevronNicLoopbackTest(device, 3), seed(seed) {}
  std::int32_t patternSeed() const override { return seed; }
  std::int32_t seed;
};

std::int32_t seedDrawing(bool alternating) {
  for (std::int32_t seed = 0;; ++seed) {
    const std::uint32_t value = cRandomNumber(seed).NextInRange(3);
    if ((value % 2 == 1) == alternating) return seed;
  }
}

TEST(TevronNicLoopback, ThePatternAndTheOperatorsAnswerDecide) {
  // Without a front end every prompt is answered with its first button: "On - Sending data".
  const struct {
    const char* what;
    bool alternating;
    std::deque<bool> loopbacks;
    bool startWorks;
    const char* failure;
    std::size_t loopbacksRun;
    int stops;
  } cases[] = {
      {"solid, answered on", false, {}, true, "", 1, 1},
      {"alternating, answered on", true, {}, true, "Nic Loopback Error", 11, 0},
      {"the connector plugged in after the prompt", false, {false, true}, true, "", 2, 1},
      {"no loopback even after the prompt", false, {false, false}, true, "Nic Loopback Error", 2, 0},
      {"the fourth alternating loopback fails", true, {true, true, true, true, false}, true, "Nic Loopback Error", 5, 0},
      {"the solid loopback does not start, still stopped", false, {}, false, "Nic Loopback Error", 1, 1},
  };
  for (const auto& c : cases) {
    ScriptedController controller(3);
    controller.loopbacks = c.loopbacks;
    controller.startWorks = c.startWorks;
    SeededLoopback test(&controller, seedDrawing(c.alternating));
    test.ResetParameters();
    expectOutcome(outcomeOf(test, ""), c.failure, c.what);
    EXPECT_EQ(controller.counts.size(), c.loopbacksRun) << c.what;
    EXPECT_EQ(controller.stops, c.stops) << c.what;
  }
}

// A run canceled at a question gets an empty answer, which reads as "OK": no loopback runs after it.
TEST(TevronNicLoopback, ARunCanceledAtAQuestionSendsNoMorePackets) {
  const struct {
    const char* what;
    std::deque<bool> loopbacks;
    const char* question;
  } cases[] = {
      {"at the start of the watched loopback", {}, "Watch the data LED"},
      {"at the connector question", {false, true}, "Make sure the NIC loopback connector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedController controller(3);
    controller.loopbacks = c.loopbacks;
    SeededLoopback test(&controller, seedDrawing(false));
    test.ResetParameters();
    operatorfixture::Operator op;
    op.onQuestion = [&] { test.Cancel(); };
    EXPECT_EQ(outcomeOf(test, ""), "returned false");
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0].rfind(c.question, 0), 0u) << op.questions[0];
    // Only the loopback before the question went out, and no solid loopback was started.
    EXPECT_EQ(controller.counts.size(), 1u);
    EXPECT_EQ(controller.stops, 0);
  }
}

// A cancel amid the watched loopback (ten packet loopbacks, or ten seconds of the solid one) ends it
// there, the solid loopback stopped, and no LED question is asked; one at the LED question leaves the
// empty answer, the first button, unjudged.
TEST(TevronNicLoopback, ACancelDuringTheWatchedLoopbackOrAtTheLedQuestionEndsTheRunUnjudged) {
  const struct {
    const char* what;
    bool alternating;
    bool atQuestion;  // else at the watched loopback's first start or packets
    std::size_t loopbacksRun;
    int stops;
    std::size_t questions;
  } cases[] = {
      {"solid loopback", false, false, 1, 1, 1},
      {"packet loopbacks", true, false, 2, 0, 1},
      {"the LED question after the solid loopback", false, true, 1, 1, 2},
      {"the LED question after the packet loopbacks", true, true, 11, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedController controller(3);
    SeededLoopback test(&controller, seedDrawing(c.alternating));
    test.ResetParameters();
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      if (c.atQuestion && op.questions.size() == 2) test.Cancel();
      // The watched loopback follows the first question.
      if (!c.atQuestion && op.questions.size() == 1) controller.onLoopback = [&] { test.Cancel(); };
    };
    EXPECT_EQ(outcomeOf(test, ""), "returned false");
    EXPECT_EQ(op.questions.size(), c.questions);
    EXPECT_EQ(controller.counts.size(), c.loopbacksRun);
    EXPECT_EQ(controller.stops, c.stops);
  }
}

// Another job's loopback run holds the controller: let in, this run's packets replaced that one's
// continuous loopback and its stop ended it. It sends nothing.
TEST(TevronNicLoopback, ARunFindingTheControllerHeldElsewhereSendsNothing) {
  ScriptedController controller(3);
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &controller));
  SeededLoopback test(&controller, seedDrawing(false));
  operatorfixture::Operator op;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  EXPECT_TRUE(controller.counts.empty());
  EXPECT_EQ(controller.starts, 0);
  EXPECT_EQ(controller.stops, 0);
  EXPECT_TRUE(op.questions.empty());
}

// The continuous loopback waits in the write directory while it runs, so a host killed in its ten seconds
// leaves the next run the loopback to stop: stopped before that run's packets while the controller still
// loops, and kept on when the stop goes unanswered.
TEST(TevronNicLoopback, AContinuousLoopbackAKilledRunLeftIsStoppedByTheNextRun) {
  const std::string kept = keptStateFile("mgmtbench.nicloopback.", "TevronDevice");
  ASSERT_FALSE(kept.empty());
  platform::removeFile(kept);
  {
    ScriptedController controller(3);
    std::string whileLooping;
    controller.onLoopback = [&] {
      if (controller.starts == 1) readKeptState(kept, whileLooping);
    };
    SeededLoopback test(&controller, seedDrawing(false));
    test.ResetParameters();
    expectOutcome(outcomeOf(test, ""), "", "solid");
    EXPECT_EQ(whileLooping, "continuous\n");
    EXPECT_EQ(controller.stops, 1);
    std::string after;
    EXPECT_FALSE(readKeptState(kept, after)) << after;
  }
  {
    // A packet run of the endless count is a continuous loopback until the controller stops it.
    ScriptedController controller(3);
    std::vector<std::string> whileRunning;
    controller.onLoopback = [&] {
      std::string text;
      readKeptState(kept, text);
      whileRunning.push_back(text);
    };
    SeededLoopback test(&controller, seedDrawing(true));
    // Answered "On" for the alternating pattern: failed, after its eleven packet runs.
    XmlObject command("<runTest retries='0' numberofpackets='65535'/>");
    EXPECT_EQ(XmlObject(test.Run(command)).getAttribute("currentState"), "failed");
    EXPECT_EQ(whileRunning, std::vector<std::string>(11, "continuous\n"));
    std::string after;
    EXPECT_FALSE(readKeptState(kept, after)) << after;
  }
  const struct {
    const char* what;
    const char* left;
    bool continues, stopWorks;
    int stopsFirst;  // the stops before the run's first packets
    bool keptAfter;
  } cases[] = {
      {"still looping", "continuous\n", true, true, 1, false},
      {"looping no more", "continuous\n", false, true, 0, false},
      {"the stop unanswered", "continuous\n", true, false, 1, true},
      {"a file of anything else", "zz\n", true, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(keepState(kept, c.left));
    ScriptedController controller(3);
    controller.continues = c.continues;
    controller.stopWorks = c.stopWorks;
    int stopsFirst = -1;
    controller.onLoopback = [&] {
      if (stopsFirst < 0) stopsFirst = controller.stops;
    };
    // The alternating pattern stops nothing of its own.
    SeededLoopback test(&controller, seedDrawing(true));
    test.ResetParameters();
    operatorfixture::Operator op;
    op.onQuestion = [&] { test.Cancel(); };
    EXPECT_EQ(outcomeOf(test, ""), "returned false");
    EXPECT_EQ(stopsFirst, c.stopsFirst);
    EXPECT_EQ(controller.stops, c.stopsFirst);
    std::string after;
    EXPECT_EQ(readKeptState(kept, after), c.keptAfter) << after;
    platform::removeFile(kept);
  }
}

// The device's identification stops the continuous loopback a killed run left too, so the port does not
// loop until the test runs again; not while a live run holds the device, nor in the catalog.
TEST(TevronNicLoopback, TheIdentificationStopsAContinuousLoopbackAKilledRunLeft) {
  const std::string kept = keptStateFile("mgmtbench.nicloopback.", "TevronDevice");
  ASSERT_FALSE(kept.empty());
  const struct {
    const char* what;
    bool catalogOnly, heldElsewhere, continues, stopWorks;
    int stops;
    bool keptAfter;
  } cases[] = {
      {"still looping", false, false, true, true, 1, false},
      {"looping no more", false, false, false, true, 0, false},
      {"the stop unanswered", false, false, true, false, 1, true},
      {"a live run holds the device", false, true, true, true, 0, true},
      {"the catalog", true, false, true, true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(keepState(kept, "continuous\n"));
    ScriptedController controller(3);
    controller.continues = c.continues;
    controller.stopWorks = c.stopWorks;
    {
      DeviceHold other;
      if (c.heldElsewhere) {
        ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &controller));
      }
      XmlObject element;
      controller.DoID(element, c.catalogOnly);
    }
    EXPECT_EQ(controller.stops, c.stops);
    EXPECT_EQ(controller.starts, 0);
    std::string after;
    EXPECT_EQ(readKeptState(kept, after), c.keptAfter) << after;
    platform::removeFile(kept);
  }
}

}  // namespace
