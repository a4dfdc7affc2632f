// The mouse component: the agent's catalog and identification jobs run it through the test-component
// host on the default machine, on the build's own agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_harness.h"
#include "platform/multimedia/screen.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class MouseSandbox : public JobSandbox {
 public:
  explicit MouseSandbox(const std::string& name)
      : JobSandbox(name, componentConfig("<tc name=\"libpointerbench.so\" load=\"1\"/>"), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    return result(id);
  }
};

TEST(MouseComponent, TheCatalogOffersThePointerTestAndIdentificationFindsThePs2Mouse) {
  MouseSandbox sandbox("mouse");
  xml::XmlDocument catalog = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* prototype =
      catalog.selectFirst("diagOutput/catResult[@component='libpointerbench.so']/device[@name='mouse']");
  ASSERT_NE(prototype, nullptr) << catalog.toString();
  EXPECT_NE(prototype->selectFirst("test[@name='pointerTest']/parameter[@name='checkUSBMouse'][@defaultValue='0']"),
            nullptr)
      << catalog.toString();
  xml::XmlDocument reply = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* mouse = reply.selectFirst("diagOutput/category/device[@class='mouseDevice']");
  ASSERT_NE(mouse, nullptr) << reply.toString();
  EXPECT_EQ(mouse->getAttribute("name"), "mouse0");
  EXPECT_EQ(mouse->getAttribute("description"), "PS/2 Mouse");
  xml::XmlElement* irq = mouse->selectFirst("property[@name='irq']");
  ASSERT_NE(irq, nullptr) << reply.toString();
  EXPECT_EQ(irq->getAttribute("value"), "12");
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libpointerbench.so.dat"));
  sandbox.expectNothingLeft();
}

// Off-line the pointer test runs on the operator's presses, queued by ostrelinput: on the default's
// 1024 x 768 screen the targets are at 30,0 and 820,615, 204 x 153 each.
TEST(MouseComponent, ThePointerTestPassesOnTwoPressesOfEachTargetAndNamesTheButtonOtherwise) {
  MouseSandbox sandbox("mousepointer");
  sandbox.setEnvironment("EMBERLIN", "1");
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(id.selectFirst("diagOutput/category/device[@class='mouseDevice']/test[@name='pointerTest']"), nullptr)
      << id.toString();
  const struct {
    std::vector<std::string> input;
    std::string state, text;
  } cases[] = {
      {{"lclick", "40", "10", "lclick", "40", "10", "rclick", "1000", "700", "rclick", "1000", "700"}, "passed", ""},
      {{"lclick", "40", "10", "rclick", "1000", "700"}, "failed", "left button failure, errorCode=72001"},
      {{"lclick", "40", "10", "lclick", "40", "10", "lclick", "1000", "700"}, "failed",
       "right button failure, errorCode=72002"},
  };
  for (const auto& c : cases) {
    const agenttest::RunResult queued =
        agenttest::runProgram(OSTREL_INPUT_TOOL, c.input, "", {{"OSTRELWRITEDIR", sandbox.writeDir().string()}},
                              sandbox.captureDirectory());
    ASSERT_EQ(queued.exitCode, 0) << queued.err;
    xml::XmlDocument reply = sandbox.runJob(
        "<diagRun language=\"en\"><runTest component=\"libpointerbench.so\" device=\"mouse0\" "
        "test=\"pointerTest\" retries=\"0\"/></diagRun>");
    EXPECT_EQ(reply.getValue("diagOutput/testResult/@currentState"), c.state) << reply.toString();
    if (!c.text.empty()) {
      EXPECT_EQ(reply.getValue("diagOutput/testResult/error/@caption"), "mouse movement not detected");
      EXPECT_NE(reply.toString().find(c.text), std::string::npos) << reply.toString();
    }
  }
  sandbox.expectNothingLeft();
}

