// The schedule commands through the agent: the schedule file in the write directory (never beside the
// programs) and the work item that a later run reads back.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "agent_harness.h"
#include "testsupport.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;

namespace {

// Passed as extra environment to both scheduling runs of the first test. The job commands there
// name no language, so the "fr" in the stored file can only come from this locale.
const std::map<std::string, std::string> french{{"LC_ALL", "fr_FR.UTF-8"}};

// Each run call is a run of its own, so what the last one reports has to come from what the
// earlier ones left in the write directory.
TEST(AgentScheduleCommands, ScheduleIsKeptBetweenRunsAndReadBack) {
  AgentSandbox sandbox("schedule");
  sandbox.useBuiltAgent();
  const std::string agent = sandbox.installationDir().string();
  // Both schedules below expect this same text: the job file's name doesn't depend on the time or
  // mode, so a second schedule takes the place of the first.
  const std::string commandLine = "<commandLine>\"" + agent + "/ostrel\" -rundiagprocess " +
                                  sandbox.writeDir().string() + "/schedule.diagRun.xml</commandLine>";

  // With no time given the reply shows the defaults: 0:00, weekly, on every weekday ("*").
  auto result = sandbox.run("<scheduleProcess><diagRun loops=\"3\"/></scheduleProcess>", {}, french);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out, "<processScheduled hour=\"0\" minute=\"0\" mode=\"weekly\" weekdays=\"*\">\n  " +
                            commandLine + "\n</processScheduled>\n");
  EXPECT_FALSE(std::filesystem::exists(sandbox.installationDir() / "schedule.diagRun.xml"));
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "schedule.diagRun.xml"),
            "<diagRun loops=\"3\" language=\"fr\"/>\n");
  EXPECT_TRUE(std::filesystem::exists(sandbox.writeDir() / "machine-state/tasks/vk Pellix Diagnostics.job"));

  // A monthly schedule over the weekly one. The reply must carry months and monthdays and nothing
  // left over from the first, such as weekdays.
  result = sandbox.run(
      "<scheduleProcess hour=\"22\" minute=\"15\" mode=\"monthly\" months=\"1,4,7,10\" monthdays=\"1,15\">"
      "<diagRun/></scheduleProcess>",
      {}, french);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const std::string monthly =
      "<processScheduled hour=\"22\" minute=\"15\" mode=\"monthly\" months=\"1,4,7,10\" monthdays=\"1,15\">\n  " +
      commandLine + "\n</processScheduled>\n";
  EXPECT_EQ(result.out, monthly);

  // Run without the French locale and compared whole with the reply to the scheduling, so the
  // stored item must give back every attribute in the same order.
  result = sandbox.run("<getProcessSchedule><diagRun/></getProcessSchedule>");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, monthly);
  // Only the one work item exists.
  std::size_t items = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.writeDir() / "machine-state/tasks"))
    items += entry.path().extension() == ".job";
  EXPECT_EQ(items, 1u);
}

// The hour is valid and only the job inside is absent, so the refusal has to come before anything
// is stored.
TEST(AgentScheduleCommands, MissingJobCommandFailsAndSchedulesNothing) {
  AgentSandbox sandbox("schedulemissing");
  sandbox.useBuiltAgent();
  auto result = sandbox.run("<scheduleProcess hour=\"3\"/>");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("missing process command"), std::string::npos) << result.out;
  EXPECT_FALSE(std::filesystem::exists(sandbox.writeDir() / "machine-state/tasks"));
  // Asking when nothing is scheduled is no error: the exit code is 0 and the reply just has no
  // mode attribute.
  result = sandbox.run("<getProcessSchedule><diagRun/></getProcessSchedule>");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.find("mode="), std::string::npos) << result.out;
  EXPECT_FALSE(std::filesystem::exists(sandbox.writeDir() / "schedule.diagRun.xml"));
}

