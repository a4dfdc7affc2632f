// The power-and-cooling component as it is installed: the build's own agent in bin/, the component and its
// files where the build put them, the default machine, driven through benchagent and the host.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/process/namedsemaphore.h"
#include "job_harness.h"
#include "platform/process/named_lock.h"
#include "platform/os/env.h"
#include "platform/sysman/machine_health.h"
#include "testsupport.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class InstalledThermal : public JobSandbox {
 public:
  // `more`: further components' entries beside it.
  explicit InstalledThermal(const std::string& name, const std::string& more = "")
      : JobSandbox(name, componentConfig("<tc name=\"libthermalbench.so\" load=\"1\"/>" + more), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
    setEnvironment("OSTRELTIMESCALE", "0.05");
  }
  // The job's result as the front end reads it: the agent's reply text, unparsed.
  std::string resultText(const std::string& job) {
    const std::string id = start(job);
    const std::string state = waitForEnd(id, std::chrono::seconds(120)).getAttribute("state");
    EXPECT_EQ(state, "completed") << job;
    return run("<getProcessResult processID=\"" + id + "\"/>").out;
  }
  std::string runTestText(const std::string& device, const std::string& test) {
    return resultText("<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"" + device +
                      "\" test=\"" + test + "\" retries=\"0\"/></diagRun>");
  }
  // The job started, at its first prompt: the job and its status with that prompt.
  std::pair<std::string, xml::XmlDocument> startAtItsFirstPrompt(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument last;
    EXPECT_TRUE(agenttest::eventually([&] {
      last = status(id);
      return !last.getValue("processStatus/diagPrompt/@promptID").empty();
    })) << last.toString();
    return {id, last};
  }
  // The fan test started on an identified machine, at its first prompt: the job and that prompt's id.
  std::pair<std::string, std::string> fanTestAtItsFirstPrompt() {
    resultText("<diagID serialize=\"1\" language=\"en\"/>");
    auto [id, last] = startAtItsFirstPrompt(
        "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"fanGroup1\" "
        "test=\"FanPWMTest\" retries=\"0\"/></diagRun>");
    return {id, last.getValue("processStatus/diagPrompt/@promptID")};
  }
  // On quenmoor3, the duty test held at duty 80 in real time, long enough for a second job to run inside
  // its hold (a cancel ends it within a quarter second): the job, and the machine state once 50h is in the
  // controller's override register.
  std::pair<std::string, std::map<std::string, std::string>> dutyTestInItsHold() {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machines" / "quenmoor3").string());
    resultText("<diagID serialize=\"1\" language=\"en\"/>");
    setEnvironment("OSTRELTIMESCALE", "1");
    const std::string id = start(
        "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"powerManagementPIC1\" "
        "test=\"QuenmoorTest\" retries=\"0\" delayInSeconds=\"60\" percentage=\"80\"/></diagRun>");
    std::map<std::string, std::string> held;
    EXPECT_TRUE(agenttest::eventually([&] {
      held = machineState();
      return held["managementprocessor.i2c"].find(" 50\n") != std::string::npos;
    })) << held["managementprocessor.i2c"];
    return {id, held};
  }
  // The duty test in its hold, its host killed there: the fans left at the duty; the job's end and result
  // taken.
  void dutyTestKilledInItsHold() {
    const auto [first, held] = dutyTestInItsHold();
    const std::string host = status(first).getValue("processStatus/@processID");
    ASSERT_FALSE(host.empty());
    ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
    waitForEnd(first);
    result(first);
  }
  std::map<std::string, std::string> machineState() {
    std::map<std::string, std::string> files;
    const fs::path directory = writeDir() / "machine-state";
    if (fs::exists(directory))
      for (const auto& entry : fs::directory_iterator(directory))
        files[entry.path().filename().string()] = agenttest::readWholeFile(entry.path());
    return files;
  }
};

