// The array controller's tests through the agent: the catalog lists them in the list's order, and in
// the factory the default machine's controller runs them on its simulated firmware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine.h"

#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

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

TEST(QaciControllerTests, InTheFactoryTheControllerIsRediscoveredAndTakesItsPhyScript) {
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
  // An enclosure option cannot run without the enclosure services: the run fails, it does not pass.
  xml::XmlDocument blink = run("cmdDebugger", "commandOptions=\"intBPLEDBlinking\"");
  EXPECT_NE(blink.selectFirst("diagOutput/testResult[@currentState='failed']"), nullptr) << blink.toString();
  sandbox.expectNothingLeft();
}

}  // namespace
