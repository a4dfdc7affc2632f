// The array controller's tests through the agent: the catalog lists them in the list's order, and in
// the factory the default machine's controller runs them on its simulated firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "platform/arrays/ses_hands.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "platform/storage/storage_sim.h"
#include "platform/sysman/led_log.h"

#include "ses_pages.h"
#include "storage_sandbox.h"
#include "testsupport.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// sg_ses's reading of those pages.
std::string sgSesStatusAfterWrites(const fs::path& writeDir, const std::string& item, const std::string& pagesFile,
                                   const fs::path& scratch) {
  std::string why;
  const std::vector<std::uint8_t> pages = pagesAfterWrites(writeDir, item, pagesFile, why);
  if (pages.empty()) return why;
  fs::create_directories(scratch.parent_path());
  dmidecode::writeBytes(scratch.string(), pages);
  return dmidecode::runTool({"sg_ses", "--inhex=" + scratch.string(), "-rr", "--status", "--page=es"});
}

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

TEST(QaciControllerTests, TheCatalogListsTheControllersTestsInTheListsOrder) {
  StorageSandbox sandbox("qacicatalog");
  auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* qaci = reply.selectFirst("diagOutput/catResult/device[@name='QACI']");
  ASSERT_NE(qaci, nullptr) << reply.toString();
  EXPECT_EQ(qaci->getAttribute("caption"), "QACI controller");
  // The classes of this build, in the list's order, each name once (the later of two entries that share
  // it, the one the controller keeps); the others are left out.
  EXPECT_EQ(testNames(qaci),
            (std::vector<std::string>{
                "ScsiInsertTest", "ScsiBusSpeedTest", "BlinkLEDTest", "ColorLEDTest", "ScsiEraseConfigTest", "ScsiRemovalTest",
                "DownloadFirmwareTest", "ctrlMFGNvramTest", "NvramDiagFwVerTest", "ctrlCacheNvramTest", "ExpressLinkWidthTest",
                "BackgroundTaskDisable", "BackgroundTaskEnable", "ControllerMemTestMIL", "ControllerMemTestMIT", "ControllerMemTestFBT", "ControllerMemTestECC", "CacheMIL",
                "CacheMIT", "CacheFBT", "CacheRBM", "CacheABM", "CacheLFSR", "CachePATTERN",
                "DataRetentionBattOnDataWrite", "DataRetentionVerify", "DataRetentionSetBatteryOn",
                "DataRetentionSetBatteryOff", "LoopbackTestSubTest1_2", "ControllerLedTest",
                "SGPIOTest", "SASDriveMapTest", "SASWRCTest", "SASPhyMapTest",
                "SASLoopbackTest", "fullSysMemTestMIL", "fullSysMemTestMIT", "fullSysMemTestFBT", "fullSysMemTestECC",
                "SASKAZBoardWRCTest", "sasExtLoopBack", "contrllerBattery1NvramTest", "contrllerBattery2NvramTest", "FBWCConfigBits", "SASJBODPSoCTest", "SASJBODWWNTest",
                "SESIOMFGNVRAMTest", "SESBP1NVRAMTest", "SESBP2NVRAMTest", "SESMPNVRAMTest", "SESSerialNumberTest", "SESTempStatusTest", "SESFanStatusTest", "SESPSStatusTest", "LoadCurrentTest1",
                                      "LoadCurrentTest2", "LoadCurrentTest3", "SGPIOBPLEDTest", "NonSGPIOBPLEDTest",
                                      "SESUIDLEDTest", "SASEccCntTest", "SASControllerLEDTest", "exp1PhyAttributeCheck", "exp2PhyAttributeCheck", "writeProductID", "wwidRangeCheck", "expPhySpeedMapTest",
                                      "ctrlPhySpeedMapTest", "picIntrruptLineCondition", "extSasNoKAZBoardTest",
                                      "cmdDebugger", "VerifyWWIDTest",
                "ReDiscoverController", "SASConnectorLedTest"}))
      << qaci->toString();
  // Each backplane's list: its table's rows in order, once each; the flash part (no row of the table)
  // never in a catalog.
  xml::XmlElement* backplane = reply.selectFirst("diagOutput/catResult/device[@name='qaciBackPlane']");
  ASSERT_NE(backplane, nullptr) << reply.toString();
  const std::vector<std::string> table = {
      "SESBP1NVRAMTest", "SESBP2NVRAMTest", "SESBP3NVRAMTest", "SESBP4NVRAMTest", "SESMPNVRAMTest",
      "SESIOMFGNVRAMTest", "SESMPSlot1NVRAMTest", "SESMPSlot2NVRAMTest", "SESMPStorEnclMgmtSettingNVRAMTest",
      "SESFCM1NVRAMTest", "SESFCM2NVRAMTest", "SESSSDNVRAMTest", "SESBP1WellnessTest", "SESBP2WellnessTest",
      "SESBP3WellnessTest", "SESBP4WellnessTest", "SESMPWellnessTest", "SESIOMFGWellnessTest",
      "writeNvramResourceTest", "SESBPLEDTest", "SESFPLEDTest", "sesSSDTest", "SESBPTRIColorLEDTest",
      "SASDriveMapTest", "checkfanSpeedTest", "powerRevisionLevelTest", "fanSpeedTest", "fanLEDTest", "psLEDTest",
      "healthLEDTest", "uidLEDTest", "VerifyWWIDTest", "VerifyExpanderWWIDTest", "VerifyWWIDsBetweenBricks",
      "wwidRangeCheck", "VerifyMacAddressTest", "macRangeCheck"};
  // Every row's class is built: the whole table, in its order.
  ASSERT_EQ(table.size(), 37u);
  EXPECT_EQ(testNames(backplane), table) << backplane->toString();
  const fs::path file = sandbox.root() / "scratch" / "qaci-catalog.xml";
  agenttest::writeWholeFile(file, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
  sandbox.expectNothingLeft();
}

// Every storage device of the default machine offers each test once: the array members too, whose
// own identification adds the bus speed test that their disk page has added already; the members have
// their model's capacity.
TEST(QaciControllerTests, EveryStorageDeviceOffersEachTestOnce) {
  StorageSandbox sandbox("qacionce");
  auto [identified, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  std::vector<xml::XmlElement*> devices;
  std::function<void(xml::XmlElement*)> collect = [&](xml::XmlElement* e) {
    for (xml::XmlElement* d : e->selectElements("device")) {
      devices.push_back(d);
      collect(d);
    }
  };
  for (xml::XmlElement* category : reply.selectElements("diagOutput/category")) collect(category);
  int members = 0;
  for (xml::XmlElement* device : devices) {
    const std::vector<std::string> names = testNames(device);
    for (const std::string& name : names)
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << device->getAttribute("name") << " " << name;
    const std::string name = device->getAttribute("name");
    if (name.rfind("sasDisk", 0) == 0 && device->getAttribute("caption").find("Controller Slot 1") != std::string::npos) {
      ++members;
      EXPECT_EQ(std::count(names.begin(), names.end(), std::string("BusSpeedTest")), 1) << name;
      // A KV0300SAS6 holds what its model says.
      xml::XmlElement* capacity = device->selectFirst("property[@name='capacity']");
      EXPECT_EQ(capacity ? capacity->getAttribute("value") : "", "300.0 Gbytes") << name;
    }
  }
  EXPECT_EQ(members, 6) << reply.toString();
}

TEST(QaciControllerTests, InTheFactoryTheControllerIsRediscoveredTakesItsPhyScriptAndBlinksItsSlots) {
  StorageSandbox sandbox("qacifactorytests", "<factory/>", StorageSandbox::InstallationCopy{});
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* controller = devices.selectFirst("diagOutput/category/device[@class='QaciDevice']");
  ASSERT_NE(controller, nullptr) << devices.toString();
  // The LACI identification's two factory tests come first.
  EXPECT_EQ(testNames(controller),
            (std::vector<std::string>{"RaidScsiTest", "LocalNvramHeaderTest", "ScsiInsertTest", "ScsiBusSpeedTest",
                                      "BlinkLEDTest", "ColorLEDTest", "ScsiEraseConfigTest", "ScsiRemovalTest",
                                      "DownloadFirmwareTest", "ctrlMFGNvramTest", "NvramDiagFwVerTest", "ctrlCacheNvramTest",
                                      "ExpressLinkWidthTest", "BackgroundTaskDisable",
                                      "BackgroundTaskEnable", "ControllerMemTestMIL", "ControllerMemTestMIT",
                                      "ControllerMemTestFBT", "CacheLFSR", "CachePATTERN", "DataRetentionBattOnDataWrite",
                                      "DataRetentionVerify", "DataRetentionSetBatteryOn", "DataRetentionSetBatteryOff",
                                      "ControllerLedTest", "SGPIOTest", "sasExtLoopBack", "contrllerBattery1NvramTest", "contrllerBattery2NvramTest", "SASJBODPSoCTest",
                                      "SASJBODWWNTest", "SESIOMFGNVRAMTest", "SESBP1NVRAMTest", "SESBP2NVRAMTest", "SESMPNVRAMTest", "SESSerialNumberTest", "SESTempStatusTest", "SESFanStatusTest", "SESPSStatusTest", "LoadCurrentTest1", "SGPIOBPLEDTest", "NonSGPIOBPLEDTest",
                                      "SESUIDLEDTest", "SASEccCntTest", "SASControllerLEDTest", "exp1PhyAttributeCheck", "exp2PhyAttributeCheck", "writeProductID", "wwidRangeCheck", "expPhySpeedMapTest",
                                      "ctrlPhySpeedMapTest", "picIntrruptLineCondition", "extSasNoKAZBoardTest",
                                      "cmdDebugger", "VerifyWWIDTest", "ReDiscoverController", "SASConnectorLedTest"}));
  const std::string device = controller->getAttribute("name");
  auto state = [&] {
    std::string content;
    platform::readMachineState(sandbox.writeDir().string(), "qaci-6", content);
    return content;
  };
  auto run = [&](const std::string& test, const std::string& parameters) {
    const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                         device + "\" test=\"" + test + "\" retries=\"0\" " + parameters +
                                         "/></diagRun>");
    sandbox.waitForEnd(id);
    return sandbox.result(id);
  };
  xml::XmlDocument rediscovered = run("ReDiscoverController", "discoveryDelay=\"sec_30\"");
  EXPECT_NE(rediscovered.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr)
      << rediscovered.toString();
  EXPECT_NE(state().find("paused 0"), std::string::npos) << state();
  // A host killed between the pause and the resume: the next identification resumes the controller.
  {
    const fs::path kept = sandbox.writeDir() / ("diskbench.rediscovery." + device);
    sandbox.setEnvironment("OSTRELTIMESCALE", "1000");
    const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                         device + "\" test=\"ReDiscoverController\" retries=\"0\"/></diagRun>");
    std::string host;
    ASSERT_TRUE(agenttest::eventually([&] {
      host = sandbox.status(id).getValue("processStatus/@processID");
      return !host.empty() && state().find("paused 1") != std::string::npos;
    })) << state();
    EXPECT_TRUE(fs::exists(kept));
    ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
    sandbox.waitForEnd(id);
    sandbox.result(id);
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
    EXPECT_NE(state().find("paused 1"), std::string::npos) << state();
    sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_NE(state().find("paused 0"), std::string::npos) << state();
    EXPECT_FALSE(fs::exists(kept));
  }

  xml::XmlDocument script = run("cmdDebugger", "commandOptions=\"enablePHY\"");
  EXPECT_NE(script.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << script.toString();
  EXPECT_NE(state().find("scriptLines 9"), std::string::npos) << state();
  EXPECT_NE(state().find("scriptLine exit"), std::string::npos) << state();

  // The battery's load current is within its limit; the PIC's line is good; the JBOD's version block
  // names its firmware and two expanders.
  for (const char* test : {"LoadCurrentTest1", "picIntrruptLineCondition", "SASJBODWWNTest"}) {
    xml::XmlDocument result = run(test, "");
    EXPECT_NE(result.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << result.toString();
  }
  xml::XmlDocument versions = run("SASJBODPSoCTest", "SEPPSoCVer=\"0150\" FANPSoCVer=\"0201\"");
  EXPECT_NE(versions.toString().find("Fan PSoC version: Expected = 0201, Actual = 0200"), std::string::npos)
      << versions.toString();

  xml::XmlDocument silicon = run("cmdDebugger", "commandOptions=\"readSiliconRev\"");
  EXPECT_NE(silicon.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << silicon.toString();
  // The blinking sequences end with every slot's lights off, as sg_ses reads the pages they left.
  const struct {
    const char* option;
    const char* item;
    const char* pages;
  } blinks[] = {{"intBPLEDBlinking", "ses-6-0001", "qaci-backplane.ses"},
                {"extBPLEDBlinking", "ses-6-0030", "ybx-board.ses"}};
  for (const auto& b : blinks) {
    SCOPED_TRACE(b.option);
    xml::XmlDocument blink = run("cmdDebugger", std::string("commandOptions=\"") + b.option + "\"");
    EXPECT_NE(blink.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << blink.toString();
    if (!dmidecode::installed("sg_ses")) continue;
    const std::string out =
        sgSesStatusAfterWrites(sandbox.writeDir(), b.item, b.pages, sandbox.root() / "scratch" / (std::string(b.item) + ".ses"));
    const std::size_t slots = out.find("Element type: Array device slot");
    ASSERT_NE(slots, std::string::npos) << out;
    const std::string section = out.substr(slots, out.find("Element type: ", slots + 1) - slots);
    EXPECT_NE(section.find("Element 0 descriptor"), std::string::npos) << out;
    for (const char* lit : {"Ident=1", "Fault reqstd=1", "Predicted failure=1"})
      EXPECT_EQ(section.find(lit), std::string::npos) << lit << "\n" << section;
  }
  xml::XmlDocument display = run("cmdDebugger", "commandOptions=\"sesSSDTest\"");
  EXPECT_NE(display.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << display.toString();

  // The firmware's own diagnostics and checks, as the description answers them.
  const struct {
    const char* test;
    const char* parameters;
    const char* state;
    const char* error;
  } checks[] = {
      {"ControllerMemTestMIL", "", "passed", ""},
      {"ControllerMemTestMIT", "", "passed", ""},
      {"ControllerMemTestFBT", "", "passed", ""},
      {"CacheLFSR", "", "passed", ""},
      {"DataRetentionBattOnDataWrite", "", "passed", ""},
      {"DataRetentionVerify", "", "passed", ""},
      {"DataRetentionSetBatteryOn", "", "passed", ""},
      {"DataRetentionSetBatteryOff", "", "passed", ""},
      {"sasExtLoopBack", "", "passed", ""},
      {"CachePATTERN", "", "failed", "Data Mismatch"},
      {"NvramDiagFwVerTest", "DiagFWVersionByte0=\"28\" DiagFWVersionByte1=\"01\"", "passed", ""},
      {"NvramDiagFwVerTest", "DiagFWVersionByte0=\"29\" DiagFWVersionByte1=\"01\"", "failed",
       "Diagnostics Firmware Version 0128 does not match user defined version of 0129"},
      {"ExpressLinkWidthTest", "LinkWidth=\"8\"", "passed", ""},
      {"ExpressLinkWidthTest", "LinkWidth=\"16\"", "failed", "Expected value = 16, and actual value = 8"},
      {"BackgroundTaskDisable", "", "passed", ""},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(std::string(c.test) + " " + c.parameters);
    xml::XmlDocument result = run(c.test, c.parameters);
    xml::XmlElement* tested = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(tested, nullptr) << result.toString();
    EXPECT_EQ(tested->getAttribute("currentState"), c.state) << result.toString();
    if (*c.error) {
      xml::XmlElement* error = result.selectFirst("diagOutput/testResult/error");
      ASSERT_NE(error, nullptr) << result.toString();
      EXPECT_NE(error->getText().find(c.error), std::string::npos) << result.toString();
    }
  }
  EXPECT_NE(state().find("senseReporting 0"), std::string::npos) << state();
  xml::XmlDocument enabled = run("BackgroundTaskEnable", "");
  EXPECT_NE(enabled.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << enabled.toString();
  EXPECT_NE(state().find("senseReporting 1"), std::string::npos) << state();

  // A diagnostic firmware image of every byte value, by the default name in the agent directory,
  // arrives whole; a ".." step or a missing file sends nothing.
  std::string image(100 * 1024, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 256);
  agenttest::writeWholeFile(sandbox.agentDir() / "diagfw.bin", image);
  xml::XmlDocument downloaded = run("DownloadFirmwareTest", "");
  EXPECT_NE(downloaded.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << downloaded.toString();
  const std::size_t at = state().find("diagnosticFirmware ");
  ASSERT_NE(at, std::string::npos) << state();
  std::vector<std::uint8_t> taken;
  ASSERT_TRUE(platform::parseStateHexText(state().substr(at + 19, state().find('\n', at) - at - 19), taken));
  const fs::path received = sandbox.root() / "scratch" / "received.bin";
  fs::create_directories(received.parent_path());
  dmidecode::writeBytes(received.string(), taken);
  EXPECT_EQ(std::system(("cmp " + (sandbox.agentDir() / "diagfw.bin").string() + " " + received.string()).c_str()), 0);
  for (const char* name : {"../write/diagfw.bin", "missing.bin"}) {
    SCOPED_TRACE(name);
    xml::XmlDocument refused = run("DownloadFirmwareTest", std::string("fileName=\"") + name + "\"");
    EXPECT_NE(refused.selectFirst("diagOutput/testResult[@currentState='failed']"), nullptr) << refused.toString();
  }
  sandbox.expectNothingLeft();
}

}  // namespace

namespace {

// The last value the LED log holds for each array device slot of the enclosure `handle` ("0030").
std::map<std::string, std::uint32_t> lastSlotStates(const fs::path& writeDir, const std::string& handle) {
  std::string log;
  std::map<std::string, std::uint32_t> states;
  if (!platform::readMachineState(writeDir.string(), platform::ledLogItem, log)) return states;
  std::istringstream lines(log);
  const std::string prefix = "ses-" + handle + "-17-";
  for (std::string time, entry; lines >> time >> entry;) {
    const std::size_t equals = entry.find('=');
    if (entry.rfind(prefix, 0) != 0 || equals == std::string::npos) continue;
    states[entry.substr(0, equals)] = static_cast<std::uint32_t>(std::stoul(entry.substr(equals + 1), nullptr, 16));
  }
  return states;
}

// A cancel during the external backplane's blinking ends the run at once (the sequence has 45 s left)
// and leaves no slot with a request lit: OK, rebuild, predicted failure, ident or fault.
TEST(QaciControllerTests, ACanceledBlinkingSequenceEndsAtOnceWithTheSlotsLightsOff) {
  StorageSandbox sandbox("qaciblinkcancel", "<factory/>", StorageSandbox::InstallationCopy{});
  // The platform clock at its own pace: the sequence's pauses are 5 s each.
  sandbox.setEnvironment("OSTRELTIMESCALE", "1");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* controller = devices.selectFirst("diagOutput/category/device[@class='QaciDevice']");
  ASSERT_NE(controller, nullptr) << devices.toString();
  const std::string id = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" + controller->getAttribute("name") +
      "\" test=\"cmdDebugger\" retries=\"0\" commandOptions=\"extBPLEDBlinking\"/></diagRun>");
  constexpr std::uint32_t rqstOk = 0x00800000, requests = 0x40820220;
  ASSERT_TRUE(agenttest::eventually([&] {
    for (const auto& [slot, value] : lastSlotStates(sandbox.writeDir(), "0030"))
      if (value & rqstOk) return true;
    return false;
  })) << "the first step never lit a slot";
  const auto canceled = std::chrono::steady_clock::now();
  sandbox.command("<cancelProcess processID=\"" + id + "\" timeout=\"60\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - canceled, std::chrono::seconds(30));
  sandbox.result(id);
  const auto states = lastSlotStates(sandbox.writeDir(), "0030");
  EXPECT_FALSE(states.empty());
  for (const auto& [slot, value] : states) EXPECT_EQ(value & requests, 0u) << slot << " = " << std::hex << value;
  sandbox.expectNothingLeft();
}

// The controller memory tests pass on the default machine because it describes their diagnostics; a
// failing result described for each fails that test alone.
TEST(QaciControllerTests, InTheFactoryEachControllerMemoryTestFailsOnItsOwnDiagnosticsFault) {
  const struct {
    const char* test;
    const char* subtest;
  } cases[] = {{"ControllerMemTestMIL", "1"}, {"ControllerMemTestFBT", "4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    StorageSandbox sandbox(std::string("qacimemfault") + c.subtest, "<factory/>", StorageSandbox::InstallationCopy{});
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
    sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
      for (xml::XmlElement* d : description.selectElements("storage/controller/array/diagnostic"))
        if (d->getAttribute("test") == "1" && d->getAttribute("subtest") == c.subtest) d->setAttribute("result", "1");
    });
    auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    xml::XmlElement* controller = devices.selectFirst("diagOutput/category/device[@class='QaciDevice']");
    ASSERT_NE(controller, nullptr) << devices.toString();
    std::map<std::string, std::string> states;
    for (const char* test : {"ControllerMemTestMIL", "ControllerMemTestFBT"}) {
      const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                           controller->getAttribute("name") + "\" test=\"" + test +
                                           "\" retries=\"0\"/></diagRun>");
      sandbox.waitForEnd(id);
      xml::XmlDocument result = sandbox.result(id);
      states[test] = result.getValue("diagOutput/testResult/@currentState");
    }
    EXPECT_EQ(states, (std::map<std::string, std::string>{
                          {"ControllerMemTestMIL", c.subtest == std::string("1") ? "failed" : "passed"},
                          {"ControllerMemTestFBT", c.subtest == std::string("4") ? "failed" : "passed"}}));
    sandbox.expectNothingLeft();
  }
}

// What the enclosure's operator sees: the display's two characters while the UID is on (from the LED
// log of the control writes, as the enclosure shows them).
std::string displayShown() {
  const auto uid = logged("ses-0010-0e-0"), digits = logged("ses-0030-80-0");
  if (uid.empty() || !(uid.back() >> 16 & 0x80) || digits.empty()) return "";
  return {static_cast<char>(digits.back() >> 8 & 0xFF), static_cast<char>(digits.back() & 0xFF)};
}

// The answer index of the drive LED question for the colour a slot's status element shows (the
// default machine's colours): solid green, blinking green, solid blue, solid amber, blinking amber,
// blue/blinking amber, failed.
int slotColour(std::uint32_t status) {
  const std::uint8_t b0 = status >> 24 & 0xFF, b1 = status >> 16 & 0xFF, b2 = status >> 8 & 0xFF, b3 = status & 0xFF;
  if ((b0 & 0x40) && (b2 & 0x02)) return 5;
  if (b0 & 0x40) return 4;
  if (b2 & 0x02) return 2;
  if (b3 & 0x20) return 3;
  if (b1 & 0x02) return 1;
  if (b1 & 0x80) return 0;
  return 6;
}

// In the factory, the enclosure's display, fan and storage-box tests with an operator at the front end
// who reads the enclosure and moves its drawer; the pages they leave as sg_ses reads them.
TEST(QaciControllerTests, InTheFactoryTheEnclosureTestsAskAnOperatorWhoWatchesTheEnclosure) {
  StorageSandbox sandbox("qacienclosure", "<factory/>", StorageSandbox::InstallationCopy{});
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* controller = devices.selectFirst("diagOutput/category/device[@class='QaciDevice']");
  xml::XmlElement* backplane = devices.selectFirst("diagOutput/category/device[@class='QaciBackplane']");
  ASSERT_NE(controller, nullptr) << devices.toString();
  ASSERT_NE(backplane, nullptr) << devices.toString();
  // The operator's eyes and hands reach the enclosure through the installation's machine state.
  const std::optional<std::string> previous = platform::getEnvironmentVariable("OSTRELWRITEDIR");
  platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
  auto runWith = [&](xml::XmlElement* device, const std::string& test, const std::string& parameters,
                     const Answerer& answer, std::vector<std::string>& asked) {
    return runTestWithOperator(sandbox, device->getAttribute("name"), test, parameters, answer, asked);
  };

  // The display: 88, then the number, each only with the UID on; the number typed as shown passes, with
  // a zero too many it is a wrong answer.
  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "a wrong answer" : "right answers");
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>&) -> std::string {
      if (text.find("display 88?") != std::string::npos) return displayShown() == "88" ? "0" : "1";
      if (text.find("enter seven segment display number") != std::string::npos)
      {
        // As shown ("07" for 7), or with a zero too many ("007", "0045").
        const std::string shown = displayShown();
        return wrong ? (shown[0] == '0' ? "0" : "00") + shown : shown;
      }
      return "0";
    };
    std::vector<std::string> asked;
    const std::string state = runWith(backplane, "sesSSDTest", "", eyes, asked);
    EXPECT_EQ(state.rfind(wrong ? "failed:" : "passed:", 0), 0u) << state;
    EXPECT_EQ(asked.size(), 3u) << state;
    // The UID is off again: the display shows nothing.
    EXPECT_EQ(displayShown(), "");
  }

  // The drive LEDs: each colour the bays show, answered as seen; a wrong colour fails. All clear after.
  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "a wrong colour" : "the colours seen");
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>&) -> std::string {
      if (text.find("Select the state and color") == std::string::npos) return "0";
      const auto lit = logged("ses-0030-17-0");
      const int seen = lit.empty() ? 6 : slotColour(lit.back());
      return std::to_string(wrong ? (seen + 1) % 6 : seen);
    };
    std::vector<std::string> asked;
    const std::string state = runWith(backplane, "SESBPTRIColorLEDTest", "", eyes, asked);
    EXPECT_EQ(state.rfind(wrong ? "failed:" : "passed:", 0), 0u) << state;
    EXPECT_EQ(asked.size(), wrong ? 2u : 4u) << state;
    if (!dmidecode::installed("sg_ses")) continue;
    for (const char* slot : {"arr,0", "arr,3"})
      for (const char* field : {"ident", "fault", "prdfail", "ok", "rebuildremap"})
        EXPECT_EQ(sgSesField(sandbox.writeDir(), "ses-6-0030", "ybx-board.ses", slot, field,
                             sandbox.root() / "scratch" / "board.hex"),
                  "0")
            << slot << " " << field;
  }

  // The fans go to full speed and back; the drawer speeds them up while it is open.
  std::vector<std::string> asked;
  Answerer none = [](const std::string&, const std::vector<std::string>&) -> std::string { return "0"; };
  const std::string full = runWith(backplane, "fanSpeedTest", "", none, asked);
  EXPECT_EQ(full.rfind("passed:", 0), 0u) << full;
  for (const char* fan : {"ses-0010-03-0", "ses-0010-03-1"}) {
    std::vector<std::uint32_t> codes;
    std::vector<std::uint32_t> off;
    for (std::uint32_t v : logged(fan)) {
      codes.push_back(v & 0x07);
      off.push_back(v & 0x10);
    }
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{7, 3})) << fan;
    // Each speed is asked for with the fan on: the fans never read OFF.
    EXPECT_EQ(off, (std::vector<std::uint32_t>{0, 0})) << fan;
  }
  for (bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "hands that move the drawer" : "hands that never open it");
    Answerer hands = [&](const std::string& text, const std::vector<std::string>&) -> std::string {
      if (moves && text.find("Please open drawer") != std::string::npos) platform::sim::setSesDrawer(6, 0x0010, true);
      if (text.find("Please close drawer") != std::string::npos) platform::sim::setSesDrawer(6, 0x0010, false);
      return "0";
    };
    asked.clear();
    const std::string state = runWith(backplane, "checkfanSpeedTest", "", hands, asked);
    EXPECT_EQ(state.rfind(moves ? "passed:" : "failed: Fan did not accelerate. |", 0), 0u) << state;
  }

  // Canceled at the first question, the drawer and display tests end there: nothing more in the error
  // log, the UID off again.
  for (const char* test : {"checkfanSpeedTest", "sesSSDTest"}) {
    SCOPED_TRACE(test);
    Answerer cancels = [](const std::string&, const std::vector<std::string>&) -> std::string { return ""; };
    auto judged = [&] {
      std::string records;
      xml::XmlDocument errors = sandbox.log("errorlog.xml");
      for (xml::XmlElement* record : errors.selectElements("errorLogRecord"))
        if (record->getAttribute("test") == test) records += record->toString();
      return records;
    };
    const std::string before = judged();
    asked.clear();
    const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                         backplane->getAttribute("name") + "\" test=\"" + test +
                                         "\" retries=\"0\" interactive=\"1\"/></diagRun>");
    EXPECT_EQ(runWithOperator(sandbox, id, cancels, asked).getAttribute("state"), "canceled");
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult").empty());
    EXPECT_EQ(judged(), before);
    EXPECT_EQ(displayShown(), "");
  }

  // The storage-box data: the absent supply, the fans, a backplane's NVRAM image, the serial number
  // typed, written and verified.
  const struct {
    const char* test;
    const char* parameters;
    const char* typed;
    const char* state;
  } boxes[] = {
      {"SESFanStatusTest", "", nullptr, "passed:"},
      {"SESPSStatusTest", "", nullptr, "failed: Element is not installed |"},
      {"SESBP1NVRAMTest", "verChecksum=\"1\" assemblyCode=\"J333\" autoRev=\"010300\"", nullptr, "passed:"},
      {"SESIOMFGNVRAMTest", "assemblyCode=\"J333\"", nullptr, "failed: Assembly code mismatch |"},
      {"SESSerialNumberTest", "configCode=\"2M2\"", "2M2604A1B8", "passed:"},
      {"SESSerialNumberTest", "chassisSerNumOptions=\"Verify\"", "2M2604A1B8", "passed:"},
      {"SESSerialNumberTest", "chassisSerNumOptions=\"Verify\"", "2M2604A1B7", "failed: Failed to verify chassis serial number |"},
  };
  for (const auto& b : boxes) {
    SCOPED_TRACE(std::string(b.test) + " " + b.parameters);
    Answerer typist = [&](const std::string&, const std::vector<std::string>&) -> std::string {
      return b.typed ? b.typed : "0";
    };
    asked.clear();
    const std::string state = runWith(controller, b.test, b.parameters, typist, asked);
    EXPECT_EQ(state.rfind(b.state, 0), 0u) << state;
  }
  if (previous) platform::setEnvironmentVariable("OSTRELWRITEDIR", *previous);
  else platform::unsetEnvironmentVariable("OSTRELWRITEDIR");

  // The pages left: the UID off, the fans not failed, requested back at their first speed.
  if (dmidecode::installed("sg_ses")) {
    const struct {
      const char *index, *field, *value;
    } fields[] = {{"enc,0", "ident", "0"},      {"coo,0", "fail", "0"}, {"coo,0", "speed_code", "3"},
                  {"coo,1", "speed_code", "3"}, {"coo,1", "fail", "0"}};
    for (const auto& f : fields)
      EXPECT_EQ(sgSesField(sandbox.writeDir(), "ses-6-0010", "ybx-enclosure.ses", f.index, f.field,
                           sandbox.root() / "scratch" / "enclosure.hex"),
                f.value)
          << f.index << " " << f.field;
  }
  sandbox.expectNothingLeft();
}