// The document as libxml2 reads it, its characters in UTF-8: a reference stands for the character it
// names, so bytes written as references of their own show as other characters.
struct LibxmlDocument {
  explicit LibxmlDocument(const std::string& text)
      : document(xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", nullptr, XML_PARSE_NONET)) {}
  ~LibxmlDocument() {
    if (document) xmlFreeDoc(document);
  }
  template <typename Visit>
  void walk(Visit visit) const {
    if (document) walkFrom(xmlDocGetRootElement(document), visit);
  }
  template <typename Visit>
  static void walkFrom(xmlNodePtr node, Visit& visit) {
    for (; node; node = node->next) {
      if (node->type == XML_ELEMENT_NODE) visit(node);
      walkFrom(node->children, visit);
    }
  }
  xmlDocPtr document;
};

std::string property(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::string nodeName(xmlNodePtr node) { return reinterpret_cast<const char*>(node->name); }

// Within the power-and-cooling component's part of a reply.
bool ofThermal(xmlNodePtr node) {
  for (; node && node->type == XML_ELEMENT_NODE; node = node->parent)
    if (property(node, "component") == "libthermalbench.so") return true;
  return false;
}

// Each message's text by language, from the shipped message file.
std::map<std::string, std::map<std::string, std::string>> shippedMessages() {
  std::map<std::string, std::map<std::string, std::string>> messages;
  const LibxmlDocument file(
      agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "test_components" / "thermalbench_UserMessages.xml"));
  file.walk([&](xmlNodePtr node) {
    if (nodeName(node) != "msg") return;
    for (xmlNodePtr text = node->children; text; text = text->next) {
      if (text->type != XML_ELEMENT_NODE) continue;
      xmlChar* content = xmlNodeGetContent(text);
      messages[property(node, "id")][nodeName(text)] = reinterpret_cast<const char*>(content);
      xmlFree(content);
    }
  });
  return messages;
}

// Every test and test parameter caption of the catalog, in each of the seven languages, is the text its
// message file gives it there (English where the file has no text of that language); a test the
// descriptor tables give no caption is captioned by its name.
TEST(InstalledThermal, EveryCatalogCaptionInEachLanguageIsItsMessageFilesText) {
  InstalledThermal sandbox("thermalcaptions");
  const auto messages = shippedMessages();
  const std::map<std::string, std::string> keys = {
      {"FanPWMTest", "1316"},           {"FanStatusCheck", "1214"},        {"InternalHealthLED_Test", "2057"},
      {"PowerMonitorTest", "1415"},     {"PowerSupplyHotPlug", "1414"},    {"PowerSupplyLEDVerify", "1390"},
      {"PowerSupplyStatusTest", "1289"}, {"QuenmoorTest", "1369"},         {"TemperatureSensorCheck", "1822"},
      {"UIDBlinkTest", "2052"},         {"retries", "655"},                {"retryDelayInMilliseconds", "1974"},
      {"delayInSeconds", "1372"},       {"percentage", "1375"},            {"inpLowerThreshold", "1821"},
      {"uidState", "2061"},             {"DiscoveryServiceInterfaceTest", ""}, {"QuenmoorPowerCapModeTest", ""}};
  for (const char* language : {"en", "de", "es", "fr", "it", "ja", "zh"}) {
    const std::string text = sandbox.resultText(std::string("<diagCatalog language=\"") + language + "\"/>");
    const LibxmlDocument reply(text);
    ASSERT_NE(reply.document, nullptr) << text;
    int tests = 0;
    reply.walk([&](xmlNodePtr node) {
      if ((nodeName(node) != "test" && nodeName(node) != "parameter") || !ofThermal(node)) return;
      const std::string name = property(node, "name");
      const auto key = keys.find(name);
      if (key == keys.end()) return;
      if (nodeName(node) == "test") ++tests;
      std::string expected = name;
      if (!key->second.empty()) {
        const auto& texts = messages.at(key->second);
        expected = texts.count(language) ? texts.at(language) : texts.at("en");
      }
      EXPECT_EQ(property(node, "caption"), expected) << language << " " << name;
    });
    EXPECT_EQ(tests, 12) << language << "\n" << text;
  }
  sandbox.expectNothingLeft();
}

// The fan controller's state as the description gives it: each byte of its records, the monitoring
// words at their start-up values, 0 for a byte no record names.
std::string undescribedFanController(const std::string& content) {
  std::map<std::string, unsigned long> described = {{"100000", 1}, {"100001", 0}, {"100002", 0}};
  xml::XmlDocument machine;
  machine.parseString(agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "machine" / "machine.xml"));
  for (xml::XmlElement* record : machine.selectElements("managementProcessor/gustbell/record")) {
    unsigned long at = std::stoul(record->getAttribute("base"), nullptr, 16);
    std::istringstream bytes(record->getAttribute("bytes"));
    for (std::string byte; bytes >> byte; ++at) {
      std::ostringstream key;
      key << std::hex << at;
      described[key.str()] = std::stoul(byte, nullptr, 16);
    }
  }
  std::string left;
  std::istringstream lines(content);
  for (std::string key, value; lines >> key >> value;) {
    const auto it = described.find(key);
    if (std::stoul(value, nullptr, 16) != (it == described.end() ? 0 : it->second)) left += " " + key + "=" + value;
  }
  return left;
}

