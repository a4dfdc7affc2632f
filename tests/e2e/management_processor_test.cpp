// The management-processor component: the agent's catalog and identification jobs run it through the
// test-component host on the default machine, on the build's own agent. The factory's tests need an
// installation whose configuration names the factory (the host reads factory mode from it), so they run
// in a copy of the installation.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "job_harness.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/multimedia/screen.h"
#include "platform/os/env.h"
#include "platform/process/child_process.h"
#include "platform/process/command_runner.h"
#include "testsupport.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const char* const mgmtEntry = "<tc name=\"libmgmtbench.so\" load=\"1\"/>";

class MgmtSandbox : public JobSandbox {
 public:
  explicit MgmtSandbox(const std::string& name) : JobSandbox(name, componentConfig(mgmtEntry), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  // A copy of the installation whose configuration names the factory.
  struct Factory {};
  MgmtSandbox(const std::string& name, Factory)
      : JobSandbox(name, componentConfig(std::string("<vm healthDriver=\"1\"/>") + mgmtEntry + "<factory/>"),
                   InstallationCopy{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id, std::chrono::seconds(240));
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return result(id);
  }
  // One try of the processor's test, in a job process of its own; its result document.
  xml::XmlDocument runOnce(const std::string& test, const std::string& attributes) {
    return runJob("<diagRun language=\"en\"><runTest component=\"libmgmtbench.so\" device=\"xmcDevice0\" test=\"" +
                  test + "\" retries=\"0\" " + attributes + "/></diagRun>");
  }
};

TEST(ManagementProcessorComponent, TheCatalogListsTheFourKindsAndIdentificationTheProcessorWithItsPages) {
  MgmtSandbox sandbox("mgmtcat");
  xml::XmlDocument catalog = sandbox.runJob("<diagCatalog language=\"en\"/>");
  std::vector<std::string> names;
  if (xml::XmlElement* kinds = catalog.selectFirst("diagOutput/catResult[@component='libmgmtbench.so']"))
    for (xml::XmlElement* device : kinds->selectElements("device")) names.push_back(device->getAttribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"xmcDevice", "QRB", "TevronDevice", "nuboDevice"})) << catalog.toString();

  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const fs::path resultFile = sandbox.root() / "scratch" / "mgmt-id-result.xml";
  agenttest::writeWholeFile(resultFile, id.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + resultFile.string()).c_str()), 0);
  xml::XmlElement* xmc = id.selectFirst("diagOutput/category/device[@name='xmcDevice0']");
  ASSERT_NE(xmc, nullptr) << id.toString();
  EXPECT_EQ(xmc->getAttribute("description"), "Integrated Tevron IV");
  EXPECT_EQ(id.getValue("diagOutput/category/device[@name='xmcDevice0']/property[@name='SerialNumber']/@value"),
            "XMCCLV0A4B2601");
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libmgmtbench.so.dat"));
  ASSERT_NE(xmc->selectFirst("test[@name='XRegisterWriteTest']"), nullptr) << id.toString();

  // The register-write test in another process, on the device the state file kept: a bit set passes,
  // a bit value the register cannot hold fails; the description is not written.
  const std::string description = agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "machine" / "machine.xml");
  const auto runOnce = [&](const std::string& test, const std::string& attributes) {
    return sandbox.runOnce(test, attributes);
  };
  xml::XmlDocument passed = runOnce("XRegisterWriteTest", "bitIndex=\"6\"");
  EXPECT_EQ(passed.getValue("diagOutput/testResult/@currentState"), "passed") << passed.toString();
  // The default EPROM answers the second generation's flash query.
  for (const char* test : {"FlashEpromTest", "DiagTest", "NetworkInterfaceStatusTest"}) {
    xml::XmlDocument run = runOnce(test, "");
    EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "passed") << test << run.toString();
  }
  // The firmware 2.10 of 4 November 2025; the latest entries hold a login.
  for (const auto& [test, attributes] : std::vector<std::pair<std::string, std::string>>{
           {"FirmwareTest", "romrevision=\"020A\" romyear=\"2025\" rommonth=\"11\" romday=\"4\""},
           {"LogTextTest", "logtext=\"browser login\" included=\"Included\""},
           {"LogTest", ""},
           {"MisclConfigTest", "enable=\"Enable\""},
           {"SecurityJumperTest", "enabled=\"Enabled\""},
           {"ClearXMCIpAddressTest", ""},
           {"ClearXMCIpAddressTest", ""},
           {"LoopBackTest", "macloopback=\"1\" uartaloopback=\"1\" frontexternalportloopback=\"1\""},
           {"SerialTest", "baudrate=\"Baud57600\" numberofpackets=\"20\""}}) {
    xml::XmlDocument run = runOnce(test, attributes);
    EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "passed") << test << run.toString();
  }
  xml::XmlDocument wrongDate = runOnce("FirmwareTest", "romyear=\"2024\"");
  EXPECT_NE(wrongDate.toString().find("Firmware Revision Does Not Match"), std::string::npos) << wrongDate.toString();
  // Cleared in one process, the log is empty for the next.
  EXPECT_EQ(runOnce("LogClearTest", "").getValue("diagOutput/testResult/@currentState"), "passed");
  EXPECT_EQ(runOnce("LogTest", "").getValue("diagOutput/testResult/@currentState"), "passed");
  xml::XmlDocument emptied = runOnce("LogTextTest", "included=\"Included\"");
  EXPECT_NE(emptied.toString().find("Text not included in Event log"), std::string::npos) << emptied.toString();
  xml::XmlDocument failed = runOnce("XRegisterWriteTest", "bitValue=\"2\"");
  EXPECT_EQ(failed.getValue("diagOutput/testResult/@currentState"), "failed") << failed.toString();
  // A bit value outside the catalog's 0 to 1 is refused before the register is touched.
  EXPECT_NE(failed.toString().find("Parameter bitValue: You entered 2, please enter a value between 0 and 1"),
            std::string::npos)
      << failed.toString();
  EXPECT_EQ(agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "machine" / "machine.xml"), description);
  sandbox.expectNothingLeft();
}

