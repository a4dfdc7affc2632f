#include "common/process/scheduledtask.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/config/fileutils.h"
#include "common/windows/windowsscheduledtask.h"
#include "platform/windows/task_scheduler.h"
#include "otherprogram.h"
#include "testsupport.h"

namespace {

TEST(NumberList, ParsesRangesStepsAndStars) {
  struct Case {
    const char* text;
    int min, max;
    std::uint32_t mask;
  } cases[] = {
      {"1-5", 0, 6, 0x3E},
      {"*/2", 0, 6, 0x55},             // 0, 2, 4, 6
      {"1,15", 1, 31, (1u << 1) | (1u << 15)},
      {"5-2", 0, 6, 0},
      {"Mon", 0, 6, 1},                // a name counts as 0, Sunday
      {"*", 1, 12, 0x1FFE},
      {"*", 1, 31, 0xFFFFFFFEu},
      {"*", 0, 6, 0x7F},
      {"0", 1, 12, 0},                 // out of range values are dropped
      {"3 4\t5", 0, 6, 0x38},
      {",, 2 ,", 0, 6, 0x4},
      {"1-12/5", 1, 12, (1u << 1) | (1u << 6) | (1u << 11)},
      {"*/0", 0, 6, 0x7F},             // a step that is not above 0 is 1
      {"*/x", 0, 6, 0x7F},
      {"2/3/2", 0, 6, 0x4},            // the range before the last "/" starts with 2
      {"4-x", 0, 6, 0x10},             // no digit after "-": a single value
      {"0-99999999999", 1, 40, 0xFFFFFFFEu},  // max held at 31, huge values do not overflow
      {"1-5", 5, 5, 0},                // min >= max gives nothing
      {"", 0, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseNumberList(c.text, c.min, c.max), c.mask);
  }
}

TEST(NumberList, FormatsRunsAndReadsBack) {
  EXPECT_EQ(formatNumberList((1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 9)), "1-3,5,6,9");
  EXPECT_EQ(formatNumberList(0), "");
  EXPECT_EQ(formatNumberList(0xFFFFFFFFu), "0-31");
  EXPECT_EQ(formatNumberList((1u << 0) | (1u << 31)), "0,31");
  for (std::uint32_t mask : {0x3Eu, 0x55u, 0x8002u, 0x7FFFFFFEu, 0xA5A5A5A4u})
    EXPECT_EQ(parseNumberList(formatNumberList(mask), 0, 31), mask) << mask;
}

TEST(Schedules, EachKindAnswersForItsOwnSets) {
  WeeklySchedule weekly;
  EXPECT_FALSE(weekly.isValid());
  EXPECT_TRUE(weekly.noWeekdays());
  weekly.addWeekday(7);
  weekly.addMonth(3);
  EXPECT_FALSE(weekly.isValid());
  for (unsigned int n = 0; n <= 6; ++n) weekly.addWeekday(n);
  EXPECT_TRUE(weekly.allWeekdays());
  weekly.removeWeekday(0);
  EXPECT_FALSE(weekly.allWeekdays());
  EXPECT_FALSE(weekly.hasWeekday(0));
  EXPECT_TRUE(weekly.hasWeekday(6));
  EXPECT_FALSE(weekly.hasWeekday(7));
  EXPECT_TRUE(weekly.hasMonth(99) && weekly.hasDay(0) && weekly.allMonths() && weekly.allDays());
  EXPECT_FALSE(weekly.noMonths() || weekly.noDays());

  MonthlySchedule monthly;
  monthly.addMonth(0);
  monthly.addMonth(13);
  monthly.addDay(0);
  monthly.addDay(32);
  EXPECT_TRUE(monthly.noMonths() && monthly.noDays());
  monthly.addMonth(12);
  EXPECT_FALSE(monthly.isValid());  // both sets are needed
  monthly.addDay(31);
  EXPECT_TRUE(monthly.isValid());
  EXPECT_TRUE(monthly.hasMonth(12) && monthly.hasDay(31) && !monthly.hasDay(30));
  EXPECT_TRUE(monthly.hasWeekday(3) && monthly.allWeekdays() && !monthly.noWeekdays());
  monthly.removeDay(31);
  EXPECT_FALSE(monthly.isValid());
  monthly.clear();
  EXPECT_TRUE(monthly.noMonths() && monthly.noDays());
}

// Every test keeps its work items in a store of its own.
class ScheduledTaskStore : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setTaskStoreDirectory(dir_);
  }
  void TearDown() override {
    platform::clearTaskSchedulerFaults();
    platform::setTaskStoreDirectory("");
  }
  // The registered work item, read straight from the store.
  bool registered(platform::TaskTrigger& trigger, std::string* parameters = nullptr) {
    EXPECT_EQ(platform::initializeComponentApartment(), platform::taskOk);
    std::unique_ptr<platform::TaskScheduler> scheduler;
    EXPECT_EQ(platform::TaskScheduler::open(scheduler), platform::taskOk);
    std::unique_ptr<platform::TaskWorkItem> item;
    bool found = scheduler->activate(scheduledWorkItemName, item) == platform::taskOk;
    if (found) {
      EXPECT_EQ(item->triggerCount(), 1u);
      EXPECT_EQ(item->getTrigger(0, trigger), platform::taskOk);
      EXPECT_EQ(item->applicationName(), joinPath(getExecutableDirectory(), "ostrel"));
      EXPECT_EQ(item->accountName(), "");
      EXPECT_FALSE(item->hasPassword());
      if (parameters) *parameters = item->parameters();
    }
    EXPECT_EQ(scheduler->workItemNames().size(), found ? 1u : 0u);
    scheduler.reset();
    platform::uninitializeComponentApartment();
    return found;
  }

  testsupport::TempDir temp_{"scheduledtask"};
  std::string dir_ = temp_.path;
  const std::string commandLine = "\"/opt/agent/ostrel\" -rundiagprocess /opt/agent/schedule.diagRun.xml";
};

