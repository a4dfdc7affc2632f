// The road of one test-run request through the agent: start, poll, answer prompts, collect the result,
// and the logs the run leaves.
#include <gtest/gtest.h>

#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;

// Polls a run until it ends, keeping the percentages its status showed while it ran.
bool pollToTheEnd(JobSandbox& sandbox, const std::string& id, std::vector<int>& percentages, xml::XmlDocument& last) {
  return agenttest::eventually([&] {
    last = sandbox.status(id);
    if (!last.getAttribute("percentComplete").empty() && !isFinal(last.getAttribute("state")))
      percentages.push_back(std::stoi(last.getAttribute("percentComplete")));
    return isFinal(last.getAttribute("state"));
  }, std::chrono::seconds(60));
}

TEST(JobTestRun, OneRequestFromStartToResult) {
  JobSandbox sandbox("jobroad", configWith(""));
  // Three loops of one prompting test: the percentage climbs with the loops, each loop asks the
  // operator once; the last answer fails the test.
  const std::string id = sandbox.start(
      "<diagRun jobCaption=\"Road\" testLoops=\"3\" language=\"en\">" +
      runTest("device=\"exdisk0\" test=\"promptTest\" retries=\"0\" caption=\"LED Test\" Slot=\"4\"") + "</diagRun>");

  std::vector<int> percentages;
  std::vector<std::string> answered;
  xml::XmlDocument status;
  ASSERT_TRUE(agenttest::eventually(
      [&] {
        status = sandbox.status(id);
        if (isFinal(status.getAttribute("state"))) return true;
        const std::string percent = status.getAttribute("percentComplete");
        if (!percent.empty()) percentages.push_back(std::stoi(percent));
        const std::string prompt = status.getValue("processStatus/diagPrompt/@promptID");
        if (!prompt.empty() && (answered.empty() || answered.back() != prompt)) {
          EXPECT_EQ(status.getAttribute("caption"), "Road");
          // "Yes" for the first two loops, "No" for the third.
          xml::XmlDocument after = sandbox.reply(id, prompt, answered.size() < 2 ? "0" : "1");
          EXPECT_EQ(after.getAttribute("processID"), id);
          answered.push_back(prompt);
        }
        return false;
      },
      std::chrono::seconds(60)))
      << status.toString();
  EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
  EXPECT_EQ(status.getAttribute("percentComplete"), "100");
  EXPECT_EQ(answered.size(), 3u);
  ASSERT_FALSE(percentages.empty());
  for (std::size_t i = 1; i < percentages.size(); ++i) EXPECT_LE(percentages[i - 1], percentages[i]);
  EXPECT_LE(percentages.front(), 33);
  EXPECT_GE(percentages.back(), 66);
  EXPECT_LE(percentages.back(), 99);

  xml::XmlDocument result = sandbox.result(id);
  EXPECT_EQ(result.getAttribute("processID"), id);
  xml::XmlElement* output = result.selectFirst("diagOutput");
  ASSERT_NE(output, nullptr) << result.toString();
  EXPECT_EQ(output->getAttribute("type"), "testResult");
  EXPECT_EQ(output->getAttribute("productName"), "Pellix Diagnostics");
  EXPECT_EQ(output->getAttribute("testsFailed"), "1");
  EXPECT_FALSE(output->getAttribute("timeStamp").empty());
  xml::ElementList tests = output->selectElements("testResult");
  ASSERT_EQ(tests.size(), 1u) << result.toString();
  EXPECT_EQ(tests[0]->getAttribute("component"), "libexamplebench.so");
  EXPECT_EQ(tests[0]->getAttribute("currentState"), "failed");

  xml::XmlDocument testLog = sandbox.log("testlog.xml");
  EXPECT_EQ(testLog.getAttribute("type"), "testLog");
  xml::ElementList records = testLog.selectElements("testLogRecord");
  ASSERT_EQ(records.size(), 1u) << testLog.toString();
  EXPECT_EQ(records[0]->getAttribute("device"), "exdisk0");
  EXPECT_EQ(records[0]->getAttribute("test"), "promptTest");
  EXPECT_EQ(records[0]->getAttribute("testCaption"), "LED Test");
  EXPECT_EQ(records[0]->getAttribute("Slot"), "4");
  EXPECT_EQ(records[0]->getAttribute("passedCount"), "2");
  EXPECT_EQ(records[0]->getAttribute("failedCount"), "1");
  xml::ElementList completions = records[0]->selectElements("testCompletion");
  ASSERT_FALSE(completions.empty());
  EXPECT_EQ(completions.back()->getAttribute("result"), "failed");

  xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
  EXPECT_EQ(errorLog.getAttribute("type"), "errorLog");
  EXPECT_EQ(std::distance(errorLog.topLevelBegin(), errorLog.topLevelEnd()), 3);
  xml::XmlElement* record = errorLog.selectFirst("errorLogRecord[@device='exdisk0' @test='promptTest']");
  ASSERT_NE(record, nullptr) << errorLog.toString();
  xml::ElementList errors = record->selectElements("error");
  ASSERT_EQ(errors.size(), 1u) << errorLog.toString();
  EXPECT_EQ(errors[0]->getAttribute("count"), "1");
  EXPECT_FALSE(errors[0]->getAttribute("time").empty());

  sandbox.expectNothingLeft();
}

