// The power-and-cooling component on the build's own agent: the agent's catalog job reaches it through
// the test-component host on the default machine, the component and its files where the build put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "job_harness.h"
#include "wellformed.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class ThermalSandbox : public JobSandbox {
 public:
  explicit ThermalSandbox(const std::string& name)
      : JobSandbox(name, componentConfig("<tc name=\"libthermalbench.so\" load=\"1\"/>"), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    return result(id);
  }
};

// One test as a line: its name, the flags that are set, then each open parameter with its kind, default
// and range (an enumeration's items after the default).
std::string testLine(xml::XmlElement* test) {
  std::string line = test->getAttribute("name");
  for (const char* flag : {"destructive", "interactive", "requiresMedia", "requiresEquipment", "requiresWindow",
                           "localOnly", "singleThread", "romTest", "quick", "complete", "fieldtest"})
    if (test->getAttribute(flag) == "1") line += std::string(" ") + flag;
  for (xml::XmlElement* parameter : test->selectElements("parameter")) {
    line += " " + parameter->getAttribute("name") + "(" + parameter->getAttribute("type") + " " +
            parameter->getAttribute("defaultValue");
    if (parameter->getAttribute("type") == "int")
      line += " " + parameter->getAttribute("min") + ".." + parameter->getAttribute("max");
    for (xml::XmlElement* item : parameter->selectElements("TextItem")) line += " " + item->getAttribute("name");
    line += ")";
  }
  return line;
}

TEST(ThermalComponent, TheCatalogListsTheTwelveTestsByDeviceTypeWithTheirFlagsAndParameters) {
  ThermalSandbox sandbox("thermalcat");
  xml::XmlDocument reply = sandbox.runJob("<diagCatalog language=\"en\"/>");
  const std::string text = reply.toString();
  EXPECT_EQ(testsupport::wellFormedProblem(text), "") << text;
  xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libthermalbench.so']");
  ASSERT_NE(catalog, nullptr) << text;
  const std::string retries = " retries(int 1 0..5) retryDelayInMilliseconds(int 1 0..60000)";
  const std::string flags = " singleThread complete";
  const std::vector<std::string> expected = {
      "discoveryServiceInterface: DiscoveryServiceInterfaceTest interactive" + flags + " fieldtest" +
          " path(string DSmaster.bin)" + retries,
      "fanSlot: FanStatusCheck" + flags + " fieldtest" + retries,
      "fanGroup: FanPWMTest interactive" + flags + " fieldtest" + retries,
      "internalHealthLED_Device: InternalHealthLED_Test interactive" + flags + " fieldtest pretestChoice(bool 0)" +
          retries,
      "powerSupplyGroup: PowerSupplyHotPlug interactive" + flags + " fieldtest delayInSeconds(int 5 0..120)" + retries,
      "powerManagementPIC: PowerMonitorTest" + flags + " fieldtest" + retries,
      "powerManagementPIC: QuenmoorTest" + flags + " delayInSeconds(int 5 0..60) percentage(int 80 0..100)" + retries,
      "powerManagementPIC: QuenmoorPowerCapModeTest" + flags + retries,
      "powerSlot: PowerSupplyStatusTest" + flags + " fieldtest" + retries,
      "powerSlot: PowerSupplyLEDVerify interactive" + flags + retries,
      "temp: TemperatureSensorCheck" + flags + " fieldtest inpLowerThreshold(int 10 0..100)" + retries,
      "uidDevice: UIDBlinkTest localOnly" + flags + " fieldtest" + retries +
          " uidState(ENUM BLINK_ON BLINK_OFF BLINK_ON)",
  };
  std::vector<std::string> listed;
  for (xml::XmlElement* device : catalog->selectElements("device")) {
    EXPECT_EQ(device->getAttribute("name"), device->getAttribute("class")) << text;
    for (xml::XmlElement* test : device->selectElements("test"))
      listed.push_back(device->getAttribute("class") + ": " + testLine(test));
  }
  EXPECT_EQ(listed, expected) << text;
  // Fixed values (the algorithm, the sensor's property references) are never shown.
  EXPECT_EQ(text.find("objectType"), std::string::npos) << text;
  EXPECT_EQ(text.find("$"), std::string::npos) << text;
  sandbox.expectNothingLeft();
}

TEST(ThermalComponent, AnUnknownLanguageComesBackAsTheComponentsError) {
  ThermalSandbox sandbox("thermallang");
  xml::XmlDocument reply = sandbox.runJob("<diagCatalog language=\"tlh\"/>");
  xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libthermalbench.so']");
  ASSERT_NE(catalog, nullptr) << reply.toString();
  EXPECT_EQ(catalog->getAttribute("currentState"), "failed") << reply.toString();
  EXPECT_NE(catalog->selectFirst("error"), nullptr) << reply.toString();
  sandbox.expectNothingLeft();
}

