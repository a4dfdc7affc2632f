#include "frontend/benchagent/benchagent.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/config/buildversion.h"
#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "frontend/benchagent/devicecommands.h"
#include "frontend/benchagent/driverinstall.h"
#include "frontend/benchagent/filecommands.h"
#include "frontend/benchagent/logcommands.h"
#include "frontend/benchagent/schedulecommands.h"
#include "frontend/benchagent/spdcommands.h"
#include "frontend/benchagent/surveycommands.h"
#include "frontend/benchagent/testlog.h"
#include "platform/files/error_text.h"

std::string testLogPath;
std::string diagnosisLogPath;
std::string errorLogPath;
std::string surveyDebugLogPath;
std::string spdClearLogPath;

void initLogPaths() {
  std::string directory = getWriteDirectory();
  testLogPath = joinPath(directory, "testlog.xml");
  diagnosisLogPath = joinPath(directory, "diagnosislog.xml");
  errorLogPath = joinPath(directory, "errorlog.xml");
  surveyDebugLogPath = joinPath(directory, "surveydebuglog.xml");
  spdClearLogPath = joinPath(directory, "spdclearlog.xml");
}

void addReplyHeader(xml::XmlDocument& document) {
  document.setDeclarationAttribute("encoding", "UTF-8");
  document.addTopLevelNode(xml::XmlComment("Pellix Diagnostics Version " + getBuildVersionText()));
  document.addTopLevelNode(xml::XmlComment(getCopyrightLine()));
}

void addErrorLogHeader(xml::XmlDocument& document) {
  document.setDeclarationAttribute("encoding", "UTF-8");
  document.addTopLevelNode(xml::XmlComment("Pellix Diagnostics"));
  document.addTopLevelNode(xml::XmlComment(getBuildVersionText() + " Version"));
  document.addTopLevelNode(xml::XmlComment(getCopyrightLine()));
}

xml::XmlDocument makeEmptyLog(const std::string& type) {
  xml::XmlDocument log;
  log.setName("diagOutput");
  log.setAttribute("type", type);
  if (type == "errorLog")
    addErrorLogHeader(log);
  else
    addReplyHeader(log);
  return log;
}

namespace {

// A direct command's reply: the document as the writer lays it out, with no line end after it.

void getLog(const std::string& path, const std::string& type) {
  xml::XmlDocument log;
  if (fileExists(path)) {
    // A log cut short (a writer killed half-way) is reported, not handed over as if it were whole. The
    // jobs wrote it: it is read within the limit they read it in, so what they keep can be fetched.
    log.loadCompleteOwnFile(path, false);
    log.setName("diagOutput");
    log.setAttribute("type", type);
  } else {
    log = makeEmptyLog(type);
  }
  writeReply(log);
}

void clearLog(const std::string& path, const std::string& type) {
  // Under the same lock as the jobs' updates, so a clear never interleaves with a job's rewrite.
  LogFileLock lock(path);
  xml::XmlDocument log = makeEmptyLog(type);
  log.saveFile(path, false);
  writeReply(log);
}

using Handler = void (*)(xml::XmlDocument& command);

struct DirectCommand {
  std::string_view name;
  Handler handler;  // null: answered by a part of the agent this build does not have yet
};

// Tested in this order; the names are compared exactly, case included.
const DirectCommand directCommands[] = {
    {"initializeVM", [](xml::XmlDocument&) { initializeVm(); }},
    {"getTestLog", [](xml::XmlDocument&) { getLog(testLogPath, "testLog"); }},
    {"clearTestLog", [](xml::XmlDocument&) { clearLog(testLogPath, "testLog"); }},
    {"getDiagnosisLog", [](xml::XmlDocument&) { getLog(diagnosisLogPath, "diagnosisLog"); }},
    {"clearDiagnosisLog", [](xml::XmlDocument&) { clearLog(diagnosisLogPath, "diagnosisLog"); }},
    {"getErrorLog", [](xml::XmlDocument&) { getLog(errorLogPath, "errorLog"); }},
    {"clearErrorLog", [](xml::XmlDocument&) { clearLog(errorLogPath, "errorLog"); }},
    {"imlGetLog", imlGetLogCommand},
    {"imlSetItemsToRepaired", imlSetItemsToRepairedCommand},
    {"imlIncrementCount", imlIncrementCountCommand},
    {"imlAddMaintenanceNote", imlAddMaintenanceNoteCommand},
    {"imlClearLog", imlClearLogCommand},
    {"clearSpdErrors", clearSpdErrorsCommand},
    {"selGetLog", selGetLogCommand},
    {"selClearLog", selClearLogCommand},
    {"getSurveyList", getSurveyList},
    {"removeSurveyFiles", removeSurveyFiles},
    {"compareSurveyFiles", compareSurveyFiles},
    {"scheduleProcess", scheduleProcessCommand},
    {"getProcessSchedule", scheduleProcessCommand},
    {"systemCall", systemCallCommand},
    {"makeDirectory", makeDirectoryCommand},
    {"removeDirectory", removeDirectoryCommand},
    {"mountDevice", mountDeviceCommand},
    {"unmountDevice", unmountDeviceCommand},
    {"copyFile", copyFileCommand},
    {"callSgscan", callSgscanCommand},
    {"callSgmap", callSgmapCommand},
    {"changeComparisonPermissions", changeComparisonPermissionsCommand},
    {"createFactoryXML", createFactoryXmlCommand},
    {"startConfigVerify", startConfigVerifyCommand},
    {"killDiags", killDiags},
    {"deviceAction", deviceAction},
};

}  // namespace

bool executeDirectCommand(xml::XmlDocument& command) {
  const std::string& name = command.getName();
  for (const DirectCommand& entry : directCommands) {
    if (entry.name != name) continue;
    // A known command that this build cannot answer yet says so, rather than passing for unknown.
    if (entry.handler == nullptr) ZUN_THROW_RUNTIME(name + " is not available in this version of the agent");
    entry.handler(command);
    return true;
  }
  return false;
}

void writeReplyText(const std::string& text) {
  // A reply that does not reach standard output whole (a full disk, say) fails the command, so its
  // caller never takes a cut reply for the answer.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    ZUN_THROW_RUNTIME("The reply cannot be written to standard output: " + platform::errorText(errno));
}

void writeReplyPart(std::string_view part, bool last) {
  errno = 0;
  // An empty part may have no bytes behind it at all, which fwrite must not be given.
  if ((!part.empty() && std::fwrite(part.data(), 1, part.size(), stdout) != part.size()) ||
      (last && std::fputc('\n', stdout) == EOF) ||
      (last && std::fflush(stdout) != 0))
    ZUN_THROW_RUNTIME("The reply cannot be written to standard output: " + platform::errorText(errno));
}

void writeReply(const xml::XmlElement& element) { writeReplyText(element.toString()); }
