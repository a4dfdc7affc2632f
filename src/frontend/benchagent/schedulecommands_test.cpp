#include "frontend/benchagent/schedulecommands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/config/fileutils.h"
#include "common/windows/windowsscheduledtask.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/windows/task_scheduler.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The schedule files go to a write directory of this program's own (whichever file of it made the one
// getWriteDirectory keeps), never beside the programs.
const testsupport::ProcessWriteDir scheduleWriteDir("schedulecommands");

class ScheduleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    agentDir_ = (root_ / "agent").string();
    fs::create_directories(agentDir_);
    platform::setTaskStoreDirectory((root_ / "tasks").string());
    platform::setEnvironmentVariable("LC_ALL", "fr_FR.UTF-8");
  }
  void TearDown() override { platform::setTaskStoreDirectory(""); }
  std::string run(const std::string& text) {
    xml::XmlDocument command;
    command.parseString(text);
    return answerScheduleCommand(command, agentDir_);
  }
  std::string registeredWorkItems() {
    std::string names;
    for (const auto& entry : fs::directory_iterator(root_ / "tasks")) names += entry.path().filename().string() + ";";
    return names;
  }
  std::string commandLineFor(const std::string& job) {
    return "\"" + agentDir_ + "/ostrel\" -rundiagprocess " + getWriteDirectory() + "/schedule." + job + ".xml";
  }

  testsupport::TempDir temp_{"schedulecommands"};
  fs::path root_ = temp_.path;
  std::string agentDir_;
  testsupport::EnvVarGuard languageGuard_{"LC_ALL"};
};

TEST_F(ScheduleCommands, DefaultsScheduleEveryWeekdayAtMidnightAndWriteTheJobFile) {
  std::string reply = run("<scheduleProcess><diagRun loops=\"2\"><runTest/></diagRun></scheduleProcess>");
  EXPECT_EQ(reply, "<processScheduled hour=\"0\" minute=\"0\" mode=\"weekly\" weekdays=\"*\">\n  <commandLine>\"" +
                       agentDir_ + "/ostrel\" -rundiagprocess " + getWriteDirectory() +
                       "/schedule.diagRun.xml</commandLine>\n</processScheduled>\n");
  EXPECT_FALSE(fs::exists(agentDir_ + "/schedule.diagRun.xml"));
  xml::XmlDocument file;
  file.loadFile(getWriteDirectory() + "/schedule.diagRun.xml");
  EXPECT_EQ(file.getName(), "diagRun");
  EXPECT_EQ(file.getAttribute("language"), "fr");
  EXPECT_EQ(file.getAttribute("loops"), "2");
  EXPECT_EQ(file.selectElements("runTest").size(), 1u);
  EXPECT_EQ(registeredWorkItems(), std::string(scheduledWorkItemName) + ".job;");

  // Its own language stays.
  run("<scheduleProcess><diagRun language=\"ja\"/></scheduleProcess>");
  file.loadFile(getWriteDirectory() + "/schedule.diagRun.xml");
  EXPECT_EQ(file.getAttribute("language"), "ja");
}