// Whoever can write the write directory must not steer the root agent's work item elsewhere.
TEST(AgentScheduleCommands, AMachineStateThatIsALinkIsRefusedAndNothingIsWrittenThrough) {
  AgentSandbox sandbox("schedulelink");
  sandbox.useBuiltAgent();
  const testsupport::TempDir outside("schedulevictim");
  // Planted before the first run, so the agent finds the link where its own directory would go.
  std::filesystem::create_directory_symlink(outside.path, sandbox.writeDir() / "machine-state");
  auto result = sandbox.run("<scheduleProcess hour=\"4\" minute=\"5\" weekdays=\"1\"><diagRun/></scheduleProcess>");
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_NE(result.out.find("<error>"), std::string::npos) << result.out;
  EXPECT_TRUE(std::filesystem::is_empty(outside.path));
  result = sandbox.run("<getProcessSchedule><diagRun/></getProcessSchedule>");
  EXPECT_EQ(result.out.find("mode="), std::string::npos) << result.out;
  EXPECT_TRUE(std::filesystem::is_empty(outside.path));
}

// Front ends that schedule at once: each is told the schedule it set, and the one task left runs the job
// command of the same request, not another's file under its time.
TEST(AgentScheduleCommands, FrontEndsSchedulingAtOnceLeaveTheTaskAndItsFileTogether) {
  AgentSandbox sandbox("scheduleconcurrent");
  sandbox.useBuiltAgent();
  // One schedule is set beforehand, so the concurrent runs all compete to replace an existing
  // task.
  ASSERT_EQ(sandbox.run("<scheduleProcess hour=\"1\"><diagRun/></scheduleProcess>").exitCode, 0);
  // The index doubles as the minute, so it must stay below 60; 0 to 23 gives each request a value
  // of its own.
  constexpr int agents = 24;
  // Sized before the threads start: each writes only its own element, and the elements are read
  // after the joins, so no lock is needed.
  std::vector<agenttest::RunResult> results(agents);
  std::latch ready(agents);
  std::vector<std::thread> threads;
  for (int i = 0; i < agents; ++i)
    threads.emplace_back([&, i] {
      const std::string minute = std::to_string(i);
      // Holds every thread until all 24 have arrived, so that the runs overlap.
      ready.arrive_and_wait();
      // The run attribute repeats the minute, which ties the job file to the task of the same
      // request. The language is given so that the file's text doesn't depend on the environment.
      results[static_cast<std::size_t>(i)] = sandbox.run("<scheduleProcess hour=\"2\" minute=\"" + minute +
                                                         "\" weekdays=\"1-5\"><diagRun run=\"" + minute +
                                                         "\" language=\"en\"/></scheduleProcess>");
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < agents; ++i) {
    const auto& result = results[static_cast<std::size_t>(i)];
    EXPECT_EQ(result.exitCode, 0) << "agent " << i << ": " << result.out;
    // The closing quote after the number matters: without it, minute 1 would also match a reply
    // for minute 12.
    EXPECT_NE(result.out.find("minute=\"" + std::to_string(i) + "\" mode=\"weekly\" weekdays=\"1-5\""),
              std::string::npos)
        << "agent " << i << ": " << result.out;
  }
  // Any of the requests may be the last one, so the test takes the minute from the stored task and
  // expects the file to match it.
  const auto schedule = sandbox.run("<getProcessSchedule><diagRun/></getProcessSchedule>");
  const auto at = schedule.out.find("minute=\"");
  ASSERT_NE(at, std::string::npos) << schedule.out;
  // The searched text is 8 characters long, so the value starts at at + 8. For minute="17" the
  // next quote is at at + 10, which leaves a length of 2.
  const std::string minute = schedule.out.substr(at + 8, schedule.out.find('"', at + 8) - at - 8);
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "schedule.diagRun.xml"),
            "<diagRun run=\"" + minute + "\" language=\"en\"/>\n");
}

}  // namespace