TEST(JobTestRun, LoopsAndADesiredTestTime) {
  JobSandbox sandbox("jobloops", configWith(""));
  // Three loops: the loop counter climbs and each loop counts in the test log.
  std::string id = sandbox.start("<diagRun testLoops=\"3\">" +
                                 runTest("device=\"exdisk0\" test=\"longTest\" steps=\"10\" stepMs=\"100\"") +
                                 "</diagRun>");
  std::set<std::string> loops;
  ASSERT_TRUE(agenttest::eventually([&] {
    xml::XmlDocument s = sandbox.status(id);
    if (!s.getAttribute("currentLoop").empty()) loops.insert(s.getAttribute("currentLoop"));
    return isFinal(s.getAttribute("state"));
  }, std::chrono::seconds(60)));
  EXPECT_EQ(loops.count("1") + loops.count("2") + loops.count("3"), loops.size());
  EXPECT_TRUE(loops.count("3")) << loops.size();
  EXPECT_EQ(sandbox.result(id).getValue("diagOutput/@testsFailed"), "0");
  EXPECT_EQ(sandbox.log("testlog.xml").getValue("testLogRecord/@passedCount"), "3");

  // One minute of desired test time and two loops, with a test that needs longer: it is canceled when
  // the time is up, fails with 903008, and no second pass starts. The minute runs on a slower clock than
  // the other tests' (12 s), so that even a loaded machine's status queries see the progress rise.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.2");
  id = sandbox.start("<diagRun testLoops=\"2\" desiredTestTime=\"1\">" +
                     runTest("device=\"exdisk1\" test=\"longTest\" steps=\"1000\" stepMs=\"1000\"") + "</diagRun>");
  std::vector<int> percentages;
  xml::XmlDocument last;
  ASSERT_TRUE(pollToTheEnd(sandbox, id, percentages, last)) << last.toString();
  EXPECT_EQ(last.getAttribute("testsCanceledByTestTime"), "1") << last.toString();
  EXPECT_EQ(last.getAttribute("testsFailed"), "1");
  EXPECT_EQ(last.getAttribute("currentLoop"), "1");
  ASSERT_GE(percentages.size(), 2u);
  EXPECT_LT(percentages.front(), percentages.back());
  for (int p : percentages) EXPECT_LE(p, 99);
  xml::XmlDocument output = sandbox.result(id);
  // A canceled test has no place in the result, but its failure is logged.
  EXPECT_TRUE(output.selectElements("diagOutput/testResult").empty()) << output.toString();
  xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
  EXPECT_NE(errorLog.selectFirst("errorLogRecord[@device='exdisk1']/error[@errorCode='903008']"), nullptr)
      << errorLog.toString();
  EXPECT_EQ(sandbox.log("testlog.xml").getValue("testLogRecord[@device='exdisk1']/@failedCount"), "1");
  sandbox.expectNothingLeft();
}

