#include "common/windows/windowsscheduledtask.h"

#include <memory>

#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "platform/windows/task_scheduler.h"

namespace {

// The size of the scheduler's trigger record.
constexpr std::uint16_t triggerRecordSize = 48;

// Keeps the thread's component services for one operation and gives them back on every way out. The
// scheduler object is declared after it, so it is released first.
class Apartment {
 public:
  Apartment() {
    if (platform::initializeComponentApartment() != platform::taskOk) ZUN_THROW_RUNTIME("CoInitialize() failed");
  }
  ~Apartment() { platform::uninitializeComponentApartment(); }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
};

std::unique_ptr<platform::TaskScheduler> openScheduler() {
  std::unique_ptr<platform::TaskScheduler> scheduler;
  if (platform::TaskScheduler::open(scheduler) != platform::taskOk) ZUN_THROW_RUNTIME("CoCreateInstance() failed");
  return scheduler;
}

std::string newWorkItemFailure(platform::TaskResult result) {
  switch (result) {
    case platform::taskErrorOutOfMemory:
      return "Not enough memory is available to complete the operation.";
    case platform::taskErrorExists:
      return "A work item with the specified name already exists.";
    case platform::taskErrorInvalidArgument:
      return "One or more of the arguments is not valid.";
    default:
      return std::to_string(result);
  }
}

}  // namespace

WindowsScheduledTaskImp::WindowsScheduledTaskImp(const std::string& commandLine) : ScheduledTaskImp(commandLine) {
  Apartment apartment;
  auto scheduler = openScheduler();
  // No registered work item, or one that cannot be read, leaves the task empty.
  std::unique_ptr<platform::TaskWorkItem> item;
  if (scheduler->activate(scheduledWorkItemName, item) != platform::taskOk) return;
  platform::TaskTrigger trigger;
  if (item->getTrigger(0, trigger) != platform::taskOk) return;
  setHour(trigger.startHour);
  setMinute(trigger.startMinute);
  if (trigger.type == platform::TaskTriggerType::Weekly) {
    useWeekly();
    setWeekdays(trigger.daysOfTheWeek);
  } else if (trigger.type == platform::TaskTriggerType::MonthlyDate) {
    useMonthly();
    // The scheduler counts days and months from bit 0.
    setDays(trigger.monthDays << 1);
    setMonths(static_cast<std::uint32_t>(trigger.months) << 1);
  }
}

std::string WindowsScheduledTaskImp::parametersOf(const std::string& commandLine) {
  if (commandLine.empty() || commandLine[0] != '"') return {};
  auto close = commandLine.find('"', 1);
  if (close == std::string::npos) return {};
  std::size_t start = close + 1;
  if (start < commandLine.size() && commandLine[start] == ' ') ++start;
  return commandLine.substr(start);
}

void WindowsScheduledTaskImp::save() {
  if (!isValid()) return;
  Apartment apartment;
  auto scheduler = openScheduler();

  std::unique_ptr<platform::TaskWorkItem> item;
  platform::TaskResult result = scheduler->newWorkItem(scheduledWorkItemName, item);
  if (result == platform::taskErrorExists) {
    // One task serves the system: the earlier one goes.
    if (scheduler->deleteWorkItem(scheduledWorkItemName) != platform::taskOk)
      ZUN_THROW_RUNTIME("ITaskScheduler::Delete() failed");
    result = scheduler->newWorkItem(scheduledWorkItemName, item);
  }
  if (result != platform::taskOk)
    ZUN_THROW_RUNTIME("ITaskScheduler::NewWorkItem() failed: " + newWorkItemFailure(result));

  if (item->setApplicationName(joinPath(getExecutableDirectory(), "ostrel")) != platform::taskOk)
    ZUN_THROW_RUNTIME("ITask::SetApplicationName() failed");
  if (item->setParameters(parametersOf(commandLine)) != platform::taskOk)
    ZUN_THROW_RUNTIME("ITask::SetParameters() failed");
  // The local system account: no account name and no credentials.
  if (item->setAccountInformation("", nullptr) != platform::taskOk)
    ZUN_THROW_RUNTIME("ITask::SetAccountInformation() failed");

  std::uint16_t index = 0;
  if (item->createTrigger(index) != platform::taskOk) ZUN_THROW_RUNTIME("ITask::CreateTrigger() failed");
  platform::TaskTrigger trigger;
  trigger.size = triggerRecordSize;
  trigger.beginYear = 1999;
  trigger.beginMonth = 1;
  trigger.beginDay = 1;
  trigger.startHour = static_cast<std::uint16_t>(getHour());
  trigger.startMinute = static_cast<std::uint16_t>(getMinute());
  if (isWeekly()) {
    trigger.type = platform::TaskTriggerType::Weekly;
    trigger.weeksInterval = 1;
    trigger.daysOfTheWeek = static_cast<std::uint16_t>(getWeekdays());
  } else if (isMonthly()) {
    trigger.type = platform::TaskTriggerType::MonthlyDate;
    trigger.monthDays = getDays() >> 1;
    trigger.months = static_cast<std::uint16_t>(getMonths() >> 1);
  }
  if (item->setTrigger(index, trigger) != platform::taskOk) ZUN_THROW_RUNTIME("ITaskTrigger::SetTrigger() failed");

  std::unique_ptr<platform::TaskWorkItemFile> file;
  if (item->queryPersistence(file) != platform::taskOk) ZUN_THROW_RUNTIME("ITask::QueryInterface() failed");
  item.reset();
  if (file->save() != platform::taskOk) ZUN_THROW_RUNTIME("IPersistFile::Save() failed");
}
