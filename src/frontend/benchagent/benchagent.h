// The agent's direct commands: every command whose root tag is not a process command is answered here,
// inside the run that received it.
#pragma once

#include <string>
#include <string_view>

#include "common/text/sourceposition.h"
#include "common/xml/xmldocument.h"

// Run-time errors raised by the direct commands' handlers carry the position of the failing statement:
// the file that holds it and its line.
#define DIRECT_COMMAND_THROW(text) ZUN_THROW_RUNTIME(text)

// The log files in the write directory, set once at start-up by initLogPaths.
extern std::string testLogPath;
extern std::string diagnosisLogPath;
extern std::string errorLogPath;
extern std::string surveyDebugLogPath;
extern std::string spdClearLogPath;
void initLogPaths();

// The reply header: the declaration with encoding UTF-8, the version comment and the copyright comment.
void addReplyHeader(xml::XmlDocument& document);
// The error log's form of the header: three comments.
void addErrorLogHeader(xml::XmlDocument& document);
// An empty log of a kind ("testLog", "diagnosisLog", "errorLog") with its header.
xml::XmlDocument makeEmptyLog(const std::string& type);

// Direct commands write their reply themselves, as it stands, without a line end after it. A reply that
// cannot be written whole is thrown as the command's failure.
void writeReplyText(const std::string& text);
// One part of a reply written in parts: the last ends the reply with a line end and flushes it. A part
// that does not get through fails as writeReplyText does.
void writeReplyPart(std::string_view part, bool last);
void writeReply(const xml::XmlElement& element);

// Runs the handler of the command's root tag, which writes the reply to standard output. False when no
// direct command has that name. Failures are thrown.
bool executeDirectCommand(xml::XmlDocument& command);