// A desired test time past the 49.7 days in which a 32-bit millisecond count comes round: the
// elapsed time keeps growing past it, so the run ends when the time is up (on a clock a billion times
// faster, in about 0.6 s) rather than starting its count again from 0 and never ending.
TEST(JobTestRun, ADesiredTestTimePastFiftyDaysIsReached) {
  JobSandbox sandbox("joblongtime", configWith(""));
  sandbox.setEnvironment("OSTRELTIMESCALE", "1e-9");
  const std::string id = sandbox.start("<diagRun desiredTestTime=\"10000000\">" +
                                       runTest("device=\"exdisk0\" test=\"longTest\" steps=\"1\" stepMs=\"1\"") +
                                       "</diagRun>");
  std::vector<int> percentages;
  xml::XmlDocument last;
  ASSERT_TRUE(pollToTheEnd(sandbox, id, percentages, last)) << last.toString();
  EXPECT_EQ(last.getAttribute("state"), "completed") << last.toString();
  EXPECT_EQ(last.getAttribute("desiredTestTime"), "166666:40:00");
  // " H:MM:SS": the hours of the time the run took reach the desired ones.
  const std::string testTime = last.getAttribute("testTime");
  ASSERT_NE(testTime.find(':'), std::string::npos) << testTime;
  EXPECT_GE(std::stoll(testTime.substr(0, testTime.find(':'))), 166666) << testTime;
  for (std::size_t i = 1; i < percentages.size(); ++i) EXPECT_LE(percentages[i - 1], percentages[i]);
  for (int p : percentages) EXPECT_LE(p, 99);
  sandbox.result(id);
  sandbox.expectNothingLeft();
}

TEST(JobTestRun, StopOnErrorEndsTheRun) {
  JobSandbox sandbox("jobstop", configWith(""));
  const std::string id = sandbox.start(
      "<diagRun stopOnError=\"1\" testLoops=\"5\">" +
      runTest("device=\"exdisk0\" test=\"failingTest\" retries=\"0\" caption=\"Fails\"") +
      runTest("device=\"exdisk1\" test=\"longTest\" steps=\"100000\" stepMs=\"1000\" caption=\"Long\"") +
      runTest("device=\"exdisk1\" test=\"quickTest\" caption=\"Waits\"") + "</diagRun>");
  xml::XmlDocument last = sandbox.waitForEnd(id);
  EXPECT_EQ(last.getAttribute("state"), "completed");
  EXPECT_EQ(last.getAttribute("testsFailed"), "1");
  EXPECT_EQ(last.getAttribute("currentLoop"), "1");
  xml::XmlDocument output = sandbox.result(id);
  xml::ElementList tests = output.selectElements("diagOutput/testResult");
  ASSERT_EQ(tests.size(), 1u) << output.toString();
  EXPECT_EQ(tests[0]->getAttribute("currentState"), "failed");
  // The queued test never ran and the long one was canceled: neither is counted.
  xml::XmlDocument testLog = sandbox.log("testlog.xml");
  EXPECT_EQ(testLog.selectElements("testLogRecord").size(), 1u) << testLog.toString();
  sandbox.expectNothingLeft();
}

