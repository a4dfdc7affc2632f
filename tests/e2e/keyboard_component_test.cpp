// The keyboard component: the agent's catalog and identification jobs run it through the test-component
// host on the default machine, on the build's own agent. Factory mode is read from the installation's own
// configuration by the component's host, so the factory cases run in a copy of the installation.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/process/namedsemaphore.h"
#include "job_harness.h"
#include "platform/machine/keyed_state.h"
#include "platform/multimedia/screen.h"
#include "platform/process/named_lock.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const char* const keyboardEntry = "<tc name=\"libtypingbench.so\" load=\"1\"/>";

class KeyboardSandbox : public JobSandbox {
 public:
  explicit KeyboardSandbox(const std::string& name) : JobSandbox(name, componentConfig(keyboardEntry), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  // A copy of the installation whose configuration names the factory.
  struct Factory {};
  KeyboardSandbox(const std::string& name, Factory)
      : JobSandbox(name, componentConfig(std::string(keyboardEntry) + "<factory/>"), InstallationCopy{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    return result(id);
  }
  // Identifies, starts `run` (an LED test's) and kills its host at the question, every LED lit; the job's
  // end and result taken.
  void killedAtTheLedQuestion(const std::string& run) {
    runJob("<diagID serialize=\"1\" language=\"en\"/>");
    const std::string first = start(run);
    std::string host;
    ASSERT_TRUE(agenttest::eventually([&] {
      xml::XmlDocument seen = status(first);
      host = seen.getValue("processStatus/@processID");
      return !host.empty() && seen.selectFirst("processStatus/diagPrompt") != nullptr;
    }));
    ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
    waitForEnd(first);
    result(first);
  }
};

// The first keyboard's lights as the simulated machine keeps them in the write directory ("" before any
// change; the default machine's keyboard starts with Num Lock, 2) and how often they were set.
struct Lights {
  std::string bits;
  std::string changes;
};
Lights lightsOf(KeyboardSandbox& sandbox) {
  platform::sim::KeyedStateItem item("keyboard-leds");
  const auto lines = item.read(sandbox.writeDir().string());
  const auto value = [&](const std::string& key) {
    const auto at = lines->find(key);
    return at == lines->end() ? std::string() : at->second;
  };
  return {value("KeyboardClass0"), value("KeyboardClass0.changes")};
}

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

TEST(KeyboardComponent, TheCatalogGivesTheKeyboardAndItsTestsByMode) {
  struct Case {
    bool factory;
    std::vector<std::string> tests;
  };
  for (const Case& c : {Case{false, {"ledTest", "keypressTest"}},
                        Case{true, {"ledTest", "keypressTest", "keyboardFullTest"}}}) {
    std::unique_ptr<KeyboardSandbox> made = c.factory
                                                ? std::make_unique<KeyboardSandbox>("kbcat", KeyboardSandbox::Factory{})
                                                : std::make_unique<KeyboardSandbox>("kbcat");
    KeyboardSandbox& sandbox = *made;
    xml::XmlDocument reply = sandbox.runJob("<diagCatalog language=\"en\"/>");
    xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libtypingbench.so']");
    ASSERT_NE(catalog, nullptr) << reply.toString();
    std::vector<xml::XmlElement*> devices = catalog->selectElements("device");
    ASSERT_EQ(devices.size(), 1u) << reply.toString();
    EXPECT_EQ(devices[0]->getAttribute("name"), "kbDevice");
    EXPECT_EQ(devices[0]->getAttribute("class"), "kbDevice");
    EXPECT_EQ(testNames(devices[0]), c.tests) << (c.factory ? "factory" : "");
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

// Each run is a host of its own that restores the keyboard from the identification's state file: the LED
// test lights every LED before it asks, the operator's answer decides, and the lights shown before come
// back.
TEST(KeyboardComponent, TheLedTestLightsTheLedsAndTheOperatorsAnswerDecides) {
  KeyboardSandbox sandbox("kbleds");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const struct {
    const char* answer;
    std::string state, caption;
  } cases[] = {
      {"0", "passed", ""},
      {"1", "failed", "Keyboard LED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Lights atPrompt;
    const OperatedRun ran = runOperated(
        sandbox,
        "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" "
        "test=\"ledTest\" retries=\"0\"/></diagRun>",
        [&](const std::string&, const std::vector<std::string>& buttons) {
          EXPECT_EQ(buttons, (std::vector<std::string>{"Yes", "No"}));
          atPrompt = lightsOf(sandbox);
          return std::string(c.answer);
        });
    EXPECT_EQ(ran.asked, std::vector<std::string>{"Are all keyboard LEDs on or blinking?"});
    EXPECT_EQ(atPrompt.bits, "7");
    EXPECT_EQ(ran.state, c.state);
    EXPECT_EQ(ran.error, c.caption);
    EXPECT_EQ(lightsOf(sandbox).bits, "2");
  }
  sandbox.expectNothingLeft();
}

// A cancel at the LED question ends the run canceled, with no result and no test log record, whatever
// tries were left; the error log keeps what the test reported, once per run.
TEST(KeyboardComponent, ACancelAtTheLedQuestionIsKeptInTheErrorLog) {
  KeyboardSandbox sandbox("kbledcancel");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  int runs = 0;
  for (const char* retries : {"0", "1"}) {
    SCOPED_TRACE(retries);
    const std::string id = sandbox.start(
        std::string("<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" "
                    "test=\"ledTest\" retries=\"") + retries + "\"/></diagRun>");
    std::vector<std::string> asked;
    const xml::XmlDocument last =
        runWithOperator(sandbox, id, [](const std::string&, const std::vector<std::string>&) { return std::string(); }, asked);
    EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
    EXPECT_EQ(asked, std::vector<std::string>{"Are all keyboard LEDs on or blinking?"});
    EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult").empty());
    ++runs;
    xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
    EXPECT_EQ(errorLog.getValue("errorLogRecord[@test='ledTest']/error[@caption='Test cancelled by user']/@count"),
              std::to_string(runs))
        << errorLog.toString();
    EXPECT_TRUE(sandbox.log("testlog.xml").selectElements("testLogRecord").empty());
  }
  sandbox.expectNothingLeft();
}

// A host killed while the LED test has every LED lit leaves them lit, and what they were waits in the
// write directory: the next LED test puts that back before it saves what is lit, so its answer gives the
// operator's Num Lock back rather than keeping all three lit for good.
TEST(KeyboardComponent, TheNextLedTestPutsBackTheLightsAKilledHostLeftLit) {
  KeyboardSandbox sandbox("kbledkill");
  const std::string run =
      "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" test=\"ledTest\" "
      "retries=\"0\"/></diagRun>";
  sandbox.killedAtTheLedQuestion(run);
  if (HasFatalFailure()) return;
  EXPECT_EQ(lightsOf(sandbox).bits, "7");
  Lights atPrompt;
  const OperatedRun ran = runOperated(sandbox, run, [&](const std::string&, const std::vector<std::string>&) {
    atPrompt = lightsOf(sandbox);
    return std::string("0");
  });
  EXPECT_EQ(ran.state, "passed");
  EXPECT_EQ(atPrompt.bits, "7");
  EXPECT_EQ(lightsOf(sandbox).bits, "2");
  sandbox.expectNothingLeft();
}

// The keyboard's next identification puts them back as well, rather than leaving all three lit through
// every identification until an LED test comes; while another process holds the keyboard (a live run's
// LEDs), it leaves them to that run.
TEST(KeyboardComponent, TheNextIdentificationPutsBackTheLightsAKilledHostLeftLit) {
  KeyboardSandbox sandbox("kbledkillid");
  sandbox.killedAtTheLedQuestion(
      "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" test=\"ledTest\" "
      "retries=\"0\"/></diagRun>");
  if (HasFatalFailure()) return;
  const fs::path kept = sandbox.writeDir() / "typingbench.leds.KeyboardClass0";
  ASSERT_EQ(lightsOf(sandbox).bits, "7");
  ASSERT_TRUE(fs::exists(kept));
  {
    platform::NamedLock other((sandbox.writeDir() / "locks").string(),
                              makeValidObjectName("device writer kbDevice kbDevice0"));
    ASSERT_TRUE(other.tryLock());
    sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(lightsOf(sandbox).bits, "7");
    EXPECT_TRUE(fs::exists(kept));
    ASSERT_TRUE(other.unlock());
  }
  xml::XmlDocument identified = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_NE(identified.selectFirst("diagOutput/category/device[@name='kbDevice0']"), nullptr) << identified.toString();
  EXPECT_EQ(lightsOf(sandbox).bits, "2");
  EXPECT_FALSE(fs::exists(kept));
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

// The keypress window has no time limit: a cancel while it waits for the operator closes it at once (well
// inside the host's 10 s wait after a cancel), and the error log keeps the cancel, not a failed keypress.
TEST(KeyboardComponent, ACancelledKeypressWindowClosesAtOnce) {
  KeyboardSandbox sandbox("kbpresscancel");
  sandbox.setEnvironment("EMBERLIN", "1");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const auto windowEvents = [&](const char* ending) { return screenEventsEndingWith(sandbox, ending); };
  const std::string id = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" "
      "test=\"keypressTest\" retries=\"1\"/></diagRun>");
  ASSERT_TRUE(agenttest::eventually([&] { return windowEvents(" shown 212,234 600x300") == 1; }));
  sandbox.cancel(id);
  const xml::XmlDocument last = sandbox.waitForEnd(id);
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult").empty());
  // Gone from the screen by itself: a host given up after its wait leaves the window shown.
  EXPECT_EQ(windowEvents(" gone"), 1u);
  xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
  EXPECT_EQ(errorLog.getValue("errorLogRecord[@test='keypressTest']/error[@caption='Test cancelled by user']/@count"), "1")
      << errorLog.toString();
  EXPECT_TRUE(errorLog.selectElements("errorLogRecord[@test='keypressTest']/error[@caption!='Test cancelled by user']").empty())
      << errorLog.toString();
  sandbox.expectNothingLeft();
}

// The keys of the full keyboard picture, row by row: "VK SCAN[ ext]" for each (hexadecimal), as an operator
// presses them.
const char* const fullKeyboardKeys =
    "1b 1|70 3b|71 3c|72 3d|73 3e|74 3f|75 40|76 41|77 42|78 43|79 44|7a 57|7b 58|2c 1|91 46|13 45|c0 29|31 2|"
    "32 3|33 4|34 5|35 6|36 7|37 8|38 9|39 a|30 b|bd c|bb d|8 e|2d 52 ext|24 47 ext|21 49 ext|90 45 ext|"
    "6f 35 ext|6a 37|6d 4a|9 f|51 10|57 11|45 12|52 13|54 14|59 15|55 16|49 17|4f 18|50 19|db 1a|dd 1b|dc 2b|"
    "2e 53 ext|23 4f ext|22 51 ext|24 47|26 48|21 49|6b 4e|14 3a|41 1e|53 1f|44 20|46 21|47 22|48 23|4a 24|"
    "4b 25|4c 26|ba 27|de 28|d 1c|25 4b|c 4c|27 4d|10 2a|5a 2c|58 2d|43 2e|56 2f|42 30|4e 31|4d 32|bc 33|be 34|"
    "bf 35|10 36|26 48 ext|23 4f|28 50|22 51|d 1c ext|11 1d|12 38|20 39|12 38 ext|11 1d ext|25 4b ext|28 50 ext|"
    "27 4d ext|2d 52|2e 53";

// In the factory the full keyboard test is offered; the operator answers its two prompts, presses every
// key of the picture (queued by ostrelinput before the run) and clicks its PASS or FAIL key.
TEST(KeyboardComponent, TheFullKeyboardPictureRunsOnTheOperatorsKeysAndClickInTheFactory) {
  KeyboardSandbox sandbox("kbfull", KeyboardSandbox::Factory{});
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* keyboard = id.selectFirst("diagOutput/category/device[@class='kbDevice']");
  ASSERT_NE(keyboard, nullptr) << id.toString();
  EXPECT_EQ(testNames(keyboard), (std::vector<std::string>{"ledTest", "keyboardFullTest"}));
  std::vector<std::string> everyKey;
  std::string keys = fullKeyboardKeys;
  for (std::size_t at = 0; at < keys.size();) {
    const std::size_t end = std::min(keys.find('|', at), keys.size());
    everyKey.push_back("press");
    std::string codes = keys.substr(at, end - at);
    for (std::size_t blank; (blank = codes.find(' ')) != std::string::npos; codes.erase(0, blank + 1))
      everyKey.push_back(codes.substr(0, blank));
    everyKey.push_back(codes);
    at = end + 1;
  }
  // On the default machine's 1024 x 768 screen PASS is at 822,450 and FAIL at 736,450, 47 x 46 each.
  const struct {
    std::vector<std::string> click;
    std::string state, caption;
  } cases[] = {
      {{"lclick", "830", "460"}, "passed", ""},
      {{"lclick", "745", "460"}, "failed", "Full Keyboard Test failure"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> input = everyKey;
    input.insert(input.end(), c.click.begin(), c.click.end());
    const agenttest::RunResult queued =
        agenttest::runProgram(OSTREL_INPUT_TOOL, input, "", {{"OSTRELWRITEDIR", sandbox.writeDir().string()}},
                              sandbox.captureDirectory());
    ASSERT_EQ(queued.exitCode, 0) << queued.err;
    const OperatedRun ran = runOperated(
        sandbox,
        "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" "
        "test=\"keyboardFullTest\" retries=\"0\" retry=\"1\"/></diagRun>",
        [](const std::string&, const std::vector<std::string>& buttons) {
          EXPECT_EQ(buttons, std::vector<std::string>{"OK"});
          return std::string("0");
        });
    EXPECT_EQ(ran.state, c.state);
    EXPECT_EQ(ran.error, c.caption);
    ASSERT_EQ(ran.asked.size(), 2u);
    EXPECT_EQ(ran.asked[1], "Click OK to begin the test. You have 2 minutes to complete the test.");
    // The host found the key pictures beside the library and showed the pressed keys' inverted.
    bool inverted = false;
    for (const platform::ScreenEvent& e : platform::screenEvents(sandbox.writeDir().string()))
      inverted = inverted || (e.what.rfind("picture ", 0) == 0 && e.what.ends_with(" inverted"));
    EXPECT_TRUE(inverted);
  }
  sandbox.expectNothingLeft();
}

// A cancel wherever the operator gives it, at either question or while the picture is up (its LEDs
// off), ends the run at once and gives the LEDs back as they were.
TEST(KeyboardComponent, ACancelledFullKeyboardTestGivesTheLedsBack) {
  KeyboardSandbox sandbox("kbfullcancel", KeyboardSandbox::Factory{});
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const struct {
    const char* where;
    std::size_t atQuestion;  // 0: in the window
  } cases[] = {{"at the first question", 1}, {"at the second question", 2}, {"in the window", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // At a question the compressed clock holds the host to its answer order: the test hears the cancel
    // before the empty answer. The picture's drawing is real work that the clock does not shrink, so the
    // host's grace after a cancel (10 s) is kept whole for the window.
    if (c.atQuestion == 0) sandbox.setEnvironment("OSTRELTIMESCALE", "1");
    const std::string id = sandbox.start(
        "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" "
        "test=\"keyboardFullTest\" retries=\"0\" retry=\"1\"/></diagRun>");
    std::vector<std::string> asked;
    bool canceled = false;
    const xml::XmlDocument last = runWithOperator(
        sandbox, id,
        [&](const std::string&, const std::vector<std::string>&) {
          return asked.size() == c.atQuestion ? std::string() : std::string("0");
        },
        asked,
        [&] {
          if (c.atQuestion != 0 || canceled || asked.size() < 2 || lightsOf(sandbox).bits != "0") return;
          sandbox.cancel(id);
          canceled = true;
        });
    EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
    sandbox.result(id);
    EXPECT_EQ(asked.size(), c.atQuestion == 0 ? 2u : c.atQuestion);
    if (c.atQuestion == 0) {
      EXPECT_TRUE(canceled);
    }
    // The job is canceled once its host answered; the host gives the LEDs back on its way out.
    EXPECT_TRUE(agenttest::eventually([&] { return lightsOf(sandbox).bits == "2"; }, std::chrono::seconds(20)))
        << lightsOf(sandbox).bits;
  }
  sandbox.expectNothingLeft();
}

// The full keyboard picture holds its keyboard for the whole run, as the LED test does: an LED test of
// another job on that keyboard meanwhile is refused before it touches the LEDs, so the lights shown
// before the picture come back when it ends.
TEST(KeyboardComponent, TheFullKeyboardTestHoldsItsKeyboardAgainstAnotherJobsLedTest) {
  KeyboardSandbox sandbox("kbfullhold", KeyboardSandbox::Factory{});
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  // The picture stays up on a real clock while the other job runs.
  sandbox.setEnvironment("OSTRELTIMESCALE", "1");
  const std::string id = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" "
      "test=\"keyboardFullTest\" retries=\"0\" retry=\"1\"/></diagRun>");
  std::vector<std::string> asked;
  bool other = false;
  OperatedRun led;
  const xml::XmlDocument last = runWithOperator(
      sandbox, id, [](const std::string&, const std::vector<std::string>&) { return std::string("0"); }, asked,
      [&] {
        if (other || asked.size() < 2 || lightsOf(sandbox).bits != "0") return;
        other = true;
        // Were the LED test let in, its answer would come after the picture gave the LEDs back, and it
        // would put back the ones the picture had switched off.
        bool ended = false;
        const auto endPicture = [&] {
          if (ended) return;
          ended = true;
          sandbox.cancel(id);
          sandbox.waitForEnd(id);
        };
        led = runOperated(sandbox,
                          "<diagRun language=\"en\"><runTest component=\"libtypingbench.so\" device=\"kbDevice0\" "
                          "test=\"ledTest\" retries=\"0\"/></diagRun>",
                          [&](const std::string&, const std::vector<std::string>&) {
                            endPicture();
                            return std::string("0");
                          });
        endPicture();
      });
  EXPECT_TRUE(other);
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  sandbox.result(id);
  EXPECT_EQ(led.state, "failed");
  EXPECT_EQ(led.error, "Device in use") << led.errorText;
  EXPECT_TRUE(led.asked.empty());
  EXPECT_TRUE(agenttest::eventually([&] { return lightsOf(sandbox).bits == "2"; }, std::chrono::seconds(20)))
      << lightsOf(sandbox).bits;
  sandbox.expectNothingLeft();
}

}  // namespace
