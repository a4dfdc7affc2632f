// The USB component on the default machine: the agent's catalog job lists the controller kind with its
// two tests, identification the controllers and the ports the walk found, and a later job's host runs a
// controller's root hub test on the device its state file kept; all on the build's own agent. Factory
// mode is read from the installation's own configuration by the component's host, so the factory line's
// cases run in a copy of the installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const char* const usbEntry = "<tc name=\"libportbench.so\" load=\"1\"/>";

class UsbSandbox : public JobSandbox {
 public:
  explicit UsbSandbox(const std::string& name) : JobSandbox(name, componentConfig(usbEntry), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  // A copy of the installation whose configuration names the factory.
  struct Factory {};
  UsbSandbox(const std::string& name, Factory)
      : JobSandbox(name, componentConfig(std::string("<factory/>") + usbEntry), InstallationCopy{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    return result(id);
  }
  // A saving identification, and the first device it offers the test on (empty: none).
  std::string identifyForTest(const std::string& test) {
    xml::XmlDocument id = runJob("<diagID serialize=\"1\" language=\"en\"/>");
    for (xml::XmlElement* d : id.selectElements("diagOutput/category/device"))
      if (d->selectFirst("test[@name='" + test + "']")) return d->getAttribute("name");
    ADD_FAILURE() << "no device offers " << test << "\n" << id.toString();
    return "";
  }
};

TEST(UsbComponent, TheCatalogAndIdentificationOfTheDefaultMachine) {
  UsbSandbox sandbox("usbid");
  xml::XmlDocument catalog = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* kinds = catalog.selectFirst("diagOutput/catResult[@component='libportbench.so']");
  ASSERT_NE(kinds, nullptr) << catalog.toString();
  std::vector<std::string> offered;
  for (xml::XmlElement* device : kinds->selectElements("device"))
    for (xml::XmlElement* test : device->selectElements("test"))
      offered.push_back(device->getAttribute("name") + "." + test->getAttribute("name"));
  EXPECT_EQ(offered, (std::vector<std::string>{"usbDevice.rootHubTest", "usbDevice.descTest"}));
  // A catalog job's process has walked no controller: its prototype reads the first, empty hub entry.
  std::vector<std::string> properties;
  for (xml::XmlElement* property : kinds->selectElements("device/property"))
    properties.push_back(property->getAttribute("name") + "=" + property->getAttribute("value"));
  EXPECT_EQ(properties, (std::vector<std::string>{"HubNumber=1", "PortTotal=0"})) << catalog.toString();

  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  auto value = [&id](const std::string& device, const std::string& property) {
    return id.getValue("diagOutput/category/device[@name='" + device + "']/property[@name='" + property + "']/@value");
  };
  xml::XmlElement* enhanced = id.selectFirst("diagOutput/category/device[@name='usbDevice1']");
  ASSERT_NE(enhanced, nullptr) << id.toString();
  EXPECT_EQ(enhanced->getAttribute("caption"), "USB Device 2");
  EXPECT_EQ(enhanced->getAttribute("description"), "USB EHCI Root Hub");
  EXPECT_EQ(value("usbDevice1", "HubNumber"), "2");
  EXPECT_EQ(value("usbDevice1", "PortTotal"), "4");
  EXPECT_EQ(value("usbDevice1", "TypeInfo"), "2.00");
  EXPECT_EQ(value("usbDevice1", "SpeedInfo"), "480 MBit/s");
  EXPECT_EQ(value("usbDevice0", "TypeInfo"), "3.00");
  EXPECT_EQ(id.getValue("diagOutput/category/device[@name='usbDevice2']/@description"), "USB Mass Storage Device");
  EXPECT_EQ(value("usbDevice2", "portNum"), "2");
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libportbench.so.dat"));
  // Another job's host restores the controller from the state file and opens that controller's root hub.
  const OperatedRun ran = runOperated(
      sandbox,
      "<diagRun language=\"en\"><runTest component=\"libportbench.so\" device=\"usbDevice1\" "
      "test=\"rootHubTest\"/></diagRun>",
      [](const std::string&, const std::vector<std::string>&) { return std::string("0"); });
  EXPECT_EQ(ran.state, "passed") << ran.error << " " << ran.errorText;
  EXPECT_TRUE(ran.asked.empty());
  sandbox.expectNothingLeft();
}

// On a factory line the catalog offers the factory tests too, and identification names every root port.
TEST(UsbComponent, AFactoryLinesCatalogAndPorts) {
  UsbSandbox sandbox("usbfactory", UsbSandbox::Factory{});
  xml::XmlDocument catalog = sandbox.runJob("<diagCatalog language=\"en\"/>");
  std::vector<std::string> offered;
  for (xml::XmlElement* test : catalog.selectElements("diagOutput/catResult[@component='libportbench.so']/device/test"))
    offered.push_back(test->getAttribute("name"));
  EXPECT_EQ(offered, (std::vector<std::string>{"rootHubTest", "descTest", "usbLoopbackTest", "FileWriteCompareTest",
                                               "usbTesterEnableTest", "usbTesterDisableTest"}))
      << catalog.toString();
  xml::XmlDocument id = sandbox.runJob("<diagID language=\"en\"/>");
  std::vector<std::string> captions;
  for (xml::XmlElement* device : id.selectElements("diagOutput/category/device"))
    if (device->getAttribute("class") == "usbDevice") captions.push_back(device->getAttribute("caption"));
  std::sort(captions.begin(), captions.end());
  // The extensible controller's four empty ports, then the enhanced one's: the key on port 1, the hub on
  // port 2 with its two devices, two empty ports.
  EXPECT_EQ(captions, (std::vector<std::string>{"    USB 2.00 Controller 2 PORT 3", "    USB 2.00 Controller 2 PORT 4",
                                                "    USB 3.00 Controller 1 PORT 1", "    USB 3.00 Controller 1 PORT 2",
                                                "    USB 3.00 Controller 1 PORT 3", "    USB 3.00 Controller 1 PORT 4",
                                                "USB 2.0 Controller 2", "USB 2.00 Controller 2 PORT 1",
                                                "USB 3.0 Controller 1", "USB OnHub Device", "USB OnHub Device",
                                                "USBDevice OnPort 2"}))
      << id.toString();
  EXPECT_EQ(id.getValue("diagOutput/category/device[@caption='USB 2.0 Controller 2']/property[@name='Total Number of "
                        "USB 2.0 Ports']/@value"),
            "4");
  sandbox.expectNothingLeft();
}

// Without the tester list the tester tests pass with a warning, which reaches the job's result as a
// warning element of the test's output, not as markup in its text.
TEST(UsbComponent, AMissingTesterListIsAWarningElementOfTheOutput) {
  UsbSandbox sandbox("usbtester", UsbSandbox::Factory{});
  const std::string device = sandbox.identifyForTest("usbTesterEnableTest");
  ASSERT_FALSE(device.empty());
  xml::XmlDocument reply = sandbox.runJob(
      "<diagRun language=\"en\"><runTest component=\"libportbench.so\" device=\"" + device +
      "\" test=\"usbTesterEnableTest\" retries=\"0\"/></diagRun>");
  xml::XmlElement* output = reply.selectFirst("diagOutput/testResult/output");
  ASSERT_NE(output, nullptr) << reply.toString();
  EXPECT_EQ(reply.getValue("diagOutput/testResult/@currentState"), "passed") << reply.toString();
  std::vector<std::string> warnings;
  for (xml::XmlElement* warning : output->selectElements("warning"))
    warnings.push_back(warning->getAttribute("caption") + ": " + warning->getText());
  EXPECT_EQ(warnings, std::vector<std::string>{"Tester list not loaded: ./usbtesternm.xml"}) << reply.toString();
  EXPECT_EQ(output->getText().find("warning"), std::string::npos) << reply.toString();
  sandbox.expectNothingLeft();
}

// The drive key pulled from its port (ostrelinput) takes its disk with it: the write-compare test finds
// no USB drive and the loopback count no key; put back, both find it again.
TEST(UsbComponent, ADriveKeyPulledFromItsPortIsNoDriveForTheFactoryTests) {
  UsbSandbox sandbox("usbkeypulled", UsbSandbox::Factory{});
  const std::string device = sandbox.identifyForTest("FileWriteCompareTest");
  ASSERT_FALSE(device.empty());
  std::ofstream(sandbox.agentDir() / "SSO.DAT", std::ios::binary) << std::string(7000, 'k');
  const std::string key = "USB\\VID_1D8A&PID_4B01\\00000000000000001D8A";
  const auto input = [&](const std::vector<std::string>& words) {
    const agenttest::RunResult ran = agenttest::runProgram(
        OSTREL_INPUT_TOOL, words, "", {{"OSTRELWRITEDIR", sandbox.writeDir().string()}}, sandbox.captureDirectory());
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
  };
  const struct {
    const char* hand;
    const char* state;
    const char* writeError;
    const char* countError;
  } cases[] = {
      {"usb-unplug", "failed", "Device Not Connected",
       "Number of USB keys found did not match expected number of USB keys to be tested"},
      {"usb-plug", "passed", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hand);
    input({c.hand, key});
    const auto run = [&](const std::string& test, const std::string& parameter) {
      return runOperated(sandbox,
                         "<diagRun language=\"en\"><runTest component=\"libportbench.so\" device=\"" + device +
                             "\" test=\"" + test + "\" retries=\"0\" " + parameter + "/></diagRun>",
                         [](const std::string&, const std::vector<std::string>&) { return std::string("0"); });
    };
    const OperatedRun written = run("FileWriteCompareTest", "numUSBdrives=\"1\"");
    EXPECT_EQ(written.state, c.state) << written.errorText;
    EXPECT_EQ(written.error, c.writeError);
    const OperatedRun counted = run("usbLoopbackTest", "numberdevices=\"1\"");
    EXPECT_EQ(counted.state, c.state) << counted.errorText;
    EXPECT_EQ(counted.error, c.countError);
  }
  // Pulled, and put back when the operator is asked to insert it: the same host's next try finds it.
  input({"usb-unplug", key});
  const OperatedRun retried = runOperated(
      sandbox,
      "<diagRun language=\"en\"><runTest component=\"libportbench.so\" device=\"" + device +
          "\" test=\"FileWriteCompareTest\" retries=\"1\" numUSBdrives=\"1\"/></diagRun>",
      [&](const std::string&, const std::vector<std::string>&) {
        input({"usb-plug", key});
        return std::string("0");
      });
  EXPECT_EQ(retried.asked, std::vector<std::string>{"Please insert the USB drive keys into unit (try #2)"});
  EXPECT_EQ(retried.state, "passed") << retried.error << " " << retried.errorText;
  sandbox.expectNothingLeft();
}

}  // namespace