std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [name, content] : after) {
    const auto was = before.find(name);
    if (was == before.end()) text += " new " + name;
    else if (was->second != content) text += " changed " + name;
  }
  for (const auto& [name, content] : before)
    if (!after.count(name)) text += " gone " + name;
  return text;
}

// An identification and every unattended test not marked destructive leave each file of the machine
// state as they found it; the supplies' FRU images are read, never written, and read back whole.
TEST(InstalledThermal, IdentificationsAndNonDestructiveTestsLeaveTheMachineStateByteForByte) {
  InstalledThermal sandbox("thermalunchanged");
  // The first job of an installation settles what every process records once.
  sandbox.resultText("<diagCatalog language=\"en\"/>");
  const auto atStart = sandbox.machineState();
  for (int round = 1; round <= 2; ++round) {
    const std::string id = sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(changes(atStart, sandbox.machineState()), "") << "identification " << round;
    const std::string saved = agenttest::readWholeFile(sandbox.writeDir() / "libthermalbench.so.dat");
    for (const char* supply : {"powerSlot1", "powerSlot2"}) {
      const std::size_t at = saved.find(std::string("<device id=\"") + supply + "\"");
      ASSERT_NE(at, std::string::npos) << saved;
      EXPECT_EQ(saved.find("<property name=\"sparePartNumber\">754381-001</property>", at),
                saved.find("<property name=\"sparePartNumber\">", at))
          << supply << " " << round << "\n" << saved;
    }
  }
  const struct {
    const char* device;
    const char* test;
  } runs[] = {{"temp1", "TemperatureSensorCheck"},
              {"fanSlot1", "FanStatusCheck"},
              {"powerSlot1", "PowerSupplyStatusTest"},
              {"discoveryServiceInterface1", "DiscoveryServiceInterfaceTest"},
              {"powerManagementPIC1", "PowerMonitorTest"},
              {"powerManagementPIC1", "PowerMonitorTest"}};
  for (const auto& r : runs) {
    const auto before = sandbox.machineState();
    const std::string result = sandbox.runTestText(r.device, r.test);
    EXPECT_NE(result.find("currentState=\"passed\""), std::string::npos) << r.test << "\n" << result;
    auto after = sandbox.machineState();
    // The first blowout brings the fan controller's settings into the state: they stand as described.
    const std::string fans = "managementprocessor.gustbell";
    if (!before.count(fans) && after.count(fans)) {
      EXPECT_EQ(undescribedFanController(after[fans]), "") << r.test;
      after.erase(fans);
    }
    EXPECT_EQ(changes(before, after), "") << r.test;
  }
  // The runs' notifications reach the component without a language: none of them is an error.
  const std::string errors = agenttest::readWholeFile(sandbox.writeDir() / "errorlog.xml");
  EXPECT_EQ(errors.find("<errorLogRecord"), std::string::npos) << errors;
  sandbox.expectNothingLeft();
}

// A cancel during the power monitor's run stops the load and ends the run, the fans switched back from
// blowout with their settings as they were.
TEST(InstalledThermal, ACancelOfThePowerMonitorEndsItPromptlyWithTheFansBack) {
#if defined(__SANITIZE_ADDRESS__)
  // On the real clock the fan controller's prescribed polls fill most of the host's fixed grace;
  // sanitized, its exchanges take long enough that a late cancel's undo may outlast it.
  GTEST_SKIP() << "runs in the normal build";
#endif
  for (const int seconds : {2, 5, 9}) {
    InstalledThermal sandbox("thermalmonitorcancel");
    sandbox.setEnvironment("OSTRELTIMESCALE", "1");
    // A run on a controller the identification missed fails at once, which says nothing of a cancel.
    const std::string identified = sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
    ASSERT_NE(identified.find("name=\"powerManagementPIC1\""), std::string::npos) << seconds << "\n" << identified;
    const std::string id = sandbox.start(
        "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"powerManagementPIC1\" "
        "test=\"PowerMonitorTest\" retries=\"0\"/></diagRun>");
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    const auto asked = std::chrono::steady_clock::now();
    sandbox.cancel(id);
    const xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - asked;
    // A run that ended before the cancel says why only in its result (its error's caption and text).
    const std::string ended = sandbox.result(id).toString();
    EXPECT_EQ(last.getAttribute("state"), "canceled") << seconds << "\n" << last.toString() << ended;
    // Ended by the run itself, inside the host's grace of 10 s: a host that gives the command up leaves
    // the fans at blowout, which the state below shows. The run's part is the slice the cancel falls in
    // (or the switch to blowout it waits for), the load's stop and the fan controller's two monitoring
    // changes with their prescribed pauses (4.4 to 7 s here, the road through the agent included); a
    // loaded machine takes longer.
    EXPECT_LT(took, std::chrono::seconds(20)) << seconds;
    const auto state = sandbox.machineState();
    ASSERT_TRUE(state.count("managementprocessor.gustbell")) << seconds;
    EXPECT_EQ(undescribedFanController(state.at("managementprocessor.gustbell")), "") << seconds;
    sandbox.expectNothingLeft();
  }
}

