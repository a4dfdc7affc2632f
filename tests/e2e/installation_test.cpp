// The installation as built: the build's bin/ as it lies, with the shipped diagconfig.xml and the shipped
// machines, run as a user runs it, through the agent's process commands alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "job_harness.h"
#include "platform/multimedia/screen.h"
#include "platform/os/env.h"
#include "platform/sysman/led_log.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class Installation : public JobSandbox {
 public:
  explicit Installation(const std::string& name) : JobSandbox(name, JobSandbox::Installation{}) {}
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id, std::chrono::seconds(180)).getAttribute("state"), "completed");
    return result(id);
  }
  // The components the shipped configuration loads.
  std::vector<std::string> configuredComponents() {
    xml::XmlDocument config;
    config.loadFile((installationDir() / "diagconfig.xml").string());
    std::vector<std::string> names;
    for (xml::XmlElement* entry : config.selectElements("tc[@load='1']")) names.push_back(entry->getAttribute("name"));
    return names;
  }
};

TEST(Installation, EveryConfiguredComponentGivesACatalogDevicesAndASavedState) {
  Installation sandbox("installation");
  const std::vector<std::string> components = sandbox.configuredComponents();
  ASSERT_FALSE(components.empty());
  xml::XmlDocument catalog = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlDocument identified = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  // The inspection component offers no devices and no tests: its catalog is empty and its identification
  // is the machine's inventory, its system summary first.
  const std::string inspection = "libinventorybench.so";
  std::string missing;
  for (const std::string& component : components) {
    const std::string catalogued = "diagOutput/catResult[@component='" + component + "']";
    if (catalog.selectFirst(component == inspection ? catalogued : catalogued + "/device/test") == nullptr)
      missing += "\n" + component + ": no catalog";
    const std::string found = component == inspection ? "diagOutput/category/structure[@name='systemSummary']"
                                                       : "diagOutput/category/device[@component='" + component + "']";
    if (identified.selectFirst(found) == nullptr) missing += "\n" + component + ": no devices";
    if (!fs::exists(sandbox.writeDir() / (component + ".dat"))) missing += "\n" + component + ": no saved state file";
  }
  EXPECT_EQ(missing, "");
  // A later run of the power-and-cooling component reads that state: its fan check passes.
  xml::XmlDocument fan = sandbox.runJob(
      "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"fanSlot1\" test=\"FanStatusCheck\" "
      "retries=\"0\"/></diagRun>");
  EXPECT_EQ(fan.getValue("diagOutput/testResult/@currentState"), "passed") << fan.toString();
  sandbox.expectNothingLeft();
}

// An installation serves every user of the machine, not only the account that built it: each file the
// build lays beside the programs reads for others, the scrambled lists too (without the supported-systems
// list the agent refuses to start, "File not found"), and each directory, bin/ itself too, opens for them.
TEST(Installation, EveryShippedFileReadsForEveryUser) {
  const auto closed = [](const fs::directory_entry& entry) {
    const fs::perms needed =
        entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec : fs::perms::others_read;
    return (entry.status().permissions() & needed) != needed;
  };
  std::string ownerOnly = closed(fs::directory_entry(OSTREL_BIN_DIR)) ? " ." : "";
  for (const auto& entry : fs::recursive_directory_iterator(OSTREL_BIN_DIR)) {
    if (entry.is_symlink() || !(entry.is_regular_file() || entry.is_directory())) continue;
    if (closed(entry)) ownerOnly += " " + fs::relative(entry.path(), OSTREL_BIN_DIR).string();
  }
  EXPECT_EQ(ownerOnly, "") << "files and directories that only their owner reads";
}

