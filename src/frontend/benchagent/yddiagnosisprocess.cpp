/*
 * Turns each runDiagnosis child of the job's command into a queued host process, judges every host
 * that completes or crashes, and counts the outcome in the diagnosis log. The component, device
 * and caption that queueProcesses puts on a host's result, and the outcome that onProcessFinished
 * adds to it, are what the log code later reads, so these steps depend on each other in that
 * order. The flags failed and warnings gather the outcomes across hosts until end() publishes them
 * in the job's status and result.
 */
#include "frontend/benchagent/yddiagnosisprocess.h"

#include "common/process/diagnosticscontrolledprocess.h"
#include "frontend/benchagent/diagprocessmain.h"
#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "common/text/translator.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/testlog.h"
#include "frontend/benchagent/testresources.h"

namespace {

void runDiagnosisJob(const xml::XmlElement& jobCommand) {
  YDDiagnosisProcess job(jobCommand);
  job.requireReadableMachine();
  job.run();
}

// The comma expression makes the call usable as an initializer, so the job name is registered
// during static initialization. Nothing reads the flag itself, hence maybe_unused.
[[maybe_unused]] const bool registered = (registerJobRunner("diagRunDiagnosis", runDiagnosisJob), true);

// Whether an element below `element`, at any depth, is one that `matches`.
template <typename Match>
bool holdsElement(const xml::XmlElement& element, const Match& matches) {
  for (const xml::XmlElement* child : element.childElements()) {
    // A child is tested before its own subtree, and the first match ends the search.
    if (matches(*child) || holdsElement(*child, matches)) return true;
  }
  return false;
}

bool holdsElementNamed(const xml::XmlElement& element, const std::string& name) {
  return holdsElement(element, [&name](const xml::XmlElement& e) { return e.getName() == name; });
}

// Every diagnosisResult at any depth is stamped with the logging time and loses its device actions: the
// log keeps what was found, not what could be done about it then.
void stampDiagnosisResults(xml::XmlElement& element, const std::string& now) {
  if (element.getName() == "diagnosisResult") {
    element.setAttribute("time", now);
    element.removeElements("deviceAction");
  }
  // The walk goes on below a stamped result too, so a diagnosisResult nested in another one gets
  // the same time and loses its actions as well.
  for (xml::XmlElement* child : element.childElements()) stampDiagnosisResults(*child, now);
}

// These are the three outcomes that have a counter in the log record; a new outcome needs an entry
// here and a counter in addDiagnosisLogRecord.
bool isOutcome(const std::string& result) {
  return result == "passed" || result == "failed" || result == "passedWithWarnings";
}

// A diagnosis that says of itself that it failed (a volume whose status is bad) may carry no error element.
bool holdsFailedDiagnosis(const xml::XmlElement& element) {
  return holdsElement(element, [](const xml::XmlElement& e) {
    return e.getName() == "diagnosisResult" && e.getAttribute("currentState") == "failed";
  });
}

}  // namespace

std::string diagnosisOutcome(const xml::XmlElement& hostResult) {
  // Failure is tested first, so a result with both a warning and an error is "failed". The
  // elements count at any depth, whatever their parent is.
  if (holdsElementNamed(hostResult, "error") || holdsFailedDiagnosis(hostResult)) return "failed";
  if (holdsElementNamed(hostResult, "warning")) return "passedWithWarnings";
  return "passed";
}

