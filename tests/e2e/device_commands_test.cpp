// The device action and job shutdown commands through the agent: a device action in its own host, with
// and without host debugging, and one whose host never answers; killDiags against running jobs.
#include <gtest/gtest.h>

#include <chrono>

#include "job_harness.h"

namespace {

using namespace jobtest;

const char* const fixtureAction =
    "<deviceAction component=\"libhostfixture.so\" tcLoadFilename=\"libhostfixture.so.dat\" device=\"fixture0\"/>";

TEST(DeviceAction, RunsInAHostAndAnswersWithItsResult) {
  JobSandbox sandbox("devaction", configWith(""));
  const path debugLog = sandbox.writeDir() / "ostreltc.debug.log";
  xml::XmlDocument reply = sandbox.command(fixtureAction);
  EXPECT_EQ(reply.getName(), "processResult") << reply.toString();
  EXPECT_EQ(reply.getAttribute("component"), "libhostfixture.so");
  EXPECT_EQ(reply.getAttribute("caption"), "deviceAction");
  ASSERT_NE(reply.selectFirst("actionDone"), nullptr) << reply.toString();
  EXPECT_EQ(reply.getValue("actionDone/@debugging"), "");
  EXPECT_FALSE(agenttest::fs::exists(debugLog));
  sandbox.expectNothingLeft();

  // A component that the configuration debugs gets a host with debug output.
  sandbox.writeConfig(configWith("<tc name=\"libhostfixture.so\" debug=\"1\"/>"));
  reply = sandbox.command(fixtureAction);
  EXPECT_EQ(reply.getValue("actionDone/@debugging"), "1") << reply.toString();
  EXPECT_TRUE(agenttest::fs::exists(debugLog));
  // The debug entry of another component does not count.
  sandbox.writeConfig(configWith("<tc name=\"libother.so\" debug=\"1\"/>"));
  EXPECT_EQ(sandbox.command(fixtureAction).getValue("actionDone/@debugging"), "");
  sandbox.expectNothingLeft();
}

// Without the state file of an identification there is no device to act on: the host refuses the action
// and says what is missing, and the component never sees it.
TEST(DeviceAction, OneWithoutItsStateFileIsRefusedWithWhatIsMissing) {
  JobSandbox sandbox("devnostate", configWith(""));
  xml::XmlDocument reply = sandbox.command("<deviceAction component=\"libhostfixture.so\" device=\"fixture0\"/>");
  EXPECT_EQ(reply.getName(), "processResult") << reply.toString();
  EXPECT_EQ(reply.selectFirst("actionDone"), nullptr) << reply.toString();
  xml::XmlElement* error = reply.selectFirst("error");
  ASSERT_NE(error, nullptr) << reply.toString();
  EXPECT_EQ(error->getAttribute("caption"), "Missing component state file");
  EXPECT_NE(error->getText().find("tcLoadFilename"), std::string::npos) << reply.toString();
  sandbox.expectNothingLeft();
}

// A state is saved only to the component's own state file: a save names no other file of the write
// directory, which it would replace whole.
TEST(DeviceAction, AStateSavedUnderAnotherFilesNameIsRefusedAndThatFileKept) {
  JobSandbox sandbox("devsaveother", configWith(""));
  for (const char* other : {"testlog.xml", "libother.so.dat"}) {
    SCOPED_TRACE(other);
    agenttest::writeWholeFile(sandbox.writeDir() / other, "kept");
    xml::XmlDocument reply = sandbox.command(
        std::string("<deviceAction component=\"libhostfixture.so\" tcLoadFilename=\"libhostfixture.so.dat\" "
                    "device=\"fixture0\" tcSaveFilename=\"") + other + "\"/>");
    EXPECT_EQ(reply.selectFirst("actionDone"), nullptr) << reply.toString();
    EXPECT_EQ(reply.getValue("error/@caption"), "Invalid component state file") << reply.toString();
    EXPECT_EQ(agenttest::readWholeFile(sandbox.writeDir() / other), "kept");
  }
  sandbox.expectNothingLeft();
}

// A device action has no time limit, whatever the configuration says: a slow device's answer arrives.
TEST(DeviceAction, ASlowActionIsWaitedForAsLongAsItTakes) {
  // 1 s of the agent's clock is 50 ms here (the tests run it twenty times fast).
  JobSandbox sandbox("devslow", configWith("<deviceAction timeout=\"1\"/>"));
  agenttest::RunResult run =
      sandbox.run("<deviceAction component=\"libhostfixture.so\" tcLoadFilename=\"libhostfixture.so.dat\" "
                  "device=\"fixture0\" holdMs=\"1500\"/>");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  xml::XmlDocument reply = parseReply(run.out);
  EXPECT_EQ(reply.getName(), "processResult");
  EXPECT_NE(reply.selectFirst("actionDone"), nullptr) << run.out;
  EXPECT_EQ(reply.selectFirst("error"), nullptr) << run.out;
  sandbox.expectNothingLeft();
}

TEST(KillDiags, CancelsEveryRunningJob) {
  JobSandbox sandbox("killdiags", configWith("<diagRunDiagnosis threads=\"0\"/>"));
  // A test run whose test stops when asked, and a diagnosis job whose running host finishes its
  // diagnosis first: the diagnoses still queued must not start.
  const std::string testRun = sandbox.start(
      "<diagRun>" + runTest("device=\"exdisk0\" test=\"longTest\" steps=\"100000\" stepMs=\"1000\"") + "</diagRun>");
  std::string diagnoses = "<diagRunDiagnosis>";
  for (int i = 0; i < 3; ++i)
    diagnoses += "<runDiagnosis component=\"libhostfixture.so\" device=\"d" + std::to_string(i) + "\" holdMs=\"10000\"/>";
  const std::string diagnosisRun = sandbox.start(diagnoses + "</diagRunDiagnosis>");
  xml::XmlDocument status;
  ASSERT_TRUE(agenttest::eventually([&] {
    status = sandbox.status(testRun);
    return !status.getValue("processStatus[@state='running']/diagUpdate/@percentComplete").empty();
  })) << status.toString();
  ASSERT_TRUE(agenttest::eventually([&] {
    status = sandbox.status(diagnosisRun);
    return status.selectFirst("processStatus[@state='running']") != nullptr;
  })) << status.toString();

  // Not on the diagnostics disc: the reboot sequence is not run. 600 s leave the jobs time to stop.
  agenttest::RunResult kill =
      sandbox.run("<killDiags timeout=\"600\" rebootIfDiagsCD=\"1\"/>", {}, {{"OSTREL_CD", ""}});
  EXPECT_EQ(kill.exitCode, 0) << kill.err;
  EXPECT_EQ(kill.out, "");

  EXPECT_EQ(sandbox.waitForEnd(testRun, std::chrono::seconds(30)).getAttribute("state"), "canceled");
  EXPECT_TRUE(sandbox.result(testRun).selectElements("diagOutput/testResult").empty());
  xml::XmlDocument last = sandbox.waitForEnd(diagnosisRun, std::chrono::seconds(30));
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  int neverStarted = 0;
  for (xml::XmlElement* host : hostStatuses(last))
    neverStarted += host->getAttribute("state") == "canceled" && !host->hasAttribute("processID");
  EXPECT_EQ(neverStarted, 2) << last.toString();
  // The host that was running was canceled too: it is logged as nothing, but the log is written.
  xml::XmlDocument log = sandbox.log("diagnosislog.xml");
  EXPECT_EQ(log.getAttribute("type"), "diagnosisLog");
  EXPECT_TRUE(log.selectElements("diagnosisLogRecord").empty()) << log.toString();
  sandbox.result(diagnosisRun);
  sandbox.expectNothingLeft();

  // With no job running there is nothing to cancel and nothing to say.
  kill = sandbox.run("<killDiags/>");
  EXPECT_EQ(kill.exitCode, 0);
  EXPECT_EQ(kill.out, "");
}

}  // namespace
