// Diagnosis jobs through the agent: the outcomes of the example component's diagnoses and of a crashing
// host, the diagnosis log they leave, and how many diagnosis hosts may run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;

std::string diagnosis(const std::string& component, const std::string& attributes) {
  return "<runDiagnosis component=\"" + component + "\" " + attributes + "/>";
}

// When a fixture diagnosis ran, in the fixture's own monotonic microseconds.
struct Span {
  long long begin = 0;
  long long end = 0;
  std::string device;
  bool overlaps(const Span& other) const { return begin < other.end && other.begin < end; }
};

std::vector<Span> readTraces(const path& directory) {
  std::vector<Span> spans;
  for (const auto& entry : agenttest::fs::directory_iterator(directory)) {
    std::ifstream in(entry.path());
    Span span;
    if (in >> span.begin >> span.end >> span.device) spans.push_back(span);
  }
  return spans;
}

// The most diagnoses that ran at the same moment.
std::size_t mostAtOnce(const std::vector<Span>& spans) {
  std::size_t most = 0;
  for (const Span& span : spans) {
    std::size_t atBegin = std::count_if(spans.begin(), spans.end(),
                                        [&](const Span& other) { return other.begin <= span.begin && span.begin < other.end; });
    most = std::max(most, atBegin);
  }
  return most;
}

class TracedDiagnosis : public JobSandbox {
 public:
  TracedDiagnosis(const std::string& name, const std::string& config) : JobSandbox(name, config) {
    agenttest::fs::create_directories(traceDir());
  }
  path traceDir() const { return writeDir().parent_path() / "trace"; }
  // The job process and its hosts inherit the trace directory from the run that starts them.
  std::string startTraced(const std::string& job) {
    agenttest::RunResult reply = run("<startProcess>" + job + "</startProcess>", {},
                                     {{"HOSTFIXTURE_TRACE", traceDir().string()}});
    EXPECT_EQ(reply.exitCode, 0) << reply.out << reply.err;
    std::string id = parseReply(reply.out).getAttribute("processID");
    EXPECT_FALSE(id.empty()) << reply.out;
    return id;
  }
  // The fixture library once more under another name in the agent directory.
  void addFixtureAs(const std::string& name) {
    agenttest::fs::create_hard_link(agentDir() / "libhostfixture.so", agentDir() / name);
  }
};

