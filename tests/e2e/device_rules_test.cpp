// The ground rules over the tests that change a device, through the agent and the host on the default
// machine: a second run of a test on a device it holds is refused naming the holder, and a test whose
// host is killed under way stays in the run's result, failed, and in the test log, with its caption and
// the time it ran.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "job_harness.h"
#include "testsupport.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class DeviceRulesSandbox : public JobSandbox {
 public:
  explicit DeviceRulesSandbox(const std::string& name)
      : JobSandbox(name,
                   componentConfig("<tc name=\"libtypingbench.so\" load=\"1\"/><tc name=\"libsoundbench.so\" load=\"1\"/>"
                                   "<tc name=\"libdisplaybench.so\" load=\"1\"/><tc name=\"libthermalbench.so\" load=\"1\"/>"),
                   BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
    const std::string id = start("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    identification = result(id);
  }
  // The caption the identification gives the device's test.
  std::string catalogCaption(const std::string& device, const std::string& test) {
    return identification.getValue("diagOutput/category/device[@name='" + device + "']/test[@name='" + test + "']/@caption");
  }
  // The host of the job's one test once the test is under way (`underWay` holds), or empty.
  std::string hostOnceUnderWay(const std::string& job, const std::function<bool(xml::XmlDocument&)>& underWay) {
    std::string host;
    EXPECT_TRUE(agenttest::eventually([&] {
      xml::XmlDocument seen = status(job);
      host = seen.getValue("processStatus/@processID");
      return !host.empty() && underWay(seen);
    })) << "the test never got under way";
    return host;
  }

  xml::XmlDocument identification;
};

bool promptOpen(xml::XmlDocument& status) { return status.selectFirst("processStatus/diagPrompt") != nullptr; }

struct DeviceCase {
  const char* component;
  const char* device;
  const char* test;
  const char* attributes;
  // Under way: a prompt open, or else the machine state item holding this text.
  const char* stateItem;
  const char* stateText;
  // The test holds its device across processes (the others' holds are kept by their own components).
  bool holds;
  // Its host reports the test's caption while it runs (the shared framework's tests do); else the test
  // is logged under its name.
  bool captionReported;
};

const DeviceCase cases[] = {
    {"libtypingbench.so", "kbDevice0", "ledTest", "", nullptr, nullptr, true, true},
    {"libdisplaybench.so", "Video0", "DModeTest", "Interactive=\"1\" Mode0=\"1\"", "video", "mode ", true, true},
    {"libsoundbench.so", "Audio0", "mixerVolumeTest", "", nullptr, nullptr, false, true},
    {"libthermalbench.so", "fanGroup1", "FanPWMTest", "", nullptr, nullptr, false, false},
};

TEST(DeviceRules, ASecondRunIsRefusedAndAKilledHostLeavesItsTestFailedInTheResult) {
  DeviceRulesSandbox sandbox("devicerules");
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.test);
    const std::string run = std::string("<diagRun language=\"en\"><runTest component=\"") + c.component +
                            "\" device=\"" + c.device + "\" test=\"" + c.test + "\" retries=\"0\" " + c.attributes +
                            "/></diagRun>";
    const std::string caption = c.captionReported ? sandbox.catalogCaption(c.device, c.test) : c.test;
    ASSERT_FALSE(caption.empty()) << sandbox.identification.toString();
    const std::string first = sandbox.start(run);
    const std::string host = sandbox.hostOnceUnderWay(first, [&](xml::XmlDocument& seen) {
      if (!c.stateItem) return promptOpen(seen);
      return agenttest::readWholeFile(sandbox.writeDir() / "machine-state" / c.stateItem).find(c.stateText) !=
             std::string::npos;
    });
    ASSERT_FALSE(host.empty());

    if (c.holds) {
      const std::string second = sandbox.start(run);
      EXPECT_EQ(sandbox.waitForEnd(second).getAttribute("state"), "completed");
      xml::XmlDocument refused = sandbox.result(second);
      EXPECT_EQ(refused.getValue("diagOutput/testResult/@currentState"), "failed") << refused.toString();
      EXPECT_EQ(refused.getValue("diagOutput/testResult/error/@caption"), "Device in use") << refused.toString();
      xml::XmlElement* inUse = refused.selectFirst("diagOutput/testResult/error");
      ASSERT_NE(inUse, nullptr) << refused.toString();
      EXPECT_NE(inUse->getText().find("device in use by process " + host), std::string::npos) << refused.toString();
    }

    ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
    xml::XmlDocument last = sandbox.waitForEnd(first);
    EXPECT_EQ(last.getAttribute("state"), "completed");
    EXPECT_EQ(last.getAttribute("testsFailed"), "1");
    xml::XmlDocument output = sandbox.result(first);
    xml::ElementList tests = output.selectElements("diagOutput/testResult");
    ASSERT_EQ(tests.size(), 1u) << output.toString();
    EXPECT_EQ(tests[0]->getAttribute("component"), c.component);
    EXPECT_EQ(tests[0]->getAttribute("test"), c.test);
    EXPECT_EQ(tests[0]->getAttribute("currentState"), "failed");
    EXPECT_EQ(tests[0]->getAttribute("caption"), caption);
    EXPECT_FALSE(tests[0]->getAttribute("testTime").empty());
    EXPECT_EQ(tests[0]->getValue("error/@caption"), "Abnormal termination") << output.toString();
    xml::XmlElement* abnormal = tests[0]->selectFirst("error");
    ASSERT_NE(abnormal, nullptr) << output.toString();
    EXPECT_NE(abnormal->getText().find(host), std::string::npos) << output.toString();

    xml::XmlDocument testLog = sandbox.log("testlog.xml");
    xml::XmlElement* record = testLog.selectFirst(std::string("testLogRecord[@test='") + c.test + "']");
    ASSERT_NE(record, nullptr) << testLog.toString();
    EXPECT_EQ(record->getAttribute("testCaption"), caption);
    EXPECT_FALSE(record->getAttribute("testTime").empty()) << testLog.toString();
    EXPECT_EQ(record->getValue("testCompletion/@result"), "failed");
    xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
    EXPECT_EQ(errorLog.getValue(std::string("errorLogRecord[@test='") + c.test + "']/error/@caption"),
              "Abnormal termination")
        << errorLog.toString();
  }
  sandbox.expectNothingLeft();
}

