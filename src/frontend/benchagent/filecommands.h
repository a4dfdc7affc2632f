// The file and system commands: a directory made or removed, a device mounted or unmounted, a file
// copied, a maintenance tool run. Each builds a program and its arguments, runs it through the platform
// command runner (never through a shell: every parameter reaches the program as one argument), captures
// its output in "systemcall.stdout.txt" and "systemcall.stderr.txt" in the agent directory and answers
// with one `systemCallOutput` element.
//
// The paths these commands take from the front end must stay inside the places the agent works in: the
// agent directory and the write directory, plus "/mnt" and "/media" for the mount points of removable
// media; a device must lie under "/dev". Relative paths are taken from the agent directory (the current
// directory of a run). A path with a ".." step, one outside those places, or one beginning with "-" (it
// would be read as an option) is refused with an error before anything runs. A copy is refused when
// the file it would write is a link, and in the agent directory it may only add a new plain file: it
// never replaces a file there, nor places a program, library, script or configuration.
#pragma once

#include <string>
#include <vector>

#include "common/xml/xmldocument.h"

struct CommandPlaces {
  // Where the capture files lie and relative paths start; the agent's current directory.
  std::string agentDirectory;
  std::string writeDirectory;
  // The running agent's directory and write directory.
  static CommandPlaces ofThisAgent();
};

// Runs the program and answers with `systemCallOutput`: `returnStatus` (the program's exit code, -1 when
// it could not be run), the displayed command line and both captured outputs. An empty argument vector
// runs nothing and leaves both capture files empty, with status 0.
xml::XmlElement runSystemCall(const std::string& commandLine, const std::vector<std::string>& argv,
                              const CommandPlaces& places);

// A command line split into arguments the way a user writes them: blanks separate; single quotes keep
// everything; double quotes keep everything but \" and \\; a backslash outside quotes keeps the next
// character. Nothing is expanded and no character has any other meaning. False for an unclosed quote.
bool splitCommandLine(const std::string& text, std::vector<std::string>& argv);
// The arguments joined with blanks, each quoted when it would not read back as one argument.
std::string displayCommandLine(const std::vector<std::string>& argv);

// The reply text of each command, as written to standard output. Refused paths throw.
std::string answerSystemCall(xml::XmlElement& command, const CommandPlaces& places);
std::string answerMakeDirectory(xml::XmlElement& command, const CommandPlaces& places);
std::string answerRemoveDirectory(xml::XmlElement& command, const CommandPlaces& places);
std::string answerMountDevice(xml::XmlElement& command, const CommandPlaces& places);
std::string answerUnmountDevice(xml::XmlElement& command, const CommandPlaces& places);
std::string answerCopyFile(xml::XmlElement& command, const CommandPlaces& places);
std::string answerCallSgscan(xml::XmlElement& command, const CommandPlaces& places);
std::string answerCallSgmap(xml::XmlElement& command, const CommandPlaces& places);
std::string answerChangeComparisonPermissions(xml::XmlElement& command, const CommandPlaces& places);
std::string answerCreateFactoryXml(xml::XmlElement& command, const CommandPlaces& places);
std::string answerStartConfigVerify(xml::XmlElement& command, const CommandPlaces& places);

// The dispatcher's handlers: each answers for this agent on standard output.
void systemCallCommand(xml::XmlDocument& command);
void makeDirectoryCommand(xml::XmlDocument& command);
void removeDirectoryCommand(xml::XmlDocument& command);
void mountDeviceCommand(xml::XmlDocument& command);
void unmountDeviceCommand(xml::XmlDocument& command);
void copyFileCommand(xml::XmlDocument& command);
void callSgscanCommand(xml::XmlDocument& command);
void callSgmapCommand(xml::XmlDocument& command);
void changeComparisonPermissionsCommand(xml::XmlDocument& command);
void createFactoryXmlCommand(xml::XmlDocument& command);
void startConfigVerifyCommand(xml::XmlDocument& command);
