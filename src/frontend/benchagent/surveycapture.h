// Keeping a survey on disk at the end of an identification job, and the job's export files: schema
// validation copies of its results and, in factory mode, "act_cfg.xml" and "log.xml".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/xml/xmldocument.h"

// The command's verbosityLevel as a level from 1 to 5 (default 5; text that is no number counts 0).
int clampVerbosityLevel(const std::string& text);
// Removes, in place and recursively, what a survey of that level leaves out.
void filterSurvey(xml::XmlElement& element, int level);

// "survey%Y-%m-%d-%H-%M-%S.xml" of the time in local time.
std::string datedSurveyFileName(std::int64_t timeStamp);
// The dated file of the first second from the time on whose name is free, claimed by creating it with
// the claiming process named in it. The claim ends with the capture: a file still holding the claim then
// is removed, so a capture that failed before writing it leaves none behind; the claim of a capture
// killed before its save is removed by the next claim.
class DatedSurveyClaim {
 public:
  explicit DatedSurveyClaim(std::int64_t timeStamp);
  ~DatedSurveyClaim();
  DatedSurveyClaim(const DatedSurveyClaim&) = delete;
  DatedSurveyClaim& operator=(const DatedSurveyClaim&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool created_ = false;
};
// Where the named survey goes: for an empty name the dated file, claimed into `dated`, which the caller
// holds until the survey is saved; none ("") for "console", an absolute name as given, any other name in
// the write directory (never beside the programs); a relative name with a ".." step, or whose folder
// there is a link, is refused, and so is one that would replace the base survey or a file there that is
// no survey.
std::string namedSurveyFilePath(const std::string& surveyFilename, std::int64_t timeStamp,
                                std::optional<DatedSurveyClaim>& dated);
// The serial-number file in the write directory (the agent's directory unless OSTRELWRITEDIR names
// another), where every other survey file is; empty for an empty serial number. The serial number comes
// from the machine: separators and control characters in it become "_", so the file stays in the write
// directory whatever the number holds, and it replaces only an earlier survey, as a named file does.
std::string serialSurveyFilePath(const std::string& serialNumber);
// The survey report's SMBIOS serial number (empty when absent).
std::string surveySerialNumber(xml::XmlElement& report);

// Saves the filtered survey as the base (when there is none that loads), the last session, the named
// file and the serial file (each when its path is not empty), then brings the survey log up to date
// and renders the page.
void saveSurveyFiles(const xml::XmlElement& survey, int level, const std::string& namedFile,
                     const std::string& serialFile);
std::string surveyBasePath();
std::string lastSessionSurveyPath();

// Whether the file at the path is a survey this agent saved: its first element a "diagOutput" of type
// "idResult". Only its start is read; a survey runs to tens of megabytes.
bool isSavedSurvey(const std::string& path);

// The schema validation copy of a result: "schema/<name>.idresult.xml" (".catresult.xml" for a catalog)
// in the write directory, the folder made when missing.
void writeSchemaCopy(const std::string& commandRootTag, const xml::XmlElement& element);
// The whole survey report as "act_cfg.xml" in the write directory.
void writeActCfgFile(const xml::XmlElement& report);
// The compact identity and configuration record "log.xml" (root YUPS) in the write directory.
void writeFactoryLog(xml::XmlElement& report, std::int64_t timeStamp);
// The record itself, as written by writeFactoryLog.
xml::XmlElement buildFactoryLog(xml::XmlElement& report, std::int64_t timeStamp);
