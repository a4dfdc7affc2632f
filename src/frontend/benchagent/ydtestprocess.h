// The test run: every runTest of a diagRun command is one host job; the tests run in passes under the
// start rules, around them the components get their begin and end notifications, and the run reports
// its progress, the operators' prompts and at the end every test's result.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "frontend/benchagent/testresources.h"
#include "frontend/benchagent/ydprocess.h"

class YDTestProcess : public YDProcess {
 public:
  explicit YDTestProcess(const xml::XmlElement& jobCommand);
  ~YDTestProcess() override;

  // Moves the tests marked superLedTest under one interactive test of the LED component.
  void groupSuperLedTests();
  // Counts one finished test in the test log.
  void writeTestLog(DiagnosticsProcessController& controller);

  bool haveTestsFailed() const { return testsFailed; }
  bool wereTestsCanceledByTestTime() const { return testsCanceledByTestTime; }
  std::uint32_t getCurrentLoop() const { return currentLoop; }

 protected:
  void begin() override;
  void onProcessesQueued() override;
  void onProcessStarting(DiagnosticsProcessController& controller) override;
  void onProcessFinished(DiagnosticsProcessController& controller) override;
  void updateProgress() override;
  // The run's time is shown to the second and its limits are told by the clock.
  std::int64_t idleWaitMs() const override { return 1000; }
  void onPassEnd() override;
  void end() override;
  bool nextPass() override;
  bool canStartProcess(DiagnosticsProcessController& controller) override;
  void queueProcesses() override;

  bool stopOnError = false;
  bool runInteractiveTestsFirst = true;
  bool testsFailed = false;
  bool testsCanceledByTestTime = false;
  bool singleThreadRunning = false;
  bool interactiveRunning = false;
  std::uint32_t testLoops = 1;
  std::uint32_t desiredTestTime = 0;
  std::uint32_t currentLoop = 0;
  std::uint32_t threadLimit = 24;
  std::int32_t testsRunning = 0;
  std::int32_t testsFinished = 0;
  std::string lastPromptId;
  std::set<std::string> busyDevices;
  // When each running test's host started, for the time of a test whose host died under way.
  std::map<std::string, std::uint64_t> startTicks;
  std::uint64_t keepAwakeTick = 0;
  TestProcessLimits testProcessLimits;

 private:
  bool testTimeReached() const;
  // A test canceled because the desired test time passed: the run says so, and before the last of
  // the minimum passes the test fails (its result and status say why). True when it failed.
  bool countCanceledByTestTime(DiagnosticsProcessController& controller);
  void failWithError(DiagnosticsProcessController& controller, const std::string& text,
                     const std::string& caption, const std::string& errorCode);

  // The stop of step 5 of updateProgress happens once per pass.
  bool passStopped = false;
  // That stop came because the desired test time had passed.
  bool stoppedByTestTime = false;
  // The pass queued no test.
  bool passWithoutTests = false;
  // A cancel request that the begin notifications acknowledged: the tests must not run after it.
  bool canceledDuringBegin = false;
};
