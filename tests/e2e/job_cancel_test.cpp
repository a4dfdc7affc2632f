// Canceling a test run from the front end (during a long test, before any test started, during its end
// notification), and notifications whose component never returns.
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

// A run's finished hosts must not swallow the job's wakes: a cancel after hundreds of tests have ended
// still reaches the two long tests that run on, which wait for it with no time-out of their own.
TEST(JobCancel, ACancelAfterHundredsOfFinishedTestsReachesTheOnesStillRunning) {
  JobSandbox sandbox("jobcancelmany", configWith(""));
  // A third disk, so that two long tests run beside the quick ones.
  std::string machine;
  ASSERT_TRUE(platform::readFile((sandbox.machineDir() / "machine.xml").string(), machine));
  const std::size_t disks = machine.find("</exampleDisks>");
  ASSERT_NE(disks, std::string::npos) << machine;
  sandbox.setMachine(machine.insert(disks, "<disk model=\"Example Disk\" blocks=\"1024\"/>"));
  sandbox.identify();
  const std::string endless = "test=\"longTest\" steps=\"100000\" stepMs=\"1000\"";
  std::string run = "<diagRun>" + runTest("device=\"exdisk1\" " + endless) + runTest("device=\"exdisk2\" " + endless);
  constexpr int quick = 400;
  for (int i = 0; i < quick; ++i) run += runTest("device=\"exdisk0\" test=\"quickTest\"");
  const std::string id = sandbox.start(run + "</diagRun>");
  xml::XmlDocument status;
  ASSERT_TRUE(agenttest::eventually(
      [&] {
        status = sandbox.status(id);
        return status.getAttribute("testsFinished") == std::to_string(quick) &&
               status.selectElements("processStatus[@test='longTest'][@state='running']/diagUpdate").size() == 2;
      },
      std::chrono::seconds(240)))
      << status.toString();
  sandbox.cancel(id);
  // The long tests run for a day: only the cancel reaching them ends the job.
  xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(60));
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  EXPECT_EQ(sandbox.result(id).selectElements("diagOutput/testResult").size(), static_cast<std::size_t>(quick));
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

// A component whose notification never returns holds the run up for the notification's time only:
// its host is canceled and then ended, and the run's tests go on (or the run ends) as usual.
TEST(JobNotifications, AHungNotificationIsGivenUpAndTheRunGoesOn) {
  for (const char* tag : {"diagRunBegin", "diagRunEnd"}) {
    SCOPED_TRACE(tag);
    JobSandbox sandbox(std::string("jobhung") + tag, configWith("<tc name=\"libhostfixture.so\" load=\"1\"/>"));
    const std::string hanging = (sandbox.root() / "hanging").string();
    sandbox.setEnvironment("HOSTFIXTURE_HANG_ON", tag);
    sandbox.setEnvironment("HOSTFIXTURE_HANG_MARKER", hanging);
    const auto started = std::chrono::steady_clock::now();
    const std::string id = sandbox.start("<diagRun>" + runTest("device=\"exdisk0\" test=\"quickTest\"") +
                                         "<runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"okTest\"/>"
                                         "</diagRun>");
    xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(60));
    EXPECT_EQ(last.getAttribute("state"), "completed") << last.toString();
    EXPECT_TRUE(platform::fileExists(hanging)) << "the notification never hung";
    // The fixture would hang for two minutes: the run ended long before it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    xml::XmlDocument output = sandbox.result(id);
    EXPECT_EQ(output.selectElements("diagOutput/testResult[@currentState='passed']").size(), 2u) << output.toString();
    sandbox.expectNothingLeft();
  }
}

// A cancel that arrives while the end notification waits for a host that does not return is the
// notification's to honour: the run ends at once, not when the host gives up.
TEST(JobNotifications, ACancelDuringAHungEndNotificationEndsTheRun) {
  JobSandbox sandbox("jobcancelend", configWith("<tc name=\"libhostfixture.so\" load=\"1\"/>"));
  const std::string hanging = (sandbox.root() / "end.hanging").string();
  sandbox.setEnvironment("HOSTFIXTURE_HANG_ON", "diagRunEnd");
  sandbox.setEnvironment("HOSTFIXTURE_HANG_MARKER", hanging);
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.5");
  const std::string id = sandbox.start(
      "<diagRun><runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"okTest\"/></diagRun>");
  ASSERT_TRUE(agenttest::eventually([&] { return platform::fileExists(hanging); }))
      << sandbox.status(id).toString();
  const auto asked = std::chrono::steady_clock::now();
  sandbox.cancel(id);
  xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20)) << last.toString();
  // The test ended before the cancel: its result stays.
  xml::XmlDocument output = sandbox.result(id);
  EXPECT_EQ(output.getValue("diagOutput/testResult[@test='okTest']/@currentState"), "passed") << output.toString();
  sandbox.expectNothingLeft();
}

// A run canceled during its tests still tells every component that it ended.
TEST(JobNotifications, ARunCanceledDuringItsTestsStillSendsTheEndNotification) {
  JobSandbox sandbox("jobcancelthenend", configWith("<tc name=\"libhostfixture.so\" load=\"1\"/>"));
  const std::string ended = (sandbox.root() / "end.sent").string();
  sandbox.setEnvironment("HOSTFIXTURE_HANG_ON", "diagRunEnd");
  sandbox.setEnvironment("HOSTFIXTURE_HANG_MARKER", ended);
  const std::string id = sandbox.start(
      "<diagRun>" + runTest("device=\"exdisk0\" test=\"longTest\" steps=\"100000\" stepMs=\"1000\"") +
      "<runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"okTest\"/></diagRun>");
  xml::XmlDocument status;
  ASSERT_TRUE(agenttest::eventually([&] {
    status = sandbox.status(id);
    return !status.getValue("processStatus[@state='running']/diagUpdate/@percentComplete").empty();
  })) << status.toString();
  EXPECT_FALSE(platform::fileExists(ended));
  sandbox.cancel(id);
  xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(30));
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  EXPECT_TRUE(platform::fileExists(ended)) << "no end notification after the cancel";
  sandbox.result(id);
  sandbox.expectNothingLeft();
}

}  // namespace