// On the default machine the identification names every power and cooling device it has, without an
// error; its saved file is what a test run in another process looks its device up in, and the tests that
// need no operator pass there.
TEST(ThermalComponent, TheDefaultMachinesDevicesAreIdentifiedSavedAndTested) {
  ThermalSandbox sandbox("thermalid");
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string text = id.toString();
  EXPECT_EQ(testsupport::wellFormedProblem(text), "") << text;
  EXPECT_EQ(text.find("<error"), std::string::npos) << text;
  std::vector<std::string> names;
  for (xml::XmlElement* device : id.selectElements("diagOutput/category/device[@component='libthermalbench.so']"))
    names.push_back(device->getAttribute("name"));
  // Grouped by the categories of the result.
  EXPECT_EQ(names, (std::vector<std::string>{"fanSlot1", "fanSlot2", "fanSlot3", "fanSlot4", "fanSlot5", "fanSlot6",
                                             "powerSlot1", "powerSlot2", "powerManagementPIC1",
                                             "temp1", "temp2", "temp3", "temp4", "temp5", "temp6", "temp7", "temp8",
                                             "internalHealthLED_Device1", "uidDevice1", "bmcDevice1", "fanGroup1",
                                             "powerSupplyGroup1", "discoveryServiceInterface1"}))
      << text;
  // Each supply's firmware as the machine describes it (1.3 in its register 00h).
  std::map<std::string, std::string> firmware;
  for (xml::XmlElement* device : id.selectElements("diagOutput/category/device[@component='libthermalbench.so']"))
    for (xml::XmlElement* property : device->selectElements("property[@name='firmwareRevision']"))
      firmware[device->getAttribute("name")] = property->getAttribute("value");
  EXPECT_EQ(firmware, (std::map<std::string, std::string>{{"powerSlot1", "1.3"}, {"powerSlot2", "1.3"}})) << text;
  const std::string saved = agenttest::readWholeFile(sandbox.writeDir() / "libthermalbench.so.dat");
  EXPECT_NE(saved.find("<device id=\"temp1\" type=\"temp\">"), std::string::npos) << saved;

  const struct {
    const char* device;
    const char* test;
  } runs[] = {
      {"temp1", "TemperatureSensorCheck"}, {"fanSlot1", "FanStatusCheck"},
      {"powerSlot1", "PowerSupplyStatusTest"}, {"powerManagementPIC1", "PowerMonitorTest"},
      {"discoveryServiceInterface1", "DiscoveryServiceInterfaceTest"}, {"uidDevice1", "UIDBlinkTest"},
  };
  for (const auto& r : runs) {
    xml::XmlDocument run = sandbox.runJob(std::string("<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"") +
                                          r.device + "\" test=\"" + r.test + "\" retries=\"0\"/></diagRun>");
    EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "passed") << r.test << "\n" << run.toString();
  }
  sandbox.expectNothingLeft();
}

// A fault the description names, met by the unattended test that must see it after an identification of
// the sound machine: the test fails with the component's events, in its result and in errorlog.xml.
TEST(ThermalComponent, TheDescribedFaultsFailTheTestsThatMeetThem) {
  const auto failingScripts = [](xml::XmlDocument& d) {
    xml::XmlElement fault("fault");
    fault.setAttribute("scriptStatus", "0x0005");
    d.selectFirst("managementProcessor")->appendElement(fault);
  };
  const struct {
    const char* what;
    std::function<void(xml::XmlDocument&)> edit;
    const char* device;
    const char* test;
    std::vector<std::string> codes;
    const char* caption;
    const char* textStart;
    const char* parameters = "";
  } cases[] = {
      {"every script answered with a failing STATUS",
       failingScripts,
       "fanSlot1", "FanStatusCheck", {"F238"}, "Management processor script command failed",
       "Response element: GET_EMBEDDED_HEALTH_DATA"},
      {"every script answered with a failing STATUS",
       failingScripts,
       "powerSlot1", "PowerSupplyStatusTest", {"F238"}, "Management processor script command failed",
       "Response element: GET_EMBEDDED_HEALTH_DATA"},
      {"the UID light's LED byte fails",
       [](xml::XmlDocument& d) {
         for (xml::XmlElement* bits : d.selectElements("managementProcessor/ioBits"))
           if (bits->getAttribute("kind") == "led" && bits->getAttribute("index") == "5") bits->setAttribute("failing", "1");
       },
       "uidDevice1", "UIDBlinkTest", {"F401", "F202"}, "I2C transaction failed", "I2C error code: 3"},
      // The light is switched off through the controller: without one that is the reason, not a software
      // failure of a path that is not there.
      {"the management controller is gone",
       [](xml::XmlDocument& d) { d.removeElements("bmc"); },
       "uidDevice1", "UIDBlinkTest", {"F302"}, "Management controller interface not found",
       "Management controller interface path: ", " uidState=\"BLINK_OFF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.test);
    ThermalSandbox sandbox("thermalfault");
    sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    sandbox.useDefaultMachineEdited(c.edit);
    xml::XmlDocument run = sandbox.runJob(std::string("<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"") +
                                          c.device + "\" test=\"" + c.test + "\" retries=\"0\"" + c.parameters +
                                          "/></diagRun>");
    xml::XmlElement* result = run.selectFirst("diagOutput/testResult");
    ASSERT_NE(result, nullptr) << run.toString();
    EXPECT_EQ(result->getAttribute("currentState"), "failed") << run.toString();
    std::vector<std::string> codes;
    for (xml::XmlElement* error : result->selectElements("error")) codes.push_back(error->getAttribute("errorCode"));
    EXPECT_EQ(codes, c.codes) << run.toString();
    EXPECT_EQ(result->getValue("error/@caption"), c.caption) << run.toString();
    EXPECT_EQ(result->getValue("error").rfind(c.textStart, 0), 0u) << run.toString();
    xml::XmlDocument errors = sandbox.log("errorlog.xml");
    xml::XmlElement* record = errors.selectFirst("errorLogRecord");
    ASSERT_NE(record, nullptr) << errors.toString();
    EXPECT_EQ(record->getAttribute("device"), c.device);
    EXPECT_EQ(record->getAttribute("test"), c.test);
    std::vector<std::string> logged;
    for (xml::XmlElement* error : record->selectElements("error")) logged.push_back(error->getAttribute("errorCode"));
    std::sort(logged.begin(), logged.end());
    std::vector<std::string> expected = c.codes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logged, expected) << errors.toString();
  }
}

// A controller whose threshold answers stop after the first threshold byte: the upper critical
// threshold the mask names never came, so the check has no upper limit and a sound sensor passes
// rather than failing against a limit of 0.
TEST(ThermalComponent, AThresholdAShortAnswerLeftOutIsNoLimit) {
  ThermalSandbox sandbox("thermalshort");
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& d) {
    xml::XmlElement fault("fault");
    fault.setAttribute("netFn", "0x04");
    fault.setAttribute("command", "0x27");
    fault.setAttribute("length", "2");
    d.selectFirst("bmc")->appendElement(fault);
  });
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(id.getValue("diagOutput/category/device[@name='temp1']/property[@name='highThreshold']/@value"),
            "(Invalid)")
      << id.toString();
  xml::XmlDocument run = sandbox.runJob(
      "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"temp1\" "
      "test=\"TemperatureSensorCheck\" retries=\"0\"/></diagRun>");
  EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "passed") << run.toString();
}