// What the run wrote to a simulated drive, from the write directory: the blocks file and its map's
// extents that it holds ('D' records: lba and count after the map's 8-byte header).
struct Written {
  std::string blocks;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
};
std::map<std::string, Written> writtenDrives(const fs::path& writeDir) {
  std::map<std::string, Written> drives;
  for (const auto& entry : fs::recursive_directory_iterator(writeDir)) {
    const fs::path blocks = entry.path();
    const std::string name = blocks.filename().string();
    if (!entry.is_regular_file() || name.size() <= 7 || name.compare(name.size() - 7, 7, "-blocks") != 0) continue;
    Written w{agenttest::readWholeFile(blocks), {}};
    const std::string map = agenttest::readWholeFile(blocks.parent_path() / name.substr(0, name.size() - 7));
    auto le64 = [&](std::size_t at) {
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(map[at + i]);
      return v;
    };
    for (std::size_t at = 8; at + 17 <= map.size(); at += 17)
      if (map[at] == 'D') w.extents.push_back({le64(at + 1), le64(at + 9)});
    drives[name] = w;
  }
  return drives;
}

struct FactoryController {
  StorageSandbox sandbox;
  std::string device;
  // The controller of that class that offers the drive access test.
  FactoryController(const std::string& name, const std::string& machine, const std::string& deviceClass = "LaciDevice")
      : sandbox(name, "<factory/>", StorageSandbox::InstallationCopy{}) {
    if (!machine.empty()) sandbox.setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_TEST_BIN_DIR) / machine).string());
    auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    for (xml::XmlElement* controller : devices.selectElements("diagOutput/category/device[@class='" + deviceClass + "']"))
      if (controller->selectFirst("test[@name='RaidScsiTest']")) device = controller->getAttribute("name");
  }
  // The run's result, its state and its output or error text.
  struct Result {
    xml::XmlDocument document;
    std::string state, output, error;
  };
  Result run(const std::string& attributes) {
    const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                         device + "\" test=\"RaidScsiTest\" retries=\"0\" " + attributes +
                                         "/></diagRun>");
    sandbox.waitForEnd(id);
    Result r{sandbox.result(id), "", "", ""};
    if (xml::XmlElement* result = r.document.selectFirst("diagOutput/testResult")) {
      r.state = result->getAttribute("currentState");
      r.output = result->getValue("output");
      r.error = result->getValue("error");
    }
    return r;
  }
};

