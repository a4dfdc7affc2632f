// Canceling a test run from the front end: during a long test, and before any test started.
#include <gtest/gtest.h>

#include "job_harness.h"

namespace {

using namespace jobtest;

const std::string endlessTest =
    "<diagRun>" + runTest("device=\"exdisk0\" test=\"longTest\" steps=\"100000\" stepMs=\"1000\"") + "</diagRun>";

TEST(JobCancel, ACancelDuringALongTestEndsTheRunCanceled) {
  JobSandbox sandbox("jobcancel", configWith(""));
  const std::string id = sandbox.start(endlessTest);
  xml::XmlDocument status;
  ASSERT_TRUE(agenttest::eventually([&] {
    status = sandbox.status(id);
    return !status.getValue("processStatus[@state='running']/diagUpdate/@percentComplete").empty();
  })) << status.toString();
  const auto asked = std::chrono::steady_clock::now();
  xml::XmlDocument reply = sandbox.cancel(id);
  EXPECT_EQ(reply.getAttribute("state"), "canceling") << reply.toString();
  xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(30));
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
  EXPECT_EQ(last.getValue("processStatus/@state"), "canceled") << last.toString();
  xml::XmlDocument output = sandbox.result(id);
  EXPECT_TRUE(output.selectElements("diagOutput/testResult").empty()) << output.toString();
  EXPECT_TRUE(sandbox.log("testlog.xml").selectElements("testLogRecord").empty());
  sandbox.expectNothingLeft();
}

// The begin notifications run on the job's own record, so they are the ones that see a cancel that
// arrives then. The run must still honour it: no test may start afterwards.
TEST(JobCancel, ACancelDuringTheBeginNotificationsIsNotLost) {
  JobSandbox sandbox("jobcancelbegin", configWith(""));
  bool landedEarly = false;
  for (int attempt = 0; attempt < 8 && !landedEarly; ++attempt) {
    const std::string id = sandbox.start(endlessTest);
    sandbox.cancel(id);
    xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(30));
    EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
    // The run publishes its loop counter from its first poll cycle on; a run that ends without one
    // had its cancel read by the begin notifications.
    landedEarly = !last.hasAttribute("currentLoop");
    for (xml::XmlElement* host : hostStatuses(last)) {
      EXPECT_EQ(host->getAttribute("state"), "canceled") << last.toString();
      // Read by the notifications, the cancel still reaches the queue: the test's host never starts.
      if (landedEarly) {
        EXPECT_FALSE(host->hasAttribute("processID")) << "the test started after the cancel\n" << last.toString();
      }
    }
    EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult").empty());
  }
  EXPECT_TRUE(landedEarly) << "no cancel arrived while the begin notifications ran";
  EXPECT_TRUE(sandbox.log("testlog.xml").selectElements("testLogRecord").empty());
  sandbox.expectNothingLeft();
}

}  // namespace
