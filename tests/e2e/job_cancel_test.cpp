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
// arrives then. The run must still honour it: no test may start afterwards. The fixture component's
// begin notification does not return, and the cancel is sent once it has started to hang.
TEST(JobCancel, ACancelDuringTheBeginNotificationsIsNotLost) {
  JobSandbox sandbox("jobcancelbegin",
                     configWith("<tc name=\"libhostfixture.so\" load=\"1\"/>"));
  const std::string hanging = (sandbox.root() / "begin.hanging").string();
  sandbox.setEnvironment("HOSTFIXTURE_HANG_ON", "diagRunBegin");
  sandbox.setEnvironment("HOSTFIXTURE_HANG_MARKER", hanging);
  // The cancel has to land while the notification still waits for the hung host (10 s on the job's
  // clock), and one agent run to send it can take a second on a small, loaded machine: a slower clock
  // than the other tests' keeps that window wide.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.5");
  const std::string id = sandbox.start(
      "<diagRun>" + runTest("device=\"exdisk0\" test=\"longTest\" steps=\"100000\" stepMs=\"1000\"") +
      "<runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"okTest\"/></diagRun>");
  ASSERT_TRUE(agenttest::eventually([&] { return platform::fileExists(hanging); }))
      << sandbox.status(id).toString();
  const auto asked = std::chrono::steady_clock::now();
  sandbox.cancel(id);
  xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(30));
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  // The hung notification is given up after its (scaled) grace, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
  // The run publishes its loop counter from its first poll cycle on: this one never got there.
  EXPECT_FALSE(last.hasAttribute("currentLoop")) << last.toString();
  for (xml::XmlElement* host : hostStatuses(last)) {
    EXPECT_EQ(host->getAttribute("state"), "canceled") << last.toString();
    // Read by the notifications, the cancel still reaches the queue: no test's host ever starts.
    EXPECT_FALSE(host->hasAttribute("processID")) << "a test started after the cancel\n" << last.toString();
  }
  EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult").empty());
  EXPECT_TRUE(sandbox.log("testlog.xml").selectElements("testLogRecord").empty());
  sandbox.expectNothingLeft();
}

}  // namespace