// The log test's exchanges and a memory module read of another process share the one channel: its lock
// keeps them apart, so the simulated processor never sees two holders at once.
TEST(ManagementProcessorComponent, TheLogTestAndAnSpdReadInAnotherProcessNeverOverlapOnTheChannel) {
  MgmtSandbox sandbox("mgmtspd");
  // The reader is a test program: it loads the installation's channel library where the build put it,
  // by the loader's search path, which only it is started with.
  std::uint32_t reader = 0;
  std::string error;
  {
    testsupport::EnvVarGuard machine("OSTRELMACHINE"), write("OSTRELWRITEDIR"), scale("OSTRELTIMESCALE"),
        libraries("LD_LIBRARY_PATH");
    platform::setEnvironmentVariable("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
    platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
    platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.05");
    platform::setEnvironmentVariable("LD_LIBRARY_PATH", OSTREL_BIN_DIR);
    platform::ChildProcessOptions options;
    options.program = (fs::path(OSTREL_TEST_BIN_DIR) / "mpchild").string();
    options.arguments = {"spd", "100000"};
    reader = platform::spawnSuspended(options, error);
  }
  ASSERT_NE(reader, 0u) << error;
  // It reads until killed: a check that ends the test early kills it too.
  struct Stopped {
    std::uint32_t pid;
    ~Stopped() {
      if (pid != 0) platform::killProcess(pid);
    }
  } stopped{reader};
  ASSERT_TRUE(platform::resumeChildProcess(reader));
  const std::string writeDir = sandbox.writeDir().string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The reader frees the channel between its reads: what counts is that it was seen holding it once.
  bool held = false;
  while (!(held = platform::sim::channelOwner(writeDir) == reader) && platform::processExists(reader) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const fs::path readerError = sandbox.writeDir() / ("mpchild." + std::to_string(reader) + ".error");
  ASSERT_TRUE(held)
      << "the reader never held the channel: " << (fs::exists(readerError) ? agenttest::readWholeFile(readerError) : "");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  for (int run = 0; run < 3; ++run) {
    xml::XmlDocument logged = sandbox.runOnce("LogTextTest", "logtext=\"browser login\" included=\"Included\"");
    EXPECT_EQ(logged.getValue("diagOutput/testResult/@currentState"), "passed") << logged.toString();
  }
  // The reader read all along: it still runs, and no read of it failed.
  EXPECT_TRUE(platform::processExists(reader));
  platform::killProcess(reader);
  stopped.pid = 0;
  EXPECT_FALSE(fs::exists(readerError)) << agenttest::readWholeFile(readerError);
  EXPECT_EQ(platform::sim::channelOverlaps(writeDir), 0u);
}

// The factory's identity work on the default processor, each test in a job process of its own: the
// serial number written, read back and verified, the password written and verified, the NVRAM erased
// with the restart waited for, and the log-in with the EEPROM's password; nothing of a password in the
// logs; a fresh write directory holds the factory image again.
TEST(ManagementProcessorComponent, TheFactorysIdentityWorkReachesOnlyTheMachineState) {
  MgmtSandbox sandbox("mgmtfactory", MgmtSandbox::Factory{});
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(id.selectFirst("diagOutput/category/device[@name='xmcDevice0']/test[@name='WriteSerialNumberTest']"), nullptr)
      << id.toString();
  auto state = [](xml::XmlDocument run) { return run.getValue("diagOutput/testResult/@currentState"); };
  // The operator's sn.txt lies in a folder of the write directory, where a file named from outside may.
  const fs::path serials = sandbox.writeDir() / "serials";
  agenttest::writeWholeFile(serials / "sn.txt", "CLV0A4B2699\n");
  const std::string path = "path=\"" + serials.string() + "/\"";
  xml::XmlDocument run = sandbox.runOnce("VerifySerialNumberTest", path);
  EXPECT_EQ(state(run), "failed") << "still the factory's number";
  EXPECT_EQ(state(sandbox.runOnce("WriteSerialNumberTest", path)), "passed");
  EXPECT_EQ(state(sandbox.runOnce("ReadSerialNumberTest", "")), "passed");
  EXPECT_EQ(state(sandbox.runOnce("VerifySerialNumberTest", path)), "passed");
  EXPECT_EQ(state(sandbox.runOnce("VerifyPasswordTest", "checksumonly=\"1\"")), "passed");

  EXPECT_EQ(state(sandbox.runOnce("XmcVerifyLoginTest", "")), "passed") << "the factory's password";
  EXPECT_EQ(state(sandbox.runOnce("WritePasswordTest", "")), "passed");
  EXPECT_EQ(state(sandbox.runOnce("VerifyPasswordTest", "")), "passed");
  EXPECT_EQ(state(sandbox.runOnce("VerifyPasswordTest", "notbruvel=\"1\"")), "failed");
  EXPECT_EQ(state(sandbox.runOnce("XmcVerifyLoginTest", "")), "failed") << "the accounts still hold the old one";
  EXPECT_EQ(state(sandbox.runOnce("WritePasswordTest", "passwordString=\"Unit-Pw-77\"")), "passed");
  EXPECT_EQ(state(sandbox.runOnce("VerifyPasswordTest", "notbruvel=\"1\"")), "passed");

  run = sandbox.runOnce("EraseNvramTest", "");
  EXPECT_EQ(state(run), "passed") << run.toString();
  EXPECT_EQ(state(sandbox.runOnce("XmcVerifyLoginTest", "")), "passed") << "the erase took the EEPROM's password";
  // The event log is empty: the processor's page counts no entries.
  xml::XmlDocument after = sandbox.runJob("<diagID language=\"en\"/>");
  const std::string page = after.toString();
  const std::size_t row = page.find("name=\"TotalLogEvents\"");
  ASSERT_NE(row, std::string::npos) << page;
  EXPECT_EQ(page.substr(page.find("value=\"", row), 9), "value=\"0\"") << page.substr(row, 200);
  sandbox.expectNothingLeft();

  // Nothing of the passwords in what the jobs wrote.
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.root())) {
    if (!entry.is_regular_file() || entry.path().filename() == "sn.txt") continue;
    if (entry.path().string().find("machine-state") != std::string::npos) continue;
    const std::string content = agenttest::readWholeFile(entry.path());
    EXPECT_EQ(content.find("Unit-Pw-77"), std::string::npos) << entry.path();
  }

  // Another write directory starts from the description: the factory's serial number again.
  MgmtSandbox fresh("mgmtfactoryfresh", MgmtSandbox::Factory{});
  fresh.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  agenttest::writeWholeFile(fresh.writeDir() / "serials" / "sn.txt", "CLV0A4B2601\n");
  EXPECT_EQ(state(fresh.runOnce("VerifySerialNumberTest", "path=\"" + (fresh.writeDir() / "serials").string() + "/\"")),
            "passed");
  EXPECT_EQ(state(fresh.runOnce("VerifyPasswordTest", "passwordString=\"calvorin-admin\"")), "passed");
}