// The default machine's keyboard-and-mouse receiver on its USB hub is a USB mouse: a run that checks for
// one, in a host of its own restored from the state file, finds it and asks the operator to unplug it.
// Left in, it fails the run; pulled out (ostrelinput) before the answer, the pointer test goes on to its
// targets.
TEST(MouseComponent, ThePointerTestAsksToUnplugTheDefaultMachinesUsbMouse) {
  MouseSandbox sandbox("mouseusb");
  sandbox.setEnvironment("EMBERLIN", "1");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const auto input = [&](const std::vector<std::string>& words) {
    const agenttest::RunResult ran = agenttest::runProgram(
        OSTREL_INPUT_TOOL, words, "", {{"OSTRELWRITEDIR", sandbox.writeDir().string()}}, sandbox.captureDirectory());
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
  };
  const struct {
    bool unplug;
    std::string state, caption;
  } cases[] = {
      {false, "failed", "USB Mouse Detected"},
      {true, "passed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unplug ? "unplugged" : "left in");
    if (c.unplug) input({"lclick", "40", "10", "lclick", "40", "10", "rclick", "1000", "700", "rclick", "1000", "700"});
    const OperatedRun ran = runOperated(
        sandbox,
        "<diagRun language=\"en\"><runTest component=\"libpointerbench.so\" device=\"mouse0\" "
        "test=\"pointerTest\" retries=\"0\" checkUSBMouse=\"1\"/></diagRun>",
        [&](const std::string&, const std::vector<std::string>& buttons) {
          EXPECT_EQ(buttons, std::vector<std::string>{"OK"});
          if (c.unplug) input({"usb-unplug", "USB\\VID_1D8A&PID_4B04\\6&2b3c4d5e&0&3"});
          return std::string("0");
        });
    EXPECT_EQ(ran.asked, std::vector<std::string>{"USB Mouse is detected, Please unplug it."});
    EXPECT_EQ(ran.state, c.state) << ran.errorText;
    EXPECT_EQ(ran.error, c.caption);
  }
  sandbox.expectNothingLeft();
}

// A cancel at the unplug question, or while the targets are up, ends the run canceled at once: the
// window closes itself (well inside the host's 10 s wait after a cancel), and the error log keeps the
// cancel, not a USB mouse the operator never got to unplug nor a button never pressed.
TEST(MouseComponent, ACancelAtTheUnplugQuestionOrInTheWindowEndsTheRunAtOnce) {
  MouseSandbox sandbox("mousecancel");
  sandbox.setEnvironment("EMBERLIN", "1");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const auto windowEvents = [&](const char* ending) { return screenEventsEndingWith(sandbox, ending); };
  const struct {
    const char* where;
    const char* check;
  } cases[] = {{"at the question", "1"}, {"in the window", "0"}};
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const bool inWindow = std::string(c.check) == "0";
    // The window's 30 s on a real clock, so that the cancel comes while it is up.
    if (inWindow) sandbox.setEnvironment("OSTRELTIMESCALE", "1");
    const std::size_t shownBefore = windowEvents(" shown 0,0 1024x768"), goneBefore = windowEvents(" gone");
    const std::string id = sandbox.start(
        std::string("<diagRun language=\"en\"><runTest component=\"libpointerbench.so\" device=\"mouse0\" "
                    "test=\"pointerTest\" retries=\"0\" checkUSBMouse=\"") + c.check + "\"/></diagRun>");
    std::vector<std::string> asked;
    bool canceled = false;
    const xml::XmlDocument last = runWithOperator(
        sandbox, id, [](const std::string&, const std::vector<std::string>&) { return std::string(); }, asked,
        [&] {
          if (!inWindow || canceled || windowEvents(" shown 0,0 1024x768") == shownBefore) return;
          sandbox.cancel(id);
          canceled = true;
        });
    EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
    EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult").empty());
    EXPECT_EQ(asked, inWindow ? std::vector<std::string>{} : std::vector<std::string>{"USB Mouse is detected, Please unplug it."});
    if (inWindow) {
      EXPECT_TRUE(canceled);
      // Gone from the screen by itself: a host given up after its wait leaves the window shown.
      EXPECT_EQ(windowEvents(" gone"), goneBefore + 1);
    }
    ++runs;
    xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
    EXPECT_EQ(errorLog.getValue("errorLogRecord[@test='pointerTest']/error[@caption='Test cancelled by user']/@count"),
              std::to_string(runs))
        << errorLog.toString();
    EXPECT_TRUE(errorLog.selectElements("errorLogRecord[@test='pointerTest']/error[@caption!='Test cancelled by user']").empty())
        << errorLog.toString();
  }
  sandbox.expectNothingLeft();
}

}  // namespace