TEST_F(ScheduleCommands, ListsRoundTripThroughGetProcessSchedule) {
  struct Case {
    const char* attributes;
    const char* answered;  // the schedule part of the reply
  } cases[] = {
      {"hour=\"21\" minute=\"45\" weekdays=\"1-5\"", "hour=\"21\" minute=\"45\" mode=\"weekly\" weekdays=\"1-5\""},
      {"mode=\"weekly\" weekdays=\"0,6\"", "hour=\"0\" minute=\"0\" mode=\"weekly\" weekdays=\"0,6\""},
      {"mode=\"weekly\" weekdays=\"*/2\"", "hour=\"0\" minute=\"0\" mode=\"weekly\" weekdays=\"0,2,4,6\""},
      {"mode=\"monthly\"", "hour=\"0\" minute=\"0\" mode=\"monthly\" months=\"*\" monthdays=\"*\""},
      {"mode=\"monthly\" hour=\"3\" months=\"*\" monthdays=\"1,15\"",
       "hour=\"3\" minute=\"0\" mode=\"monthly\" months=\"*\" monthdays=\"1,15\""},
      {"mode=\"monthly\" months=\"1-3,7 12\" monthdays=\"28-31\" weekdays=\"2\"",
       "hour=\"0\" minute=\"0\" mode=\"monthly\" months=\"1-3,7,12\" monthdays=\"28-31\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    const std::string expected = std::string("<processScheduled ") + c.answered + ">\n  <commandLine>" +
                                 commandLineFor("diagRun") + "</commandLine>\n</processScheduled>\n";
    EXPECT_EQ(run(std::string("<scheduleProcess ") + c.attributes + "><diagRun/></scheduleProcess>"), expected);
    EXPECT_EQ(run("<getProcessSchedule><diagRun/></getProcessSchedule>"), expected);
  }
}

TEST_F(ScheduleCommands, OutOfRangeTimesAndUnknownModesKeepWhatWasRegistered) {
  // Nothing registered: the unknown mode leaves no schedule, so nothing is saved.
  EXPECT_EQ(run("<scheduleProcess mode=\"daily\" hour=\"5\"><diagRun/></scheduleProcess>"),
            "<processScheduled hour=\"5\" minute=\"0\">\n  <commandLine>" + commandLineFor("diagRun") +
                "</commandLine>\n</processScheduled>\n");
  EXPECT_FALSE(fs::exists(root_ / "tasks"));

  run("<scheduleProcess mode=\"monthly\" hour=\"7\" minute=\"30\" monthdays=\"10\"><diagRun/></scheduleProcess>");
  std::string reply = run("<scheduleProcess mode=\"daily\" hour=\"24\" minute=\"60\" monthdays=\"11\"><diagRun/></scheduleProcess>");
  EXPECT_NE(reply.find("hour=\"7\" minute=\"30\" mode=\"monthly\" months=\"*\" monthdays=\"11\""), std::string::npos)
      << reply;
  reply = run("<scheduleProcess hour=\"later\" minute=\"-1\"><diagRun/></scheduleProcess>");
  EXPECT_NE(reply.find("hour=\"0\" minute=\"30\" mode=\"weekly\""), std::string::npos) << reply;
  // Numbers past an int are out of range too, not wrapped into the clock's.
  run("<scheduleProcess hour=\"6\" minute=\"20\"><diagRun/></scheduleProcess>");
  reply = run("<scheduleProcess hour=\"4294967299\" minute=\"4294967326\"><diagRun/></scheduleProcess>");
  EXPECT_NE(reply.find("hour=\"6\" minute=\"20\""), std::string::npos) << reply;
  reply = run("<scheduleProcess hour=\"-4294967293\" minute=\"-4294967276\"><diagRun/></scheduleProcess>");
  EXPECT_NE(reply.find("hour=\"6\" minute=\"20\""), std::string::npos) << reply;
}

TEST_F(ScheduleCommands, EmptyWeekdayListSavesNothing) {
  run("<scheduleProcess hour=\"4\" weekdays=\"3\"><diagRun/></scheduleProcess>");
  std::string reply = run("<scheduleProcess hour=\"9\" weekdays=\"\"><diagRun/></scheduleProcess>");
  EXPECT_NE(reply.find("hour=\"9\" minute=\"0\" mode=\"weekly\" weekdays=\"\""), std::string::npos) << reply;
  reply = run("<getProcessSchedule><diagRun/></getProcessSchedule>");
  EXPECT_NE(reply.find("hour=\"4\" minute=\"0\" mode=\"weekly\" weekdays=\"3\""), std::string::npos) << reply;
}

TEST_F(ScheduleCommands, SurveyCaptureRunsTheFrontEndAloneWithoutAFile) {
  std::string reply = run("<scheduleProcess><diagID surveyCapture=\"1\"/></scheduleProcess>");
  EXPECT_NE(reply.find("<commandLine>" + agentDir_ + "/ostrel</commandLine>"), std::string::npos) << reply;
  EXPECT_FALSE(fs::exists(getWriteDirectory() + "/schedule.diagID.xml"));
  platform::TaskTrigger trigger;
  ASSERT_EQ(platform::initializeComponentApartment(), platform::taskOk);
  std::unique_ptr<platform::TaskScheduler> scheduler;
  ASSERT_EQ(platform::TaskScheduler::open(scheduler), platform::taskOk);
  std::unique_ptr<platform::TaskWorkItem> item;
  ASSERT_EQ(scheduler->activate(scheduledWorkItemName, item), platform::taskOk);
  EXPECT_EQ(item->parameters(), "");
  scheduler.reset();
  platform::uninitializeComponentApartment();

  // Not a capture: the identification job gets its file like any other.
  reply = run("<scheduleProcess><diagID surveyCapture=\"0\"/></scheduleProcess>");
  EXPECT_NE(reply.find(commandLineFor("diagID")), std::string::npos) << reply;
  EXPECT_TRUE(fs::exists(getWriteDirectory() + "/schedule.diagID.xml"));
}

TEST_F(ScheduleCommands, GetProcessScheduleChangesNothing) {
  run("<scheduleProcess hour=\"2\" weekdays=\"1\"><diagRun/></scheduleProcess>");
  std::string before = registeredWorkItems();
  // Its command line is derived from its own job command, whatever was stored.
  std::string reply = run("<getProcessSchedule hour=\"5\" weekdays=\"4\"><diagTest/></getProcessSchedule>");
  EXPECT_EQ(reply, "<processScheduled hour=\"2\" minute=\"0\" mode=\"weekly\" weekdays=\"1\">\n  <commandLine>" +
                       commandLineFor("diagTest") + "</commandLine>\n</processScheduled>\n");
  EXPECT_FALSE(fs::exists(getWriteDirectory() + "/schedule.diagTest.xml"));
  EXPECT_EQ(registeredWorkItems(), before);
}

TEST_F(ScheduleCommands, FailuresLeaveTheScheduleAlone) {
  run("<scheduleProcess hour=\"2\"><diagRun/></scheduleProcess>");
  auto message = [&](const std::string& text) -> std::string {
    try {
      run(text);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no exception";
  };
  std::string missing = message("<scheduleProcess hour=\"9\">text only</scheduleProcess>");
  EXPECT_EQ(missing.rfind("src/frontend/benchagent/schedulecommands(line ", 0), 0u) << missing;
  EXPECT_NE(missing.find("), missing process command"), std::string::npos) << missing;
  EXPECT_NE(message("<getProcessSchedule/>").find("missing process command"), std::string::npos);

  // The schedule file cannot be written (a directory stands in its place): the task is not touched.
  const fs::path scheduleFile = fs::path(getWriteDirectory()) / "schedule.diagRun.xml";
  fs::remove(scheduleFile);
  fs::create_directories(scheduleFile);
  std::string unwritable = message("<scheduleProcess hour=\"9\"><diagRun/></scheduleProcess>");
  EXPECT_NE(unwritable, "no exception");
  fs::remove(scheduleFile);
  EXPECT_NE(run("<getProcessSchedule><diagRun/></getProcessSchedule>").find("hour=\"2\""), std::string::npos);
}

// The registered run starts whatever its schedule file holds: a command whose task cannot be saved
// leaves that file as it was, so the earlier run keeps its own job, and adds none for a new job name.
TEST_F(ScheduleCommands, ATaskThatCannotBeSavedLeavesTheScheduleFilesAsTheyWere) {
  run("<scheduleProcess hour=\"2\"><diagRun loops=\"1\"/></scheduleProcess>");
  const fs::path scheduleFile = fs::path(getWriteDirectory()) / "schedule.diagRun.xml";
  const std::string earlier = testsupport::readTextFile(scheduleFile.string());
  ASSERT_NE(earlier.find("loops=\"1\""), std::string::npos) << earlier;
  fs::remove(fs::path(getWriteDirectory()) / "schedule.diagTest.xml");

  struct Case {
    platform::TaskOperation operation;
    const char* message;
  } cases[] = {
      {platform::TaskOperation::Delete, "ITaskScheduler::Delete() failed"},
      {platform::TaskOperation::SetTrigger, "ITaskTrigger::SetTrigger() failed"},
      {platform::TaskOperation::Save, "IPersistFile::Save() failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    platform::setTaskSchedulerFault(c.operation, platform::taskErrorAccessDenied);
    for (const char* command : {"<scheduleProcess hour=\"9\"><diagRun loops=\"7\"/></scheduleProcess>",
                                "<scheduleProcess hour=\"9\"><diagTest/></scheduleProcess>"}) {
      SCOPED_TRACE(command);
      try {
        run(command);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
    platform::clearTaskSchedulerFaults();
    EXPECT_EQ(testsupport::readTextFile(scheduleFile.string()), earlier);
    EXPECT_FALSE(fs::exists(fs::path(getWriteDirectory()) / "schedule.diagTest.xml"));
    // Reinstate the earlier registration for the next case (a failed save after the delete lost it).
    run("<scheduleProcess hour=\"2\"><diagRun loops=\"1\"/></scheduleProcess>");
  }
}

}  // namespace
