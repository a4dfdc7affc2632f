#include "frontend/benchagent/ydidprocess.h"

#include <algorithm>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/process/diagnosticscontrolledprocess.h"
#include "frontend/benchagent/diagprocessmain.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "frontend/benchagent/driverinstall.h"
#include "frontend/benchagent/logcommands.h"
#include "frontend/benchagent/surveycapture.h"
#include "frontend/benchagent/surveyreport.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"
#include "vm/hardware/dvm.h"
#include "vm/health/health.h"

namespace {

// The design names component libraries "*.dll"; here they are the shared objects lib*.so.
constexpr const char* componentPattern = "lib*.so";
constexpr const char* componentFolder = "test_components";
constexpr const char* cdmHost = "ostrelcdm";

bool isVideoComponent(const std::string& name) { return name.find("displaybench") != std::string::npos; }

void runIdentificationJob(const xml::XmlElement& jobCommand) {
  {
    YDIDProcess job(jobCommand);
    job.requireReadableMachine();
    job.run();
  }
  if (jobCommand.getName() == "diagID") updateActCfgLocation();
}

// The name of the stand-in for a section whose lines are carried over from a host's answer.
constexpr const char* carriedSectionName = "ostrelCarriedSection";

[[maybe_unused]] const bool registered =
    (registerJobRunner("diagID", runIdentificationJob), registerJobRunner("diagCatalog", runIdentificationJob), true);

}  // namespace

std::string smbiosSectionLines(const std::string& answer, const xml::XmlElement& section) {
  const std::string start = "\n      <structure name=\"SMBIOS\"";
  const std::string end = "\n      </structure>\n";
  const std::size_t at = answer.find(start);
  if (at == std::string::npos || answer.find(start, at + 1) != std::string::npos) return {};
  const std::size_t startEnd = answer.find('\n', at + 1);
  const std::size_t close = startEnd == std::string::npos ? startEnd : answer.find(end, startEnd);
  if (close == std::string::npos) return {};
  const std::string_view lines(answer.data() + at + 1, close + end.size() - at - 1);
  // The start tag as the report's writer would write it.
  xml::XmlElement tag(section.getName());
  for (const xml::XmlAttribute& attribute : section.getAttributes()) tag.setAttribute(attribute.getName(), attribute.getValue());
  std::string written = tag.toString();
  if (written.size() < 3 || written.compare(written.size() - 3, 3, "/>\n") != 0) return {};
  written.replace(written.size() - 3, 3, ">\n");
  if (answer.compare(at + 7, startEnd - at - 6, written) != 0) return {};
  std::string outdented;
  outdented.reserve(lines.size());
  std::size_t children = 0;
  std::size_t depth = 0;  // below the section's start tag
  for (std::size_t from = 0; from < lines.size();) {
    const std::string_view line = lines.substr(from, lines.find('\n', from) + 1 - from);
    from += line.size();
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent + 1 == line.size()) continue;
    const bool closes = line.compare(indent, 2, "</") == 0;
    if (closes && depth-- == 0) return {};
    if (indent != 6 + 2 * depth) return {};
    if (depth == 1 && !closes) ++children;
    if (!closes && line.find("</", indent) == std::string_view::npos && line.compare(line.size() - 3, 2, "/>") != 0)
      ++depth;
    outdented.append(line.substr(2));
  }
  if (depth != 0 || children != section.childCount() || !xml::isTagPerLineText(outdented)) return {};
  return outdented;
}

bool isDirectDrawAvailable() {
  platform::LibraryHandle library = platform::openLibrary("ddraw.dll");
  if (!library) return false;
  platform::closeLibrary(library);
  return true;
}

YDIDProcess::YDIDProcess(const xml::XmlElement& jobCommand) : YDProcess(jobCommand) {
  validate = command.getAttribute("validateResults") == "1";
  serialize = command.getAttribute("serialize") == "1";
  includeIml = config.getValue("survey/@includeIML") == "1";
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
  // The survey passes the firmware table's section on from the answer's text (see end).
  if (!catalog) controller.keepResultText();
  controller.setStatusAttribute("component", component);
  controller.setResultAttribute("component", component);
  queued.push_back(controller);
}

void YDIDProcess::updateProgress() { getDiagnosticsControlledProcess().updateStatusAttributes(status); }

void YDIDProcess::begin() {
  if (command.getName() != "diagID") return;
  deletePciSummaryCache();
  deleteIpmiSummaryCache();
  initializeVm();
}

bool YDIDProcess::canStartProcess(DiagnosticsProcessController& controller) {
  if (controller.getCommand().getAttribute("runExclusive") == "1") return running.empty();
  return true;
}

void YDIDProcess::onProcessFinished(DiagnosticsProcessController& controller) {
  xml::XmlDocument hostStatus = controller.getProcessStatus();
  xml::XmlElement& hostResult = controller.processResult();
  if (hostStatus.getAttribute("state") == "crashed" && hostResult.selectFirst("idResult/error") == nullptr) {
    xml::XmlElement crashed("idResult");
    crashed.setAttribute("currentState", "crashed");
    xml::XmlElement error("error");
    error.setAttribute("caption", getLocalizedString("Abnormal termination"));
    error.setAttribute("errorCode", "903001");
    error.setAttribute("time", formatDateTime(platform::secondsSinceEpoch()));
    crashed.appendChild(error);
    controller.setResultElement(crashed);
  }
  if (validate) writeSchemaCopy(command.getName(), controller.processResult());
}