TEST_F(ScheduledTaskStore, NothingRegisteredReadsAsEmptyTask) {
  ScheduledTask task(commandLine);
  EXPECT_EQ(task.getHour(), 0);
  EXPECT_EQ(task.getMinute(), 0);
  EXPECT_FALSE(task.isWeekly());
  EXPECT_FALSE(task.isMonthly());
  EXPECT_FALSE(task.isValid());
  // With no schedule in use nothing can be added and every question says no.
  task.addWeekday(1);
  task.addMonth(1);
  task.addDay(1);
  EXPECT_FALSE(task.hasWeekday(1) || task.hasMonth(1) || task.hasDay(1));
  EXPECT_FALSE(task.allWeekdays() || task.allMonths() || task.allDays());
  EXPECT_TRUE(task.noWeekdays() && task.noMonths() && task.noDays());
  task.setWeekdaysText("*");
  task.save();
  platform::TaskTrigger trigger;
  EXPECT_FALSE(registered(trigger));
  EXPECT_EQ(platform::componentApartmentDepth(), 0);
}

TEST_F(ScheduledTaskStore, WeeklyRoundTrip) {
  {
    ScheduledTask task(commandLine);
    task.setHour(21);
    task.setMinute(30);
    task.useWeekly();
    task.setMonthsText("2");  // ignored: the monthly schedule is not in use
    task.setWeekdaysText("1-5");
    EXPECT_EQ(task.weekdaysText(), "1-5");
    EXPECT_EQ(task.monthsText(), "*");
    EXPECT_EQ(task.daysText(), "*");
    task.save();
  }
  platform::TaskTrigger trigger;
  std::string parameters;
  ASSERT_TRUE(registered(trigger, &parameters));
  EXPECT_EQ(parameters, "-rundiagprocess /opt/agent/schedule.diagRun.xml");
  platform::TaskTrigger expected;
  expected.size = 48;
  expected.beginYear = 1999;
  expected.beginMonth = 1;
  expected.beginDay = 1;
  expected.startHour = 21;
  expected.startMinute = 30;
  expected.type = platform::TaskTriggerType::Weekly;
  expected.weeksInterval = 1;
  expected.daysOfTheWeek = 0x3E;  // Monday to Friday
  EXPECT_EQ(trigger, expected);

  ScheduledTask again(commandLine);
  EXPECT_TRUE(again.isWeekly());
  EXPECT_FALSE(again.isMonthly());
  EXPECT_EQ(again.getHour(), 21);
  EXPECT_EQ(again.getMinute(), 30);
  EXPECT_EQ(again.weekdaysText(), "1-5");
  again.setWeekdaysText("*");
  EXPECT_EQ(again.weekdaysText(), "*");
}

TEST_F(ScheduledTaskStore, MonthlyRoundTripReplacesTheWeeklyTask) {
  {
    ScheduledTask task(commandLine);
    task.useWeekly();
    task.setWeekdaysText("0");
    task.save();
  }
  {
    ScheduledTask task(commandLine);
    task.useMonthly();
    task.setMonthsText("*");
    task.setDaysText("1,15");
    task.setHour(24);   // ignored
    task.setMinute(5);
    task.setMinute(60);  // ignored
    EXPECT_EQ(task.monthsText(), "*");
    EXPECT_EQ(task.daysText(), "1,15");
    EXPECT_EQ(task.weekdaysText(), "*");
    task.save();
  }
  platform::TaskTrigger trigger;
  ASSERT_TRUE(registered(trigger));  // still one work item
  EXPECT_EQ(trigger.type, platform::TaskTriggerType::MonthlyDate);
  EXPECT_EQ(trigger.months, 0xFFF);   // every month, counted from bit 0
  EXPECT_EQ(trigger.monthDays, (1u << 0) | (1u << 14));
  EXPECT_EQ(trigger.weeksInterval, 0);
  EXPECT_EQ(trigger.startHour, 0);
  EXPECT_EQ(trigger.startMinute, 5);

  ScheduledTask again(commandLine);
  EXPECT_TRUE(again.isMonthly());
  EXPECT_EQ(again.monthsText(), "*");
  EXPECT_EQ(again.daysText(), "1,15");
  again.setMonthsText("3,6,9,12");
  EXPECT_EQ(again.monthsText(), "3,6,9,12");
  again.setMonthsText("1-12");
  EXPECT_EQ(again.monthsText(), "*");
}

