#include "frontend/benchagent/ydidprocess.h"

#include "common/debugoutput.h"
#include "common/diagnosticscontrolledprocess.h"
#include "common/diagprocessmain.h"
#include "common/fileutils.h"
#include "platform/library.h"

namespace {

// The design names component libraries "*.dll"; here they are the shared objects lib*.so.
constexpr const char* componentPattern = "lib*.so";
constexpr const char* componentFolder = "test_components";
constexpr const char* cdmHost = "ostrelcdm";

bool isVideoComponent(const std::string& name) { return name.find("displaybench") != std::string::npos; }

void runIdentificationJob(const xml::XmlElement& jobCommand) {
  YDIDProcess job(jobCommand);
  job.run();
}

[[maybe_unused]] const bool registered =
    (registerJobRunner("diagID", runIdentificationJob), registerJobRunner("diagCatalog", runIdentificationJob), true);

}  // namespace

bool isDirectDrawAvailable() {
  platform::LibraryHandle library = platform::openLibrary("ddraw.dll");
  if (!library) return false;
  platform::closeLibrary(library);
  return true;
}

YDIDProcess::YDIDProcess(const xml::XmlElement& jobCommand) : YDProcess(jobCommand) {
  validate = command.getAttribute("validateResults") == "1";
  serialize = command.getAttribute("serialize") == "1";
  result.setAttribute("type", command.getName() == "diagCatalog" ? "catalogResult" : "idResult");
}

void YDIDProcess::queueProcesses() {
  const bool directDraw = isDirectDrawAvailable();
  const std::string agentDirectory = getExecutableDirectory();
  if (isEmptyConfig(config)) {
    std::list<std::string> names = findFiles(joinPath(agentDirectory, componentPattern));
    names.splice(names.end(), findFiles(joinPath(joinPath(agentDirectory, componentFolder), componentPattern)));
    for (const std::string& name : names) {
      if (isVideoComponent(name) && !directDraw) continue;
      queueHostJob(name, isDebugOutputEnabled());
    }
    if (fileExists(joinPath(agentDirectory, cdmHost))) queueHostJob("cdm", isDebugOutputEnabled());
    return;
  }
  for (xml::XmlElement* entry : config.selectElements("*[@load='1']")) {
    std::string name;
    if (entry->getName() == "cdm") {
      if (!fileExists(joinPath(agentDirectory, cdmHost))) continue;
      name = "cdm";
    } else if (entry->getName() == "tc") {
      name = entry->getAttribute("name");
      if (name.empty() || !fileExists(joinPath(agentDirectory, name))) continue;
    } else {
      continue;
    }
    if (isVideoComponent(name) && !directDraw) continue;
    const std::string debug = entry->getAttribute("debug");
    queueHostJob(name, debug == "1" || debug == "2" || debug == "3");
  }
}

void YDIDProcess::queueHostJob(const std::string& component, bool hostDebugging) {
  const bool cdm = component == "cdm";
  const bool catalog = command.getName() == "diagCatalog";
  xml::XmlElement hostCommand(catalog ? (cdm ? "cdmCatalog" : "catalog") : (cdm ? "cdmID" : "id"));
  if (serialize) hostCommand.setAttribute("tcSaveFilename", component + ".dat");
  hostCommand.setAttribute("component", component);
  hostCommand.setAttribute("language", language);
  if (hostDebugging) hostCommand.setAttribute("debugging", "1");
  const std::string exclusive =
      cdm ? config.getValue("cdm/@runExclusive") : configValue(config, "tc[@name=%s]/@runExclusive", component);
  if (exclusive == "1") hostCommand.setAttribute("runExclusive", "1");

  DiagnosticsProcessController controller(hostProgramFor(component), hostCommand);
  controller.setStatusAttribute("component", component);
  controller.setResultAttribute("component", component);
  queued.push_back(controller);
}

void YDIDProcess::updateProgress() { getDiagnosticsControlledProcess().updateStatusAttributes(status); }

void YDIDProcess::end() { getDiagnosticsControlledProcess().setResult(result); }
