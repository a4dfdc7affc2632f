/*
 * Exercises the task scheduler's file-backed store through its public calls. A work item is
 * created by newWorkItem, filled in, and written when the file object from queryPersistence is
 * saved; activate then reads the .job file back. The fixture sets the store directory, joins the
 * component apartment and opens a scheduler, in that order. Directory, injected faults and
 * apartment are set through free functions and outlast a test's own objects, so they are put back
 * at the end. The tests outside the fixture use the directory derived from the write directory.
 */
#include "platform/windows/task_scheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "testsupport.h"

namespace {

class TaskStore : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body but still run TearDown, so the tests use
  // scheduler_ without a null check.
  void SetUp() override {
    platform::setTaskStoreDirectory(platform::joinPath(dir_, "tasks"));
    ASSERT_EQ(platform::initializeComponentApartment(), platform::taskOk);
    ASSERT_EQ(platform::TaskScheduler::open(scheduler_), platform::taskOk);
  }
  void TearDown() override {
    // The scheduler is released before the apartment it was opened in is left. Faults are cleared
    // here too, because a failed ASSERT returns from a test before the test's own clearing.
    scheduler_.reset();
    platform::uninitializeComponentApartment();
    platform::clearTaskSchedulerFaults();
    platform::setTaskStoreDirectory("");
  }

  // Members are initialised in declaration order and dir_ copies its path from temp_, so temp_ has
  // to stay first.
  testsupport::TempDir temp_{"taskstore"};
  std::string dir_ = temp_.path;
  std::unique_ptr<platform::TaskScheduler> scheduler_;
};

// Gives the fields distinctive values, so that one dropped or swapped on the way through the file
// shows up when the triggers are compared.
platform::TaskTrigger everyFieldSet() {
  platform::TaskTrigger t;
  t.size = 48;
  t.beginYear = 1999;
  t.beginMonth = 1;
  t.beginDay = 2;
  t.endYear = 2030;
  t.endMonth = 12;
  t.endDay = 31;
  t.startHour = 23;
  t.startMinute = 59;
  // More than sixteen bits hold: cut down to them it would read back as 4464. The flags below
  // likewise have the top bit of 32 set, 2147483649 as a number.
  t.minutesDuration = 70000;
  t.minutesInterval = 5;
  t.flags = 0x80000001u;
  t.type = platform::TaskTriggerType::MonthlyDate;
  t.daysInterval = 3;
  t.weeksInterval = 2;
  t.daysOfTheWeek = 0x7F;
  t.monthDays = 0x7FFFFFFFu;
  t.months = 0xFFF;
  t.whichWeek = 4;
  t.randomMinutesInterval = 65535;
  return t;
}

TEST_F(TaskStore, SavedWorkItemReadsBackFieldForField) {
  std::unique_ptr<platform::TaskWorkItem> item;
  ASSERT_EQ(scheduler_->newWorkItem("vk Some Task", item), platform::taskOk);
  // Nothing is registered before the save.
  EXPECT_TRUE(scheduler_->workItemNames().empty());
  // The quotes, the backslash and the line break are there for the file format, which holds one
  // "name=value" per line: written raw, the break would end the value after "line".
  const std::string parameters = "-rundiagprocess /a b/schedule.diagRun.xml \"q\" \\ line\nnext";
  ASSERT_EQ(item->setApplicationName("/opt/agent dir/ostrel"), platform::taskOk);
  ASSERT_EQ(item->setParameters(parameters), platform::taskOk);
  ASSERT_EQ(item->setAccountInformation("", nullptr), platform::taskOk);
  // Both start at 9, so the checks for 0 and 1 fail if createTrigger does not write the index.
  std::uint16_t first = 9, second = 9;
  ASSERT_EQ(item->createTrigger(first), platform::taskOk);
  ASSERT_EQ(item->createTrigger(second), platform::taskOk);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  platform::TaskTrigger weekly;
  weekly.size = 48;
  weekly.beginYear = 1999;
  weekly.beginMonth = 1;
  weekly.beginDay = 1;
  weekly.type = platform::TaskTriggerType::Weekly;
  weekly.weeksInterval = 1;
  // Bits 1 to 5 are set. This trigger leaves most fields at their defaults, the counterpart of
  // everyFieldSet.
  weekly.daysOfTheWeek = 0x3E;
  ASSERT_EQ(item->setTrigger(0, everyFieldSet()), platform::taskOk);
  ASSERT_EQ(item->setTrigger(1, weekly), platform::taskOk);
  std::unique_ptr<platform::TaskWorkItemFile> file;
  ASSERT_EQ(item->queryPersistence(file), platform::taskOk);
  item.reset();  // the file outlives the work item object
  ASSERT_EQ(file->save(), platform::taskOk);

  EXPECT_EQ(scheduler_->workItemNames(), std::vector<std::string>{"vk Some Task"});
  EXPECT_TRUE(platform::fileExists(platform::joinPath(dir_, "tasks/vk Some Task.job")));
  std::unique_ptr<platform::TaskWorkItem> read;
  ASSERT_EQ(scheduler_->activate("vk Some Task", read), platform::taskOk);
  EXPECT_EQ(read->name(), "vk Some Task");
  EXPECT_EQ(read->applicationName(), "/opt/agent dir/ostrel");
  EXPECT_EQ(read->parameters(), parameters);
  EXPECT_EQ(read->accountName(), "");
  EXPECT_FALSE(read->hasPassword());
  ASSERT_EQ(read->triggerCount(), 2u);
  platform::TaskTrigger t;
  ASSERT_EQ(read->getTrigger(0, t), platform::taskOk);
  EXPECT_EQ(t, everyFieldSet());
  ASSERT_EQ(read->getTrigger(1, t), platform::taskOk);
  EXPECT_EQ(t, weekly);
  // Two triggers make 0 and 1 the valid indexes; 2 is the first one past the end.
  EXPECT_EQ(read->getTrigger(2, t), platform::taskErrorInvalidArgument);
}

