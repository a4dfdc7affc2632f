// The array controller's tests through the agent: the catalog lists them in the list's order, and in
// the factory the default machine's controller runs them on its simulated firmware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <iterator>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "platform/machine.h"

#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// sg_ses's reading of an enclosure's status page as a control write left it: the described
// configuration page (the first page of its pages file), then the page kept in the machine state.
std::string sgSesStatusAfterWrites(const fs::path& writeDir, const std::string& item, const std::string& pagesFile,
                                   const fs::path& scratch) {
  std::ifstream in(std::string(OSTREL_BIN_DIR) + "/machine/storage/" + pagesFile, std::ios::binary);
  std::vector<std::uint8_t> pages((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pages.size() < 4 || pages[0] != 0x01) return "no configuration page";
  pages.resize(std::min<std::size_t>(pages.size(), 4u + (pages[2] << 8 | pages[3])));
  std::string content;
  platform::readMachineState(writeDir.string(), item, content);
  const std::size_t at = content.find("status ");
  std::vector<std::uint8_t> status;
  if (at == std::string::npos ||
      !platform::parseStateHexText(content.substr(at + 7, content.find('\n', at) - at - 7), status))
    return "no status written: " + content;
  pages.insert(pages.end(), status.begin(), status.end());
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
  // The classes of this build, in the list's order; the others are left out.
  EXPECT_EQ(testNames(qaci),
            (std::vector<std::string>{
                "ScsiInsertTest", "ScsiBusSpeedTest", "BlinkLEDTest", "ColorLEDTest", "ScsiEraseConfigTest", "ScsiRemovalTest",
                "DownloadFirmwareTest", "ctrlMFGNvramTest", "NvramDiagFwVerTest", "ctrlCacheNvramTest", "ExpressLinkWidthTest",
                "BackgroundTaskDisable", "BackgroundTaskEnable", "ControllerMemTestMIL", "ControllerMemTestMIT", "ControllerMemTestFBT", "ControllerMemTestECC", "CacheMIL",
                "CacheMIT", "CacheFBT", "CacheRBM", "CacheABM", "CacheLFSR", "CachePATTERN",
                "DataRetentionBattOnDataWrite", "DataRetentionVerify", "DataRetentionSetBatteryOn",
                "DataRetentionSetBatteryOff", "LoopbackTestSubTest1_2", "ControllerLedTest", "ControllerLedTest",
                "SGPIOTest", "SGPIOTest", "SASDriveMapTest", "SASWRCTest", "SASWRCTest", "SASPhyMapTest",
                "SASLoopbackTest", "fullSysMemTestMIL", "fullSysMemTestMIT", "fullSysMemTestFBT", "fullSysMemTestECC",
                "SASKAZBoardWRCTest", "SASKAZBoardWRCTest", "sasExtLoopBack", "contrllerBattery1NvramTest", "contrllerBattery2NvramTest", "FBWCConfigBits", "SASJBODPSoCTest", "SASJBODWWNTest", "LoadCurrentTest1",
                                      "LoadCurrentTest2", "LoadCurrentTest3", "SGPIOBPLEDTest", "NonSGPIOBPLEDTest",
                                      "SESUIDLEDTest", "SASEccCntTest", "SASControllerLEDTest", "wwidRangeCheck", "expPhySpeedMapTest",
                                      "ctrlPhySpeedMapTest", "picIntrruptLineCondition", "extSasNoKAZBoardTest",
                                      "cmdDebugger", "VerifyWWIDTest",
                "ReDiscoverController", "SASConnectorLedTest"}))
      << qaci->toString();
  const fs::path file = sandbox.root() / "scratch" / "qaci-catalog.xml";
  agenttest::writeWholeFile(file, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
  sandbox.expectNothingLeft();
}

TEST(QaciControllerTests, InTheFactoryTheControllerIsRediscoveredTakesItsPhyScriptAndBlinksItsSlots) {
  StorageSandbox sandbox("qacifactorytests", "<factory/>");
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
                                      "SASJBODWWNTest", "LoadCurrentTest1", "SGPIOBPLEDTest", "NonSGPIOBPLEDTest",
                                      "SESUIDLEDTest", "SASEccCntTest", "SASControllerLEDTest", "wwidRangeCheck", "expPhySpeedMapTest",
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

  xml::XmlDocument script = run("cmdDebugger", "commandOptions=\"enablePHY\"");
  EXPECT_NE(script.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << script.toString();
  EXPECT_NE(state().find("scriptLines 9"), std::string::npos) << state();
  EXPECT_NE(state().find("scriptLine exit"), std::string::npos) << state();

  // The battery's load current is within its limit; the PIC's line is good; a JBOD whose version block
  // the controller does not answer fails rather than passing on zeros.
  for (const char* test : {"LoadCurrentTest1", "picIntrruptLineCondition"}) {
    xml::XmlDocument result = run(test, "");
    EXPECT_NE(result.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << result.toString();
  }
  xml::XmlDocument versions = run("SASJBODWWNTest", "");
  EXPECT_NE(versions.selectFirst("diagOutput/testResult[@currentState='failed']"), nullptr) << versions.toString();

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
      {"ControllerMemTestMIT", "", "passed", ""},
      {"CacheLFSR", "", "passed", ""},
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
  FactoryController(const std::string& name, const std::string& machine) : sandbox(name, "<factory/>") {
    if (!machine.empty()) sandbox.setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_TEST_BIN_DIR) / machine).string());
    auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    for (xml::XmlElement* controller : devices.selectElements("diagOutput/category/device"))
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

TEST(QaciControllerTests, TheDriveAccessTestRewritesBlocksOfTheFirstDriveAndLeavesThemAsTheyWere) {
  FactoryController c("arrayrwrc", "");
  ASSERT_FALSE(c.device.empty());
  const auto rwrc = c.run("blockCount=\"1280\"");
  EXPECT_EQ(rwrc.state, "passed") << rwrc.document.toString();
  const std::string& output = rwrc.output;
  EXPECT_NE(output.find("RANDOM RWRC Access Test"), std::string::npos) << output;
  EXPECT_NE(output.find("Block: 0-262080 (1280) @ 64"), std::string::npos) << output;
  // One drive was written: the RAID 1 member first in the controller's list; every block it holds
  // now is the block of its medium, so its volume reads as before.
  const auto drives = writtenDrives(c.sandbox.writeDir());
  ASSERT_EQ(drives.size(), 1u);
  const Written& w = drives.begin()->second;
  EXPECT_FALSE(w.extents.empty());
  const std::string medium = agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "machine/storage/laci-r1.img");
  for (auto [lba, count] : w.extents) {
    const std::size_t at = lba * 512, size = count * 512;
    ASSERT_LE(at + size, w.blocks.size());
    std::string expected = at < medium.size() ? medium.substr(at, size) : std::string();
    expected.resize(size, '\0');
    EXPECT_TRUE(w.blocks.compare(at, size, expected) == 0) << "blocks " << lba << "+" << count;
  }
  c.sandbox.expectNothingLeft();
}

TEST(QaciControllerTests, AMediumErrorOnTheDriveFailsTheAccessTestNamingItsBlock) {
  FactoryController c("arraymedium", "machine-arraymediumerror");
  ASSERT_FALSE(c.device.empty());
  const auto failed = c.run("AccessOrder=\"SEQUENTIAL\" AccessMode=\"READ\" StartBlock=\"960\" blockCount=\"128\"");
  EXPECT_EQ(failed.state, "failed") << failed.document.toString();
  EXPECT_NE(failed.error.find(" [LBA=1000]: SCSI_CAC: Key=3 "), std::string::npos) << failed.error;
  c.sandbox.expectNothingLeft();
}

}  // namespace
