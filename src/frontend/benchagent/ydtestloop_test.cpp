// The test run's loop with real hosts: the scripted test child plays each test from the steps in its
// runTest, so the job starts, watches and collects processes as it does in a child agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/process/diagnosticscontrolledprocess.h"
#include "common/windows/ipctestsupport.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/ydtestprocess.h"
#include "platform/os/clock.h"
#include "slowclock.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

using testsupport::parseElement;

// A test run whose hosts are the scripted child; it notes on the job's clock when each test started
// and finished, and can let the desired test time run out the moment a test finishes.
class ScriptedRun : public YDTestProcess {
 public:
  ScriptedRun(const std::string& program, const std::string& run) : YDTestProcess(parseElement(run)), program(program) {}

  // Cancels the run as the front end does once a test runs, and lets the desired test time run out
  // while the test's host is still canceling.
  bool cancelBeforeTheTimeRunsOut = false;
  // The desired test time is over once this test has finished in this pass (0-based).
  std::string timeRunsOutAfter;
  std::uint32_t timeRunsOutInPass = 0;
  std::map<std::string, std::uint64_t> started;
  std::map<std::string, std::uint64_t> ended;
  // How long the job waits when nothing happens.
  std::int64_t idleWait = idleSafetyMs;

 protected:
  std::int64_t idleWaitMs() const override { return idleWait; }
  void queueProcesses() override {
    YDTestProcess::queueProcesses();
    for (DiagnosticsProcessController& controller : queued) {
      DiagnosticsProcessController scripted(program, rootElementOf(controller.getCommand()));
      const xml::XmlElement queuedStatus = rootElementOf(controller.getProcessStatus());
      for (const char* name : {"component", "device", "test", "caption", "description"}) {
        scripted.setStatusAttribute(name, queuedStatus.getAttribute(name));
        scripted.setResultAttribute(name, queuedStatus.getAttribute(name));
      }
      controller = scripted;
    }
  }
  void onProcessStarting(DiagnosticsProcessController& controller) override {
    started[controller.getCommand().getAttribute("test")] = getMillisecondTicks();
    YDTestProcess::onProcessStarting(controller);
  }
  void updateProgress() override {
    if (cancelBeforeTheTimeRunsOut && !running.empty() && !canceled) {
      cancelAll(0);
      startTick -= static_cast<std::uint64_t>(desiredTestTime) * 1000;
      YDTestProcess::updateProgress();
      // The host, which holds on after it took the cancel, may end now.
      testsupport::writeTextFile(joinPath(getWriteDirectory(), "go"), "");
      return;
    }
    YDTestProcess::updateProgress();
  }
  void onProcessFinished(DiagnosticsProcessController& controller) override {
    const std::string test = controller.getCommand().getAttribute("test");
    ended[test] = getMillisecondTicks();
    YDTestProcess::onProcessFinished(controller);
    if (test == timeRunsOutAfter && currentLoop == timeRunsOutInPass)
      startTick -= static_cast<std::uint64_t>(desiredTestTime) * 1000;
  }

 private:
  std::string program;
};

// Each case runs in a child on a clock slow enough for the hosts' starts, with the job listening to
// its own record as in a child agent, and logs of its own.
class TestRunLoop : public ::testing::Test {
 protected:
  bool onOwnClock() {
    const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                             "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (!testsupport::runsOnClock("0.1", name)) return false;
    platform::timeScale();  // fixed before the test support would speed the clock up
    program_ = programs_.emplace().childProgram();
    getDiagnosticsControlledProcess().openOwnRecord();
    initLogPaths();
    for (const std::string& log : {testLogPath, errorLogPath}) deleteFile(log);
    return true;
  }
  void TearDown() override {
    if (!programs_) return;
    programs_->expectNothingLeft({program_});
    for (const std::string& log : {testLogPath, errorLogPath}) deleteFile(log);
  }
  static xml::XmlDocument log(const std::string& path) {
    xml::XmlDocument document;
    if (fileExists(path)) document.loadFile(path);
    return document;
  }

  std::optional<ipctest::ProgramDirectory> programs_;
  std::string program_;
};

std::string test(const std::string& name, const std::string& outcome) {
  return "<runTest component='cdm' device='disk0' test='" + name + "' caption='" + name +
         "'><result><testResult currentState='" + outcome + "' testTime='00:00:01'/></result></runTest>";
}

// Three tests on one device run one after the other: once the first has finished, the others wait.
const std::string threeOnOneDevice = test("First", "passed") + test("Second", "passed") + test("Third", "passed");