TEST_F(TaskStore, NamesAreUniqueAndDeletable) {
  std::unique_ptr<platform::TaskWorkItem> item;
  EXPECT_EQ(scheduler_->activate("missing", item), platform::taskErrorFileNotFound);
  EXPECT_EQ(scheduler_->deleteWorkItem("missing"), platform::taskErrorFileNotFound);
  ASSERT_EQ(scheduler_->newWorkItem("one", item), platform::taskOk);
  std::unique_ptr<platform::TaskWorkItemFile> file;
  ASSERT_EQ(item->queryPersistence(file), platform::taskOk);
  ASSERT_EQ(file->save(), platform::taskOk);
  // The item still holds the object made above, so the null check that follows shows that a
  // refused call clears its output.
  EXPECT_EQ(scheduler_->newWorkItem("one", item), platform::taskErrorExists);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(scheduler_->deleteWorkItem("one"), platform::taskOk);
  EXPECT_EQ(scheduler_->newWorkItem("one", item), platform::taskOk);
  // A name never reaches another directory.
  for (const char* name : {"", ".", "..", "../escape", "a/b", "a\\b", "line\nbreak"}) {
    SCOPED_TRACE(name);
    // The answer is "invalid argument" and not "file not found", so the name is judged before the
    // store is searched for it.
    EXPECT_EQ(scheduler_->newWorkItem(name, item), platform::taskErrorInvalidArgument);
    EXPECT_EQ(scheduler_->activate(name, item), platform::taskErrorInvalidArgument);
    EXPECT_EQ(scheduler_->deleteWorkItem(name), platform::taskErrorInvalidArgument);
  }
}

TEST_F(TaskStore, DamagedFileIsRefusedAndBadTriggersAreNotStored) {
  // Nothing has been saved yet, so the test makes the store directory itself before it writes into
  // it.
  ASSERT_TRUE(platform::makeDirectories(platform::joinPath(dir_, "tasks")));
  const std::string path = platform::joinPath(dir_, "tasks/bad.job");
  std::unique_ptr<platform::TaskWorkItem> item;
  // In turn: no content, no header, a trigger with three values, a name that differs from the
  // file's, and a trigger with the full twenty values whose first, 70000, is out of range.
  for (const char* content : {"", "garbage\n", "taskWorkItem 1\nname=bad\ntrigger=1,2,3\n",
                              "taskWorkItem 1\nname=other\n",
                              "taskWorkItem 1\nname=bad\ntrigger=70000,0,1,1,0,0,0,0,0,0,0,0,2,0,1,1,0,0,0,0\n"}) {
    SCOPED_TRACE(content);
    ASSERT_TRUE(platform::writeFileAtomic(path, content));
    EXPECT_EQ(scheduler_->activate("bad", item), platform::taskErrorInvalidData);
  }
  ASSERT_EQ(scheduler_->newWorkItem("new", item), platform::taskOk);
  std::uint16_t index = 0;
  ASSERT_EQ(item->createTrigger(index), platform::taskOk);
  platform::TaskTrigger t;
  // Month and day are valid so that the hour alone is wrong: 23 is accepted in everyFieldSet, 24
  // is the first value past it.
  t.beginMonth = 1;
  t.beginDay = 1;
  t.startHour = 24;
  EXPECT_EQ(item->setTrigger(index, t), platform::taskErrorInvalidArgument);
  EXPECT_EQ(item->setTrigger(5, platform::TaskTrigger{}), platform::taskErrorInvalidArgument);
  EXPECT_EQ(item->setAccountInformation("someone", nullptr), platform::taskErrorInvalidArgument);
}

