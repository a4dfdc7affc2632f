// Many front ends at once: twenty agents start, poll, cancel and collect jobs side by side. Every reply
// must be well-formed (the harness holds each to a strict parser), every job must reach its end and be
// told once, and nothing may be left behind.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;

TEST(AgentConcurrency, TwentyAgentsAtOnceLoseNoRecordAndLeaveNothing) {
  JobSandbox sandbox("concurrent", configWith(""));
  constexpr int agents = 20;
  std::mutex mutex;
  std::set<std::string> ids;
  std::vector<std::string> finals(agents);
  std::vector<std::thread> threads;
  for (int i = 0; i < agents; ++i) {
    threads.emplace_back([&, i] {
      const bool cancel = i % 2 == 0;
      // A canceled job would otherwise run long; the others end by themselves.
      const std::string steps = cancel ? "100000" : "10";
      const std::string id = sandbox.start("<diagRun>" +
                                           runTest("device=\"exdisk0\" test=\"longTest\" steps=\"" + steps +
                                                   "\" stepMs=\"100\"") +
                                           "</diagRun>");
      {
        std::lock_guard<std::mutex> guard(mutex);
        ids.insert(id);
      }
      if (id.empty()) return;
      // Another front end asks for "the" job without naming it, as the busy check does.
      sandbox.command("<getProcessStatus/>");
      sandbox.status(id);
      if (cancel) sandbox.cancel(id);
      const std::string state = sandbox.waitForEnd(id, std::chrono::seconds(90)).getAttribute("state");
      xml::XmlDocument result = sandbox.result(id);
      if (state == "completed") {
        EXPECT_FALSE(result.selectElements("diagOutput/testResult").empty()) << id << result.toString();
      }
      std::lock_guard<std::mutex> guard(mutex);
      finals[static_cast<std::size_t>(i)] = state;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(agents)) << "two starts answered the same job";
  for (int i = 0; i < agents; ++i) {
    const std::string& state = finals[static_cast<std::size_t>(i)];
    EXPECT_EQ(state, i % 2 == 0 ? "canceled" : "completed") << "agent " << i;
  }
  EXPECT_EQ(sandbox.command("<cleanUpProcess/>").getAttribute("cleanup"), "passed");
  sandbox.expectNothingLeft();
}

// Front ends that each start a job only when none runs, all at the same moment: one job starts and every
// other start is answered "busy".
TEST(AgentConcurrency, StartsThatBlockIfBusyAtOnceStartOneJob) {
  JobSandbox sandbox("busyatonce", configWith(""));
  // The identification's process leaves once its result is taken; until then it counts as a job.
  ASSERT_TRUE(agenttest::eventually([&] { return sandbox.run("<getProcessStatus/>").out == "<processStatus/>\n"; }));
  constexpr int agents = 8;
  std::latch ready(agents);
  std::vector<agenttest::RunResult> replies(agents);
  std::vector<std::thread> threads;
  for (int i = 0; i < agents; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      replies[static_cast<std::size_t>(i)] = sandbox.run(
          "<startProcess blockIfBusy=\"1\"><diagRun>" +
          runTest("device=\"exdisk0\" test=\"longTest\" steps=\"100000\" stepMs=\"100\"") +
          "</diagRun></startProcess>");
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> started;
  for (const agenttest::RunResult& reply : replies) {
    EXPECT_EQ(reply.exitCode, 0) << reply.out << reply.err;
    if (reply.out == "<processStatus state=\"busy\"/>\n") continue;
    started.push_back(parseReply(reply.out).getAttribute("processID"));
  }
  EXPECT_EQ(started.size(), 1u) << "jobs started: " << started.size();
  for (const std::string& id : started) {
    sandbox.cancel(id);
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
    sandbox.result(id);
  }
  sandbox.expectNothingLeft();
}

}  // namespace
