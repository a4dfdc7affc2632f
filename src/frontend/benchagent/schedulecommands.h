// The schedule commands: `scheduleProcess` stores a job command in a schedule file beside the agent and
// registers the system's one scheduled task to run it; `getProcessSchedule` reports the task. Both carry
// the job command as their first child element and answer with `processScheduled`.
#pragma once

#include <string>

#include "common/xml/xmldocument.h"

// The front-end program that the task starts, beside the agent.
std::string frontEndProgramPath(const std::string& agentDirectory);
// "schedule.<job command name>.xml" in the agent directory.
std::string scheduleFilePath(const std::string& agentDirectory, const std::string& jobName);

// Both commands (the root tag decides whether the schedule changes); returns the reply text. The
// request's job command gains a `language` attribute when it has none.
std::string answerScheduleCommand(xml::XmlElement& command, const std::string& agentDirectory);

// The dispatcher's handler of both names, for this agent on standard output.
void scheduleProcessCommand(xml::XmlDocument& command);