// Both tests drive the fan blowout: while one runs, a second job of either finds the fan controller
// held and names the process that holds it, touching nothing.
TEST(InstalledThermal, ASecondJobOnTheFanControllerFindsItInUseByTheFirst) {
  InstalledThermal sandbox("thermalfanhold");
  const std::string first = sandbox.fanTestAtItsFirstPrompt().first;
  for (const char* second : {"PowerMonitorTest", "FanPWMTest"}) {
    const std::string device = std::string(second) == "FanPWMTest" ? "fanGroup1" : "powerManagementPIC1";
    const std::string result = sandbox.runTestText(device, second);
    EXPECT_NE(result.find("currentState=\"failed\""), std::string::npos) << second << "\n" << result;
    EXPECT_NE(result.find(device + ": device in use by process "), std::string::npos) << second << "\n" << result;
  }
  sandbox.cancel(first);
  EXPECT_EQ(sandbox.waitForEnd(first).getAttribute("state"), "canceled");
  sandbox.result(first);
  sandbox.expectNothingLeft();
}

// The duty test holds the fans at its duty until it sets them back to 0: a second job's run beside it
// finds the duty in use by the first and sets nothing, so the first one's hold is not ended under it.
TEST(InstalledThermal, ASecondJobOfTheDutyTestFindsTheDutyInUseByTheFirst) {
  InstalledThermal sandbox("thermaldutyhold");
  const auto [first, held] = sandbox.dutyTestInItsHold();
  ASSERT_FALSE(HasFailure());
  const std::string second = sandbox.runTestText("powerManagementPIC1", "QuenmoorTest");
  EXPECT_NE(second.find("currentState=\"failed\""), std::string::npos) << second;
  EXPECT_NE(second.find("powerManagementPIC1: device in use by process "), std::string::npos) << second;
  EXPECT_EQ(changes(held, sandbox.machineState()), "");
  sandbox.cancel(first);
  EXPECT_EQ(sandbox.waitForEnd(first).getAttribute("state"), "canceled");
  sandbox.result(first);
  sandbox.expectNothingLeft();
}

// A host killed in the duty test's hold leaves the fans at its duty (80, 50h), noted in the write
// directory: the next power monitor run sets them back to 0 before its reading at rest. Beside the running
// hold, a power monitor run finds the duty in use and sets nothing, so the hold is not ended under it.
TEST(InstalledThermal, ThePowerMonitorSetsBackTheDutyAKilledDutyRunLeft) {
  InstalledThermal sandbox("thermaldutykill");
  const auto [first, held] = sandbox.dutyTestInItsHold();
  ASSERT_FALSE(HasFailure());
  // The host has written the duty: its process is the job's status's.
  const std::string host = sandbox.status(first).getValue("processStatus/@processID");
  ASSERT_FALSE(host.empty());
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.05");
  const std::string beside = sandbox.runTestText("powerManagementPIC1", "PowerMonitorTest");
  EXPECT_NE(beside.find("powerManagementPIC1: device in use by process "), std::string::npos) << beside;
  EXPECT_EQ(changes(held, sandbox.machineState()), "");
  ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
  sandbox.waitForEnd(first);
  sandbox.result(first);
  EXPECT_NE(sandbox.machineState()["managementprocessor.i2c"].find(" 50\n"), std::string::npos);
  const std::string after = sandbox.runTestText("powerManagementPIC1", "PowerMonitorTest");
  EXPECT_NE(after.find("currentState=\"passed\""), std::string::npos) << after;
  const std::string state = sandbox.machineState()["managementprocessor.i2c"];
  EXPECT_EQ(state.find(" 50\n"), std::string::npos) << state;
  EXPECT_FALSE(fs::exists(sandbox.writeDir() / "thermalbench.fanduty"));
  sandbox.expectNothingLeft();
}