TEST_F(TestRunLoop, TestsStillQueuedWhenTheTestTimeRunsOutAreCanceledAndCounted) {
  if (!onOwnClock()) return;
  struct Case {
    const char* testLoops;
    std::uint32_t pass;  // in which the time runs out
    const char* errorCode;  // of the queued tests; "" when they do not fail
  } cases[] = {{"1", 0, "903002"}, {"2", 0, "903008"}, {"1", 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("testLoops ") + c.testLoops + ", pass " + std::to_string(c.pass));
    for (const std::string& log : {testLogPath, errorLogPath}) deleteFile(log);
    ScriptedRun job(program_, std::string("<diagRun desiredTestTime='1' testLoops='") + c.testLoops + "'>" +
                                  threeOnOneDevice + "</diagRun>");
    job.timeRunsOutAfter = "First";
    job.timeRunsOutInPass = c.pass;
    job.run();

    const bool fail = *c.errorCode != 0;
    EXPECT_EQ(job.getCurrentLoop(), c.pass + 1);
    EXPECT_TRUE(job.wereTestsCanceledByTestTime());
    EXPECT_EQ(job.haveTestsFailed(), fail);
    xml::XmlElement status = job.getStatus();
    EXPECT_EQ(status.getAttribute("testsCanceledByTestTime"), "1");
    EXPECT_EQ(status.getAttribute("testsFailed"), fail ? "1" : "0");
    xml::XmlDocument errors = log(errorLogPath);
    xml::XmlDocument tests = log(testLogPath);
    for (const char* name : {"Second", "Third"}) {
      SCOPED_TRACE(name);
      xml::XmlElement* host = status.selectFirst(std::string("processStatus[@test='") + name + "']");
      ASSERT_NE(host, nullptr) << status.toString();
      EXPECT_EQ(host->getAttribute("state"), "canceled");
      EXPECT_EQ(host->getAttribute("result"), fail ? "failed" : "");
      EXPECT_EQ(errors.getValue(std::string("errorLogRecord[@test='") + name + "']/error/@errorCode"), c.errorCode);
      EXPECT_EQ(tests.getValue(std::string("testLogRecord[@test='") + name + "']/@failedCount"), fail ? "1" : "0");
      // A failure is logged with the time it happened, as one of a test that ran.
      if (fail) {
        EXPECT_NE(tests.getValue(std::string("testLogRecord[@test='") + name + "']/testCompletion/@completionTime"), "")
            << tests.toString();
      }
    }
    EXPECT_EQ(status.selectFirst("processStatus[@state='waiting']"), nullptr) << status.toString();
  }
}

TEST_F(TestRunLoop, AStopOnErrorCancelsTheQueuedTestsWhichShowCanceled) {
  if (!onOwnClock()) return;
  ScriptedRun job(program_, "<diagRun stopOnError='1'>" + test("First", "failed") + test("Second", "passed") +
                                test("Third", "passed") + "</diagRun>");
  job.run();
  EXPECT_TRUE(job.haveTestsFailed());
  EXPECT_FALSE(job.wereTestsCanceledByTestTime());
  xml::XmlElement status = job.getStatus();
  EXPECT_EQ(status.getAttribute("testsFailed"), "1");
  for (const char* name : {"Second", "Third"}) {
    xml::XmlElement* host = status.selectFirst(std::string("processStatus[@test='") + name + "']");
    ASSERT_NE(host, nullptr) << status.toString();
    EXPECT_EQ(host->getAttribute("state"), "canceled") << name;
    EXPECT_FALSE(host->hasAttribute("result")) << name;
  }
  EXPECT_TRUE(log(errorLogPath).selectElements("errorLogRecord").empty());
}

