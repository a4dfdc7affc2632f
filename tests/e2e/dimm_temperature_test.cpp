// The default machine's DIMM temperatures through the agent: an identification job that saves the
// memory component's state, then a test run job of the temperature test, the host's debug log showing
// how each module's sensor was read.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dimmtemperaturelog.h"
#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// The memory component on the build's own agent (whose configuration has the health driver used), on
// the default machine, its host's debug output on.
class MemorySandbox : public JobSandbox {
 public:
  explicit MemorySandbox(const std::string& name)
      : JobSandbox(name, componentConfig("<tc name=\"librambench.so\" load=\"1\" debug=\"1\"/>"), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  std::pair<xml::XmlDocument, xml::XmlDocument> runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id, std::chrono::seconds(240));
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return {status, result(id)};
  }
};

TEST(DimmTemperatureJob, TheDefaultMachinesModulesPassByTheMemoryModuleRequest) {
  MemorySandbox sandbox("dimmtemp");
  auto [idStatus, id] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const xml::XmlElement* test = id.selectFirst("diagOutput/category/device[@component='librambench.so']/"
                                               "test[@name='DimmTemperatureTest']");
  ASSERT_NE(test, nullptr) << id.toString();
  const fs::path debugLog = sandbox.writeDir() / "ostreltc.debug.log";
  std::error_code ignored;
  fs::remove(debugLog, ignored);

  auto [runStatus, run] = sandbox.runJob(
      "<diagRun language=\"en\"><runTest component=\"librambench.so\" device=\"" +
      id.getValue("diagOutput/category/device[@component='librambench.so']/@name") +
      "\" test=\"DimmTemperatureTest\" retries=\"0\"/></diagRun>");
  EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "passed") << run.toString();
  const dimmtemperature::Road road = dimmtemperature::roadOf(agenttest::readWholeFile(debugLog));
  EXPECT_EQ(road.moduleCommand, 16);
  EXPECT_EQ(road.i2c, 0);
  EXPECT_EQ(road.ipmi, 0);
  EXPECT_EQ(road.readings,
            dimmtemperature::describedReadings((fs::path(OSTREL_BIN_DIR) / "machine" / "machine.xml").string()));
  xml::XmlDocument testLog = sandbox.log("testlog.xml");
  const xml::XmlElement* record = testLog.selectFirst("testLogRecord[@test='DimmTemperatureTest']");
  ASSERT_NE(record, nullptr) << testLog.toString();
  EXPECT_EQ(record->getAttribute("passedCount"), "1");
  sandbox.expectNothingLeft();
}

}  // namespace
