// The direct commands on stored surveys: list them, delete some, and compare two.
#pragma once

#include "common/xml/xmldocument.h"

// Replies `surveyList`.
void getSurveyList(xml::XmlDocument& command);
// Deletes the survey files named by the `surveyFile` children, brings the survey log up to date and
// replies the survey list. Only survey files of the write directory are deleted: a bare name is taken
// from the write directory, where the list's names live; any other path must lead there.
void removeSurveyFiles(xml::XmlDocument& command);
// Compares the surveys `leftFilename` and `rightFilename`, leaves both, marked, as
// "surveycompare.left.xml" and "surveycompare.right.xml" in the agent's directory and replies
// `compareResult`.
void compareSurveyFiles(xml::XmlDocument& command);

// The file a `surveyFile` entry may delete, or empty when it names no survey file of the write directory.
std::string surveyFileToRemove(const std::string& entry);
