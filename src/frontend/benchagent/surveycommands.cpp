#include "frontend/benchagent/surveycommands.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "common/config/fileutils.h"
#include "common/process/namedsemaphore.h"
#include "common/text/sourceposition.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlcompare.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/surveycapture.h"
#include "frontend/benchagent/surveyfiles.h"
#include "platform/files/error_text.h"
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

std::string writeDirectoryEntry(const std::string& entry) {
  const std::string name = baseName(entry);
  if (name.empty()) return {};
  const std::string writeDirectory = platform::realPath(getWriteDirectory());
  const std::string path = entry.find('/') == std::string::npos ? joinPath(writeDirectory, entry) : entry;
  // The folder is compared after resolving links and "..", so no spelling of a path leads elsewhere.
  const std::string folder = platform::realPath(directoryOf(path));
  if (folder.empty() || folder != writeDirectory) return {};
  return joinPath(folder, name);
}

std::string namedSurveyFile(const std::string& entry) {
  const std::string file = writeDirectoryEntry(entry);
  if (file.empty()) return {};
  const std::string name = baseName(file);
  if (isSurveyFileName(name)) return file;
  // A survey kept under a name of the job command's choosing (surveyFilename) or under the machine's
  // serial number is one too, told by what it holds; never one of the agent's own files, nor a link.
  if (isAgentOwnFileName(name) || platform::isSymbolicLink(file) || !isSavedSurvey(file)) return {};
  return file;
}

void getSurveyList(xml::XmlDocument&) { writeReply(buildSurveyList()); }

void removeSurveyFiles(xml::XmlDocument& command) {
  for (xml::XmlElement* file : command.selectElements("surveyFile")) {
    const std::string path = namedSurveyFile(file->getText());
    // Anything else, and a file that is gone or cannot be deleted, is passed over.
    if (!path.empty()) std::remove(path.c_str());
  }
  updateSurveyLog();
  writeReply(buildSurveyList());
}

void compareSurveyFiles(xml::XmlDocument& command) {
  const std::string leftName = command.getAttribute("leftFilename");
  const std::string rightName = command.getAttribute("rightFilename");
  // Only the stored surveys are compared: any other name would put the file, marked up, into the
  // comparison files where the front end reads it.
  auto named = [](const std::string& name) {
    const std::string path = namedSurveyFile(name);
    // A name of the write directory with nothing there (a survey removed since it was listed) is a
    // survey not found, whatever name it was kept under; a file there that holds none is refused.
    const std::string entry = path.empty() ? writeDirectoryEntry(name) : path;
    if (path.empty() && !name.empty() && (entry.empty() || platform::entryExists(entry)))
      DIRECT_COMMAND_THROW("compareSurveyFiles refused the file \"" + name +
                           "\": only a survey file of the write directory is compared");
    if (path.empty() || !fileExists(path)) DIRECT_COMMAND_THROW("Unable to find file: " + name);
    return path;
  };
  const std::string leftPath = named(leftName);
  const std::string rightPath = named(rightName);

  xml::XmlDocument left;
  left.loadOwnFile(leftPath);
  xml::XmlDocument right;
  right.loadOwnFile(rightPath);
  const std::string leftVersion = left.getAttribute("buildVersion");
  const std::string rightVersion = right.getAttribute("buildVersion");

  const bool match = compareXmlElements(left, right);

  {
    WindowsNamedSemaphore lock(getExecutableDirectory(), comparisonLockSeconds, true);
    // The two files are one answer: both are replaced, or (a failed or killed run) neither is.
    const std::vector<std::pair<std::string, std::string>> files{{comparisonFile("left"), left.toString()},
                                                                 {comparisonFile("right"), right.toString()}};
    std::size_t failed = 0;
    if (!platform::writeFilesAtomic(files, 0600, &failed))
      ZUN_THROW_RUNTIME(files[failed].first + ": open failed, " + platform::errorText(platform::lastErrorCode()));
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

std::string comparisonFile(const std::string& side) {
  return joinPath(getWriteDirectory(), "surveycompare." + side + ".xml");
}
