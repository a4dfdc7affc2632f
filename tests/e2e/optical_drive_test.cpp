// The optical drive's tests on the default machine: the identification lists them, the catalog offers
// them, and the agent runs them with an operator at the front end and ostrelmedia as the hand on the disc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

// The operator's hand on the board's DVD drive.
void media(StorageSandbox& sandbox, const char* change) {
  const agenttest::RunResult done = agenttest::runProgram(
      OSTREL_MEDIA, {change, "CDROM0"}, "",
      {{"OSTRELWRITEDIR", sandbox.writeDir().string()},
       {"OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string()}},
      sandbox.writeDir());
  EXPECT_EQ(done.exitCode, 0) << done.err;
}

struct Ran {
  std::string state;
  std::string error;
  std::vector<std::string> asked;
};

Ran run(StorageSandbox& sandbox, const std::string& device, const std::string& test, const std::string& more,
        const Answerer& answer) {
  const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                       device + "\" test=\"" + test + "\" retries=\"0\"" + more + "/></diagRun>");
  Ran ran;
  runWithOperator(sandbox, id, answer, ran.asked);
  xml::XmlDocument result = sandbox.result(id);
  xml::XmlElement* testResult = result.selectFirst("diagOutput/testResult");
  EXPECT_NE(testResult, nullptr) << result.toString();
  if (!testResult) return ran;
  ran.state = testResult->getAttribute("currentState");
  if (xml::XmlElement* error = testResult->selectFirst("error")) ran.error = error->getAttribute("caption");
  return ran;
}

}  // namespace

TEST(OpticalDrive, TheDvdDrivesTestsAreListedOfferedAndRunWithAnOperator) {
  StorageSandbox sandbox("opticaldrive");
  auto [catalogued, catalog] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* cdrom = catalog.selectFirst("diagOutput/catResult/device[@name='cdrom']");
  ASSERT_NE(cdrom, nullptr) << catalog.toString();
  for (const char* offered : {"CdLedTest", "testUnitReadyTest", "cdNoMediaPresentTest"})
    EXPECT_NE(cdrom->selectFirst(std::string("test[@name='") + offered + "']"), nullptr) << offered << "\n"
                                                                                         << cdrom->toString();

  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* dvd = devices.selectFirst("diagOutput/category/device[@name='cdrom0']");
  ASSERT_NE(dvd, nullptr) << devices.toString();
  EXPECT_EQ(testNames(dvd), (std::vector<std::string>{"SeqReadTest", "RandReadTest", "cdNoMediaPresentTest",
                                                      "testUnitReadyTest", "CdLedTest"}));
  xml::XmlElement* led = dvd->selectFirst("test[@name='CdLedTest']");
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(led->getAttribute("caption"), "Optical Drive LED Blink Test");

  const Answerer ok = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
  // The data CD is in: the drive is ready, and the no-media check fails.
  Ran ready = run(sandbox, "cdrom0", "testUnitReadyTest", "", ok);
  EXPECT_EQ(ready.state, "passed") << ready.error;
  EXPECT_TRUE(ready.asked.empty());
  Ran none = run(sandbox, "cdrom0", "cdNoMediaPresentTest", "", ok);
  EXPECT_EQ(none.state, "failed");
  EXPECT_EQ(none.error, "Check for no media test fails, media is installed");

  // The disc taken out: the no-media check passes; the readiness test asks for a disc, which the hand
  // puts back before the operator's OK.
  media(sandbox, "remove");
  none = run(sandbox, "cdrom0", "cdNoMediaPresentTest", "", ok);
  EXPECT_EQ(none.state, "passed") << none.error;
  ready = run(sandbox, "cdrom0", "testUnitReadyTest", "", [&](const std::string&, const std::vector<std::string>&) {
    media(sandbox, "insert");
    return std::string("0");
  });
  EXPECT_EQ(ready.state, "passed") << ready.error;
  ASSERT_EQ(ready.asked.size(), 1u);
  EXPECT_EQ(ready.asked[0].rfind("Insert non-blank media in the drive", 0), 0u) << ready.asked[0];

  // The count run: "No Blinks" is always wrong.
  Ran counted = run(sandbox, "cdrom0", "CdLedTest", " blinkInterval=\"0\"",
                    [](const std::string& text, const std::vector<std::string>& buttons) {
                      return text == "How many times did the LED blink?" ? std::to_string(buttons.size() - 1)
                                                                         : std::string("0");
                    });
  EXPECT_EQ(counted.state, "failed");
  EXPECT_EQ(counted.error, "Optical drive LED test failed.");
  sandbox.expectNothingLeft();
}
