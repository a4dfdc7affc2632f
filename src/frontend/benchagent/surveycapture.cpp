#include "frontend/benchagent/surveycapture.h"

#include <boost/date_time/c_time.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "common/config/buildversion.h"
#include "common/text/debugoutput.h"
#include "common/text/sourceposition.h"
#include "common/text/translator.h"
#include "common/config/fileutils.h"
#include "common/windows/windowsipcinterface.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/surveyfiles.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/files/placed_file.h"
#include "platform/process/child_process.h"
#include "platform/process/process.h"

namespace {

constexpr const char* schemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

std::string localTimeText(std::int64_t timeStamp, const char* format) {
  std::time_t time = static_cast<std::time_t>(timeStamp);
  std::tm local{};
  try {
    boost::date_time::c_time::localtime(&time, &local);
  } catch (const std::exception&) {
    return {};
  }
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

template <typename Test>
void removeChildren(xml::XmlElement& element, Test test) {
  for (auto child = element.childBegin(); child != element.childEnd();) {
    const xml::XmlElement* asElement = (*child)->isElement() ? (*child)->asElement() : nullptr;
    if (asElement && test(*asElement))
      child = element.eraseChild(child);
    else
      ++child;
  }
}

auto flagged(const char* flag) {
  return [flag](const xml::XmlElement& child) { return child.getAttribute(flag) == "1"; };
}

auto named(const char* name) {
  return [name](const xml::XmlElement& child) { return child.getName() == name; };
}

void filterLevel(xml::XmlElement& element, int level) {
  switch (level) {
    case 1:
      removeChildren(element, flagged("logical"));
      [[fallthrough]];
    case 2:
      removeChildren(element, named("property"));
      [[fallthrough]];
    case 3:
      removeChildren(element, flagged("techDetail"));
      [[fallthrough]];
    case 4:
      removeChildren(element, flagged("hexData"));
      [[fallthrough]];
    default:
      removeChildren(element, named("test"));
      removeChildren(element, flagged("testOnly"));
  }
}

xml::XmlDocument withReplyHeader(const xml::XmlElement& root) {
  xml::XmlDocument document(root);
  addReplyHeader(document);
  return document;
}

// The part of a name before its last ".", with separators made harmless so it stays one file name.
std::string schemaCopyName(const xml::XmlElement& element) {
  std::string name = element.getName() == "diagOutput" ? "benchagent" : element.getAttribute("component");
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

xml::XmlElement textElement(const std::string& name, const std::string& text) { return xml::XmlElement(name, text); }

xml::XmlElement property(const std::string& name, const std::string& caption, const std::string& value) {
  xml::XmlElement element("property");
  element.setAttribute("name", name);
  element.setAttribute("caption", caption);
  element.setAttribute("value", value);
  return element;
}

}  // namespace

int clampVerbosityLevel(const std::string& text) {
  const long level = std::strtol(text.c_str(), nullptr, 10);
  if (level < 1) return 1;
  if (level > 5) return 5;
  return static_cast<int>(level);
}

void filterSurvey(xml::XmlElement& element, int level) {
  filterLevel(element, level);
  for (xml::XmlElement* child : element.childElements()) filterSurvey(*child, level);
}

std::string datedSurveyFileName(std::int64_t timeStamp) {
  return localTimeText(timeStamp, "survey%Y-%m-%d-%H-%M-%S.xml");
}

namespace {

// What a claimed dated file holds until its survey replaces it: the claiming process, so that a claim
// whose capture was killed before the save can be told from one still being saved.
constexpr const char* claimPrefix = "<!--claimed by process ";
std::string claimText(std::uint32_t process) { return claimPrefix + std::to_string(process) + "-->"; }

// The claimant of a dated file that holds a claim and nothing else; 0 for any other file.
std::uint32_t claimant(const std::string& path) {
  platform::ReadLimits limits;
  limits.maxBytes = 64;
  limits.followLinks = false;
  std::string content;
  if (!platform::readFile(path, content, limits)) return 0;
  const std::size_t prefix = std::strlen(claimPrefix);
  if (content.compare(0, prefix, claimPrefix) != 0) return 0;
  const unsigned long long process = std::strtoull(content.c_str() + prefix, nullptr, 10);
  return process > 0 && process <= 0xFFFFFFFFu && content == claimText(static_cast<std::uint32_t>(process))
             ? static_cast<std::uint32_t>(process)
             : 0;
}

// A claim whose capture ended without its survey (the job was killed) is no survey: no list shows it
// and no upkeep prunes it, so the next capture removes it, with the temporary of a save the kill cut
// short (the name is never written again, so no later save of it would sweep that). Captures are jobs of
// this program: a process of another one that has taken over the id since is not the capture, but a job
// whose installation was moved under it (it runs its program from another path) still holds its record.
void removeAbandonedClaims(const std::string& directory) {
  const std::string own = platform::currentExecutablePath();
  for (const platform::DirectoryEntry& entry : platform::listDirectory(directory)) {
    if (entry.isDirectory || !isDatedSurveyName(entry.name)) continue;
    const std::string path = joinPath(directory, entry.name);
    const std::uint32_t process = claimant(path);
    if (process != 0 && process != platform::currentProcessId() &&
        !recordHolderRuns(process, own, SharedMemoryIPCInterface::makeMappingName(own, process))) {
      platform::removeFile(path);
      platform::removeAbandonedTemporaries(path, process);
    }
  }
}

}  // namespace

DatedSurveyClaim::DatedSurveyClaim(std::int64_t timeStamp) {
  const std::string directory = getWriteDirectory();
  removeAbandonedClaims(directory);
  // Captures within one second would share a name and keep one survey: a later capture takes the next
  // second that is free, so names keep their form and their order. The name is claimed by creating the
  // file exclusively; the save then fills it.
  constexpr int longestSearch = 86400;
  for (int later = 0; later < longestSearch; ++later) {
    path_ = joinPath(directory, datedSurveyFileName(timeStamp + later));
    if (platform::writeFile(path_, claimText(platform::currentProcessId()), platform::WriteOpen::createNew)) {
      created_ = true;
      return;
    }
    if (platform::lastErrorCode() != EEXIST) return;  // the save reports what is wrong there
  }
  path_ = joinPath(directory, datedSurveyFileName(timeStamp));
}

DatedSurveyClaim::~DatedSurveyClaim() {
  // Still the claim, the file was never written by the capture, which failed before it: the name is
  // given back rather than left as a survey no list shows and no upkeep removes.
  if (created_ && claimant(path_) == platform::currentProcessId()) platform::removeFile(path_);
}

bool isSavedSurvey(const std::string& path) {
  std::string start;
  if (!platform::readFileRange(path, 0, 4096, start)) return false;
  std::size_t at = start.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {
    at = start.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos || start[at] != '<') return false;
    const char* close = start.compare(at, 4, "<!--") == 0 ? "-->" : start.compare(at, 2, "<?") == 0 ? "?>" : nullptr;
    if (close == nullptr) break;
    at = start.find(close, at + 2);
    if (at == std::string::npos) return false;
    at += std::strlen(close);
  }
  const std::size_t end = start.find('>', at);
  if (end == std::string::npos || start.compare(at, 12, "<diagOutput ") != 0) return false;
  const std::string tag = start.substr(at, end - at);
  return tag.find(" type=\"idResult\"") != std::string::npos;
}

namespace {

// A survey saved under a name the user or the machine chose in the write directory replaces only an
// earlier survey of that name: never the base survey, and never another of the agent's files there (a
// test log, the survey log, a job's records), which it would lose.
void refuseReplacingOtherFile(const std::string& path, const std::string& what) {
  // One of them not made yet is refused by its name: a survey that took the name first would be read,
  // appended to and handed over as the log or record the name stands for.
  const std::size_t slash = path.rfind('/');
  if (!platform::entryExists(path) && slash != std::string::npos &&
      platform::realPath(slash == 0 ? "/" : path.substr(0, slash)) == platform::realPath(getWriteDirectory()) &&
      isAgentOwnFileName(path.substr(slash + 1)))
    ZUN_THROW_RUNTIME(what + " would take the name of " + path + ", one of the agent's own files");
  if (!platform::entryExists(path) || platform::isSymbolicLink(path)) return;  // a link is refused at the save
  if (platform::realPath(path) == platform::realPath(surveyBasePath()))
    ZUN_THROW_RUNTIME(what + " would replace the base survey " + path + ", which is kept as the first survey");
  if (!platform::fileExists(path) || !isSavedSurvey(path))
    ZUN_THROW_RUNTIME(what + " would replace " + path + ", which is not a survey");
}

// Whether the path's folder, its links resolved, is the write directory or one below it.
bool isInWriteDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = platform::realPath(slash == 0 ? "/" : path.substr(0, slash));
  return !folder.empty() && platform::liesUnder(folder, platform::realPath(getWriteDirectory()));
}

}  // namespace