void YDIDProcess::end() {
  const std::string& tag = command.getName();
  const bool identification = tag == "diagID";
  if (identification || tag == "diagCatalog") {
    for (xml::XmlElement* answer : result.selectElements(identification ? "idResult" : "catResult")) {
      const std::string component = answer->getAttribute("component");
      for (xml::XmlElement* device : answer->selectElements("device")) device->setAttribute("component", component);
    }
  }
  removeDisabledDevices(tag, result, config);
  if (identification) {
    deletePciSummaryCache();
    mergeCdmDevices(result);
    result = buildSurveyReport(result);
    if (dvmIsFactory()) {
      writeActCfgFile(result);
      writeFactoryLog(result, timeStamp);
    }
    if (command.getAttribute("surveyCapture") == "1") captureSurvey();
  }
  if (validate) writeSchemaCopy(tag, result);
  if (identification && setResultCarryingSmbiosText()) return;
  getDiagnosticsControlledProcess().setResult(std::move(result));
}

bool YDIDProcess::setResultCarryingSmbiosText() {
  xml::XmlElement* misc = result.selectFirst("category[@name='miscellaneous']");
  if (!misc) return false;
  const xml::ElementList sections = misc->selectElements("structure[@name='SMBIOS']");
  if (sections.size() != 1) return false;
  xml::XmlElement& section = *sections.front();
  std::string lines;
  for (DiagnosticsProcessController& controller : finished) {
    const std::string answer = controller.takeKeptResultText();
    if (lines.empty()) lines = smbiosSectionLines(answer, section);
  }
  if (lines.empty()) return false;
  // The section's tree gives way to a stand-in whose line the section's lines take.
  xml::XmlElement tree(std::move(section));
  section.setName(carriedSectionName);
  std::string text = result.toString();
  const std::string standIn = std::string(4, ' ') + "<" + carriedSectionName + "/>\n";
  const std::size_t at = text.find(standIn);
  if (at == std::string::npos || text.find(standIn, at + 1) != std::string::npos || !xml::isTagPerLineText(text)) {
    section = std::move(tree);
    misc->relink();
    return false;
  }
  text.replace(at, standIn.size(), lines);
  {
    // Gone before the record is written: the tree is the larger part of the job's memory.
    const xml::XmlElement released(std::move(tree));
  }
  lines = std::string();
  getDiagnosticsControlledProcess().setResultText(std::move(text));
  return true;
}

void YDIDProcess::captureSurvey() {
  const int level = clampVerbosityLevel(command.getAttribute("verbosityLevel", "5"));
  if (includeIml && dvmIsHealthAvailable()) {
    xml::XmlElement category("category");
    category.setAttribute("name", "IML");
    category.setAttribute("caption", getLocalizedString("Integrated Maintenance Log"));
    try {
      xml::XmlDocument log = buildSortedImlLog("eventNumber");
      for (auto node = log.childBegin(); node != log.childEnd(); ++node) category.appendChild(**node);
      if (category.childCount() > 0) result.appendChild(category);
    } catch (const std::exception& error) {
      // One log that cannot be read costs its own category, not the survey.
      logJobError("IML", category.getAttribute("caption"), "", error.what());
    } catch (const ZunWarning& warning) {
      logJobError("IML", category.getAttribute("caption"), "", warning.caption + (warning.text.empty() ? "" : ": " + warning.text));
    }
  }
  std::string serialFile;
  if (command.getAttribute("serialNumberSurveyFile") == "1") serialFile = serialSurveyFilePath(surveySerialNumber(result));
  const std::string namedFile = namedSurveyFilePath(command.getAttribute("surveyFilename"), timeStamp);
  saveSurveyFiles(result, level, namedFile, serialFile);
}

void removeDisabledDevices(const std::string& commandRootTag, xml::XmlElement& result, xml::XmlElement& config) {
  const char* tag = commandRootTag == "diagID" ? "idResult" : commandRootTag == "diagCatalog" ? "catResult" : nullptr;
  if (tag == nullptr) return;
  for (xml::XmlElement* disabled : config.selectElements("tc[@load='1']/device[@enabled='0']")) {
    const std::string deviceClass = disabled->getAttribute("class");
    const std::string component = disabled->getParent() ? disabled->getParent()->getAttribute("name") : "";
    if (deviceClass.empty() || component.empty()) continue;
    // Both values come from outside; quoted, they can only ever be compared.
    const std::string path = formatString("%s/device[@class=%s @component=%s]", tag,
                                          xml::quotePathValue(deviceClass).c_str(),
                                          xml::quotePathValue(component).c_str());
    for (xml::XmlElement* device : result.selectElements(path)) device->setAttribute("deleteDevice", "1");
  }
  result.removeElements(formatString("%s/device[@deleteDevice='1']", tag));
}

void mergeCdmDevices(xml::XmlElement& result) {
  for (xml::XmlElement* cdmDevice : result.selectElements("idResult[@component='cdm']/device")) {
    xml::XmlElement* target = nullptr;
    // Device names and ids come from the machine: quoted, an apostrophe in one cannot change the query.
    for (const char* key : {"CIMv2_DeviceID", "name", "deviceID"}) {
      const std::string value = cdmDevice->getAttribute(key);
      if (std::string(key) == "CIMv2_DeviceID" && value.empty()) continue;
      target = result.selectFirst(
          formatString("idResult[@!component='cdm']/device[@deviceID=%s]", xml::quotePathValue(value).c_str()));
      if (target != nullptr) break;
    }
    if (target == nullptr) continue;
    for (const xml::XmlAttribute& attribute : cdmDevice->getAttributes())
      if (!target->hasAttribute(attribute.getName())) target->setAttribute(attribute.getName(), attribute.getValue());
    for (xml::XmlElement* child : cdmDevice->childElements()) target->appendChild(*child);
    cdmDevice->setAttribute("deleteMe", "1");
  }
  result.removeElements("idResult[@component='cdm']/device[@deleteMe='1']");
}
