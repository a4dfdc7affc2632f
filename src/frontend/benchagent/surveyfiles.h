// The dated survey files in the write directory: their list for the front end, their upkeep (the ten
// newest are kept) with the aggregate "surveylog.xml", and the survey rendered as an HTML page.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"

struct SurveyFileEntry {
  std::string fileName;  // bare, no directory
  // As the capture wrote it: seconds since 1970, beyond 2038 too.
  std::int64_t timeStamp = 0;
  std::string caption;
};

// Keyed by file name. The names hold local times, so their order is no time order across a change of
// time zone or the hour a clock turned back repeats: what is older is told by the time stamps.
using SurveyFileList = std::map<std::string, SurveyFileEntry>;
// The listed surveys oldest first, by time stamp (equal stamps by name).
std::vector<const SurveyFileEntry*> oldestFirst(const SurveyFileList& list);

// "survey", a digit as seventh character, and the first ".xml" ending the name.
bool isDatedSurveyName(const std::string& name);
// Survey files by name: the dated ones, "surveybase.xml" and "survey.lastsession.xml".
bool isSurveyFileName(const std::string& name);

// The dated surveys of the write directory whose root carries a time stamp and its caption. A file that
// does not parse is left out (and left alone), so one damaged file cannot hide or block the others.
SurveyFileList listSurveyFiles();
// Deletes the oldest dated surveys beyond ten and rewrites "surveylog.xml" from the rest.
void updateSurveyLog();
// The `surveyList` element: one `surveyFile` per listed survey.
xml::XmlElement buildSurveyList();

// The page of a saved survey document, as text.
std::string buildSurveyPage(const xml::XmlElement& survey);
// Builds the page, hands it to the remote management board and keeps it as surveyPagePath().
void renderSurveyPage(const xml::XmlElement& survey);
// The colour row of an element at its depth (a category is 1) and those of its visible children.
void writeSurveyRows(std::ostream& out, const xml::XmlElement& element, int depth);
// Where the page of the last capture is kept: "survey.lastsession.html" in the write directory.
std::string surveyPagePath();
std::string surveyLogPath();

namespace surveyfiles_testing {
// The row colour runs on for the life of the process; tests start from the state at program start.
void resetRowColour();
}  // namespace surveyfiles_testing