// A test that the front end canceled stays out of the logs and fails nothing, even when the desired test
// time runs out before its host has ended.
TEST_F(TestRunLoop, ACancelThatTheTestTimeOvertakesFailsNothing) {
  if (!onOwnClock()) return;
  deleteFile(joinPath(getWriteDirectory(), "go"));
  ScriptedRun job(program_, "<diagRun desiredTestTime='1'><runTest component='cdm' device='disk0' test='Slow' "
                            "caption='Slow'><waitCancel/><waitFile name='go'/></runTest></diagRun>");
  job.cancelBeforeTheTimeRunsOut = true;
  job.run();
  deleteFile(joinPath(getWriteDirectory(), "go"));
  EXPECT_TRUE(job.wasCanceled());
  EXPECT_FALSE(job.haveTestsFailed());
  EXPECT_FALSE(job.wereTestsCanceledByTestTime());
  xml::XmlElement status = job.getStatus();
  EXPECT_EQ(status.getAttribute("testsFailed"), "0");
  EXPECT_EQ(status.getValue("processStatus[@test='Slow']/@state"), "canceled") << status.toString();
  EXPECT_EQ(status.getValue("processStatus[@test='Slow']/@result"), "") << status.toString();
  EXPECT_TRUE(log(testLogPath).selectElements("testLogRecord").empty()) << log(testLogPath).toString();
  EXPECT_TRUE(log(errorLogPath).selectElements("errorLogRecord").empty()) << log(errorLogPath).toString();
}

// Without tests there is nothing to repeat: neither a desired test time nor a loop count makes the run
// go round its empty passes (on the old code the first spun for the whole minute, the second 1000 times).
TEST_F(TestRunLoop, ARunWithoutTestsEndsAfterOnePass) {
  if (!onOwnClock()) return;
  for (const char* run : {"<diagRun desiredTestTime='1'/>", "<diagRun testLoops='1000'/>"}) {
    SCOPED_TRACE(run);
    ScriptedRun job(program_, run);
    job.run();
    EXPECT_EQ(job.getCurrentLoop(), 1u);
    EXPECT_FALSE(job.haveTestsFailed());
    xml::XmlElement result = job.getResult();
    EXPECT_EQ(result.getAttribute("testsFailed"), "0");
    EXPECT_TRUE(result.selectElements("testResult").empty());
  }
}

// Results that name neither device nor test carry the run's names for them; a component's own stay.
TEST_F(TestRunLoop, EachResultNamesItsDeviceAndTest) {
  if (!onOwnClock()) return;
  ScriptedRun job(program_, "<diagRun>" + test("First", "passed") +
                                "<runTest component='cdm' device='disk1' test='Second'><result><testResult "
                                "currentState='passed' device='own' test='Own'/></result></runTest></diagRun>");
  job.run();
  xml::XmlElement result = job.getResult();
  std::vector<std::string> named;
  for (xml::XmlElement* answer : result.selectElements("testResult"))
    named.push_back(answer->getAttribute("component") + " " + answer->getAttribute("device") + " " +
                    answer->getAttribute("test"));
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{"cdm disk0 First", "cdm own Own"})) << result.toString();
}

// The component reads a runTest's attribute names in any letter case: a test that spells DEVICE runs on
// the device it names, never beside another test of it, and is counted under that device.
TEST_F(TestRunLoop, ATestSpellingItsDeviceInAnotherCaseRunsAndIsLoggedOnThatDevice) {
  if (!onOwnClock()) return;
  ScriptedRun job(program_, "<diagRun>" + test("First", "passed") +
                                "<runTest component='cdm' DEVICE='disk0' test='Second' caption='Second'><result>"
                                "<testResult currentState='passed' testTime='00:00:01'/></result></runTest></diagRun>");
  job.run();
  ASSERT_EQ(job.started.size(), 2u);
  ASSERT_EQ(job.ended.size(), 2u);
  EXPECT_TRUE(job.started["Second"] >= job.ended["First"] || job.started["First"] >= job.ended["Second"])
      << "the two tests of disk0 ran at once";
  xml::XmlDocument tests = log(testLogPath);
  std::vector<std::string> logged;
  for (xml::XmlElement* record : tests.selectElements("testLogRecord"))
    logged.push_back(record->getAttribute("device") + " " + record->getAttribute("test"));
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{"disk0 First", "disk0 Second"})) << tests.toString();
}

TEST_F(TestRunLoop, ATestHeldBackByARunningOneStartsInTheCycleAfterItsEnd) {
  if (!onOwnClock()) return;
  ScriptedRun job(program_, "<diagRun>" + threeOnOneDevice + "</diagRun>");
  // A wait for nothing of ten minutes, so that a start which waited for it stands out from a poll
  // interval (100 ms) and the cycle's own work however late a loaded machine runs them.
  job.idleWait = 600000;
  job.run();
  ASSERT_EQ(job.started.size(), 3u);
  ASSERT_EQ(job.ended.size(), 3u);
  for (const auto& [before, after] : {std::pair{"First", "Second"}, std::pair{"Second", "Third"}}) {
    EXPECT_LT(job.started[after] - job.ended[before], 20000u) << before << " -> " << after;
  }
}

}  // namespace
