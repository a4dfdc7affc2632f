#include "frontend/benchagent/surveycommands.h"

#include <cstdio>

#include "common/config/fileutils.h"
#include "common/process/namedsemaphore.h"
#include "common/text/sourceposition.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlcompare.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/surveyfiles.h"
#include "platform/files/fs.h"

namespace {

constexpr unsigned int comparisonLockSeconds = 30;

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string surveyFileToRemove(const std::string& entry) {
  const std::string name = baseName(entry);
  if (!isSurveyFileName(name)) return {};
  const std::string writeDirectory = platform::realPath(getWriteDirectory());
  const std::string path = entry.find('/') == std::string::npos ? joinPath(writeDirectory, entry) : entry;
  // The folder is compared after resolving links and "..", so no spelling of a path leads elsewhere.
  const std::string folder = platform::realPath(directoryOf(path));
  if (folder.empty() || folder != writeDirectory) return {};
  return joinPath(folder, name);
}

void getSurveyList(xml::XmlDocument&) { writeReply(buildSurveyList()); }

void removeSurveyFiles(xml::XmlDocument& command) {
  for (xml::XmlElement* file : command.selectElements("surveyFile")) {
    const std::string path = surveyFileToRemove(file->getText());
    // Anything else, and a file that is gone or cannot be deleted, is passed over.
    if (!path.empty()) std::remove(path.c_str());
  }
  updateSurveyLog();
  writeReply(buildSurveyList());
}

void compareSurveyFiles(xml::XmlDocument& command) {
  const std::string leftName = command.getAttribute("leftFilename");
  const std::string rightName = command.getAttribute("rightFilename");
  if (!fileExists(leftName)) DIRECT_COMMAND_THROW("Unable to find file: " + leftName);
  if (!fileExists(rightName)) DIRECT_COMMAND_THROW("Unable to find file: " + rightName);

  xml::XmlDocument left;
  left.loadOwnFile(leftName);
  xml::XmlDocument right;
  right.loadOwnFile(rightName);
  const std::string leftVersion = left.getAttribute("buildVersion");
  const std::string rightVersion = right.getAttribute("buildVersion");

  const bool match = compareXmlElements(left, right);

  {
    WindowsNamedSemaphore lock(getExecutableDirectory(), comparisonLockSeconds, true);
    const std::string agentDirectory = getExecutableDirectory();
    left.saveFile(joinPath(agentDirectory, "surveycompare.left.xml"));
    right.saveFile(joinPath(agentDirectory, "surveycompare.right.xml"));
    lock.ReleaseLock();
  }

  xml::XmlElement reply("compareResult");
  reply.setAttribute("leftFilename", leftName);
  reply.setAttribute("leftVersion", leftVersion);
  reply.setAttribute("rightFilename", rightName);
  reply.setAttribute("rightVersion", rightVersion);
  reply.setAttribute("filesMatch", match ? "1" : "0");
  writeReply(reply);
}