// A test log whose comment never closes hides its records from a reader: the run that would write it
// back ends on it, its records kept, as a log that cannot be parsed ends the run.
TEST(JobTestRun, ALogCutShortIsNotWrittenBackWithoutWhatItHid) {
  JobSandbox sandbox("jobcutlog", configWith(""));
  const std::string damaged =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- note\n<diagOutput type=\"testLog\">\n"
      "  <testLogRecord component=\"libexamplebench.so\" device=\"exdisk0\" test=\"quickTest\" testCaption=\"\" "
      "testTime=\"\" passedCount=\"41\" failedCount=\"0\"/>\n</diagOutput>\n";
  agenttest::writeWholeFile(sandbox.writeDir() / "testlog.xml", damaged);
  const std::string id = sandbox.start("<diagRun>" + runTest("device=\"exdisk0\" test=\"quickTest\"") + "</diagRun>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "crashed");
  xml::XmlDocument output = sandbox.result(id);
  EXPECT_NE(output.getValue("error").find("Missing end of comment or CDATA section"), std::string::npos)
      << output.toString();
  EXPECT_EQ(agenttest::readWholeFile(sandbox.writeDir() / "testlog.xml"), damaged);
  agenttest::RunResult read = sandbox.run("<getTestLog/>");
  EXPECT_EQ(read.exitCode, 1);
  EXPECT_NE(read.out.find("Missing end of comment or CDATA section"), std::string::npos) << read.out;
  sandbox.expectNothingLeft();
}

TEST(JobTestRun, ACrashedHostFailsItsTestAndTheRunGoesOn) {
  JobSandbox sandbox("jobcrash", configWith(""));
  const std::string id = sandbox.start(
      "<diagRun><runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"crashTest\" caption=\"Crash\"/>" +
      runTest("device=\"exdisk0\" test=\"quickTest\" caption=\"Quick\"") + "</diagRun>");
  xml::XmlDocument last = sandbox.waitForEnd(id);
  EXPECT_EQ(last.getAttribute("state"), "completed");
  EXPECT_EQ(last.getAttribute("testsFailed"), "1");
  xml::XmlDocument output = sandbox.result(id);
  // The crashed test stays in the result, failed, under its caption.
  ASSERT_EQ(output.selectElements("diagOutput/testResult").size(), 2u) << output.toString();
  xml::XmlElement* crashed = output.selectFirst("diagOutput/testResult[@test='crashTest']");
  ASSERT_NE(crashed, nullptr) << output.toString();
  EXPECT_EQ(crashed->getAttribute("component"), "libhostfixture.so");
  EXPECT_EQ(crashed->getAttribute("currentState"), "failed");
  EXPECT_EQ(crashed->getAttribute("caption"), "Crash");
  EXPECT_EQ(crashed->getValue("error/@caption"), "Abnormal termination");
  EXPECT_EQ(output.getValue("diagOutput/testResult[@component='libexamplebench.so']/@currentState"), "passed");
  xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
  xml::XmlElement* crash =
      errorLog.selectFirst("errorLogRecord[@component='libhostfixture.so' @test='crashTest']/error");
  ASSERT_NE(crash, nullptr) << errorLog.toString();
  EXPECT_EQ(crash->getAttribute("caption"), "Abnormal termination");
  EXPECT_EQ(crash->getAttribute("errorCode"), "903001");
  xml::XmlDocument testLog = sandbox.log("testlog.xml");
  EXPECT_EQ(testLog.getValue("testLogRecord[@test='crashTest']/@failedCount"), "1");
  EXPECT_EQ(testLog.getValue("testLogRecord[@test='crashTest']/@testCaption"), "Crash");
  EXPECT_FALSE(testLog.getValue("testLogRecord[@test='crashTest']/@testTime").empty()) << testLog.toString();
  sandbox.expectNothingLeft();
}

// A component that answers a command with nothing fails it, under its component and test, in the
// result and the logs: the test no longer passes out of the run unseen, the catalog names the component
// that gave none.
TEST(JobTestRun, ACommandItsComponentLeavesUnansweredFails) {
  JobSandbox sandbox("jobnoanswer", configWith("<tc name=\"libhostfixture.so\" load=\"1\"/>"));
  const path answer = sandbox.writeDir() / "answer.xml";
  agenttest::writeWholeFile(answer, "");
  sandbox.setEnvironment("HOSTFIXTURE_ANSWER", answer.string());
  const std::string id = sandbox.start(
      "<diagRun><runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"answerTest\" caption=\"Answer\"/>" +
      runTest("device=\"exdisk0\" test=\"quickTest\"") + "</diagRun>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("testsFailed"), "1");
  xml::XmlDocument output = sandbox.result(id);
  xml::XmlElement* unanswered = output.selectFirst("diagOutput/testResult[@test='answerTest']");
  ASSERT_NE(unanswered, nullptr) << output.toString();
  EXPECT_EQ(unanswered->getAttribute("component"), "libhostfixture.so");
  EXPECT_EQ(unanswered->getAttribute("currentState"), "failed");
  EXPECT_EQ(unanswered->getValue("error/@errorCode"), "903001");
  EXPECT_NE(unanswered->getValue("error").find("no answer to runTest"), std::string::npos) << output.toString();
  EXPECT_EQ(output.getValue("diagOutput/testResult[@test='quickTest']/@currentState"), "passed");
  EXPECT_EQ(sandbox.log("testlog.xml").getValue("testLogRecord[@test='answerTest']/@failedCount"), "1");
  EXPECT_NE(sandbox.log("errorlog.xml").selectFirst("errorLogRecord[@test='answerTest']/error"), nullptr);

  // The fixture offers no catalog: its catalog answer is empty.
  const std::string catalog = sandbox.start("<diagCatalog language=\"en\"/>");
  sandbox.waitForEnd(catalog);
  xml::XmlDocument tests = sandbox.result(catalog);
  EXPECT_NE(tests.selectFirst("diagOutput/catResult[@component='libexamplebench.so']/device"), nullptr) << tests.toString();
  EXPECT_EQ(tests.getValue("diagOutput/catResult[@component='libhostfixture.so']/error/@errorCode"), "903001")
      << tests.toString();
  EXPECT_NE(sandbox.log("errorlog.xml").selectFirst("errorLogRecord[@component='libhostfixture.so' @test='Catalog']/error"),
            nullptr);
  sandbox.expectNothingLeft();
}

// Every host leaves the lock file of its record; a long run sweeps those of the hosts that are gone as
// it goes, so the lock directory does not grow by one file a loop until the process ids wrap.
TEST(JobTestRun, ManyLoopsKeepFewHostLocks) {
  JobSandbox sandbox("jobhostlocks", configWith(""));
  constexpr int loops = 30;
  const std::string id = sandbox.start("<diagRun testLoops=\"" + std::to_string(loops) + "\">" +
                                       runTest("device=\"exdisk0\" test=\"longTest\" steps=\"1\" stepMs=\"1\"") +
                                       "</diagRun>");
  xml::XmlDocument last;
  ASSERT_TRUE(agenttest::eventually([&] {
    last = sandbox.status(id);
    return isFinal(last.getAttribute("state"));
  }, std::chrono::seconds(120))) << last.toString();
  EXPECT_EQ(last.getAttribute("state"), "completed") << last.toString();
  EXPECT_EQ(sandbox.result(id).getValue("diagOutput/@testsFailed"), "0");
  EXPECT_EQ(sandbox.log("testlog.xml").getValue("testLogRecord/@passedCount"), std::to_string(loops));
  int hostLocks = 0;
  for (const auto& entry : agenttest::fs::directory_iterator(sandbox.writeDir() / "locks")) {
    const std::string name = entry.path().filename().string();
    if (name.find("ostreltc") != std::string::npos && name.ends_with("_semaphore")) ++hostLocks;
  }
  // The last passes' hosts may still be leaving when the next pass sweeps; the notification hosts add two.
  EXPECT_LT(hostLocks, loops / 3) << hostLocks;
  sandbox.expectNothingLeft();
}

}  // namespace