// A component state that cannot be saved (a directory where its file goes) is named, with why, in the
// identification's result and its error log; every other component's state is saved and none is named.
TEST(Installation, AStateFileThatCannotBeSavedIsNamedByTheIdentification) {
  Installation sandbox("unsavedstate");
  const fs::path blocked = sandbox.writeDir() / "libportbench.so.dat";
  fs::create_directories(blocked);
  xml::XmlDocument identified = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string expected =
      "The component's state file " + blocked.string() + " was not written: a directory stands in its place";
  std::vector<std::string> named;
  for (xml::XmlElement* error : identified.selectElements("error[@caption='Component state not saved']", true))
    named.push_back(error->getText());
  EXPECT_EQ(named, (std::vector<std::string>{expected})) << identified.toString();
  const std::string log = agenttest::readWholeFile(sandbox.writeDir() / "surveydebuglog.xml");
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  for (const std::string& component : sandbox.configuredComponents()) {
    if (component == "libportbench.so") continue;
    EXPECT_TRUE(fs::is_regular_file(sandbox.writeDir() / (component + ".dat"))) << component;
  }
  fs::remove(blocked);
  sandbox.expectNothingLeft();
}

// A catalog asked to save names no state as unsaved: the power-and-cooling component saves on an
// identification alone, and its state from the identification before stands.
TEST(Installation, ACatalogThatSavesNamesNoComponentsStateAsUnsaved) {
  Installation sandbox("catalogsave");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string saved = agenttest::readWholeFile(sandbox.writeDir() / "libthermalbench.so.dat");
  ASSERT_FALSE(saved.empty());
  xml::XmlDocument catalog = sandbox.runJob("<diagCatalog serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(catalog.selectFirst("//error[@caption='Component state not saved']"), nullptr) << catalog.toString();
  const std::string log = agenttest::readWholeFile(sandbox.writeDir() / "errorlog.xml");
  EXPECT_EQ(log.find("Component state not saved"), std::string::npos) << log;
  EXPECT_EQ(agenttest::readWholeFile(sandbox.writeDir() / "libthermalbench.so.dat"), saved);
  sandbox.expectNothingLeft();
}

// The shipped quenmoor3 machine has the power-management controller the Quenmoor tests need: its
// identification offers both, and both pass through the agent.
TEST(Installation, TheQuenmoorTestsPassOnTheShippedQuenmoor3Machine) {
  Installation sandbox("quenmoor3");
  sandbox.setEnvironment("OSTRELMACHINE", (sandbox.installationDir() / "machines" / "quenmoor3").string());
  xml::XmlDocument identified = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* controller = nullptr;
  for (xml::XmlElement* device : identified.selectElements("diagOutput/category/device"))
    if (device->getAttribute("component") == "libthermalbench.so" && device->getAttribute("name") == "powerManagementPIC1")
      controller = device;
  ASSERT_NE(controller, nullptr) << identified.toString();
  for (const char* test : {"QuenmoorTest", "QuenmoorPowerCapModeTest"}) {
    SCOPED_TRACE(test);
    EXPECT_NE(controller->selectFirst(std::string("test[@name='") + test + "']"), nullptr) << controller->toString();
    xml::XmlDocument ran = sandbox.runJob(
        std::string("<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"powerManagementPIC1\" "
                    "test=\"") + test + "\" retries=\"0\"/></diagRun>");
    EXPECT_EQ(ran.getValue("diagOutput/testResult/@currentState"), "passed") << ran.toString();
  }
  sandbox.expectNothingLeft();
}

// The shipped quenmoor3 machine is the built default machine with its controller changed: every other
// file is the default's as this build made it, none kept from an earlier build.
TEST(Installation, TheShippedQuenmoor3MachineHoldsTheBuiltDefaultMachinesFiles) {
  auto filesOf = [](const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), root).string()] = agenttest::readWholeFile(entry.path());
    return files;
  };
  std::map<std::string, std::string> built = filesOf(fs::path(OSTREL_BIN_DIR) / "machine");
  std::map<std::string, std::string> shipped = filesOf(fs::path(OSTREL_BIN_DIR) / "machines" / "quenmoor3");
  ASSERT_TRUE(built.count("machine.xml") && shipped.count("machine.xml"));
  EXPECT_NE(built["machine.xml"], shipped["machine.xml"]);
  built.erase("machine.xml");
  shipped.erase("machine.xml");
  std::vector<std::string> differing;
  for (const auto& [name, content] : built)
    if (!shipped.count(name) || shipped[name] != content) differing.push_back(name);
  for (const auto& [name, content] : shipped)
    if (!built.count(name)) differing.push_back(name + " (not in the default machine)");
  EXPECT_TRUE(differing.empty()) << ::testing::PrintToString(differing);
}