// Canceled in the login test's 30 s wait or amid the loopback's iterations (ten 1 s waits a point), on
// the real clock, the run ends as a cancel well inside the host's 10 s grace instead of being given up
// at its end, and the processor is left not looping.
TEST(ManagementProcessorComponent, ACancelInALongWaitEndsTheRunWellInsideTheHostsGrace) {
  MgmtSandbox sandbox("mgmtcancel");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  sandbox.setEnvironment("OSTRELTIMESCALE", "1");
  const std::string loopbackState = sandbox.writeDir().string();
  const struct {
    const char* test;
    const char* attributes;
    std::function<bool(xml::XmlDocument&)> waiting;
  } cases[] = {
      {"ConfirmLoginTest", "", [](xml::XmlDocument& status) {
         return status.getValue("processStatus/diagUpdate/@percentComplete") == "5";
       }},
      {"LoopBackTest", "macloopback=\"1\" backphyloopback=\"1\" uartaloopback=\"1\" numberofiterations=\"10\"",
       [&](xml::XmlDocument&) {
         std::string state;
         return platform::readMachineState(loopbackState, "managementprocessor.loopback", state) &&
                state.rfind("1 ", 0) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libmgmtbench.so\" "
                                         "device=\"xmcDevice0\" test=\"" + std::string(c.test) +
                                         "\" retries=\"0\" " + c.attributes + "/></diagRun>");
    xml::XmlDocument status;
    std::string answered;
    // The login question is answered OK, then the wait is awaited.
    ASSERT_TRUE(agenttest::eventually([&] {
      status = sandbox.status(id);
      const std::string prompt = status.getValue("processStatus/diagPrompt/@promptID");
      if (!prompt.empty() && prompt != answered) sandbox.reply(id, answered = prompt, "0");
      return c.waiting(status);
    })) << status.toString();
    const auto asked = std::chrono::steady_clock::now();
    sandbox.cancel(id);
    xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(60));
    EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(6)) << "given up after the grace";
    xml::XmlDocument output = sandbox.result(id);
    EXPECT_EQ(output.getValue("diagOutput/@testsFailed"), "0") << output.toString();
  }
  std::string state;
  platform::readMachineState(loopbackState, "managementprocessor.loopback", state);
  EXPECT_EQ(state.substr(0, 2), "0 ") << state;
  sandbox.expectNothingLeft();
}