// In the factory, a host killed while the fan speed test had the fans at full speed left them there until
// that test ran again; the controller's next identification sets them back to the speed the run found and
// drops the run's note.
TEST(QaciControllerTests, InTheFactoryTheIdentificationPutsBackTheFanSpeedAHostKilledAtFullSpeedLeft) {
  StorageSandbox sandbox("qacifankilled", "<factory/>", StorageSandbox::InstallationCopy{});
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* backplane = devices.selectFirst("diagOutput/category/device[@class='QaciBackplane']");
  ASSERT_NE(backplane, nullptr) << devices.toString();
  testsupport::EnvVarGuard write("OSTRELWRITEDIR");
  platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
  // The speed codes asked of the first fan, from the LED log of the control writes.
  auto codes = [] {
    std::vector<std::uint32_t> asked;
    for (std::uint32_t v : logged("ses-0010-03-0")) asked.push_back(v & 0x07);
    return asked;
  };
  ASSERT_TRUE(codes().empty());
  const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                       backplane->getAttribute("name") + "\" test=\"fanSpeedTest\" retries=\"0\"/></diagRun>");
  // Once the fans are asked for full speed, for the run's 5 seconds there.
  const bool killed = sandbox.killHostWhen(id, [&](xml::XmlDocument&) { return !codes().empty(); });
  sandbox.result(id);
  ASSERT_TRUE(killed);
  ASSERT_EQ(codes(), (std::vector<std::uint32_t>{7}));
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(codes(), (std::vector<std::uint32_t>{7, 3}));
  for (const auto& file : fs::directory_iterator(sandbox.writeDir()))
    EXPECT_NE(file.path().filename().string().rfind("diskbench.fanspeed.", 0), 0u) << file.path();
  sandbox.expectNothingLeft();
}

