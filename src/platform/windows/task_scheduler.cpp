#include "platform/windows/task_scheduler.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/process/child_process.h"
#include "platform/process/process.h"

namespace platform {

struct TaskWorkItemData {
  std::string name;
  std::string path;  // the store file
  std::string applicationName;
  std::string parameters;
  std::string accountName;
  bool hasPassword = false;
  std::vector<TaskTrigger> triggers;
};

namespace {

constexpr const char* fileHeader = "taskWorkItem 1";
constexpr const char* fileExtension = ".job";

std::mutex& stateMutex() {
  static std::mutex m;
  return m;
}
std::string& storeOverride() {
  static std::string directory;
  return directory;
}
std::map<TaskOperation, TaskResult>& faults() {
  static std::map<TaskOperation, TaskResult> table;
  return table;
}
thread_local int apartmentDepth = 0;

TaskResult fault(TaskOperation operation) {
  std::lock_guard<std::mutex> guard(stateMutex());
  auto found = faults().find(operation);
  return found == faults().end() ? taskOk : found->second;
}

// A work item name becomes a file name, so it may not name another place.
bool validName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind(pathSeparator);
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The store (machine-state/tasks) and the directory holding it are the system's own: a link in place
// of either, planted by whoever can write the write directory, would steer a root agent's reads,
// writes and removals into the link's target.
bool storeLinked(const std::string& store) { return isSymbolicLink(store) || isSymbolicLink(parentOf(store)); }

bool makeStore(const std::string& store) {
  const std::string parent = parentOf(store);
  return (parent.empty() || makeOwnDirectory(parent)) && makeOwnDirectory(store);
}

// A work item is a few lines; one larger than a state item is no work item.
ReadLimits workItemLimits() {
  ReadLimits limits;
  limits.maxBytes = maxStateItemBytes;
  limits.followLinks = false;
  return limits;
}

// A deleted work item is kept aside under this name until the deleting process has saved its
// replacement, so a process killed or failing between the delete and the save leaves the earlier item
// to come back rather than no item at all.
std::string keptAsidePath(const std::string& path, long pid) { return path + ".replaced." + std::to_string(pid); }

// Puts back an item a process that is gone kept aside without saving its replacement, and drops the
// copies such processes left beside a saved one. Items are replaced by this program (the agent's
// schedule): a process of another one that has taken over the id since is not the one that kept it.
void restoreKeptAside(const std::string& store, const std::string& path) {
  const std::string file = path.substr(path.rfind(pathSeparator) + 1);
  const std::string prefix = file + ".replaced.";
  for (const auto& entry : listDirectory(store)) {
    if (entry.isDirectory || entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = entry.name.c_str() + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || pid <= 0) continue;
    if (pid == static_cast<long>(::getpid()) || pid > 0xFFFFFFFFL ||
        processRunsProgram(static_cast<std::uint32_t>(pid), currentExecutablePath()))
      continue;
    const std::string kept = joinPath(store, entry.name);
    if (entryExists(path) || std::rename(kept.c_str(), path.c_str()) != 0) removeFile(kept);
  }
}

// One value per line; tabs stay as they are.
std::string escape(const std::string& text) { return escapeStateText(text, false); }
std::string unescape(const std::string& text) { return unescapeStateText(text, false); }

std::vector<std::uint32_t> triggerFields(const TaskTrigger& t) {
  return {t.size,          t.beginYear,       t.beginMonth,      t.beginDay,
          t.endYear,       t.endMonth,        t.endDay,          t.startHour,
          t.startMinute,   t.minutesDuration, t.minutesInterval, t.flags,
          static_cast<std::uint32_t>(t.type), t.daysInterval, t.weeksInterval, t.daysOfTheWeek,
          t.monthDays,     t.months,          t.whichWeek,       t.randomMinutesInterval};
}

bool parseTrigger(const std::string& text, TaskTrigger& t) {
  std::vector<std::uint32_t> v;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string field = text.substr(start, comma - start);
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos || field.size() > 10)
      return false;
    unsigned long long value = std::stoull(field);
    if (value > 0xFFFFFFFFull) return false;
    v.push_back(static_cast<std::uint32_t>(value));
    start = comma + 1;
  }
  if (v.size() != 20) return false;
  // Every field but the 32-bit ones (duration, interval, flags, month days) is 16 bits wide.
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 17, 18, 19})
    if (v[i] > 0xFFFF) return false;
  auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(v[i]); };
  t.size = u16(0);
  t.beginYear = u16(1);
  t.beginMonth = u16(2);
  t.beginDay = u16(3);
  t.endYear = u16(4);
  t.endMonth = u16(5);
  t.endDay = u16(6);
  t.startHour = u16(7);
  t.startMinute = u16(8);
  t.minutesDuration = v[9];
  t.minutesInterval = v[10];
  t.flags = v[11];
  t.type = static_cast<TaskTriggerType>(u16(12));
  t.daysInterval = u16(13);
  t.weeksInterval = u16(14);
  t.daysOfTheWeek = u16(15);
  t.monthDays = v[16];
  t.months = u16(17);
  t.whichWeek = u16(18);
  t.randomMinutesInterval = u16(19);
  return true;
}