// A temperature sensor whose record reads in degrees F: the check's failure tells the reading and the
// band in degrees F, as the identification shows them, not in degrees C.
TEST(ThermalComponent, ATemperatureOutsideTheBandIsToldInTheSensorsOwnUnit) {
  ThermalSandbox sandbox("thermalfahrenheit");
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& d) {
    xml::XmlElement* ambient = d.selectFirst("bmc/sensor[@name='Ambient']");
    ASSERT_NE(ambient, nullptr);
    ambient->setAttribute("unit", "2");
    ambient->setAttribute("reading", "120");
    ambient->setAttribute("upperCritical", "100");
  });
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(id.getValue("diagOutput/category/device[@name='temp1']/property[@name='reading']/@value"), "120 Deg.F")
      << id.toString();
  xml::XmlDocument run = sandbox.runJob(
      "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"temp1\" "
      "test=\"TemperatureSensorCheck\" retries=\"0\"/></diagRun>");
  EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "failed") << run.toString();
  const std::string text = run.getValue("diagOutput/testResult/error");
  EXPECT_NE(text.find("Reading: 120 degrees F; lower limit: 10 degrees F; upper limit: 100 degrees F"),
            std::string::npos)
      << run.toString();
}

}  // namespace

namespace {

// A component whose cancelTest raises its own exception: the host passes the cancel into the component
// from inside the callback of the prompting test, which ends canceled, and the host ends cleanly.
TEST(ComponentCancelRaised, ACancelDuringAPromptEndsTheTestCanceled) {
  JobSandbox sandbox("cancelraised", configWith("<tc name=\"libcancelfixture.so\" load=\"1\"/>"));
  std::error_code error;
  fs::create_hard_link(fs::path(OSTREL_TEST_BIN_DIR) / "libcancelfixture.so", sandbox.agentDir() / "libcancelfixture.so",
                       error);
  if (error) fs::copy_file(fs::path(OSTREL_TEST_BIN_DIR) / "libcancelfixture.so", sandbox.agentDir() / "libcancelfixture.so");
  const std::string id = sandbox.start(
      "<diagRun><runTest component=\"libcancelfixture.so\" device=\"fixture0\" test=\"promptTest\"/></diagRun>");
  xml::XmlDocument status;
  ASSERT_TRUE(agenttest::eventually([&] {
    status = sandbox.status(id);
    return !status.getValue("processStatus/diagPrompt/@promptID").empty();
  })) << status.toString();
  const auto asked = std::chrono::steady_clock::now();
  sandbox.cancel(id);
  xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(30));
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  // Ended by the cancel the test raised, not by the host giving the command up after its grace.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8));
  sandbox.result(id);
  sandbox.expectNothingLeft();
}

}  // namespace