TEST(QaciControllerTests, TheDriveAccessTestRewritesBlocksOfTheFirstDriveAndLeavesThemAsTheyWere) {
  // The first drive of each controller is a RAID 1 member: the LACI one's medium holds stamps, the QACI
  // one's none (zeros).
  const struct {
    const char* deviceClass;
    const char* medium;
  } cases[] = {{"LaciDevice", "laci-r1.img"}, {"QaciDevice", ""}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.deviceClass);
    FactoryController c(std::string("arrayrwrc-") + k.deviceClass, "", k.deviceClass);
    ASSERT_FALSE(c.device.empty());
    // Bounded by its own range: the drives are 146.8 and 300 GB.
    const auto rwrc = c.run("EndBlock=\"262080\" blockCount=\"1280\"");
    EXPECT_EQ(rwrc.state, "passed") << rwrc.document.toString();
    const std::string& output = rwrc.output;
    EXPECT_NE(output.find("RANDOM RWRC Access Test"), std::string::npos) << output;
    EXPECT_NE(output.find("Block: 0-262080 (1280) @ 64"), std::string::npos) << output;
    // One drive was written; every block it holds now is the block of its medium, so both volumes
    // (the other's members untouched) read as before.
    const auto drives = writtenDrives(c.sandbox.writeDir());
    ASSERT_EQ(drives.size(), 1u);
    const Written& w = drives.begin()->second;
    EXPECT_FALSE(w.extents.empty());
    const std::string medium =
        *k.medium ? agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "machine/storage" / k.medium) : std::string();
    for (auto [lba, count] : w.extents) {
      const std::size_t at = lba * 512, size = count * 512;
      ASSERT_LE(at + size, w.blocks.size());
      std::string expected = at < medium.size() ? medium.substr(at, size) : std::string();
      expected.resize(size, '\0');
      EXPECT_TRUE(w.blocks.compare(at, size, expected) == 0) << "blocks " << lba << "+" << count;
    }
    c.sandbox.expectNothingLeft();
  }
}