TEST(DiagnosisJob, OutcomesResultAndDiagnosisLog) {
  // One host at a time, so the log's order is the command's.
  JobSandbox sandbox("diagjob", configWith("<diagRunDiagnosis threads=\"0\"/>"));
  const std::string id = sandbox.start(
      "<diagRunDiagnosis jobCaption=\"Disk check\" language=\"en\">" +
      diagnosis("libexamplebench.so", "device=\"exdisk1\" caption=\"Health\" description=\"Reads the log\"") +
      diagnosis("libexamplebench.so", "device=\"exdisk0\" badDevice=\"exdisk0\" caption=\"Health\"") +
      diagnosis("libexamplebench.so", "device=\"exdisk0\" caption=\"Health again\"") +
      diagnosis("libhostfixture.so", "device=\"fixture0\" crash=\"1\" caption=\"Crash\"") + "</diagRunDiagnosis>");
  xml::XmlDocument status = sandbox.waitForEnd(id);
  EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
  EXPECT_EQ(status.getAttribute("caption"), "Disk check");
  EXPECT_EQ(status.getAttribute("testsFailed"), "1");
  EXPECT_EQ(status.getAttribute("testsPassedWithWarnings"), "1");
  std::vector<std::string> outcomes;
  for (xml::XmlElement* host : hostStatuses(status)) {
    EXPECT_EQ(host->getAttribute("test"), "diagnosis");
    outcomes.push_back(host->getAttribute("result"));
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"passedWithWarnings", "failed", "passed", "failed"}))
      << status.toString();

  xml::XmlDocument result = sandbox.result(id);
  xml::XmlElement* output = result.selectFirst("diagOutput");
  ASSERT_NE(output, nullptr) << result.toString();
  EXPECT_EQ(output->getAttribute("type"), "diagnosisResult");
  EXPECT_EQ(output->getAttribute("testsFailed"), "1");
  EXPECT_EQ(output->getAttribute("testsPassedWithWarnings"), "1");
  // The crashed host gave no answer of its own; the others' answers keep what can be done about them.
  xml::ElementList answers = output->selectElements("diagnosisResult");
  ASSERT_EQ(answers.size(), 3u) << result.toString();
  for (xml::XmlElement* answer : answers) EXPECT_EQ(answer->getAttribute("component"), "libexamplebench.so");
  EXPECT_NE(answers[1]->selectFirst("deviceAction"), nullptr) << result.toString();

  // What the front end reads back.
  xml::XmlDocument log = sandbox.command("<getDiagnosisLog/>");
  EXPECT_EQ(log.getAttribute("type"), "diagnosisLog");
  xml::ElementList records = log.selectElements("diagnosisLogRecord");
  ASSERT_EQ(records.size(), 3u) << log.toString();
  EXPECT_EQ(records[0]->getAttribute("device"), "exdisk1");
  EXPECT_EQ(records[0]->getAttribute("passedWithWarningsCount"), "1");
  xml::XmlElement& disk0 = *records[1];
  EXPECT_EQ(disk0.getAttribute("device"), "exdisk0");
  EXPECT_EQ(disk0.getAttribute("diagnosisCaption"), "Health");
  EXPECT_EQ(disk0.getAttribute("passedCount"), "1");
  EXPECT_EQ(disk0.getAttribute("failedCount"), "1");
  EXPECT_EQ(disk0.getAttribute("passedWithWarningsCount"), "0");
  xml::ElementList logged = disk0.selectElements("diagnosisResult");
  ASSERT_EQ(logged.size(), 2u) << log.toString();
  for (xml::XmlElement* entry : logged) {
    EXPECT_FALSE(entry->getAttribute("time").empty());
    EXPECT_EQ(entry->selectFirst("deviceAction"), nullptr) << log.toString();
  }
  EXPECT_NE(logged[0]->selectFirst("error"), nullptr);
  xml::XmlElement& crashed = *records[2];
  EXPECT_EQ(crashed.getAttribute("component"), "libhostfixture.so");
  EXPECT_EQ(crashed.getAttribute("failedCount"), "1");
  EXPECT_EQ(crashed.getAttribute("testTime"), "");
  EXPECT_EQ(crashed.getValue("diagnosisResult/error/@errorCode"), "903001") << log.toString();
  EXPECT_EQ(crashed.getValue("diagnosisResult/error/@caption"), "Abnormal termination");

  // The failures are in the error log too, under the diagnosis.
  xml::XmlDocument errors = sandbox.log("errorlog.xml");
  EXPECT_NE(errors.selectFirst("errorLogRecord[@component='libhostfixture.so' @device='fixture0' @test='diagnosis']"),
            nullptr)
      << errors.toString();
  sandbox.expectNothingLeft();
}

TEST(DiagnosisJob, TheThreadLimitLetsOneMoreHostRun) {
  TracedDiagnosis sandbox("diaglimit", configWith("<diagRunDiagnosis threads=\"1\"/>"));
  std::string job = "<diagRunDiagnosis>";
  for (int i = 0; i < 5; ++i)
    job += diagnosis("libhostfixture.so", "device=\"d" + std::to_string(i) + "\" holdMs=\"1200\"");
  const std::string id = sandbox.startTraced(job + "</diagRunDiagnosis>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  std::vector<Span> spans = readTraces(sandbox.traceDir());
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(mostAtOnce(spans), 2u);
  EXPECT_EQ(sandbox.result(id).selectElements("diagOutput/diagnosisResult").size(), 5u);
  sandbox.expectNothingLeft();
}

TEST(DiagnosisJob, TheSystemManagementComponentStartsOnlyWhenNoHostRuns) {
  TracedDiagnosis sandbox("diagboard", configWith(""));
  sandbox.addFixtureAs("libfixtureboardbench.so");
  const std::string hold = " holdMs=\"1500\"";
  const std::string id = sandbox.startTraced(
      "<diagRunDiagnosis>" + diagnosis("libfixtureboardbench.so", "device=\"board1\"" + hold) +
      diagnosis("libhostfixture.so", "device=\"other1\"" + hold) +
      diagnosis("libfixtureboardbench.so", "device=\"board2\"" + hold) +
      diagnosis("libhostfixture.so", "device=\"other2\"" + hold) + "</diagRunDiagnosis>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  std::vector<Span> spans = readTraces(sandbox.traceDir());
  ASSERT_EQ(spans.size(), 4u);
  auto named = [&](const std::string& device) {
    return *std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.device == device; });
  };
  // The first one started alone and the others joined it; the second waited until nothing ran.
  EXPECT_TRUE(named("board1").overlaps(named("other1")));
  EXPECT_TRUE(named("board1").overlaps(named("other2")));
  for (const char* other : {"board1", "other1", "other2"}) EXPECT_FALSE(named("board2").overlaps(named(other))) << other;
  EXPECT_EQ(sandbox.result(id).selectElements("diagOutput/diagnosisResult").size(), 4u);
  sandbox.expectNothingLeft();
}

}  // namespace
