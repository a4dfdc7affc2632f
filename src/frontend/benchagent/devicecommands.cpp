#include "frontend/benchagent/devicecommands.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/windows/windowsdiagprocesscontroller.h"
#include "common/xmlobject.h"
#include "common/zunerror.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/testresources.h"
#include "frontend/benchagent/ydprocess.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "vm/driver.h"
#include "vm/dvm.h"

namespace {

xml::XmlElement timeoutError(unsigned seconds) {
  ZunError error("Device action timed out",
                 formatString("The test-component host did not finish the device action within %u seconds and "
                              "was ended",
                              seconds),
                 "");
  xml::XmlElement element;
  element.parseString(error.toString(), false);
  return element;
}

// The reboot sequence's command lines, each an argument list: no shell stands between them and the
// programs.
void runIgnoringOutcome(std::vector<std::string> argv) {
  platform::CommandRequest request;
  request.argv = std::move(argv);
  const int status = platform::runCommand(request);
  debugPrint("killDiags: %s returned %d\n", request.argv.front().c_str(), status);
}

}  // namespace

void deviceAction(xml::XmlDocument& command) {
  const std::string component = command.getAttribute("component");
  unsigned timeoutSeconds = deviceActionDefaultTimeoutSeconds;
  const std::string configFile = joinPath(getExecutableDirectory(), "diagconfig.xml");
  if (fileExists(configFile)) {
    xml::XmlDocument config;
    config.loadFile(configFile);
    // The name comes from the front end: quoted, it can only be compared.
    const std::string path = formatString("tc[@name=%s @debug='1']", xml::quotePathValue(component).c_str());
    if (config.selectFirst(path) != nullptr) command.setAttribute("debugging", "1");
    const long long configured = readDecimal(
        config.getValue("deviceAction/@timeout", std::to_string(deviceActionDefaultTimeoutSeconds)));
    timeoutSeconds = configured < 0 ? 0 : static_cast<unsigned>(configured);
  }

  DiagnosticsProcessController controller(hostProgramFor(""), rootElementOf(command));
  controller.setStatusAttribute("component", component);
  controller.setStatusAttribute("caption", "deviceAction");
  controller.setResultAttribute("component", component);
  controller.setResultAttribute("caption", "deviceAction");
  controller.start();

  // A host whose component never returns must not hold the agent run, and with it the front end, for
  // ever: past the time limit it is ended and the reply says so.
  const std::uint32_t started = platform::tickCountMs();
  bool timedOut = false;
  while (rootElementOf(controller.getProcessStatus()).getAttribute("state") == "running") {
    const std::uint32_t elapsed = platform::tickCountMs() - started;
    if (timeoutSeconds != 0 && elapsed / 1000 >= timeoutSeconds) {
      timedOut = true;
      controller.terminateProcess();
      break;
    }
    sleepMilliseconds(50);
  }
  xml::XmlElement reply = rootElementOf(controller.getProcessResult());
  if (timedOut) reply.appendElement(timeoutError(timeoutSeconds));
  writeReply(reply);
}

void killDiags(xml::XmlDocument& command) {
  const int timeout = std::atoi(command.getAttribute("timeout", "30").c_str());
  const bool rebootIfDiagsCD = command.getAttribute("rebootIfDiagsCD") == "1";

  const std::string ownProgram = findExecutablePath("");
  DiagnosticsProcessController self(ownProgram, getCurrentProcessId());
  for (std::uint32_t id : self.listOtherProcessIds()) {
    DiagnosticsProcessController job(ownProgram, id);
    // A negative time-out cannot be waited for: it asks for no forced end, like 0.
    job.cancelProcess(timeout < 0 ? 0u : static_cast<unsigned>(timeout));
  }

  rebootFromDiagsCD(rebootIfDiagsCD);
}

void rebootFromDiagsCD(bool rebootIfDiagsCD) {
  if (!rebootIfDiagsCD || !dvmIsDiagsCD()) return;
  runIgnoringOutcome({"fuser", "-km", "/dev/cdrom"});
  SleepMilliseconds(1000);
  runIgnoringOutcome({"/usr/bin/eject"});
  SleepMilliseconds(10000);
  runIgnoringOutcome({"/root/korvane/rebootnow"});
}
