/*
 * Gathers the distinct components of a run's tests into one host job each, then uses the job
 * loop's progress hook to cancel, once each, the hosts that outstay the time limit.
 */
#include "frontend/benchagent/ydtestnotificationprocess.h"

#include <set>

#include "common/config/fileutils.h"

YDTestNotificationProcess::YDTestNotificationProcess(const xml::XmlElement& runCommand,
                                                     const std::string& name)
    : YDProcess(runCommand), notificationName(name) {}

void YDTestNotificationProcess::queueProcesses() {
  std::set<std::string> components;
  for (xml::XmlElement* test : command.childElements()) {
    if (test->getName() != "runTest") continue;
    const std::string component = test->getAttribute("component");
    // Tests of "x", "x" and "cdm" give one notification, for "x"; a run with only "cdm" tests
    // queues none.
    if (!component.empty() && component != "cdm") components.insert(component);
  }
  for (const std::string& component : components) {
    xml::XmlElement notification(notificationName);
    notification.setAttribute("component", component);
    notification.setAttribute("tcLoadFilename", component + ".dat");
    if (configValue(config, "tc[@name=%s]/@debug", component) == "1") notification.setAttribute("debugging", "1");
    notification.appendElement(command);
    // Any name but "cdm" gives the same host program, so the empty one will do here.
    DiagnosticsProcessController controller(hostProgramFor(""), notification);
    // So that the error log can tell whose notification failed.
    controller.setResultAttribute("component", component);
    queued.push_back(controller);
  }
}

void YDTestNotificationProcess::updateProgress() {
  // Measured on the job's clock, not per host.
  if (elapsedSeconds() <= 10.0) return;
  for (DiagnosticsProcessController& controller : running) {
    // The insert succeeds only for a process id not seen before, so later cycles don't repeat the
    // request.
    if (askedToCancel.insert(controller.getProcessId()).second) controller.cancelProcess(1);
  }
}
