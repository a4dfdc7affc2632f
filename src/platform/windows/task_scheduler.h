// The task scheduler: named work items, each a program with its parameters, the account it runs under and
// the triggers that say when it starts. Nothing on this platform runs the system's scheduled work, so the
// scheduler is simulated: every work item is one file "<name>.job" in the task store directory
// (<write directory>/machine-state/tasks unless a test points it elsewhere), written whole and atomically
// and read back field for field. It never touches crontab or any real scheduler, and nothing here starts
// a program.
//
// Calls follow the scheduler's own conventions: each returns a result code, 0 for success, otherwise
// one of the codes below (the values the system reports, so callers may print them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using TaskResult = std::uint32_t;
inline constexpr TaskResult taskOk = 0;
inline constexpr TaskResult taskErrorFailed = 0x80004005;
inline constexpr TaskResult taskErrorOutOfMemory = 0x8007000E;
inline constexpr TaskResult taskErrorInvalidArgument = 0x80070057;
inline constexpr TaskResult taskErrorFileNotFound = 0x80070002;
inline constexpr TaskResult taskErrorAccessDenied = 0x80070005;
inline constexpr TaskResult taskErrorInvalidData = 0x8007000D;
// The Win32 error 80 (the file exists) as a result code: a work item of that name is already registered.
inline constexpr TaskResult taskErrorExists = 0x80070050;

enum class TaskTriggerType : std::uint16_t {
  Once = 0,
  Daily = 1,
  Weekly = 2,
  MonthlyDate = 3,
  MonthlyDayOfWeek = 4,
  OnIdle = 5,
  AtSystemStart = 6,
  AtLogon = 7,
};

// One trigger, field for field as the scheduler keeps it. Days of the week count from bit 0 (Sunday);
// month days and months count from bit 0 (day 1, January).
struct TaskTrigger {
  std::uint16_t size = 0;
  std::uint16_t beginYear = 0;
  std::uint16_t beginMonth = 0;
  std::uint16_t beginDay = 0;
  std::uint16_t endYear = 0;
  std::uint16_t endMonth = 0;
  std::uint16_t endDay = 0;
  std::uint16_t startHour = 0;
  std::uint16_t startMinute = 0;
  std::uint32_t minutesDuration = 0;
  std::uint32_t minutesInterval = 0;
  std::uint32_t flags = 0;
  TaskTriggerType type = TaskTriggerType::Once;
  std::uint16_t daysInterval = 0;    // daily
  std::uint16_t weeksInterval = 0;   // weekly
  std::uint16_t daysOfTheWeek = 0;   // weekly, monthly by day of the week
  std::uint32_t monthDays = 0;       // monthly by date
  std::uint16_t months = 0;          // both monthly kinds
  std::uint16_t whichWeek = 0;       // monthly by day of the week
  std::uint16_t randomMinutesInterval = 0;

  bool operator==(const TaskTrigger&) const = default;
};

struct TaskWorkItemData;

// Saves a work item's current contents; what the work item hands out for persisting itself. It stays
// usable after the work item object is gone.
class TaskWorkItemFile {
 public:
  explicit TaskWorkItemFile(std::shared_ptr<TaskWorkItemData> data) : data_(std::move(data)) {}
  TaskResult save();

 private:
  std::shared_ptr<TaskWorkItemData> data_;
};

// One work item, new or read from the store. Changes stay in the object until it is saved.
class TaskWorkItem {
 public:
  explicit TaskWorkItem(std::shared_ptr<TaskWorkItemData> data) : data_(std::move(data)) {}

  TaskResult setApplicationName(const std::string& path);
  TaskResult setParameters(const std::string& parameters);
  // A null password with an empty account means the local system account.
  TaskResult setAccountInformation(const std::string& account, const char* password);
  // Appends an all-zero trigger and gives its index.
  TaskResult createTrigger(std::uint16_t& index);
  TaskResult getTrigger(std::uint16_t index, TaskTrigger& trigger) const;
  TaskResult setTrigger(std::uint16_t index, const TaskTrigger& trigger);
  TaskResult queryPersistence(std::unique_ptr<TaskWorkItemFile>& file);

  const std::string& name() const;
  const std::string& applicationName() const;
  const std::string& parameters() const;
  const std::string& accountName() const;
  // Whether a password was given (it is never kept).
  bool hasPassword() const;
  std::size_t triggerCount() const;

 private:
  std::shared_ptr<TaskWorkItemData> data_;
};

class TaskScheduler {
 public:
  // The scheduler object of this machine.
  static TaskResult open(std::unique_ptr<TaskScheduler>& scheduler);

  // A store, or a directory holding it, that is a link is refused (taskErrorAccessDenied) by every call:
  // nothing is read, written or removed through it, and it lists no names.
  // Reads a registered work item; taskErrorFileNotFound when there is none, taskErrorAccessDenied when
  // it is a link, no regular file or larger than a state item.
  TaskResult activate(const std::string& name, std::unique_ptr<TaskWorkItem>& item) const;
  // A new, empty work item, registered only when saved; taskErrorExists when the name is taken.
  TaskResult newWorkItem(const std::string& name, std::unique_ptr<TaskWorkItem>& item) const;
  // The item is kept aside until this process saves a work item of the name; should the process end
  // first (killed, or its save failed), the next call that looks for the name puts the item back.
  TaskResult deleteWorkItem(const std::string& name) const;
  // The names of the registered work items, sorted.
  std::vector<std::string> workItemNames() const;

 private:
  explicit TaskScheduler(std::string directory) : directory_(std::move(directory)) {}
  std::string directory_;
};

// The per-thread component services that every scheduler call runs inside. Each successful initialise
// is matched by one uninitialise.
TaskResult initializeComponentApartment();
void uninitializeComponentApartment();
// How many initialisations of the calling thread are not yet matched, so tests can see that every path
// balances them.
int componentApartmentDepth();

// Where the work items are kept. An empty directory restores the default under the write directory
// (OSTRELWRITEDIR, read on each call, so every process and test sees its own).
void setTaskStoreDirectory(const std::string& directory);
std::string taskStoreDirectory();

// Faults for tests: the next calls of that operation fail with the code, until cleared.
enum class TaskOperation {
  InitializeApartment,
  Open,
  Activate,
  NewWorkItem,
  Delete,
  SetApplicationName,
  SetParameters,
  SetAccountInformation,
  CreateTrigger,
  GetTrigger,
  SetTrigger,
  QueryPersistence,
  Save,
};
void setTaskSchedulerFault(TaskOperation operation, TaskResult result);
void clearTaskSchedulerFaults();

}  // namespace platform
