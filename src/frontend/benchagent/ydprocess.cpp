#include "frontend/benchagent/ydprocess.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "common/config/buildversion.h"
#include "common/config/configfile.h"
#include "common/process/diagnosticscontrolledprocess.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/jobprogress.h"
#include "frontend/benchagent/testlog.h"
#include "platform/os/clock.h"
#include "platform/process/wake.h"
#include "vm/hardware/machine.h"

namespace {

// The build date as three-letter month, day and year, one blank between them.
std::string buildDateText() {
  std::istringstream parts(__DATE__);
  std::string month, day, year;
  parts >> month >> day >> year;
  return month + " " + day + " " + year;
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string agentFile(const std::string& name) {
  return isAbsolute(name) ? name : joinPath(getExecutableDirectory(), name);
}

long long percentOf(const xml::XmlElement& status) {
  return std::strtoll(status.getAttribute("percentComplete", "0").c_str(), nullptr, 10);
}

// A copy of the root of a controller's status reply.
xml::XmlElement statusOf(DiagnosticsProcessController& controller) {
  return rootElementOf(controller.getProcessStatus());
}

}  // namespace

std::string hostProgramFor(const std::string& component) {
  return joinPath(getExecutableDirectory(), component == "cdm" ? "ostrelcdm" : "ostreltc");
}

std::string configValue(xml::XmlElement& config, const char* pathFormat, const std::string& value) {
  return config.getValue(formatString(pathFormat, xml::quotePathValue(value).c_str()));
}

xml::XmlElement rootElementOf(const xml::XmlDocument& document) {
  // Assigned, not copy-constructed: a copy-constructed element would still call itself a document.
  xml::XmlElement root;
  root = document;
  return root;
}

bool isEmptyConfig(const xml::XmlDocument& config) { return config.isRootEmpty(); }

// The 64-bit count: a 32-bit one comes round every 49.7 days, and a run longer than that would see its
// elapsed time start again from 0 (and a desired test time past it never reached).
std::uint64_t YDProcess::getMillisecondTicks() { return platform::scaledCountMs(); }

double YDProcess::secondsBetween(std::uint64_t fromTick, std::uint64_t toTick) {
  return toTick >= fromTick ? static_cast<double>(toTick - fromTick) / 1000.0 : 0.0;
}

double YDProcess::elapsedSeconds() const { return secondsBetween(startTick, getMillisecondTicks()); }

YDProcess::YDProcess(const xml::XmlElement& jobCommand)
    : startTick(getMillisecondTicks()), command(jobCommand), status("processStatus"), result("diagOutput") {
  language = command.getAttribute("language", getSystemLanguage("en"));
  encoding = "UTF-8";
  // An empty configFile (a front end's unset field) names no file: read as a name, it is the agent's own
  // directory, which no configuration is, and the job would fail on it.
  std::string named = command.getAttribute("configFile", "");
  if (named.empty()) named = "diagconfig.xml";
  const std::string configFile = agentFile(named);
  const std::string defaultConfig = agentFile("diagconfig.xml");
  if (!loadConfigDocument(config, configFile)) loadConfigDocument(config, defaultConfig);
}

YDProcess::~YDProcess() {
  for (DiagnosticsProcessController& controller : running) {
    try {
      controller.getProcessResult();
    } catch (...) {
      // A host we cannot reach any more is past waiting for us.
    }
  }
}

void YDProcess::requireReadableMachine() {
  try {
    vm::MachineDescription::current();
  } catch (const std::exception& error) {
    // Without its description every answer about the machine would be empty, and the job would pass
    // for a machine with nothing in it: it fails, in its result and in the error log.
    logJobError(command.getName(), getLocalizedString("Abnormal termination"), "903001", error.what());
    throw;
  }
}

void YDProcess::logJobError(const std::string& test, const std::string& caption, const std::string& errorCode,
                            const std::string& text) {
  xml::XmlElement failure("error", text);
  failure.setAttribute("caption", caption);
  if (!errorCode.empty()) failure.setAttribute("errorCode", errorCode);
  failure.setAttribute("time", formatDateTime());
  xml::XmlElement failed("result");
  failed.appendElement(failure);
  ErrorLogRecordKey key;
  key.component = getExecutableFileName();
  key.device = "frontEnd";
  key.test = test;
  key.testCaption = test;
  appendErrorLog(errorLogPath, encoding, key, failed, formatDateTime());
}

void YDProcess::run() {
  canceled = false;
  begin();
  startTick = getMillisecondTicks();
  bool firstPass = true;
  do {
    // Each host leaves the lock file of its record, named by its process id; a run of many passes
    // would heap them up to the number of process ids. The hosts of the passes before are gone.
    if (!firstPass)
      for (const std::string& host : {hostProgramFor(""), hostProgramFor("cdm")})
        SharedMemoryIPCInterface::sweepStaleRecords(host, false);
    firstPass = false;
    queued.clear();
    running.clear();
    finished.clear();
    queueProcesses();
    onProcessesQueued();
    while (!queued.empty() || !running.empty()) {
      // Reset before the looks: a change made after them wakes the wait below.
      getDiagnosticsControlledProcess().drainChanges();
      for (DiagnosticsProcessController& controller : running) controller.drainChanges();
      const std::size_t queuedBefore = queued.size();
      const std::size_t finishedBefore = finished.size();
      if (!rebooting) {
        checkCancelRequest();
        startQueuedProcesses();
        pollRunningProcesses();
        updateProgress();
      }
      if (queued.empty() && running.empty()) break;
      // A host that ended or started this cycle may let a queued one start, and no event tells of
      // that: the next cycle comes after the poll interval.
      if (!queued.empty() && (queued.size() != queuedBefore || finished.size() != finishedBefore))
        sleepMilliseconds(pollInterval);
      else
        waitForWork();
    }
    collectResults();
    onPassEnd();
  } while (nextPass());
  end();
}

void YDProcess::waitForWork() {
  std::vector<int> descriptors{getDiagnosticsControlledProcess().changeDescriptor()};
  // While rebooting nothing is looked at, so an ended host's watch would stay ready: the pass sleeps.
  bool heard = descriptors.front() >= 0 && !rebooting;
  for (DiagnosticsProcessController& controller : running) {
    const int change = controller.changeDescriptor();
    const int end = controller.endDescriptor();
    heard = heard && change >= 0 && end >= 0;
    descriptors.push_back(change);
    descriptors.push_back(end);
  }
  if (!heard) {
    sleepMilliseconds(pollInterval);
    return;
  }
  // A canceling host's time-out is told by a look at it: the pass wakes when the nearest one is due.
  std::int64_t limit = idleWaitMs();
  for (const DiagnosticsProcessController& controller : running) {
    const std::int64_t left = controller.cancelTimeLeftMs();
    if (left >= 0 && (limit < 0 || left < limit)) limit = left;
  }
  platform::waitForAny(descriptors, limit);
}

void YDProcess::checkCancelRequest() {
  if (getDiagnosticsControlledProcess().acknowledgeCancelRequest()) cancelAll(0);
}

void YDProcess::startQueuedProcesses() {
  for (auto it = queued.begin(); it != queued.end();) {
    DiagnosticsProcessController candidate(*it);
    if (!canStartProcess(candidate)) {
      ++it;
      continue;
    }
    it = queued.erase(it);
    onProcessStarting(candidate);
    candidate.start();
    running.push_back(candidate);
  }
}

void YDProcess::pollRunningProcesses() {
  status.removeAllChildren();
  status.setName("processStatus");
  percentComplete = 0;
  std::vector<HostJobProgress> progress;
  for (auto it = running.begin(); it != running.end();) {
    xml::XmlElement hostStatus = statusOf(*it);
    for (xml::XmlElement* update : hostStatus.childElements()) {
      if (update->getName() == "diagUpdate" && update->getAttribute("currentState") == "rebooting") rebooting = true;
    }
    const std::string state = hostStatus.getAttribute("state");
    // A command that named no caption shows the test's own from its first report on, not "".
    const std::string ownCaption = hostStatus.getValue("diagUpdate/@caption");
    if (hostStatus.getAttribute("caption").empty() && !ownCaption.empty()) {
      it->setStatusAttribute("caption", ownCaption);
      it->setResultAttribute("caption", ownCaption);
      hostStatus.setAttribute("caption", ownCaption);
    }
    if (state == "running" || state == "canceling") {
      progress.push_back({HostJobList::Running, state, percentOf(hostStatus)});
      status.appendElement(hostStatus);
      ++it;
      continue;
    }
    DiagnosticsProcessController done(std::move(*it));
    it = running.erase(it);
    done.processResult();
    onProcessFinished(done);
    writeErrorLog(done);
    // Nothing waits on a finished host: a listener kept for each would hold the job's own wakes unread.
    done.stopWatching();
    finished.push_back(std::move(done));
  }
  for (DiagnosticsProcessController& controller : queued) {
    status.appendElement(statusOf(controller));
    progress.push_back({HostJobList::Queued, "waiting", 0});
  }
  for (DiagnosticsProcessController& controller : finished) {
    xml::XmlElement hostStatus = statusOf(controller);
    status.appendElement(hostStatus);
    progress.push_back({HostJobList::Finished, hostStatus.getAttribute("state"), percentOf(hostStatus)});
  }
  percentComplete = foldPercentComplete(progress);
  status.setIntAttribute("percentComplete", cappedPercent(percentComplete));
}

void YDProcess::collectResults() {
  timeStamp = platform::secondsSinceEpoch();
  result.setAttribute("language", language);
  result.setAttribute("timeStamp", std::to_string(static_cast<std::uint32_t>(timeStamp)));
  result.setAttribute("timeStampCaption", formatDateTime(timeStamp));
  result.setAttribute("productName", "Pellix Diagnostics");
  result.setAttribute("buildVersion", getBuildVersionText());
  result.setAttribute("buildDate", buildDateText());
  result.removeAllChildren();
  for (DiagnosticsProcessController& controller : finished) {
    const std::string state = statusOf(controller).getAttribute("state");
    if (state != "completed" && !(state == "crashed" && keepCrashedResults)) continue;
    // The answer moves into the job's result: the controller keeps the rest of its result.
    xml::XmlElement& hostResult = controller.processResult();
    xml::ElementList answers = hostResult.childElements();
    if (answers.empty()) continue;
    auto* taken = new xml::XmlElement(std::move(*answers.front()));
    result.adoptChild(taken);
    hostResult.removeDescendant(answers.front());
    const std::string component = hostResult.getAttribute("component");
    if (!component.empty()) taken->setAttribute("component", component);
    // A test result that names neither its device nor its test (the power-and-cooling component's) gets
    // the run's names for them: two results of one component are told apart by them.
    if (taken->getName() == "testResult")
      for (const char* name : {"device", "test"})
        if (!taken->hasAttribute(name) && !hostResult.getAttribute(name).empty())
          taken->setAttribute(name, hostResult.getAttribute(name));
  }
}

void YDProcess::cancelAll(unsigned int timeoutSeconds) {
  for (DiagnosticsProcessController& controller : running) controller.cancelProcess(timeoutSeconds);
  for (DiagnosticsProcessController& controller : queued) {
    controller.cancelProcess(0);
    finished.push_back(controller);
  }
  const bool movedAny = !queued.empty();
  queued.clear();
  canceled = true;
  if (movedAny) relistAfterCancel();
}

void YDProcess::relistAfterCancel() {
  // The status lists the running hosts as the last poll saw them, then the queued and the finished
  // ones; those canceled before they started now show "canceled", even when the job ends before
  // another poll.
  std::size_t kept = 0;
  for (auto it = status.childBegin(); it != status.childEnd();) {
    if ((*it)->asElement() && kept < running.size()) {
      ++kept;
      ++it;
    } else {
      it = status.eraseChild(it);
    }
  }
  for (DiagnosticsProcessController& controller : finished) status.appendElement(statusOf(controller));
}

void YDProcess::writeErrorLog(DiagnosticsProcessController& controller) {
  xml::XmlElement& hostResult = controller.processResult();
  ErrorLogRecordKey key;
  key.component = hostResult.getAttribute("component");
  const std::string& job = command.getName();
  if (job == "diagID") {
    key.device = "frontEnd";
    key.test = "ID";
    key.testCaption = key.component + " ID";
  } else if (job == "diagCatalog") {
    key.device = "frontEnd";
    key.test = "Catalog";
    key.testCaption = key.component + " Catalog";
  } else {
    key.device = hostResult.getAttribute("device");
    key.test = hostResult.getAttribute("test");
    key.testCaption = hostResult.getAttribute("caption");
  }
  key.deviceLocation = hostResult.getValue("testResult/@deviceLocation");
  const std::string& target = key.test == "ID" ? surveyDebugLogPath : errorLogPath;
  appendErrorLog(target, encoding, key, hostResult, formatDateTime());
}