TEST_F(ScheduledTaskStore, InvalidSchedulesAreNotSaved) {
  {
    ScheduledTask task(commandLine);
    task.setHour(6);
    task.useWeekly();
    task.setWeekdaysText("3");
    task.save();
  }
  struct Case {
    const char* what;
    void (*change)(ScheduledTask&);
  } cases[] = {
      {"empty weekday list", [](ScheduledTask& t) { t.useWeekly(); t.setWeekdaysText(""); }},
      {"weekday list out of range", [](ScheduledTask& t) { t.useWeekly(); t.setWeekdaysText("7-9"); }},
      {"no months", [](ScheduledTask& t) { t.useMonthly(); t.setMonthsText("13"); t.setDaysText("*"); }},
      {"no days", [](ScheduledTask& t) { t.useMonthly(); t.setMonthsText("*"); t.setDaysText("0"); }},
      {"cleared", [](ScheduledTask& t) { t.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScheduledTask task(commandLine);
    task.setHour(9);
    c.change(task);
    EXPECT_FALSE(task.isValid());
    task.save();
    platform::TaskTrigger trigger;
    ASSERT_TRUE(registered(trigger));
    EXPECT_EQ(trigger.startHour, 6);
    EXPECT_EQ(trigger.daysOfTheWeek, 1u << 3);
  }
  ScheduledTask cleared(commandLine);
  cleared.clear();
  EXPECT_EQ(cleared.getHour(), 0);
  EXPECT_FALSE(cleared.isWeekly());
  ScheduledTask noCommand("");
  noCommand.useWeekly();
  noCommand.setWeekdaysText("*");
  EXPECT_FALSE(noCommand.isValid());
}

TEST_F(ScheduledTaskStore, ProgramPathAloneHasNoParameters) {
  EXPECT_EQ(WindowsScheduledTaskImp::parametersOf("/opt/agent/ostrel"), "");
  EXPECT_EQ(WindowsScheduledTaskImp::parametersOf("\"/opt/a b/ostrel\" -x y"), "-x y");
  EXPECT_EQ(WindowsScheduledTaskImp::parametersOf("\"/opt/a b/ostrel\""), "");
  EXPECT_EQ(WindowsScheduledTaskImp::parametersOf("\"unclosed -x"), "");
  ScheduledTask task("/opt/agent/ostrel");
  task.useWeekly();
  task.setWeekdaysText("*");
  task.save();
  platform::TaskTrigger trigger;
  std::string parameters = "unset";
  ASSERT_TRUE(registered(trigger, &parameters));
  EXPECT_EQ(parameters, "");
}

using testsupport::messageOf;

// A save deletes the registered item before it writes the new one: a process that dies in between
// (here killed once its save failed past the delete) leaves the earlier item, not none.
TEST_F(ScheduledTaskStore, AnEarlierTaskOutlivesAProcessKilledAmidItsReplacement) {
  {
    ScheduledTask task(commandLine);
    task.setHour(5);
    task.useWeekly();
    task.setWeekdaysText("2");
    task.save();
  }
  for (platform::TaskOperation step : {platform::TaskOperation::SetTrigger, platform::TaskOperation::Save}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::setTaskSchedulerFault(step, platform::taskErrorFailed);
      try {
        ScheduledTask task(commandLine);
        task.setHour(9);
        task.save();
      } catch (...) {
      }
      ::kill(::getpid(), SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    platform::TaskTrigger trigger;
    ASSERT_TRUE(registered(trigger));
    EXPECT_EQ(trigger.startHour, 5);
    ScheduledTask after(commandLine);
    EXPECT_EQ(after.getHour(), 5);
    EXPECT_TRUE(after.isWeekly());
    // The next save replaces it and leaves nothing kept aside.
    after.setHour(7);
    after.save();
    ASSERT_TRUE(registered(trigger));
    EXPECT_EQ(trigger.startHour, 7);
    after.setHour(5);
    after.save();
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

// The earlier item kept aside by a process killed amid its replacement, under an id that a process of
// another program has taken over since (a child of this test running another program stands for it):
// the next look puts it back. Before, no task was registered for as long as that other program ran.
TEST_F(ScheduledTaskStore, AnEarlierTaskComesBackWhenAnotherProgramTookOverTheIdOfItsReplacer) {
  {
    ScheduledTask task(commandLine);
    task.setHour(5);
    task.useWeekly();
    task.setWeekdaysText("2");
    task.save();
  }
  const testsupport::OtherProgramChild child;
  const std::uint32_t other = child.pid();
  ASSERT_NE(other, 0u) << child.error();
  const std::string item = joinPath(dir_, std::string(scheduledWorkItemName) + ".job");
  std::filesystem::rename(item, item + ".replaced." + std::to_string(other));
  platform::TaskTrigger trigger;
  EXPECT_TRUE(registered(trigger));
  EXPECT_EQ(trigger.startHour, 5);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(ScheduledTaskStore, SchedulerFailuresNameTheirStepAndLeaveNothingOpen) {
  {
    ScheduledTask task(commandLine);
    task.useWeekly();
    task.setWeekdaysText("2");
    task.save();
  }
  const std::string position = "src/common/windows/windowsscheduledtask(line ";
  struct Case {
    platform::TaskOperation operation;
    platform::TaskResult result;
    const char* message;
  } cases[] = {
      {platform::TaskOperation::InitializeApartment, platform::taskErrorFailed, "CoInitialize() failed"},
      {platform::TaskOperation::Open, platform::taskErrorFailed, "CoCreateInstance() failed"},
      {platform::TaskOperation::Delete, platform::taskErrorAccessDenied, "ITaskScheduler::Delete() failed"},
      {platform::TaskOperation::NewWorkItem, platform::taskErrorOutOfMemory,
       "ITaskScheduler::NewWorkItem() failed: Not enough memory is available to complete the operation."},
      {platform::TaskOperation::NewWorkItem, platform::taskErrorExists,
       "ITaskScheduler::NewWorkItem() failed: A work item with the specified name already exists."},
      {platform::TaskOperation::NewWorkItem, platform::taskErrorInvalidArgument,
       "ITaskScheduler::NewWorkItem() failed: One or more of the arguments is not valid."},
      {platform::TaskOperation::NewWorkItem, platform::taskErrorAccessDenied,
       "ITaskScheduler::NewWorkItem() failed: 2147942405"},
      {platform::TaskOperation::SetApplicationName, platform::taskErrorFailed, "ITask::SetApplicationName() failed"},
      {platform::TaskOperation::SetParameters, platform::taskErrorFailed, "ITask::SetParameters() failed"},
      {platform::TaskOperation::SetAccountInformation, platform::taskErrorFailed,
       "ITask::SetAccountInformation() failed"},
      {platform::TaskOperation::CreateTrigger, platform::taskErrorFailed, "ITask::CreateTrigger() failed"},
      {platform::TaskOperation::SetTrigger, platform::taskErrorFailed, "ITaskTrigger::SetTrigger() failed"},
      {platform::TaskOperation::QueryPersistence, platform::taskErrorFailed, "ITask::QueryInterface() failed"},
      {platform::TaskOperation::Save, platform::taskErrorFailed, "IPersistFile::Save() failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::unique_ptr<ScheduledTask> task;
    bool atConstruction = c.operation == platform::TaskOperation::InitializeApartment ||
                          c.operation == platform::TaskOperation::Open;
    if (!atConstruction) {
      task = std::make_unique<ScheduledTask>(commandLine);
      task->useMonthly();
      task->setMonthsText("*");
      task->setDaysText("*");
    }
    platform::setTaskSchedulerFault(c.operation, c.result);
    std::string message = messageOf([&] {
      if (atConstruction)
        ScheduledTask constructed(commandLine);
      else
        task->save();
    });
    platform::clearTaskSchedulerFaults();
    EXPECT_EQ(message.rfind(position, 0), 0u) << message;
    EXPECT_NE(message.find("), " + std::string(c.message)), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - std::string(c.message).size()), c.message);
    EXPECT_EQ(platform::componentApartmentDepth(), 0);
    // Put the weekly task back for the next case (a failure after the delete loses it).
    ScheduledTask restore(commandLine);
    restore.useWeekly();
    restore.setWeekdaysText("2");
    restore.save();
  }
  // A damaged registered work item reads as none.
  platform::setTaskSchedulerFault(platform::TaskOperation::GetTrigger, platform::taskErrorFailed);
  ScheduledTask unread(commandLine);
  EXPECT_FALSE(unread.isWeekly());
  EXPECT_EQ(platform::componentApartmentDepth(), 0);
}

}  // namespace
