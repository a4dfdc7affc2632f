// The version structure at the head of the miscellaneous category: version and file date of the
// suite's programs (each asked by running it) and of every component the configuration loads (as its
// identification result reported it).
#include <boost/date_time/c_time.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/config/configfile.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "frontend/benchagent/surveyreport.h"
#include "platform/files/fs.h"
#include "platform/process/command_runner.h"
#include "platform/process/process.h"

namespace {

// The front end, the agent and the test-component host, in the order the structure lists them.
constexpr const char* versionPrograms[] = {"ostrel", "benchagent", "ostreltc"};

}  // namespace

std::string versionEntryName(const std::string& name) {
  std::string result = name;
  for (char& c : result)
    if (c == '.') c = '_';
  return result;
}

std::string fileDateText(const std::string& fileName) {
  if (fileName.empty()) return std::string();
  std::error_code error;
  const auto changed = std::filesystem::last_write_time(fileName, error);
  if (error) return std::string();
  const auto systemTime = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(changed));
  std::time_t time = std::chrono::system_clock::to_time_t(systemTime);
  std::tm local{};
  try {
    boost::date_time::c_time::localtime(&time, &local);
  } catch (const std::exception&) {
    return std::string();
  }
  return formatString("%d/%d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
}

std::string programVersionText(const std::string& programName) {
  const std::string versionFile = joinPath(getWriteDirectory(), programName + ".version");
  // The answer goes to a file of this process's own and only then takes the version file's place: two
  // surveys built at once share the write directory, and one's redirection would empty, or its clean-up
  // delete, the file the other is about to read, leaving that survey without the program's entry. It is
  // named as the file layer names a temporary, so the answer of a survey killed meanwhile goes here.
  const std::string answerFile = versionFile + ".tmp." + std::to_string(platform::currentProcessId());
  deleteFile(answerFile);
  platform::removeAbandonedTemporaries(versionFile);
  platform::CommandRequest request;
  // An absolute path, so the program is never looked up on the search path.
  request.argv = {joinPath(platform::currentDirectory(), programName), "-diagversion"};
  request.stdoutPath = answerFile;
  platform::runCommand(request);
  if (!fileExists(answerFile)) {
    // An answer from an earlier build must never stand for a program that no longer answers.
    deleteFile(versionFile);
    return std::string();
  }
  // Read or not, the answer is left in place as the version file.
  struct Keep {
    const std::string& from;
    const std::string& to;
    ~Keep() { std::rename(from.c_str(), to.c_str()); }
  } keep{answerFile, versionFile};
  xml::XmlDocument answer;
  answer.loadFile(answerFile);
  return answer.getText();
}

std::string componentVersionText(const std::string& componentName, xml::XmlElement& identificationResult) {
  return identificationResult.getValue(
      formatString("idResult[@component=%s]/@diagVersion", xml::quotePathValue(componentName).c_str()));
}

void addVersionEntry(const std::string& name, const std::string& date, const std::string& version,
                     xml::XmlElement& versionStructure) {
  if (name.empty() || date.empty() || version.empty()) return;
  versionStructure.appendElement(
      makeSurveyStructure(versionEntryName(name), name, date + " - " + getLocalizedString("Version") + " " + version));
}

void addProgramVersion(const std::string& programName, xml::XmlElement& versionStructure) {
  const std::string date = fileDateText(programName);
  // Run even without a file date: every build rewrites the version files.
  const std::string version = programVersionText(programName);
  addVersionEntry(programName, date, version, versionStructure);
}

void addComponentVersion(const std::string& componentName, xml::XmlElement& versionStructure,
                         xml::XmlElement& identificationResult) {
  const std::string date = fileDateText(componentName);
  const std::string version = componentVersionText(componentName, identificationResult);
  addVersionEntry(componentName, date, version, versionStructure);
}

xml::XmlElement buildVersionStructure(xml::XmlElement& identificationResult) {
  xml::XmlElement versions =
      makeSurveyStructure("diagVersion", getLocalizedString("Version Information for Pellix Diagnostics"));
  for (const char* program : versionPrograms) addProgramVersion(program, versions);
  xml::XmlDocument config;
  // Without the file, the plain load says so.
  if (!loadConfigDocument(config, "diagconfig.xml")) config.loadFile("diagconfig.xml");
  for (xml::XmlElement* component : config.selectElements("tc[@load='1']"))
    addComponentVersion(component->getAttribute("name"), versions, identificationResult);
  return versions;
}
