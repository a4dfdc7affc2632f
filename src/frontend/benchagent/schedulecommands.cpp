#include "frontend/benchagent/schedulecommands.h"

#include <cstdio>
#include <cstdlib>

#include "common/config/fileutils.h"
#include "common/process/scheduledtask.h"
#include "common/text/sourceposition.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/windows/windowsscheduledtask.h"
#include "frontend/benchagent/benchagent.h"
#include "platform/files/fs.h"

std::string frontEndProgramPath(const std::string& agentDirectory) { return joinPath(agentDirectory, "ostrel"); }

std::string scheduleFilePath(const std::string& agentDirectory, const std::string& jobName) {
  return joinPath(agentDirectory, "schedule." + jobName + ".xml");
}

namespace {

// An hour or minute as atoi reads it, except that a number past an int is not wrapped into the clock's
// range: it stays out of range, so the task keeps its time as for any other such value.
int clockValue(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value < 0 ? -1 : value > 1000 ? 1000 : static_cast<int>(value);
}

}  // namespace

std::string answerScheduleCommand(xml::XmlElement& command, const std::string& agentDirectory) {
  xml::XmlElement* job = command.selectFirst("*");
  if (job == nullptr) DIRECT_COMMAND_THROW("missing process command");

  const std::string program = frontEndProgramPath(agentDirectory);
  // The job name becomes part of a file name in the write directory, where every written file goes
  // (not beside the programs); without a "/" the file stays there.
  if (job->getName().find('/') != std::string::npos)
    DIRECT_COMMAND_THROW("invalid process command name \"" + job->getName() + "\"");
  const std::string scheduleFile = scheduleFilePath(getWriteDirectory(), job->getName());
  const bool surveyCapture = job->getName() == "diagID" && job->getAttribute("surveyCapture") == "1";
  const std::string commandLine = surveyCapture ? program : "\"" + program + "\" -rundiagprocess " + scheduleFile;

  if (!job->hasAttribute("language")) job->setAttribute("language", getSystemLanguage("en"));

  // One task serves the system and its schedule file is the job it runs: front ends scheduling at once
  // take turns, so none sees the work item between its removal and its replacement, and the task left
  // runs the file of the same request.
  WindowsNamedSemaphore lock(scheduledWorkItemName, 0, true);
  ScheduledTask task(commandLine);
  if (command.getName() == "scheduleProcess") {
    const int hour = clockValue(command.getAttribute("hour", "0"));
    const int minute = clockValue(command.getAttribute("minute", "0"));
    const std::string mode = command.getAttribute("mode", "weekly");
    const std::string months = command.getAttribute("months", "*");
    const std::string monthDays = command.getAttribute("monthdays", "*");
    const std::string weekdays = command.getAttribute("weekdays", "*");

    // The registered task runs whatever this file holds: if the task cannot be saved, the file it
    // held before is put back, so a failed command leaves the earlier run as it was.
    bool hadFile = false;
    std::string earlierFile;
    if (!surveyCapture) {
      hadFile = platform::readFile(scheduleFile, earlierFile, platform::ownFileReadLimits());
      xml::XmlDocument file(*job);
      file.saveFile(scheduleFile, false);
    }
    task.setHour(hour);
    task.setMinute(minute);
    if (mode == "monthly")
      task.useMonthly();
    else if (mode == "weekly")
      task.useWeekly();
    task.setMonthsText(months);
    task.setDaysText(monthDays);
    task.setWeekdaysText(weekdays);
    try {
      task.save();
    } catch (...) {
      if (!surveyCapture) {
        if (hadFile)
          platform::writeFileAtomic(scheduleFile, earlierFile);
        else
          platform::removeFile(scheduleFile);
      }
      throw;
    }
  }

  xml::XmlElement reply("processScheduled");
  reply.setIntAttribute("hour", task.getHour(), 10);
  reply.setIntAttribute("minute", task.getMinute(), 10);
  if (task.isMonthly()) {
    reply.setAttribute("mode", "monthly");
    reply.setAttribute("months", task.monthsText());
    reply.setAttribute("monthdays", task.daysText());
  } else if (task.isWeekly()) {
    reply.setAttribute("mode", "weekly");
    reply.setAttribute("weekdays", task.weekdaysText());
  }
  reply.appendElement(xml::XmlElement("commandLine", commandLine));
  return reply.toString();
}

void scheduleProcessCommand(xml::XmlDocument& command) {
  writeReplyText(answerScheduleCommand(command, getExecutableDirectory()));
}
