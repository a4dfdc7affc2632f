#include "frontend/benchagent/devicecommands.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/config/configfile.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/windows/windowsdiagprocesscontroller.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/testresources.h"
#include "frontend/benchagent/ydprocess.h"
#include "platform/os/clock.h"
#include "platform/process/command_runner.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/dvm.h"

namespace {

// The reboot sequence's command lines, each an argument list: no shell stands between them and the
// programs. Their complaints, and ours when one cannot be run, go to the agent's standard error; its
// standard output is the front end's and stays empty.
void runIgnoringOutcome(std::vector<std::string> argv) {
  platform::CommandRequest request;
  request.argv = std::move(argv);
  request.errorsToOwnStderr = true;
  // The reboot they lead to may end the agent first; it must not cut them short.
  request.outlivesCaller = true;
  std::string failure = "could not be run to its end";
  request.failure = &failure;
  const int status = platform::runCommand(request);
  debugPrint("killDiags: %s returned %d\n", request.argv.front().c_str(), status);
  if (status < 0) std::fprintf(stderr, "killDiags: %s %s\n", request.argv.front().c_str(), failure.c_str());
}

}  // namespace

void deviceAction(xml::XmlDocument& command) {
  const std::string component = command.getAttribute("component");
  const std::string configFile = joinPath(getExecutableDirectory(), "diagconfig.xml");
  xml::XmlDocument config;
  if (loadConfigDocument(config, configFile)) {
    // The name comes from the front end: quoted, it can only be compared.
    const std::string path = formatString("tc[@name=%s @debug='1']", xml::quotePathValue(component).c_str());
    if (config.selectFirst(path) != nullptr) command.setAttribute("debugging", "1");
  }

  DiagnosticsProcessController controller(hostProgramFor(""), rootElementOf(command));
  controller.setStatusAttribute("component", component);
  controller.setStatusAttribute("caption", "deviceAction");
  controller.setResultAttribute("component", component);
  controller.setResultAttribute("caption", "deviceAction");
  controller.start();

  // No time limit: an action may take as long as the device needs (the front end can end the host).
  while (rootElementOf(controller.getProcessStatus()).getAttribute("state") == "running") sleepMilliseconds(50);
  writeReply(rootElementOf(controller.getProcessResult()));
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