TEST_F(TaskStore, FaultsAndTheApartmentGateCalls) {
  platform::setTaskSchedulerFault(platform::TaskOperation::NewWorkItem, platform::taskErrorOutOfMemory);
  std::unique_ptr<platform::TaskWorkItem> item;
  EXPECT_EQ(scheduler_->newWorkItem("x", item), platform::taskErrorOutOfMemory);
  platform::clearTaskSchedulerFaults();
  EXPECT_EQ(scheduler_->newWorkItem("x", item), platform::taskOk);

  platform::setTaskSchedulerFault(platform::TaskOperation::InitializeApartment, platform::taskErrorFailed);
  EXPECT_EQ(platform::initializeComponentApartment(), platform::taskErrorFailed);
  // A join that failed is not counted, so the single leave below is enough to get out of the
  // apartment.
  EXPECT_EQ(platform::componentApartmentDepth(), 1);  // only the fixture's
  platform::clearTaskSchedulerFaults();
  platform::uninitializeComponentApartment();
  std::unique_ptr<platform::TaskScheduler> other;
  EXPECT_NE(platform::TaskScheduler::open(other), platform::taskOk);
  EXPECT_EQ(other, nullptr);
  // Joined again because TearDown leaves once more.
  ASSERT_EQ(platform::initializeComponentApartment(), platform::taskOk);
}

// Whoever can write the write directory may plant links there; the root agent's store never follows
// one, and a work item past the size of a state item is not read.
TEST(TaskStoreDirectory, LinksAndOversizedWorkItemsAreRefused) {
  namespace fs = std::filesystem;
  const testsupport::TempWriteDir write("taskstorelinks");
  const testsupport::TempDir victim("taskstorevictim");
  platform::setTaskStoreDirectory("");
  const fs::path state = fs::path(write.path) / "machine-state";
  const fs::path store = state / "tasks";
  const std::string job = "taskWorkItem 1\nname=x\n";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool storeRefused;  // every call is refused, not only the read of the work item
  };
  const Case cases[] = {
      {"machine-state a link", [&] { fs::create_directory_symlink(victim.path, state); }, true},
      {"machine-state a dangling link", [&] { fs::create_directory_symlink(victim.file("none"), state); }, true},
      {"tasks a link",
       [&] {
         fs::create_directory(state);
         fs::create_directory_symlink(victim.path, store);
       },
       true},
      {"the work item a link",
       [&] {
         fs::create_directories(store);
         // The content is a valid work item, so the refusal can come only from the link. The
         // oversized case below likewise starts with valid text and is one byte over the limit.
         std::ofstream(victim.file("x.job")) << job;
         fs::create_symlink(victim.file("x.job"), store / "x.job");
       },
       false},
      {"the work item oversized",
       [&] {
         fs::create_directories(store);
         std::ofstream(store / "x.job") << job;
         fs::resize_file(store / "x.job", platform::maxStateItemBytes + 1);
       },
       false},
  };
  ASSERT_EQ(platform::initializeComponentApartment(), platform::taskOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself and not what it points to, so the victim directory is
    // emptied separately.
    fs::remove_all(state);
    for (const auto& entry : fs::directory_iterator(victim.path)) fs::remove_all(entry.path());
    c.plant();
    std::unique_ptr<platform::TaskScheduler> scheduler;
    // Opening succeeds even with the link in place; the refusal comes from the calls that touch
    // the store.
    ASSERT_EQ(platform::TaskScheduler::open(scheduler), platform::taskOk);
    std::unique_ptr<platform::TaskWorkItem> item;
    EXPECT_EQ(scheduler->activate("x", item), platform::taskErrorAccessDenied);
    EXPECT_EQ(item, nullptr);
    if (!c.storeRefused) continue;
    EXPECT_EQ(scheduler->newWorkItem("y", item), platform::taskErrorAccessDenied);
    EXPECT_EQ(scheduler->deleteWorkItem("x"), platform::taskErrorAccessDenied);
    EXPECT_TRUE(scheduler->workItemNames().empty());
    // A work item begun before the link was planted is not saved through it either.
    fs::remove_all(state);
    // Begun while the store path is absent. The links can be planted afterwards only because
    // newWorkItem creates no directory: an existing one would make the link creation throw.
    ASSERT_EQ(scheduler->newWorkItem("y", item), platform::taskOk);
    c.plant();
    std::unique_ptr<platform::TaskWorkItemFile> file;
    ASSERT_EQ(item->queryPersistence(file), platform::taskOk);
    EXPECT_EQ(file->save(), platform::taskErrorAccessDenied);
    EXPECT_TRUE(fs::is_empty(victim.path));
  }
  platform::uninitializeComponentApartment();
}

TEST(TaskStoreDirectory, DefaultsToTheMachineStateOfTheWriteDirectory) {
  const testsupport::EnvVarGuard writeDirGuard("OSTRELWRITEDIR");
  const testsupport::TempDir temp("taskstoredefault");
  const std::string& dir = temp.path;
  platform::setTaskStoreDirectory("");
  platform::setEnvironmentVariable("OSTRELWRITEDIR", dir);
  EXPECT_EQ(platform::taskStoreDirectory(), platform::joinPath(dir, "machine-state/tasks"));
  // A directory set explicitly wins over the environment variable, which is still set here.
  platform::setTaskStoreDirectory("/elsewhere");
  EXPECT_EQ(platform::taskStoreDirectory(), "/elsewhere");
  platform::setTaskStoreDirectory("");
}

}  // namespace