std::string namedSurveyFilePath(const std::string& surveyFilename, std::int64_t timeStamp,
                                std::optional<DatedSurveyClaim>& dated) {
  if (surveyFilename.empty()) return dated.emplace(timeStamp).path();
  if (surveyFilename == "console") return {};
  if (surveyFilename.front() == '/') {
    // Spelt from the root, a file of the write directory is still one of the agent's own there.
    if (isInWriteDirectory(surveyFilename))
      refuseReplacingOtherFile(surveyFilename, "The survey file \"" + surveyFilename + "\"");
    return surveyFilename;
  }
  if (platform::hasParentStep(surveyFilename))
    ZUN_THROW_RUNTIME("The survey file \"" + surveyFilename +
                      "\" would leave the write directory: a relative name has no \"..\" step");
  // A link planted in the write directory in place of one of the name's folders would carry the save
  // wherever it points.
  std::string folder = getWriteDirectory();
  for (std::size_t start = 0, slash; (slash = surveyFilename.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string step = surveyFilename.substr(start, slash - start);
    if (step.empty() || step == ".") continue;
    folder = joinPath(folder, step);
    if (platform::isSymbolicLink(folder))
      ZUN_THROW_RUNTIME("The survey file \"" + surveyFilename + "\" would leave the write directory: " + folder +
                        " is a link, which is not followed");
  }
  const std::string path = joinPath(getWriteDirectory(), surveyFilename);
  refuseReplacingOtherFile(path, "The survey file \"" + surveyFilename + "\"");
  return path;
}

std::string serialSurveyFilePath(const std::string& serialNumber) {
  if (serialNumber.empty()) return {};
  std::string name = serialNumber;
  for (char& c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  const std::string what = "The survey file of serial number \"" + serialNumber + "\"";
  // Refused before any survey file is written: the job's files are saved all or none of them.
  if (name.size() + 4 > NAME_MAX)
    ZUN_THROW_RUNTIME(what + " cannot be made: its name is longer than a file name can be (" +
                      std::to_string(NAME_MAX) + " bytes)");
  const std::string path = joinPath(getWriteDirectory(), name + ".xml");
  refuseReplacingOtherFile(path, what);
  return path;
}

std::string surveySerialNumber(xml::XmlElement& report) {
  return report.getValue(
      "category/structure[@name='SMBIOS']/structure[@type='1']/property[@name='serialNumber']/@value");
}

std::string surveyBasePath() { return joinPath(getWriteDirectory(), "surveybase.xml"); }
std::string lastSessionSurveyPath() { return joinPath(getWriteDirectory(), "survey.lastsession.xml"); }

void saveSurveyFiles(const xml::XmlElement& survey, int level, const std::string& namedFile,
                     const std::string& serialFile) {
  xml::XmlElement filtered(survey);
  filterSurvey(filtered, level);
  xml::XmlDocument document(std::move(filtered));
  addReplyHeader(document);

  const std::string base = surveyBasePath();
  // One that stands there but cannot be read (another user's) is moved aside too, not written over.
  if (platform::entryExists(base)) {
    try {
      xml::XmlDocument existing;
      existing.loadOwnFile(base);
    } catch (const std::exception& error) {
      // A damaged base is kept aside, and this survey becomes the base.
      debugPrint("saveSurveyFiles: %s moved aside: %s\n", base.c_str(), error.what());
      platform::keepDamagedAside(base);
    }
  }
  // The same text in every file, written once.
  const std::string text = document.toString();
  if (!platform::entryExists(base)) xml::XmlDocument::saveText(base, text);
  xml::XmlDocument::saveText(lastSessionSurveyPath(), text);
  if (!namedFile.empty()) xml::XmlDocument::saveText(namedFile, text);
  if (!serialFile.empty()) xml::XmlDocument::saveText(serialFile, text);

  updateSurveyLog();
  renderSurveyPage(document);
}

void writeSchemaCopy(const std::string& commandRootTag, const xml::XmlElement& element) {
  const bool catalog = commandRootTag == "diagCatalog";
  const std::string kind = catalog ? "catresult" : "idresult";
  const std::string schema = catalog ? "catresult.xsd" : "idresult.xsd";
  xml::XmlElement copy(element);
  copy.setAttribute("xmlns", schema);
  copy.setAttribute("xmlns:xsi", schemaInstanceNamespace);
  copy.setAttribute("xsi:schemaLocation", schema + " " + schema);
  // The write directory's own folder: nothing is written beside the programs.
  const std::string folder = joinPath(getWriteDirectory(), "schema");
  std::string why;
  if (!platform::makeOwnDirectory(folder, &why))
    throw std::runtime_error("The schema copies' folder " + folder + " cannot be made: " + why);
  withReplyHeader(copy).saveFile(joinPath(folder, schemaCopyName(element) + "." + kind + ".xml"));
}

void writeActCfgFile(const xml::XmlElement& report) {
  withReplyHeader(report).saveFile(joinPath(getWriteDirectory(), "act_cfg.xml"));
}

xml::XmlElement buildFactoryLog(xml::XmlElement& report, std::int64_t timeStamp) {
  xml::XmlElement log("YUPS");
  xml::XmlElement generator("GENERATOR", "Pellix Diagnostics");
  generator.setAttribute("version", getBuildVersionText());
  log.appendChild(generator);
  log.appendChild(textElement("SENDER", "VEZ"));
  const std::string serial = report.getValue("category/structure/property[@name='serialNumber']/@value");
  log.appendChild(textElement("SN", serial));
  log.appendChild(textElement("ORDER", serial));
  int index = 0;
  for (xml::XmlElement* device : report.selectElements("category/device[@class='networkDevice']")) {
    // The network component names the address "MAC_ADDR"; a device that names it "macAddress" is read too.
    std::string mac = device->getValue("property[@name='MAC_ADDR']/@value");
    if (mac.empty()) mac = device->getValue("property[@name='macAddress']/@value");
    log.appendChild(textElement(formatString("MAC_ADDR%d", index++), mac));
    // The network component writes the link state as "Active" in the run's language.
    const std::string link = device->getValue("property[@name='linkStatus']/@value");
    if (isWordOrItsTranslation(link, "Active")) log.appendChild(textElement("PrimaryNIC", mac));
  }
  log.appendChild(
      textElement("UUID", report.getValue("category/structure/structure/property[@name='universalUniqueID']/@value")));
  log.appendChild(textElement("DATE", localTimeText(timeStamp, "%Y%m%d")));

  xml::XmlElement configuration("Configuration");
  if (xml::XmlElement* smbios = report.selectFirst("category/structure[@name='SMBIOS']")) {
    xml::XmlElement system("device");
    system.setAttribute("name", "System");
    const std::string product = smbios->getValue("structure[@type='2']/$product");
    if (!product.empty()) system.appendChild(property("ID", "ID", product));
    const std::string firmware = smbios->getValue("structure[@type='0']/$biosReleaseDate");
    if (!firmware.empty()) {
      system.appendChild(property("Firmware", "Firmware", firmware));
      system.appendChild(property("SMBIOSFirmware", "SMBIOS Firmware", firmware));
    }
    configuration.appendChild(system);
  }
  for (xml::XmlElement* device : report.selectElements("category/device")) {
    xml::XmlElement copy(*device);
    copy.removeElements("*[@techDetail='1']");
    copy.removeElements("structure");
    copy.removeElements("test");
    configuration.appendChild(copy);
  }
  log.appendChild(configuration);
  return log;
}

void writeFactoryLog(xml::XmlElement& report, std::int64_t timeStamp) {
  withReplyHeader(buildFactoryLog(report, timeStamp)).saveFile(joinPath(getWriteDirectory(), "log.xml"));
}
