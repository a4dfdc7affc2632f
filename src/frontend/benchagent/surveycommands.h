// The direct commands on stored surveys: list them, delete some, and compare two.
#pragma once

#include "common/xml/xmldocument.h"

// Replies `surveyList`.
void getSurveyList(xml::XmlDocument& command);
// Deletes the survey files named by the `surveyFile` children, brings the survey log up to date and
// replies the survey list. Only survey files of the write directory are deleted: a bare name is taken
// from the write directory, where the list's names live; any other path must lead there.
void removeSurveyFiles(xml::XmlDocument& command);
// Compares the surveys `leftFilename` and `rightFilename` (survey files of the write directory, named
// as removeSurveyFiles takes them; any other name is refused), leaves both, marked, as
// "surveycompare.left.xml" and "surveycompare.right.xml" in the write directory and replies
// `compareResult`.
void compareSurveyFiles(xml::XmlDocument& command);
// The write directory's comparison file of a side, "left" or "right".
std::string comparisonFile(const std::string& side);

// The file of the write directory an entry names, surveys or not, whether it exists or not: a bare name
// there, or a path whose folder, its links resolved, is the write directory; empty for any other.
std::string writeDirectoryEntry(const std::string& entry);
// The survey file an entry names, or empty when it names no survey file of the write directory: a
// dated survey, the base or the last session by name, or any other file there that holds a saved
// survey (one kept under a chosen name or the serial number), but none of the agent's own files.
std::string namedSurveyFile(const std::string& entry);