// The video tests no identification offers (the 3D tests, the video memory test, the mode sweep) run from a
// saved state that holds them, made here by the state writer; a 3D test that waits for the operator's key
// ends at a cancel at once, not after the host's grace (10 s on the real clock), and its error log keeps the
// cancel, not a rendering failure the operator never judged.
TEST(Installation, TheVideoTestsOfASavedStateRunAndAKeyWaitEndsAtACancel) {
  Installation sandbox("savedvideo");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const agenttest::RunResult written =
      agenttest::runProgram((fs::path(OSTREL_TEST_BIN_DIR) / "videotestsstate").string(),
                            {(sandbox.writeDir() / "libdisplaybench.so.dat").string()}, "",
                            {{"OSTRELWRITEDIR", sandbox.writeDir().string()},
                             {"OSTRELMACHINE", (sandbox.installationDir() / "machine").string()}},
                            sandbox.captureDirectory());
  ASSERT_EQ(written.exitCode, 0) << written.err;
  auto job = [](const char* test) {
    return std::string("<diagRun language=\"en\"><runTest component=\"libdisplaybench.so\" device=\"Video0\" test=\"") +
           test + "\" retries=\"0\"/></diagRun>";
  };
  const Answerer begin = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
  for (const char* test : {"VRAMTest", "ModeTest"}) {
    const OperatedRun ran = runOperated(sandbox, job(test), begin);
    EXPECT_EQ(ran.state, "passed") << test << ": " << ran.error << " " << ran.errorText;
  }
  // On the real clock, so that the host's grace is the 10 s a user waits.
  sandbox.setEnvironment("OSTRELTIMESCALE", "1");
  const auto shown = [&] {
    std::size_t windows = 0;
    for (const platform::ScreenEvent& e : platform::screenEvents(sandbox.writeDir().string()))
      if (e.what.rfind("window ", 0) == 0 && e.what.find(" shown") != std::string::npos) ++windows;
    return windows;
  };
  const struct {
    const char* test;
    const char* interactive;
  } keyWaits[] = {
      {"Direct3dTest", ""}, {"d3dimTest", " Interactive=\"1\""}, {"Direct3d9Test", " InteractiveOverride=\"1\""}};
  for (const auto& k : keyWaits) {
    SCOPED_TRACE(k.test);
    const std::size_t before = shown();
    std::string command = job(k.test);
    command.insert(command.find("/></diagRun>"), k.interactive);
    const std::string id = sandbox.start(command);
    ASSERT_TRUE(agenttest::eventually([&] { return shown() > before; }, std::chrono::seconds(60)));
    const auto asked = std::chrono::steady_clock::now();
    sandbox.cancel(id);
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    sandbox.result(id);
    const std::string record = std::string("errorLogRecord[@test='") + k.test + "']";
    xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
    EXPECT_EQ(errorLog.getValue(record + "/error[@caption='Test cancelled by user']/@count"), "1")
        << errorLog.toString();
    EXPECT_TRUE(errorLog.selectElements(record + "/error[@caption!='Test cancelled by user']").empty())
        << errorLog.toString();
  }
  sandbox.expectNothingLeft();
}