std::string format(const TaskWorkItemData& d) {
  std::ostringstream out;
  out << fileHeader << '\n';
  out << "name=" << escape(d.name) << '\n';
  out << "application=" << escape(d.applicationName) << '\n';
  out << "parameters=" << escape(d.parameters) << '\n';
  out << "account=" << escape(d.accountName) << '\n';
  out << "password=" << (d.hasPassword ? "1" : "0") << '\n';
  for (const auto& trigger : d.triggers) {
    out << "trigger=";
    auto fields = triggerFields(trigger);
    for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << fields[i];
    out << '\n';
  }
  return out.str();
}

// A file that does not parse whole is refused rather than half believed.
bool parse(const std::string& content, TaskWorkItemData& d) {
  std::istringstream in(content);
  std::string line;
  if (!std::getline(in, line) || line != fileHeader) return false;
  while (std::getline(in, line)) {
    auto equals = line.find('=');
    if (equals == std::string::npos) return false;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "name") {
      d.name = unescape(value);
    } else if (key == "application") {
      d.applicationName = unescape(value);
    } else if (key == "parameters") {
      d.parameters = unescape(value);
    } else if (key == "account") {
      d.accountName = unescape(value);
    } else if (key == "password") {
      d.hasPassword = value == "1";
    } else if (key == "trigger") {
      TaskTrigger trigger;
      if (!parseTrigger(value, trigger)) return false;
      d.triggers.push_back(trigger);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

TaskResult initializeComponentApartment() {
  if (TaskResult r = fault(TaskOperation::InitializeApartment)) return r;
  ++apartmentDepth;
  return taskOk;
}

void uninitializeComponentApartment() {
  if (apartmentDepth > 0) --apartmentDepth;
}

int componentApartmentDepth() { return apartmentDepth; }

void setTaskStoreDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> guard(stateMutex());
  storeOverride() = directory;
}

std::string taskStoreDirectory() {
  {
    std::lock_guard<std::mutex> guard(stateMutex());
    if (!storeOverride().empty()) return storeOverride();
  }
  return joinPath(machineStateDirectory(currentWriteDirectory()), "tasks");
}

void setTaskSchedulerFault(TaskOperation operation, TaskResult result) {
  std::lock_guard<std::mutex> guard(stateMutex());
  faults()[operation] = result;
}

void clearTaskSchedulerFaults() {
  std::lock_guard<std::mutex> guard(stateMutex());
  faults().clear();
}

TaskResult TaskScheduler::open(std::unique_ptr<TaskScheduler>& scheduler) {
  scheduler.reset();
  if (apartmentDepth == 0) return taskErrorFailed;  // no component services on this thread
  if (TaskResult r = fault(TaskOperation::Open)) return r;
  scheduler.reset(new TaskScheduler(taskStoreDirectory()));
  return taskOk;
}

TaskResult TaskScheduler::activate(const std::string& name, std::unique_ptr<TaskWorkItem>& item) const {
  item.reset();
  if (!validName(name)) return taskErrorInvalidArgument;
  if (TaskResult r = fault(TaskOperation::Activate)) return r;
  if (storeLinked(directory_)) return taskErrorAccessDenied;
  auto data = std::make_shared<TaskWorkItemData>();
  data->path = joinPath(directory_, name + fileExtension);
  restoreKeptAside(directory_, data->path);
  std::string content;
  if (!readFile(data->path, content, workItemLimits()))
    return entryExists(data->path) ? taskErrorAccessDenied : taskErrorFileNotFound;
  if (!parse(content, *data) || data->name != name) return taskErrorInvalidData;
  item = std::make_unique<TaskWorkItem>(data);
  return taskOk;
}

TaskResult TaskScheduler::newWorkItem(const std::string& name, std::unique_ptr<TaskWorkItem>& item) const {
  item.reset();
  if (!validName(name)) return taskErrorInvalidArgument;
  if (TaskResult r = fault(TaskOperation::NewWorkItem)) return r;
  if (storeLinked(directory_)) return taskErrorAccessDenied;
  auto data = std::make_shared<TaskWorkItemData>();
  data->name = name;
  data->path = joinPath(directory_, name + fileExtension);
  restoreKeptAside(directory_, data->path);
  if (fileExists(data->path)) return taskErrorExists;
  item = std::make_unique<TaskWorkItem>(data);
  return taskOk;
}

TaskResult TaskScheduler::deleteWorkItem(const std::string& name) const {
  if (!validName(name)) return taskErrorInvalidArgument;
  if (TaskResult r = fault(TaskOperation::Delete)) return r;
  if (storeLinked(directory_)) return taskErrorAccessDenied;
  std::string path = joinPath(directory_, name + fileExtension);
  restoreKeptAside(directory_, path);
  if (!fileExists(path)) return taskErrorFileNotFound;
  return std::rename(path.c_str(), keptAsidePath(path, ::getpid()).c_str()) == 0 ? taskOk : taskErrorAccessDenied;
}

std::vector<std::string> TaskScheduler::workItemNames() const {
  std::vector<std::string> names;
  if (storeLinked(directory_)) return names;
  for (const auto& entry : listDirectory(directory_)) {
    const std::string kept = ".replaced.";
    const auto at = entry.name.find(kept);
    if (at != std::string::npos) restoreKeptAside(directory_, joinPath(directory_, entry.name.substr(0, at)));
  }
  for (const auto& entry : listDirectory(directory_)) {
    const std::string& file = entry.name;
    const std::string extension = fileExtension;
    if (entry.isDirectory || file.size() <= extension.size()) continue;
    if (file.compare(file.size() - extension.size(), extension.size(), extension) != 0) continue;
    names.push_back(file.substr(0, file.size() - extension.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TaskResult TaskWorkItem::setApplicationName(const std::string& path) {
  if (TaskResult r = fault(TaskOperation::SetApplicationName)) return r;
  data_->applicationName = path;
  return taskOk;
}

TaskResult TaskWorkItem::setParameters(const std::string& parameters) {
  if (TaskResult r = fault(TaskOperation::SetParameters)) return r;
  data_->parameters = parameters;
  return taskOk;
}

TaskResult TaskWorkItem::setAccountInformation(const std::string& account, const char* password) {
  if (TaskResult r = fault(TaskOperation::SetAccountInformation)) return r;
  // A named account needs its password; only the system account runs without one.
  if (!account.empty() && password == nullptr) return taskErrorInvalidArgument;
  data_->accountName = account;
  data_->hasPassword = password != nullptr;
  return taskOk;
}

TaskResult TaskWorkItem::createTrigger(std::uint16_t& index) {
  if (TaskResult r = fault(TaskOperation::CreateTrigger)) return r;
  if (data_->triggers.size() >= 0xFFFF) return taskErrorOutOfMemory;
  data_->triggers.emplace_back();
  index = static_cast<std::uint16_t>(data_->triggers.size() - 1);
  return taskOk;
}

TaskResult TaskWorkItem::getTrigger(std::uint16_t index, TaskTrigger& trigger) const {
  if (TaskResult r = fault(TaskOperation::GetTrigger)) return r;
  if (index >= data_->triggers.size()) return taskErrorInvalidArgument;
  trigger = data_->triggers[index];
  return taskOk;
}

TaskResult TaskWorkItem::setTrigger(std::uint16_t index, const TaskTrigger& trigger) {
  if (TaskResult r = fault(TaskOperation::SetTrigger)) return r;
  if (index >= data_->triggers.size()) return taskErrorInvalidArgument;
  // The scheduler checks the parts it needs to plan a start.
  if (trigger.startHour > 23 || trigger.startMinute > 59 || trigger.beginMonth < 1 || trigger.beginMonth > 12 ||
      trigger.beginDay < 1 || trigger.beginDay > 31 || static_cast<std::uint16_t>(trigger.type) > 7)
    return taskErrorInvalidArgument;
  data_->triggers[index] = trigger;
  return taskOk;
}

TaskResult TaskWorkItem::queryPersistence(std::unique_ptr<TaskWorkItemFile>& file) {
  file.reset();
  if (TaskResult r = fault(TaskOperation::QueryPersistence)) return r;
  file = std::make_unique<TaskWorkItemFile>(data_);
  return taskOk;
}

const std::string& TaskWorkItem::name() const { return data_->name; }
const std::string& TaskWorkItem::applicationName() const { return data_->applicationName; }
const std::string& TaskWorkItem::parameters() const { return data_->parameters; }
const std::string& TaskWorkItem::accountName() const { return data_->accountName; }
bool TaskWorkItem::hasPassword() const { return data_->hasPassword; }
std::size_t TaskWorkItem::triggerCount() const { return data_->triggers.size(); }

TaskResult TaskWorkItemFile::save() {
  if (TaskResult r = fault(TaskOperation::Save)) return r;
  if (!makeStore(parentOf(data_->path))) return taskErrorAccessDenied;
  if (!writeFileAtomic(data_->path, format(*data_))) return taskErrorAccessDenied;
  removeFile(keptAsidePath(data_->path, ::getpid()));
  return taskOk;
}

}  // namespace platform
