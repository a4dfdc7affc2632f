#include "frontend/benchagent/ydtestprocess.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/process/diagnosticscontrolledprocess.h"
#include "frontend/benchagent/diagprocessmain.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/driverinstall.h"
#include "frontend/benchagent/jobprogress.h"
#include "frontend/benchagent/testlog.h"
#include "frontend/benchagent/ydtestnotificationprocess.h"
#include "platform/os/power.h"
#include "vm/hardware/dvm.h"

namespace {

std::uint32_t nonNegative(long long value) {
  if (value < 0) return 0;
  if (value > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

// The key a running test is known by: one host per test on a device runs at a time.
std::string runningTestKey(const xml::XmlElement& test) {
  return busyDeviceKey(test.getAttribute("component"), runTestDevice(test)) + "\n" + runTestName(test);
}

// A test's keep-awake request comes at most this often.
constexpr double keepAwakeSeconds = 600.0;

void runTestJob(const xml::XmlElement& jobCommand) {
  YDTestProcess job(jobCommand);
  job.requireReadableMachine();
  job.run();
}

[[maybe_unused]] const bool registered = (registerJobRunner("diagRun", runTestJob), true);

}  // namespace

YDTestProcess::YDTestProcess(const xml::XmlElement& jobCommand) : YDProcess(jobCommand) {
  keepAwakeTick = getMillisecondTicks();
  stopOnError = command.getAttribute("stopOnError") == "1";
  runInteractiveTestsFirst = command.getAttribute("runInteractiveTestsFirst", "1") == "1";
  testLoops = std::max<std::uint32_t>(1, nonNegative(readDecimal(command.getAttribute("testLoops", "1"))));
  // Whole minutes; a count past the longest time the seconds hold stays at it before it is multiplied,
  // so a huge setting never overflows into a short run or none.
  const long long minutes = readDecimal(command.getAttribute("desiredTestTime", "0"));
  desiredTestTime = nonNegative(std::clamp<long long>(minutes, 0, 0xFFFFFFFFLL) * 60);
  result.setName("diagOutput");
  result.setAttribute("type", "testResult");
  keepCrashedResults = true;
}

YDTestProcess::~YDTestProcess() = default;

bool YDTestProcess::testTimeReached() const {
  return desiredTestTime != 0 && elapsedSeconds() >= desiredTestTime;
}

void YDTestProcess::begin() {
  currentLoop = 0;
  loadTestResources(testProcessLimits, config);
  // Taken as an unsigned 32-bit number: a negative setting lifts the limit instead of blocking every test.
  threadLimit = readThreadSetting(config.getValue("diagRun/@threads", "24"));
  // A limit of 0 (or a setting that is no number) would let no test start and the run would never end.
  if (threadLimit == 0) threadLimit = 1;
  status.setAttribute("caption", command.getAttribute("jobCaption"));
  status.setAttribute("testTime", formatDuration(0));
  status.setIntAttribute("testLoops", testLoops);
  if (desiredTestTime != 0) status.setAttribute("desiredTestTime", formatDuration(desiredTestTime));
  groupSuperLedTests();
  deletePciSummaryCache();
  {
    YDTestNotificationProcess notification(command, "diagRunBegin");
    notification.run();
    // The notification job read the cancel request from our record and acknowledged it; it is ours.
    canceledDuringBegin = notification.wasCanceled();
  }
  testsFailed = false;
  testsCanceledByTestTime = false;
  currentLoop = 0;
}

void YDTestProcess::groupSuperLedTests() {
  xml::XmlElement group("runTest");
  group.setAttribute("component", "libtaskbench.so");
  group.setAttribute("device", "process0");
  group.setAttribute("test", "SuperLEDTest");
  group.setAttribute("caption", getLocalizedString("Super LED Test"));
  group.setAttribute("interactive", "1");
  group.setAttribute("singleThread", "1");
  long long largestRetries = 0;
  bool moved = false;
  std::size_t insertAt = 0;  // index of the child that followed the last moved test
  std::size_t index = 0;
  for (auto it = command.childBegin(); it != command.childEnd();) {
    xml::XmlElement* child = (*it)->asElement();
    if (child && child->getName() == "runTest" && child->getAttribute("superLedTest") == "1") {
      largestRetries = std::max(largestRetries, readDecimal(child->getAttribute("retries", "0")));
      child->setAttribute("retries", "0");
      group.appendElement(*child);
      it = command.eraseChild(it);
      moved = true;
      insertAt = index;
      continue;
    }
    ++it;
    ++index;
  }
  group.setIntAttribute("retries", largestRetries);
  if (moved) command.insertChild(command.childBegin() + static_cast<std::ptrdiff_t>(insertAt), group);
}

void YDTestProcess::queueProcesses() {
  std::vector<xml::XmlElement*> tests;
  for (xml::XmlElement* child : command.childElements())
    if (child->getName() == "runTest") tests.push_back(child);
  for (xml::XmlElement* test : orderTests(tests, runInteractiveTestsFirst)) {
    const std::string component = test->getAttribute("component");
    // The device and test the component runs, however the command spelt their names.
    const std::string device = runTestDevice(*test);
    const std::string testName = runTestName(*test);
    const std::string caption = test->getAttribute("caption");
    const std::string description = test->getAttribute("description");
    const std::string slot = test->getAttribute("Slot");
    const bool debug = (component == "cdm" ? config.getValue("cdm/@debug")
                                           : configValue(config, "tc[@name=%s]/@debug", component)) == "1";
    // A test run loads the component's saved state and never saves it; "cdm" keeps none.
    test->removeAttribute("tcSaveFilename");
    if (component != "cdm") test->setAttribute("tcLoadFilename", component + ".dat");
    else test->removeAttribute("tcLoadFilename");
    test->setAttribute("language", language);
    if (debug) test->setAttribute("debugging", "1");

    DiagnosticsProcessController controller(hostProgramFor(component), *test);
    for (auto set : {&DiagnosticsProcessController::setStatusAttribute,
                     &DiagnosticsProcessController::setResultAttribute}) {
      (controller.*set)("component", component);
      (controller.*set)("device", device);
      (controller.*set)("test", testName);
      (controller.*set)("caption", caption);
      (controller.*set)("description", description);
      if (!slot.empty()) (controller.*set)("Slot", slot);
    }
    queued.push_back(controller);
  }
}

void YDTestProcess::onProcessesQueued() {
  testsRunning = 0;
  testsFinished = 0;
  busyDevices.clear();
  passStopped = false;
  stoppedByTestTime = false;
  passWithoutTests = queued.empty();
  status.setIntAttribute("totalTests", static_cast<long long>(queued.size()));
  if (canceledDuringBegin) {
    canceledDuringBegin = false;
    cancelAll(0);
  }
}

bool YDTestProcess::canStartProcess(DiagnosticsProcessController& controller) {
  TestStartState state;
  state.singleThreadRunning = singleThreadRunning;
  state.interactiveRunning = interactiveRunning;
  state.busyDevices = busyDevices;
  state.threadLimit = threadLimit;
  state.limits = testProcessLimits;
  for (DiagnosticsProcessController& other : running)
    state.runningComponents.push_back(other.getCommand().getAttribute("component"));
  return mayStartTest(controller.getCommand(), state);
}

void YDTestProcess::onProcessStarting(DiagnosticsProcessController& controller) {
  ++testsRunning;
  xml::XmlDocument test = controller.getCommand();
  if (test.getAttribute("singleThread") == "1") singleThreadRunning = true;
  if (test.getAttribute("interactive") == "1") interactiveRunning = true;
  busyDevices.insert(busyDeviceKey(test.getAttribute("component"), runTestDevice(test)));
  startTicks[runningTestKey(test)] = getMillisecondTicks();
}

void YDTestProcess::failWithError(DiagnosticsProcessController& controller, const std::string& text,
                                  const std::string& caption, const std::string& errorCode) {
  xml::XmlElement failed("testResult");
  failed.setAttribute("currentState", "failed");
  xml::XmlElement error("error", text);
  error.setAttribute("caption", caption);
  error.setAttribute("errorCode", errorCode);
  error.setAttribute("time", formatDateTime());
  failed.appendElement(error);
  controller.setResultElement(failed);
}

bool YDTestProcess::countCanceledByTestTime(DiagnosticsProcessController& controller) {
  testsCanceledByTestTime = true;
  if (currentLoop >= testLoops) return false;
  if (testLoops == 1) {
    failWithError(controller,
                  getLocalizedString("The desired test time expired before first test sequence could "
                                     "complete. Uncompleted tests have been aborted."),
                  getLocalizedString("Test time expired before test sequence could complete"), "903002");
  } else {
    failWithError(controller,
                  getLocalizedString("The desired test time expired before the specified minimum number "
                                     "of test sequences could complete. Uncompleted tests have been "
                                     "aborted."),
                  getLocalizedString("Test time expired before minimum test sequences could complete"),
                  "903008");
  }
  controller.setStatusAttribute("result", "failed");
  controller.setResultAttribute("result", "failed");
  testsFailed = true;
  return true;
}

void YDTestProcess::onProcessFinished(DiagnosticsProcessController& controller) {
  --testsRunning;
  ++testsFinished;
  xml::XmlDocument test = controller.getCommand();
  xml::XmlDocument hostStatus = controller.getProcessStatus();
  const std::string state = hostStatus.getAttribute("state");
  busyDevices.erase(busyDeviceKey(test.getAttribute("component"), runTestDevice(test)));
  std::uint64_t startTick = getMillisecondTicks();
  if (auto started = startTicks.find(runningTestKey(test)); started != startTicks.end()) {
    startTick = started->second;
    startTicks.erase(started);
  }
  controller.setResultAttribute("completionTime", formatDateTime());

  auto setOutcome = [&controller](const std::string& name, const std::string& value) {
    controller.setStatusAttribute(name, value);
    controller.setResultAttribute(name, value);
  };
  if (state == "completed") {
    xml::XmlElement hostResult = rootElementOf(controller.getProcessResult());
    // A run command without captions leaves the logs the test's own.
    const std::string ownCaption = hostResult.getValue("testResult/@caption");
    if (hostResult.getAttribute("caption").empty() && !ownCaption.empty()) setOutcome("caption", ownCaption);
    const std::string testTime = hostResult.getValue("testResult/@testTime");
    const std::string outcome = hostResult.getValue("testResult/@currentState");
    if (outcome == "failed") testsFailed = true;
    setOutcome("testTime", testTime);
    setOutcome("result", outcome);
  } else if (state == "canceled") {
    // Only the stop for the test time counts: a test that the front end or a failure canceled keeps out
    // of the logs even when the time runs out before its host has ended.
    if (stoppedByTestTime) countCanceledByTestTime(controller);
  } else if (state == "crashed") {
    // The test stays in the run's result and logs under its caption and the time it ran: a command
    // without captions takes the test's own, which its host reported while it ran, else its name.
    xml::XmlElement hostResult = rootElementOf(controller.getProcessResult());
    std::string caption = hostResult.getAttribute("caption");
    if (caption.empty()) caption = hostStatus.getValue("diagUpdate/@caption");
    if (caption.empty()) caption = runTestName(test);
    const std::string testTime = formatShortDuration(secondsBetween(startTick, getMillisecondTicks()));
    if (!hostResult.selectFirst("testResult/error"))
      failWithError(controller,
                    formatLocalized("The host of the test (process %s) ended before the test "
                                    "finished (killed or crashed)",
                                    hostStatus.getAttribute("processID").c_str()),
                    getLocalizedString("Abnormal termination"), "903001");
    if (xml::XmlElement* failed = controller.processResult().selectFirst("testResult")) {
      failed->setAttribute("device", runTestDevice(test));
      failed->setAttribute("test", runTestName(test));
      failed->setAttribute("caption", caption);
      failed->setAttribute("currentState", "failed");
      failed->setAttribute("testTime", testTime);
    }
    setOutcome("caption", caption);
    setOutcome("testTime", testTime);
    setOutcome("result", "failed");
    testsFailed = true;
  }
  singleThreadRunning = false;
  if (test.getAttribute("interactive") == "1") interactiveRunning = false;
  writeTestLog(controller);
}

void YDTestProcess::writeTestLog(DiagnosticsProcessController& controller) {
  xml::XmlElement hostResult = rootElementOf(controller.getProcessResult());
  appendTestLog(testLogPath, encoding, hostResult, dvmIsOnline() != 0);
}

void YDTestProcess::updateProgress() {
  const double elapsed = elapsedSeconds();
  if (auto shown = testRunPercentComplete(elapsed, desiredTestTime, testLoops, currentLoop, percentComplete)) {
    percentComplete = *shown;
    status.setIntAttribute("percentComplete", cappedPercent(percentComplete));
  }
  status.setIntAttribute("currentLoop", static_cast<long long>(currentLoop) + 1);
  status.setIntAttribute("testsFinished", testsFinished);
  // The count stays at the longest time the text shows rather than come round past it.
  status.setAttribute("testTime", formatDuration(static_cast<std::uint32_t>(std::min(elapsed, 4294967295.0))));

  std::string promptId;
  for (xml::XmlElement* host : status.childElements()) {
    if (host->getName() != "processStatus") continue;
    if (xml::XmlElement* prompt = host->selectFirst("diagPrompt")) {
      promptId = prompt->getAttribute("promptID");
      break;
    }
  }
  // While the same prompt stays first in line it is published once, so an answer that removed it from
  // our record is not undone by the next cycle.
  if (promptId.empty() || promptId != lastPromptId) getDiagnosticsControlledProcess().updateStatusAttributes(status);
  lastPromptId = promptId;

  const std::uint64_t now = getMillisecondTicks();
  if (secondsBetween(keepAwakeTick, now) > keepAwakeSeconds) {
    platform::setThreadExecutionState(platform::esContinuous | platform::esSystemRequired |
                                      platform::esDisplayRequired);
    keepAwakeTick = now;
  }

  // A pass the front end canceled is stopped already; its tests end as canceled, whatever the clock says.
  if (!passStopped && !canceled && ((stopOnError && testsFailed) || testTimeReached())) {
    passStopped = true;
    stoppedByTestTime = testTimeReached();
    const std::size_t finishedBefore = finished.size();
    cancelAll(currentLoop == 0 ? 1 : 0);
    // The tests canceled before they started are never seen finishing: the test time counts them
    // here, and a failed one goes into the logs like a running one canceled by it.
    if (stoppedByTestTime) {
      bool failedAny = false;
      for (auto it = std::next(finished.begin(), static_cast<std::ptrdiff_t>(finishedBefore)); it != finished.end();
           ++it) {
        if (!countCanceledByTestTime(*it)) continue;
        failedAny = true;
        it->setResultAttribute("completionTime", formatDateTime());
        writeTestLog(*it);
        writeErrorLog(*it);
      }
      if (failedAny) relistAfterCancel();
    }
  }
}

void YDTestProcess::onPassEnd() { ++currentLoop; }

bool YDTestProcess::nextPass() {
  // A run without tests has nothing to repeat: its passes would follow each other without a poll, a
  // pause or a look at the cancel request for the whole desired test time.
  if ((stopOnError && testsFailed) || canceled || passWithoutTests) return false;
  if (desiredTestTime == 0) return currentLoop < testLoops;
  return elapsedSeconds() < desiredTestTime;
}

void YDTestProcess::end() {
  {
    YDTestNotificationProcess notification(command, "diagRunEnd");
    notification.run();
  }
  status.setBoolAttribute("testsFailed", testsFailed);
  result.setBoolAttribute("testsFailed", testsFailed);
  if (testsCanceledByTestTime) status.setAttribute("testsCanceledByTestTime", "1");
  DiagnosticsControlledProcess& own = getDiagnosticsControlledProcess();
  own.updateStatusAttributes(status);
  own.setResult(result);
}