// Whether the prompt asks yes or no: its first two buttons.
bool yesOrNo(const std::vector<std::string>& buttons) {
  return buttons.size() >= 2 && buttons[0] == "Yes" && buttons[1] == "No";
}

// One interactive test of each component that has them, from the identification's state, answered as the
// front end answers: the operator's right answers pass it, a wrong one fails it with the test's caption.
TEST(Installation, AnInteractiveTestOfEachComponentPassesOnTheRightAnswersAndFailsOnAWrongOne) {
  Installation sandbox("interactive");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  // The operator's hand on the front UID button, and what the light shows, as the simulated machine of the
  // sandbox has them (its write directory, its clock's scale).
  platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.05");
  auto lightOn = [] { return platform::uidLightOn(); };
  auto press = [] { EXPECT_TRUE(platform::sim::pressUidButton()); };
  // Every yes-or-no question answered truly (the machine did what was asked), or the last one falsely.
  auto answers = [&](bool wrong) -> Answerer {
    return [&, wrong](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
      if (text.rfind("Press the ", 0) == 0 && text.find(" UID button") != std::string::npos) press();
      if (!yesOrNo(buttons)) return "0";
      bool yes = true;
      // The UID test asks whether the light is BLUE, then whether it is OFF.
      if (text.find("BLUE") != std::string::npos) yes = lightOn();
      if (text.find("OFF") != std::string::npos) yes = !lightOn();
      return (yes != wrong) ? "0" : "1";
    };
  };
  const struct {
    const char* component;
    const char* device;
    const char* test;
    const char* wrongCaption;
  } cases[] = {
      {"libsoundbench.so", "intspk0", "continuousToneTest", "User could not hear test tone"},
      {"libdisplaybench.so", "Video0", "PowerManagementTest", "Power Management Test Failure"},
      {"libthermalbench.so", "fanGroup1", "FanPWMTest", "Device not in good order"},
      {"libdiskbench.so", "cdrom0", "trayTest", "Tray could not be ejected"},
      {"libboardbench.so", "uid0", "UIDTest", "UID state unchanged"},
      {"libtypingbench.so", "kbDevice0", "ledTest", "Keyboard LED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    const std::string job = std::string("<diagRun language=\"en\"><runTest component=\"") + c.component +
                            "\" device=\"" + c.device + "\" test=\"" + c.test + "\" retries=\"0\"/></diagRun>";
    const OperatedRun right = runOperated(sandbox, job, answers(false));
    EXPECT_EQ(right.state, "passed") << right.error << " " << right.errorText;
    EXPECT_FALSE(right.asked.empty());
    const OperatedRun wrong = runOperated(sandbox, job, answers(true));
    EXPECT_EQ(wrong.state, "failed");
    EXPECT_EQ(wrong.error, c.wrongCaption) << wrong.errorText;
  }
  sandbox.expectNothingLeft();
}

// An answer that is none of the prompt's buttons is refused with the answers it offers, and the prompt
// stays open for the right one.
TEST(Installation, AnAnswerThatIsNoneOfTheOfferedOnesIsRefusedAndThePromptStaysOpen) {
  Installation sandbox("refusedanswer");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string id = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"Audio0\" test=\"wavePlayTest\" "
      "retries=\"0\"/></diagRun>");
  std::string promptId;
  ASSERT_TRUE(agenttest::eventually([&] {
    xml::XmlDocument status = sandbox.status(id);
    promptId = status.getValue("processStatus/diagPrompt/@promptID");
    return !promptId.empty() && status.getValue("processStatus/diagPrompt/option/@caption") == "OK";
  }));
  sandbox.reply(id, promptId, "0");
  ASSERT_TRUE(agenttest::eventually([&] {
    xml::XmlDocument status = sandbox.status(id);
    const std::string next = status.getValue("processStatus/diagPrompt/@promptID");
    if (next.empty() || next == promptId) return false;
    promptId = next;
    return true;
  }));
  for (const char* value : {"abc", "", "yes", "OK", "3", "-1", "1x"}) {
    SCOPED_TRACE(value);
    const agenttest::RunResult refused = sandbox.run("<sendProcessReply processID=\"" + id + "\" promptID=\"" +
                                                     promptId + "\"><promptResponse value=\"" + value +
                                                     "\"/></sendProcessReply>");
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.out.find(std::string("The answer \"") + value + "\" is not one of the answers prompt " + promptId +
                               " offers: 0 (Yes), 1 (No), 2 (Cancel)"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(sandbox.status(id).getValue("processStatus/diagPrompt/@promptID"), promptId);
  }
  sandbox.reply(id, promptId, "0");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  EXPECT_EQ(sandbox.result(id).getValue("diagOutput/testResult/@currentState"), "passed");
  sandbox.expectNothingLeft();
}