// The controller's next identification sets back the duty a killed duty run left as well, rather than
// leaving the fans at it through every identification and run until a power monitor or duty run; while
// another process holds the duty (a live run's own), it is left to that run.
TEST(InstalledThermal, TheIdentificationSetsBackTheDutyAKilledDutyRunLeftWhileNoRunHoldsIt) {
  InstalledThermal sandbox("thermaldutykillid");
  sandbox.dutyTestKilledInItsHold();
  ASSERT_FALSE(HasFailure());
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.05");
  const fs::path note = sandbox.writeDir() / "thermalbench.fanduty";
  ASSERT_NE(sandbox.machineState()["managementprocessor.i2c"].find(" 50\n"), std::string::npos);
  ASSERT_TRUE(fs::exists(note));
  {
    platform::NamedLock other((sandbox.writeDir() / "locks").string(), makeValidObjectName("device writer fan duty"));
    ASSERT_TRUE(other.tryLock());
    sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_NE(sandbox.machineState()["managementprocessor.i2c"].find(" 50\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(note));
    ASSERT_TRUE(other.unlock());
  }
  const std::string identified = sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_NE(identified.find("name=\"QuenmoorTest\""), std::string::npos) << identified;
  const std::string state = sandbox.machineState()["managementprocessor.i2c"];
  EXPECT_EQ(state.find(" 50\n"), std::string::npos) << state;
  EXPECT_FALSE(fs::exists(note));
  sandbox.expectNothingLeft();
}

// A host killed at the internal health LED test's question leaves the light lit red (the management
// processor's LED byte 7 not 0), noted in the write directory: the next identification shows its normal
// colour again (byte 7 back at 0) rather than leaving a light that reads as bad health until the next run
// of the test; while another process holds the light (a live run's own), it is left to that run.
TEST(InstalledThermal, TheIdentificationSetsBackTheHealthLightAKilledRunLeftLitWhileNoRunHoldsIt) {
  InstalledThermal sandbox("thermalhealthledkill");
  sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
  auto [first, last] = sandbox.startAtItsFirstPrompt(
      "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"internalHealthLED_Device1\" "
      "test=\"InternalHealthLED_Test\" retries=\"0\" pretestChoice=\"1\"/></diagRun>");
  ASSERT_FALSE(HasFailure());
  const std::string host = last.getValue("processStatus/@processID");
  ASSERT_FALSE(host.empty()) << last.toString();
  ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
  sandbox.waitForEnd(first);
  sandbox.result(first);
  const auto ledByte = [&] {
    const std::string state = sandbox.machineState()["managementprocessor.i2c"];
    const std::size_t at = state.find("6c00000007 ");
    return at == std::string::npos ? std::string("none") : state.substr(at, state.find('\n', at) - at);
  };
  const fs::path note = sandbox.writeDir() / "thermalbench.healthlight";
  const std::string lit = ledByte();
  ASSERT_NE(lit, "6c00000007 0");
  ASSERT_TRUE(fs::exists(note));
  {
    platform::NamedLock other((sandbox.writeDir() / "locks").string(),
                              makeValidObjectName("device writer internal health light"));
    ASSERT_TRUE(other.tryLock());
    sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(ledByte(), lit);
    EXPECT_TRUE(fs::exists(note));
    ASSERT_TRUE(other.unlock());
  }
  const std::string identified = sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_NE(identified.find("name=\"internalHealthLED_Device1\""), std::string::npos) << identified;
  EXPECT_EQ(ledByte(), "6c00000007 0");
  EXPECT_FALSE(fs::exists(note));
  sandbox.expectNothingLeft();
}

// The UID blink test changes the UID light: held by another process of the installation, the light is
// in use, named with its holder, and the run touches nothing; once free, the same run passes.
TEST(InstalledThermal, TheUidBlinkTestFindsTheUidLightInUseWhileAnotherProcessHoldsIt) {
  InstalledThermal sandbox("thermaluidhold");
  sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string run =
      "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"uidDevice1\" "
      "test=\"UIDBlinkTest\" retries=\"0\" uidState=\"BLINK_ON\"/></diagRun>";
  const auto before = sandbox.machineState();
  {
    platform::NamedLock held((sandbox.writeDir() / "locks").string(), makeValidObjectName("device writer uid light"));
    ASSERT_TRUE(held.tryLock());
    const std::string refused = sandbox.resultText(run);
    EXPECT_NE(refused.find("currentState=\"failed\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("device in use by process " + std::to_string(::getpid())), std::string::npos) << refused;
    EXPECT_EQ(changes(before, sandbox.machineState()), "");
    ASSERT_TRUE(held.unlock());
  }
  const std::string ran = sandbox.resultText(run);
  EXPECT_NE(ran.find("currentState=\"passed\""), std::string::npos) << ran;
  EXPECT_NE(changes(before, sandbox.machineState()), "") << "the free run leaves the light as it was";
  sandbox.expectNothingLeft();
}

// The power cap test puts back the cap it found: beside another job's run it would find that run's test
// cap and put it back for good. Held by another process of the installation, the cap is in use, named with
// its holder, and the run touches nothing; once free, the same run passes and leaves the cap as it was.
TEST(InstalledThermal, ThePowerCapTestFindsTheCapInUseWhileAnotherProcessHoldsIt) {
  InstalledThermal sandbox("thermalcaphold");
  sandbox.setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machines" / "quenmoor3").string());
  sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
  const auto before = sandbox.machineState();
  {
    platform::NamedLock held((sandbox.writeDir() / "locks").string(), makeValidObjectName("device writer power cap"));
    ASSERT_TRUE(held.tryLock());
    const std::string refused = sandbox.runTestText("powerManagementPIC1", "QuenmoorPowerCapModeTest");
    EXPECT_NE(refused.find("currentState=\"failed\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("powerManagementPIC1: device in use by process " + std::to_string(::getpid())),
              std::string::npos)
        << refused;
    EXPECT_EQ(changes(before, sandbox.machineState()), "");
    ASSERT_TRUE(held.unlock());
  }
  const std::string ran = sandbox.runTestText("powerManagementPIC1", "QuenmoorPowerCapModeTest");
  EXPECT_NE(ran.find("currentState=\"passed\""), std::string::npos) << ran;
  // Mode and override are put back as found: every register the run wrote reads 0 again.
  const std::string registers = sandbox.machineState()["managementprocessor.i2c"];
  EXPECT_NE(registers, "");
  std::istringstream lines(registers);
  for (std::string place, value; lines >> place >> value;) EXPECT_EQ(value, "0") << place << "\n" << registers;
  sandbox.expectNothingLeft();
}

// The internal health LED test shows the light in the states the operator names: a second job's run
// beside it would switch the light under the first one's question. It finds the light in use by the
// first job's host, asks nothing and switches nothing.
TEST(InstalledThermal, ASecondJobOnTheInternalHealthLightFindsItInUseByTheFirst) {
  InstalledThermal sandbox("thermalhealthledhold");
  sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string job =
      "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"internalHealthLED_Device1\" "
      "test=\"InternalHealthLED_Test\" retries=\"0\" pretestChoice=\"0\"/></diagRun>";
  const std::string first = sandbox.startAtItsFirstPrompt(job).first;
  ASSERT_FALSE(HasFailure());
  const auto shown = sandbox.machineState();
  const jobtest::OperatedRun second =
      jobtest::runOperated(sandbox, job, [](const std::string&, const std::vector<std::string>&) { return "0"; });
  EXPECT_EQ(second.state, "failed");
  EXPECT_NE(second.errorText.find("internalHealthLED_Device1: device in use by process "), std::string::npos)
      << second.error << ": " << second.errorText;
  EXPECT_TRUE(second.asked.empty()) << second.asked.size() << " questions, the first: " << second.asked.front();
  EXPECT_EQ(changes(shown, sandbox.machineState()), "");
  sandbox.cancel(first);
  EXPECT_EQ(sandbox.waitForEnd(first).getAttribute("state"), "canceled");
  sandbox.result(first);
  sandbox.expectNothingLeft();
}

// The UID light and the internal health LED are driven by a device of this component and one of the
// board component's. A run of either holds the light against the other's: let in, the second job's run
// switched the light under the first one's question, and the first, which puts back what it found, put
// back over the second one's setting. The second finds the light in use, asks and switches nothing. The
// blink test asks nothing, so its hold is this process's lock of the unit it holds.
TEST(InstalledThermal, ASecondJobOnALightTheBoardComponentSharesFindsItInUseByTheFirst) {
  const std::string thermal = "libthermalbench.so", board = "libboardbench.so";
  const struct {
    std::string heldUnit;  // empty: the first job's run holds it
    std::string firstComponent, firstDevice, firstTest, secondComponent, secondDevice, secondTest;
  } cases[] = {
      {"", board, "uid0", "UIDTest", thermal, "uidDevice1", "UIDBlinkTest\" uidState=\"BLINK_OFF"},
      {"uid light", "", "", "", board, "uid0", "UIDTest"},
      {"", thermal, "internalHealthLED_Device1", "InternalHealthLED_Test\" pretestChoice=\"0", board,
       "InternalHealthLED0", "internalhealthledtest"},
      {"", board, "InternalHealthLED0", "internalhealthledtest", thermal, "internalHealthLED_Device1",
       "InternalHealthLED_Test\" pretestChoice=\"0"},
  };
  const auto job = [](const std::string& component, const std::string& device, const std::string& test) {
    return "<diagRun language=\"en\"><runTest component=\"" + component + "\" device=\"" + device + "\" test=\"" +
           test + "\" retries=\"0\"/></diagRun>";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstTest + c.heldUnit + " then " + c.secondTest);
    InstalledThermal sandbox("thermalsharedlight", "<tc name=\"libboardbench.so\" load=\"1\"/>");
    sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
    std::optional<platform::NamedLock> held;
    std::string first;
    if (c.heldUnit.empty()) {
      first = sandbox.start(job(c.firstComponent, c.firstDevice, c.firstTest));
      xml::XmlDocument last;
      ASSERT_TRUE(agenttest::eventually([&] {
        last = sandbox.status(first);
        return !last.getValue("processStatus/diagPrompt/@promptID").empty();
      })) << last.toString();
    } else {
      held.emplace((sandbox.writeDir() / "locks").string(), makeValidObjectName("device writer " + c.heldUnit));
      ASSERT_TRUE(held->tryLock());
    }
    const auto shown = sandbox.machineState();
    const OperatedRun second = runOperated(sandbox, job(c.secondComponent, c.secondDevice, c.secondTest),
                                           [](const std::string&, const std::vector<std::string>&) { return "0"; });
    EXPECT_EQ(second.state, "failed");
    EXPECT_NE(second.errorText.find(c.secondDevice + ": device in use by process "), std::string::npos)
        << second.error << ": " << second.errorText;
    EXPECT_TRUE(second.asked.empty()) << second.asked.size() << " questions, the first: " << second.asked.front();
    EXPECT_EQ(changes(shown, sandbox.machineState()), "");
    if (held) {
      ASSERT_TRUE(held->unlock());
    } else {
      sandbox.cancel(first);
      EXPECT_EQ(sandbox.waitForEnd(first).getAttribute("state"), "canceled");
      sandbox.result(first);
    }
    sandbox.expectNothingLeft();
  }
}

// The hot-plug test on the default machine's two redundant AC supplies reaches each of its steps and
// passes when the operator's pulls are seen; a supply the operator leaves in is named.
TEST(InstalledThermal, TheHotPlugTestTakesEachSupplyOutAndBackAsTheOperatorDoes) {
  for (const bool operatorActs : {true, false}) {
    InstalledThermal sandbox("thermalhotplug");
    testsupport::EnvVarGuard write("OSTRELWRITEDIR"), machine("OSTRELMACHINE");
    platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
    platform::setEnvironmentVariable("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
    sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
    const OperatedRun ran = runOperated(
        sandbox,
        "<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"powerSupplyGroup1\" "
        "test=\"PowerSupplyHotPlug\" retries=\"0\" delayInSeconds=\"5\"/></diagRun>",
        [&](const std::string& text, const std::vector<std::string>&) -> std::string {
          const std::size_t digit = text.find_first_of("0123456789");
          const int supply = digit == std::string::npos ? 0 : text[digit] - '0';
          if (operatorActs && text.rfind("Unplug the power cord of power supply", 0) == 0)
            platform::applyPowerSupplyAction(supply, platform::PowerSupplyAction::Unplug, 0);
          else if (operatorActs && text.rfind("Remove ", 0) == 0)
            platform::applyPowerSupplyAction(supply, platform::PowerSupplyAction::Remove, 0);
          else if (operatorActs && text.rfind("Reinsert ", 0) == 0)
            platform::applyPowerSupplyAction(supply, platform::PowerSupplyAction::Insert, 0);
          return "0";
        });
    std::string asked;
    for (const std::string& text : ran.asked) asked += text + "\n";
    if (operatorActs) {
      EXPECT_EQ(ran.state, "passed") << ran.error << " " << ran.errorText << "\n" << asked;
      for (const char* step : {"Unplug the power cord of power supply 1.", "Remove Power Supply 1.",
                               "Reinsert Power Supply 2 and plug its power cord back in."})
        EXPECT_NE(asked.find(step), std::string::npos) << step << "\n" << asked;
    } else {
      EXPECT_EQ(ran.state, "failed") << asked;
      EXPECT_EQ(ran.asked.size(), 2u) << asked;
    }
    sandbox.expectNothingLeft();
  }
}

// The saved identification is a file the component wrote itself: a damaged one, or one past the own-file
// limit, fails the test naming it, and nothing is asked of the device.
TEST(InstalledThermal, ADamagedOrOversizedSavedIdentificationIsNamed) {
  InstalledThermal sandbox("thermalsaved");
  sandbox.setEnvironment("OSTRELOWNFILELIMIT", "1");
  sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
  const fs::path saved = sandbox.writeDir() / "libthermalbench.so.dat";
  const struct {
    std::string content;
    const char* caption;
    const char* reason;
  } cases[] = {
      {"<discoveredDevices><device id=\"temp1\"", "Data file is damaged", ""},
      // The refusal says why: the file's size, the limit and the setting.
      {"<discoveredDevices>" + std::string(3u << 20, ' ') + "</discoveredDevices>",
       "File could not be opened for reading",
       "3145767 bytes, larger than its size limit of 1048576 bytes (the setting OSTRELOWNFILELIMIT, in megabytes)"},
  };
  for (const auto& c : cases) {
    agenttest::writeWholeFile(saved, c.content);
    const std::string result = sandbox.runTestText("temp1", "TemperatureSensorCheck");
    EXPECT_NE(result.find("caption=\"" + std::string(c.caption) + "\""), std::string::npos) << result;
    EXPECT_NE(result.find("File: " + saved.string()), std::string::npos) << result;
    if (*c.reason != '\0') {
      EXPECT_NE(result.find(c.reason), std::string::npos) << result;
    }
  }
  sandbox.expectNothingLeft();
}

// While the fans run at blowout for the operator to hear, a cancel of the fan test, or a kill of its job
// (its host, left without a parent, cancels on its own), puts the fan controller back: blowout off, the
// settings as described, its monitoring running.
TEST(InstalledThermal, ACancelOrAKilledJobOfTheFanTestPutsTheFanControllerBack) {
  for (const bool killJob : {false, true}) {
    InstalledThermal sandbox("thermalfancancel");
    sandbox.setEnvironment("OSTRELTIMESCALE", "1");
    const std::pair<std::string, std::string> started = sandbox.fanTestAtItsFirstPrompt();
    const std::string id = started.first;
    ASSERT_FALSE(started.second.empty());
    sandbox.reply(id, started.second, "0");
    const fs::path fans = sandbox.writeDir() / "machine-state" / "managementprocessor.gustbell";
    // Fan entry 0's status byte with its blowout bit (20h) set.
    ASSERT_TRUE(agenttest::eventually(
        [&] { return agenttest::readWholeFile(fans).find("\n1d35 21\n") != std::string::npos; },
        std::chrono::seconds(30)))
        << killJob;
    if (killJob) {
      ASSERT_EQ(::kill(std::stoi(id), SIGKILL), 0);
      ASSERT_TRUE(agenttest::eventually([&] { return !platform::processExists(std::stoul(id)); }));
      // The agent finds the job gone and clears its record.
      EXPECT_EQ(sandbox.status(id).getAttribute("state"), "crashed");
      sandbox.result(id);
    } else {
      sandbox.cancel(id);
      EXPECT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(30)).getAttribute("state"), "canceled");
      sandbox.result(id);
    }
    sandbox.expectNothingLeft();
    EXPECT_EQ(undescribedFanController(agenttest::readWholeFile(fans)), "") << killJob;
  }
}

}  // namespace

namespace {

// The fan controller's and the I2C devices' state is read by the management processor's channel
// library, which has a platform layer of its own: an item there that cannot be read (a FIFO) fails the
// test that read it, naming the item, as the component's own reads do.
TEST(InstalledThermal, ATestThatReadsUnreadableProcessorStateFailsNamingIt) {
  InstalledThermal sandbox("thermaldamagedstate");
  sandbox.resultText("<diagID serialize=\"1\" language=\"en\"/>");
  const struct {
    const char* item;
    const char* device;
    const char* test;
    const char* parameters;
  } cases[] = {{"managementprocessor.gustbell", "powerManagementPIC1", "PowerMonitorTest", ""},
               {"managementprocessor.i2c", "uidDevice1", "UIDBlinkTest", " uidState=\"BLINK_ON\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const fs::path item = sandbox.writeDir() / "machine-state" / c.item;
    fs::remove(item);
    ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
    const std::string run = std::string("<diagRun language=\"en\"><runTest component=\"libthermalbench.so\" device=\"") +
                            c.device + "\" test=\"" + c.test + "\" retries=\"0\"" + c.parameters + "/></diagRun>";
    const std::string result = sandbox.resultText(run);
    EXPECT_NE(result.find("currentState=\"failed\""), std::string::npos) << result;
    EXPECT_NE(result.find("caption=\"Damaged machine state\""), std::string::npos) << result;
    EXPECT_NE(result.find(item.string()), std::string::npos) << result;
    fs::remove(item);
    // The same test on whole state passes: the verdict was the item's.
    const std::string whole = sandbox.resultText(run);
    EXPECT_NE(whole.find("currentState=\"passed\""), std::string::npos) << whole;
  }
  sandbox.expectNothingLeft();
}

}  // namespace
