// Several tests of one run under the start rules, watched through the job's status as the front end
// sees it: which hosts run together and in which order they start.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;

TEST(JobStartRules, HostsStartAsTheRulesAllow) {
  JobSandbox sandbox(
      "jobrules",
      "<diagConfig anySystem=\"0\"><diagRun threads=\"2\"/>"
      "<testResources><resource name=\"bus\" maxTestProcesses=\"1\"/></testResources>"
      "<tc name=\"libexamplebench.so\" load=\"1\"><testConcurrency deviceClass=\"exampleDisk\" testName=\"longTest\">"
      "<uses resource=\"bus\"/></testConcurrency></tc></diagConfig>\n");
  // Every test has to be seen running by at least one status query: on a slower clock than the other
  // tests' each runs 3 s, longer than a query takes on a loaded machine.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.1");
  auto longTest = [](const std::string& caption, const std::string& device, const std::string& extra) {
    return runTest("device=\"" + device + "\" test=\"longTest\" steps=\"30\" stepMs=\"1000\" caption=\"" + caption +
                   "\" " + extra);
  };
  const std::string id = sandbox.start(
      "<diagRun>" + longTest("P1", "exdisk0", "") + longTest("P2", "exdisk0", "") +
      longTest("R", "exdisk1", "deviceClass=\"exampleDisk\"") + longTest("S", "exdisk1", "singleThread=\"1\"") +
      longTest("I1", "exdisk1", "interactive=\"1\"") + longTest("I2", "exdisk0", "interactive=\"1\"") +
      "</diagRun>");

  std::map<std::string, int> firstSeen;  // caption -> poll of the first sighting
  std::vector<std::vector<std::string>> together;
  int poll = 0;
  ASSERT_TRUE(agenttest::eventually(
      [&] {
        xml::XmlDocument status = sandbox.status(id);
        if (isFinal(status.getAttribute("state"))) return true;
        std::vector<std::string> running;
        std::map<std::string, int> devices;
        for (xml::XmlElement* host : hostStatuses(status)) {
          const std::string state = host->getAttribute("state");
          if (state != "running" && state != "canceling") continue;
          running.push_back(host->getAttribute("caption"));
          ++devices[host->getAttribute("device")];
          firstSeen.emplace(host->getAttribute("caption"), poll);
        }
        // At most the thread limit, and never two tests on one device.
        EXPECT_LE(running.size(), 2u) << status.toString();
        for (const auto& [device, count] : devices) EXPECT_EQ(count, 1) << device << "\n" << status.toString();
        together.push_back(running);
        ++poll;
        return false;
      },
      std::chrono::seconds(90)));

  for (const auto& running : together) {
    auto has = [&](const char* caption) { return std::find(running.begin(), running.end(), caption) != running.end(); };
    EXPECT_FALSE(has("I1") && has("I2")) << "two interactive tests at once";
    if (has("S")) {
      EXPECT_EQ(running.size(), 1u) << "the single-thread test shares the machine";
    }
    // The resource-limited test starts only on an idle machine: whatever runs beside it started later.
    if (has("R")) {
      for (const std::string& other : running) EXPECT_GE(firstSeen[other], firstSeen["R"]) << other;
    }
  }
  ASSERT_EQ(firstSeen.size(), 6u);
  int earliest = poll;
  for (const auto& [caption, seen] : firstSeen) earliest = std::min(earliest, seen);
  // The interactive tests are queued first; the head test and the first plain one start at once.
  EXPECT_EQ(firstSeen["I1"], earliest);
  EXPECT_EQ(firstSeen["P1"], earliest);
  EXPECT_LT(firstSeen["P1"], firstSeen["P2"]);
  EXPECT_LT(firstSeen["I1"], firstSeen["I2"]);
  for (const char* other : {"P1", "P2", "R", "I1", "I2"}) EXPECT_LT(firstSeen[other], firstSeen["S"]) << other;

  EXPECT_EQ(sandbox.result(id).getValue("diagOutput/@testsFailed"), "0");
  xml::XmlDocument testLog = sandbox.log("testlog.xml");
  EXPECT_EQ(testLog.selectElements("testLogRecord").size(), 2u);  // two devices, one test name
  int passed = 0;
  for (xml::XmlElement* record : testLog.selectElements("testLogRecord"))
    passed += std::stoi(record->getAttribute("passedCount"));
  EXPECT_EQ(passed, 6);
  sandbox.expectNothingLeft();
}

// The thread limit of the configuration, as many plain tests see it: each test holds its host at the
// operator's question, so the hosts that start at once are all seen running before any ends. A setting
// past the 32-bit range lifts the limit as a negative one does; it never wraps into a small one.
TEST(JobStartRules, TheThreadSettingLimitsTheHostsThatRunAtOnce) {
  JobSandbox sandbox("jobthreads", componentConfig("<tc name=\"libtypingbench.so\" load=\"1\"/>"),
                     JobSandbox::BuiltAgent{});
  sandbox.setEnvironment("OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string());
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  sandbox.result(id);

  struct Case {
    const char* threads;
    std::size_t atOnce;  // of the three tests
  };
  const Case cases[] = {{"2", 2}, {"-1", 3}, {"4294967296", 3}, {"4294967298", 3}, {"-4294967296", 3},
                        {"99999999999999999999", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    sandbox.writeConfig(componentConfig(std::string("<diagRun threads=\"") + c.threads +
                                        "\"/><tc name=\"libtypingbench.so\" load=\"1\"/>"));
    std::string tests;
    for (const char* device : {"kbDevice0", "kbDevice1", "kbDevice2"})
      tests += std::string("<runTest component=\"libtypingbench.so\" device=\"") + device +
               "\" test=\"ledTest\" retries=\"0\"/>";
    const std::string run = sandbox.start("<diagRun language=\"en\">" + tests + "</diagRun>");
    // Every host the limit allows starts in one poll cycle, before the job first shows them; none ends
    // before its question is answered.
    std::size_t first = 0;
    ASSERT_TRUE(agenttest::eventually([&] {
      xml::XmlDocument status = sandbox.status(run);
      for (xml::XmlElement* host : hostStatuses(status)) first += host->getAttribute("state") == "running" ? 1 : 0;
      return first != 0 || isFinal(status.getAttribute("state"));
    }));
    std::vector<std::string> asked;
    runWithOperator(sandbox, run, [](const std::string&, const std::vector<std::string>&) { return "0"; }, asked);
    EXPECT_EQ(first, c.atOnce);
    EXPECT_EQ(asked.size(), 3u);
    xml::XmlDocument result = sandbox.result(run);
    EXPECT_EQ(result.selectElements("diagOutput/testResult[@currentState='passed']").size(), 3u) << result.toString();
  }
  sandbox.expectNothingLeft();
}

}  // namespace