TEST(QaciControllerTests, AMediumErrorOnTheDriveFailsTheAccessTestNamingItsBlock) {
  FactoryController c("arraymedium", "machine-arraymediumerror");
  ASSERT_FALSE(c.device.empty());
  const auto failed = c.run("AccessOrder=\"SEQUENTIAL\" AccessMode=\"READ\" StartBlock=\"960\" blockCount=\"128\"");
  EXPECT_EQ(failed.state, "failed") << failed.document.toString();
  EXPECT_NE(failed.error.find(" [LBA=1000]: SCSI_CAC: Key=3 "), std::string::npos) << failed.error;
  c.sandbox.expectNothingLeft();
}

// A write the simulated disk's store refuses (a reserve larger than the file system's room) fails the
// access test through either controller in the store's words, after the driver's own report.
TEST(QaciControllerTests, AWriteTheStoreRefusesFailsTheAccessTestInTheStoresWords) {
  const struct {
    const char* deviceClass;
    const char* caption;
    const char* report;
  } cases[] = {{"LaciDevice", "Driver reported problem", "DeviceIoControl error code : 112: "},
               {"QaciDevice", "QACI driver reported problem", ", Hardware Error: "}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.deviceClass);
    FactoryController c(std::string("arrayreserve-") + k.deviceClass, "", k.deviceClass);
    ASSERT_FALSE(c.device.empty());
    c.sandbox.setEnvironment(platform::sim::storeReserveSetting, "999999999");
    auto refused = c.run("EndBlock=\"262080\" blockCount=\"64\"");
    EXPECT_EQ(refused.state, "failed") << refused.document.toString();
    EXPECT_EQ(refused.document.getValue("diagOutput/testResult/error/@caption"), k.caption);
    EXPECT_NE(refused.error.find(std::string(k.report) + "the simulated disk's store would leave less than "),
              std::string::npos)
        << refused.error;
    c.sandbox.expectNothingLeft();
  }
}

}  // namespace
