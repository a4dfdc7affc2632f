// The array controller's tests through the agent: the catalog lists them in the list's order, and in
// the factory the default machine's controller runs them on its simulated firmware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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
  EXPECT_EQ(testNames(qaci), (std::vector<std::string>{"cmdDebugger", "ReDiscoverController"})) << qaci->toString();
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
  EXPECT_EQ(testNames(controller), (std::vector<std::string>{"cmdDebugger", "ReDiscoverController"}));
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
  sandbox.expectNothingLeft();
}

}  // namespace
