// The scheduled task as the system's task scheduler keeps it: one work item of a fixed name, with one
// trigger, running the front end beside the agent.
#pragma once

#include <string>

#include "common/process/scheduledtask.h"

// The name of the system's only work item.
inline constexpr const char* scheduledWorkItemName = "vk Pellix Diagnostics";

class WindowsScheduledTaskImp : public ScheduledTaskImp {
 public:
  // Starts empty with the command line, then takes the time and schedule of the registered work item,
  // when there is one. Throws when the scheduler cannot be reached.
  explicit WindowsScheduledTaskImp(const std::string& commandLine);

  // Replaces the registered work item by this task; nothing happens when the task is not valid.
  void save() override;

  // The parameters part of a command line: what follows a double-quoted program path and its blank;
  // nothing for a program path alone.
  static std::string parametersOf(const std::string& commandLine);
};