void addDiagnosisLogRecord(xml::XmlElement& log, const xml::XmlElement& hostResult, const std::string& now) {
  const std::string outcome = hostResult.getAttribute("result");
  // onProcessFinished sets an outcome for completed and crashed hosts. A host that ended in
  // another state, such as canceled, and carries no outcome leaves the log's counts alone.
  if (!isOutcome(outcome)) return;
  const std::string component = hostResult.getAttribute("component");
  const std::string device = hostResult.getAttribute("device");
  // Component and device come from the front end's command: quoted, they can only be compared.
  xml::XmlElement* record =
      log.selectFirst(formatString("diagnosisLogRecord[@component=%s @device=%s]",
                                   xml::quotePathValue(component).c_str(), xml::quotePathValue(device).c_str()));
  // The first outcome for this component and device creates the record. The caption is written
  // just here, so later diagnoses keep the first one. The pointer must come from appendElement,
  // since fresh ends with this block and later changes to it would not reach the log.
  if (!record) {
    xml::XmlElement fresh("diagnosisLogRecord");
    fresh.setAttribute("component", component);
    fresh.setAttribute("device", device);
    fresh.setAttribute("diagnosisCaption", hostResult.getAttribute("caption"));
    record = log.appendElement(fresh);
    if (!record) ZUN_THROW_RUNTIME("Failed to add diagnosis log record");
  }
  record->setAttribute("testTime", hostResult.getAttribute("testTime"));
  // A new record has no counts yet and starts from "0". The lenient reading also means that a
  // damaged count does not stop the logging: "12abc" goes on from 12.
  long long passed = readDecimal(record->getAttribute("passedCount", "0"));
  long long withWarnings = readDecimal(record->getAttribute("passedWithWarningsCount", "0"));
  long long failedCount = readDecimal(record->getAttribute("failedCount", "0"));
  // The outcome is one of the three here, so exactly one count changes and the others are written
  // back as read. Counts of 3, 0 and 1 with "failed" become 3, 0 and 2.
  if (outcome == "passed") passed = countedOnceMore(passed);
  if (outcome == "passedWithWarnings") withWarnings = countedOnceMore(withWarnings);
  if (outcome == "failed") failedCount = countedOnceMore(failedCount);
  record->setIntAttribute("passedCount", passed);
  record->setIntAttribute("passedWithWarningsCount", withWarnings);
  record->setIntAttribute("failedCount", failedCount);

  // Stamping works on a copy, so the caller's result keeps its device actions.
  xml::XmlElement logged(hostResult);
  stampDiagnosisResults(logged, now);
  xml::ElementList answers = logged.childElements();
  // The first child is taken as the host's answer and added behind the earlier ones, so the record
  // grows with each logged diagnosis. A result without children is still counted above.
  if (!answers.empty()) record->appendElement(*answers.front());
}

void appendDiagnosisLog(const std::string& path, const std::string& encoding, const xml::XmlElement& hostResult,
                        const std::string& now) {
  // The lock is taken before the file is read and held until it is saved. Otherwise two jobs could
  // both read a count of 4 and both write 5, losing one diagnosis.
  LogFileLock lock(path);
  xml::XmlDocument log = openLog(path, "diagnosisLog", encoding);
  addDiagnosisLogRecord(log, hostResult, now);
  saveLog(log, path);
}

YDDiagnosisProcess::YDDiagnosisProcess(const xml::XmlElement& jobCommand) : YDProcess(jobCommand) {
  result.setAttribute("type", "diagnosisResult");
}

YDDiagnosisProcess::~YDDiagnosisProcess() = default;

void YDDiagnosisProcess::begin() {
  // Compared as unsigned: a negative setting lifts the limit.
  threadLimit = readThreadSetting(config.getValue("diagRunDiagnosis/@threads", "24"));
  status.setAttribute("caption", command.getAttribute("jobCaption"));
  status.setAttribute("testTime", formatDuration(0));
  // onProcessFinished sets these flags but does not clear them, so one failed host marks the whole
  // job, whatever the later hosts report.
  failed = false;
  warnings = false;
}

void YDDiagnosisProcess::queueProcesses() {
  for (xml::XmlElement* diagnosis : command.childElements()) {
    if (diagnosis->getName() != "runDiagnosis") continue;
    // The changes below go into a copy; the job's own command stays as it was received.
    xml::XmlElement hostCommand(*diagnosis);
    const std::string component = hostCommand.getAttribute("component");
    // A diagnosis loads the component's saved state and never saves it.
    hostCommand.removeAttribute("tcSaveFilename");
    // Set from the component's name, this replaces any file name that the command brought along.
    hostCommand.setAttribute("tcLoadFilename", component + ".dat");
    hostCommand.setAttribute("language", language);
    // Any setting other than "1" adds nothing, but a debugging attribute already in the command
    // stays.
    if (configValue(config, "tc[@name=%s]/@debug", component) == "1") hostCommand.setAttribute("debugging", "1");

    // Every diagnosis runs in ostreltc, the one for "cdm" too.
    DiagnosticsProcessController controller(hostProgramFor(""), hostCommand);
    // The attributes go on both the status and the result. The log finds its record by the
    // component and device on the result, so without them the diagnoses of different devices would
    // share one record.
    for (const char* name : {"component", "device", "test", "caption", "description"}) {
      // The device the component diagnoses, however the command spelt the name: the log keeps one
      // record per device.
      const std::string value = std::string(name) == "test"     ? "diagnosis"
                                : std::string(name) == "device" ? runTestDevice(hostCommand)
                                                                : hostCommand.getAttribute(name);
      controller.setStatusAttribute(name, value);
      controller.setResultAttribute(name, value);
    }
    queued.push_back(controller);
  }
}