// A machine-state item read whole (not line by line by key) that is there but cannot be read fails the
// test that read it, naming it; on whole state the same test passes.
TEST(Installation, ATestThatReadsAnUnreadableWholeStateItemFailsNamingIt) {
  Installation sandbox("damagedwholestate");
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.05");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const fs::path item = sandbox.writeDir() / "machine-state" / "power-policy";
  const std::string run =
      "<diagRun language=\"en\"><runTest component=\"libdisplaybench.so\" device=\"Video0\" "
      "test=\"PowerManagementTest\" retries=\"0\"/></diagRun>";
  const auto yes = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
  fs::create_directories(item.parent_path());
  fs::remove(item);
  ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
  const std::string id = sandbox.start(run);
  std::vector<std::string> asked;
  runWithOperator(sandbox, id, yes, asked);
  xml::XmlDocument damaged = sandbox.result(id);
  EXPECT_EQ(damaged.getValue("diagOutput/testResult/@currentState"), "failed") << damaged.toString();
  const xml::XmlElement* named = damaged.selectFirst("diagOutput/testResult/error[@caption='Damaged machine state']");
  ASSERT_NE(named, nullptr) << damaged.toString();
  EXPECT_NE(named->getText().find(item.string()), std::string::npos) << damaged.toString();
  fs::remove(item);
  const OperatedRun whole = runOperated(sandbox, run, yes);
  EXPECT_EQ(whole.state, "passed") << whole.error << " " << whole.errorText;
  sandbox.expectNothingLeft();
}

// A drive's state item that each command reads and writes back, there but no file it can read (a FIFO,
// or one past the state's size limit): the command fails, and the test says which item, not only that
// the drive failed; with the item removed the same test passes.
TEST(Installation, ADriveCommandRefusedOnItsStateItemFailsTheTestNamingIt) {
  Installation sandbox("refuseddrivestate");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const fs::path item = sandbox.writeDir() / "machine-state" / "ata-1-0-0-0";
  const std::string run =
      "<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"sataDisk0\" "
      "test=\"ideSMARTEnabled\" retries=\"0\"/></diagRun>";
  ASSERT_TRUE(fs::exists(item)) << "the identification keeps the drive's state";
  fs::remove(item);
  ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
  xml::XmlDocument refused = sandbox.runJob(run);
  EXPECT_EQ(refused.getValue("diagOutput/testResult/@currentState"), "failed") << refused.toString();
  const xml::XmlElement* named = refused.selectFirst("diagOutput/testResult/error[@caption='Damaged machine state']");
  ASSERT_NE(named, nullptr) << refused.toString();
  EXPECT_NE(named->getText().find(item.string() + " cannot be read: "), std::string::npos) << refused.toString();
  EXPECT_TRUE(fs::is_fifo(item)) << "a refused item is never written over";
  fs::remove(item);
  xml::XmlDocument whole = sandbox.runJob(run);
  EXPECT_EQ(whole.getValue("diagOutput/testResult/@currentState"), "passed") << whole.toString();
  sandbox.expectNothingLeft();
}

}  // namespace
