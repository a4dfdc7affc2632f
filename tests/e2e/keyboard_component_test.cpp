// The keyboard component in a private installation: the agent's catalog and identification jobs run it
// through the test-component host on the default machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class KeyboardSandbox : public JobSandbox {
 public:
  explicit KeyboardSandbox(const std::string& name, const std::string& extra = "")
      : JobSandbox(name, configWith("<tc name=\"libtypingbench.so\" load=\"1\"/>" + extra)) {
    linkFromBin("libtypingbench.so");
    for (const char* file : {"typingbench.en.xml", "sysconf.dat"}) linkFromBin(file);
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    return result(id);
  }
};

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

TEST(KeyboardComponent, TheCatalogGivesTheKeyboardAndItsTestsByMode) {
  struct Case {
    const char* extra;
    std::vector<std::string> tests;
  };
  for (const Case& c : {Case{"", {"ledTest", "keypressTest"}},
                        Case{"<factory/>", {"ledTest", "keypressTest", "keyboardFullTest"}}}) {
    KeyboardSandbox sandbox("kbcat", c.extra);
    xml::XmlDocument reply = sandbox.runJob("<diagCatalog language=\"en\"/>");
    xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libtypingbench.so']");
    ASSERT_NE(catalog, nullptr) << reply.toString();
    std::vector<xml::XmlElement*> devices = catalog->selectElements("device");
    ASSERT_EQ(devices.size(), 1u) << reply.toString();
    EXPECT_EQ(devices[0]->getAttribute("name"), "kbDevice");
    EXPECT_EQ(devices[0]->getAttribute("class"), "kbDevice");
    EXPECT_EQ(testNames(devices[0]), c.tests) << c.extra;
    sandbox.expectNothingLeft();
  }
}

TEST(KeyboardComponent, IdentificationGivesTheKeyboardWithItsRepeatSettingsAndKeepsItsState) {
  KeyboardSandbox sandbox("kbid");
  xml::XmlDocument reply = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* keyboard = reply.selectFirst("diagOutput/category/device[@class='kbDevice']");
  ASSERT_NE(keyboard, nullptr) << reply.toString();
  EXPECT_EQ(keyboard->getAttribute("name"), "kbDevice0");
  EXPECT_EQ(keyboard->getAttribute("description"), "PS/2 Keyboard");
  std::vector<std::string> properties;
  for (xml::XmlElement* p : keyboard->selectElements("property"))
    properties.push_back(p->getAttribute("name") + "=" + p->getAttribute("value"));
  EXPECT_EQ(properties, (std::vector<std::string>{"Type=Standard PS/2 Keyboard", "Speed=31", "Delay=500 ms"}));
  EXPECT_EQ(testNames(keyboard), (std::vector<std::string>{"ledTest"}));
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libtypingbench.so.dat"));
  sandbox.expectNothingLeft();
}

// Off-line the keypress window is offered; the operator's keys and clicks, queued by ostrelinput before
// the run, decide it.
TEST(KeyboardComponent, TheKeypressWindowRunsOnTheOperatorsKeysAndClicksOffLine) {
  KeyboardSandbox sandbox("kbpress");
  sandbox.setEnvironment("EMBERLIN", "1");
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* keyboard = id.selectFirst("diagOutput/category/device[@class='kbDevice']");
  ASSERT_NE(keyboard, nullptr) << id.toString();
  EXPECT_EQ(testNames(keyboard), (std::vector<std::string>{"ledTest", "keypressTest"}));
  const struct {
    std::vector<std::string> input;
    std::string state, caption;
  } cases[] = {
      {{"click", "1", "press", "41", "1e", "click", "1"}, "passed", ""},
      {{"press", "70", "3b"}, "failed", "Keypress failed"},
      {{"press", "41", "1e", "click", "2"}, "failed", "Keypress failed"},
  };
  for (const auto& c : cases) {
    const agenttest::RunResult queued =
        agenttest::runProgram(OSTREL_INPUT_TOOL, c.input, "", {{"OSTRELWRITEDIR", sandbox.writeDir().string()}},
                              sandbox.captureDirectory());
    ASSERT_EQ(queued.exitCode, 0) << queued.err;
    xml::XmlDocument reply = sandbox.runJob(
        "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" "
        "test=\"keypressTest\" retries=\"0\"/></diagRun>");
    EXPECT_EQ(reply.getValue("diagOutput/testResult/@currentState"), c.state) << reply.toString();
    EXPECT_EQ(reply.getValue("diagOutput/testResult/error/@caption"), c.caption) << reply.toString();
  }
  sandbox.expectNothingLeft();
}

}  // namespace