bool YDDiagnosisProcess::canStartProcess(DiagnosticsProcessController& controller) {
  // The system-management component diagnoses alone: it starts only when no other host runs.
  const std::string component = rootElementOf(controller.getCommand()).getAttribute("component");
  // The name is searched for as a part, so a component with a prefix or a file extension around it
  // falls under the rule too.
  if (component.find("boardbench") != std::string::npos && !running.empty()) return false;
  return running.size() <= threadLimit;
}

void YDDiagnosisProcess::onProcessFinished(DiagnosticsProcessController& controller) {
  const xml::XmlElement hostStatus = rootElementOf(controller.getProcessStatus());
  xml::XmlElement hostResult = rootElementOf(controller.getProcessResult());
  controller.setResultAttribute("completionTime", formatDateTime());
  const std::string state = hostStatus.getAttribute("state");
  if (state == "completed") {
    // The time is copied from inside the answer to the result's own attributes, because the log
    // record takes it from there.
    const std::string testTime = hostResult.getValue("diagnosisResult/@testTime");
    const std::string outcome = diagnosisOutcome(hostResult);
    if (outcome == "failed") failed = true;
    if (outcome == "passedWithWarnings") warnings = true;
    controller.setStatusAttribute("testTime", testTime);
    controller.setStatusAttribute("result", outcome);
    controller.setResultAttribute("testTime", testTime);
    controller.setResultAttribute("result", outcome);
  } else if (state == "crashed") {
    // An error that the host reported before it crashed is kept. Without one, a failed diagnosis
    // is put together here, so that the result and the log still say why there is no answer.
    if (hostResult.selectFirst("diagnosisResult/error") == nullptr) {
      xml::XmlElement diagnosis("diagnosisResult");
      diagnosis.setAttribute("currentState", "failed");
      xml::XmlElement error("error");
      error.setAttribute("caption", getLocalizedString("Abnormal termination"));
      error.setAttribute("errorCode", "903001");
      error.setAttribute("time", formatDateTime());
      diagnosis.appendElement(error);
      controller.setResultElement(diagnosis);
    }
    controller.setStatusAttribute("result", "failed");
    controller.setResultAttribute("result", "failed");
    failed = true;
  }
  // This comes last because logDiagnosis fetches the result from the controller again and needs
  // the outcome set above; the local hostResult was taken before those changes.
  logDiagnosis(controller);
}

void YDDiagnosisProcess::logDiagnosis(DiagnosticsProcessController& controller) {
  // The file is updated once per finished host, so the outcomes logged so far do not depend on the
  // job reaching its end.
  appendDiagnosisLog(diagnosisLogPath, encoding, rootElementOf(controller.getProcessResult()), formatDateTime());
}

void YDDiagnosisProcess::updateProgress() { getDiagnosticsControlledProcess().updateStatusAttributes(status); }

void YDDiagnosisProcess::end() {
  // Both flags can be "1" at once, when one host failed and another passed with warnings. A job
  // without any runDiagnosis child reports "0" for both.
  for (xml::XmlElement* element : {&status, &result}) {
    element->setAttribute("testsFailed", failed ? "1" : "0");
    element->setAttribute("testsPassedWithWarnings", warnings ? "1" : "0");
  }
  DiagnosticsControlledProcess& process = getDiagnosticsControlledProcess();
  // The status is sent once more because the two attributes were added after the last progress
  // update.
  process.updateStatusAttributes(status);
  process.setResult(result);
}