// A component's state file that is there but cannot be read fails the run naming the file, under the
// own-file limit, never a run on a component that found no devices.
TEST(DeviceRules, ADamagedStateFileIsNamed) {
  struct Case {
    std::string kind;
    std::function<void(const fs::path& file)> plant;
    std::string why;
  };
  std::vector<Case> cases;
  for (const auto& k : testsupport::unreadableKinds)
    cases.push_back({k.name, [&k](const fs::path& f) { testsupport::plantUnreadable(k.kind, f); }, k.why});
  cases.push_back({"over the own-file limit",
                   [](const fs::path& f) { testsupport::writeTextFile(f, std::string(3u << 20, '\0')); },
                   "OSTRELOWNFILELIMIT"});
  cases.push_back({"bytes of no state", [](const fs::path& f) { testsupport::writeTextFile(f, "not a stream"); },
                   "is damaged"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    JobSandbox sandbox("damagedstate", configWith(""));
    sandbox.setEnvironment("OSTRELOWNFILELIMIT", "1");
    const fs::path state = sandbox.writeDir() / "libexamplebench.so.dat";
    fs::remove(state);
    c.plant(state);
    const std::string id = sandbox.start("<diagRun>" + runTest("device=\"exdisk0\" test=\"quickTest\" caption=\"Quick\"") +
                                         "</diagRun>");
    sandbox.waitForEnd(id);
    xml::XmlDocument output = sandbox.result(id);
    EXPECT_EQ(output.getValue("diagOutput/testResult/@currentState"), "failed") << output.toString();
    EXPECT_EQ(output.getValue("diagOutput/testResult/error/@caption"), "Uninitialized Test Component")
        << output.toString();
    xml::XmlElement* error = output.selectFirst("diagOutput/testResult/error");
    ASSERT_NE(error, nullptr) << output.toString();
    const std::string text = error->getText();
    EXPECT_NE(text.find("state file " + state.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    fs::remove_all(state);
    sandbox.expectNothingLeft();
  }
}

// A monitor's EDID file or a USB device's descriptors file that cannot be read is an identification
// error naming the file, as a damaged disk or adapter is, never a device that silently went missing.
TEST(DeviceRules, ADamagedEdidOrDescriptorsFileIsNamedByTheIdentification) {
  const struct {
    const char* component;
    const char* file;  // in the default machine's directory
  } cases[] = {{"libdisplaybench.so", "monitor0.edid"}, {"libportbench.so", "usb/hub.bin"}};
  for (const auto& c : cases) {
    for (const auto& k : testsupport::unreadableKinds) {
      SCOPED_TRACE(std::string(c.file) + " " + k.name);
      JobSandbox sandbox("damagedblob", componentConfig(std::string("<tc name=\"") + c.component + "\" load=\"1\"/>"),
                         JobSandbox::BuiltAgent{});
      // The default machine with links to its files, the one named replaced by the damage.
      const fs::path machine = sandbox.root() / "damagedmachine";
      const fs::path original = fs::path(OSTREL_BIN_DIR) / "machine";
      fs::create_directories(machine);
      for (const auto& entry : fs::recursive_directory_iterator(original)) {
        const fs::path copy = machine / fs::relative(entry.path(), original);
        if (entry.is_directory())
          fs::create_directories(copy);
        else if (entry.path().filename() == "machine.xml")  // a description is never read through a link
          fs::copy_file(entry.path(), copy);
        else if (fs::relative(entry.path(), original) != c.file)
          fs::create_symlink(entry.path(), copy);
      }
      testsupport::plantUnreadable(k.kind, machine / c.file);
      sandbox.setEnvironment("OSTRELMACHINE", machine.string());
      const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
      sandbox.waitForEnd(id);
      xml::XmlDocument identification = sandbox.result(id);
      const std::string text = identification.toString();
      EXPECT_NE(text.find("Damaged machine description"), std::string::npos) << text.substr(0, 4000);
      const std::size_t named = text.find("file \"" + std::string(c.file) + "\"");
      ASSERT_NE(named, std::string::npos) << text.substr(0, 4000);
      EXPECT_NE(text.find(k.why, named), std::string::npos) << text.substr(named, 400);
      sandbox.expectNothingLeft();
    }
  }
}

}  // namespace