// The video capture test in the factory: the engine started, the picture on the server's screen from
// 2 s to 6 s after the picture step began (scaled), then the task bar and the cursor back, the results
// asked for; on a machine without a display the text console's cursor is switched off and on again.
TEST(ManagementProcessorComponent, TheVideoCaptureTestShowsThePictureWhileTheEngineCaptures) {
  MgmtSandbox sandbox("mgmtdvc", MgmtSandbox::Factory{});
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  const fs::path commands = sandbox.root() / "scratch" / "commands.txt";
  sandbox.setEnvironment("OSTRELRECORDCOMMANDS", commands.string());
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(id.selectFirst("diagOutput/category/device[@name='xmcDevice0']/test[@name='DvcEngineTest']"), nullptr)
      << id.toString();
  xml::XmlDocument run = sandbox.runOnce("DvcEngineTest", "");
  EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "passed") << run.toString();

  const std::vector<platform::ScreenEvent> events = platform::screenEvents(sandbox.writeDir().string());
  std::vector<std::string> what;
  for (const platform::ScreenEvent& e : events) what.push_back(e.what.substr(0, e.what.find(' ', e.what.find(' ') + 1)));
  ASSERT_EQ(what, (std::vector<std::string>{"taskbar hidden", "window 256", "picture 256", "cursor hidden",
                                            "window 256", "cursor shown", "taskbar shown"}));
  EXPECT_EQ(events[1].what, "window 256 shown 0,0 1024x768");
  platform::Bitmap picture;
  ASSERT_TRUE(platform::parseBitmapFile(agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "mgmtbench.800.bmp"), picture));
  EXPECT_EQ(events[2].what, "picture 256 800x600x32 at 0,0 " + platform::bitmapDigest(picture));
  EXPECT_GE(events[1].atMs - events[0].atMs, 2000u) << "shown 2 s after the task bar went";
  EXPECT_GE(events[4].atMs - events[1].atMs, 4000u) << "shown for 4 s";
  EXPECT_EQ(events[4].what, "window 256 gone");
  EXPECT_TRUE(platform::taskBarVisible(sandbox.writeDir().string()));
  EXPECT_EQ(platform::cursorDisplayCount(sandbox.writeDir().string()), 0);
  const std::string ran = fs::exists(commands) ? agenttest::readWholeFile(commands) : "";
  EXPECT_EQ(ran.find("setterm"), std::string::npos) << "the picture was shown: no console command\n" << ran;
  sandbox.expectNothingLeft();
}

}  // namespace
