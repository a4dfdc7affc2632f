// The management-processor component in a private installation: the agent's catalog and identification
// jobs run it through the test-component host on the default machine.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class MgmtSandbox : public JobSandbox {
 public:
  explicit MgmtSandbox(const std::string& name)
      : JobSandbox(name, configWith("<vm healthDriver=\"1\"/><tc name=\"libmgmtbench.so\" load=\"1\"/>")) {
    for (const auto& entry : fs::directory_iterator(OSTREL_BIN_DIR)) {
      const std::string file = entry.path().filename().string();
      if (!entry.is_regular_file() || file == "diagconfig.xml" || file.find(".log") != std::string::npos ||
          fs::exists(agentDir() / file))
        continue;
      linkFromBin(file);
    }
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id, std::chrono::seconds(240));
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return result(id);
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
  EXPECT_TRUE(fs::exists(sandbox.agentDir() / "libmgmtbench.so.dat"));
  ASSERT_NE(xmc->selectFirst("test[@name='XRegisterWriteTest']"), nullptr) << id.toString();

  // The register-write test in another process, on the device the state file kept: a bit set passes,
  // a bit value the register cannot hold fails; the description is not written.
  const std::string description = agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "machine" / "machine.xml");
  const auto runOnce = [&](const std::string& test, const std::string& attributes) {
    return sandbox.runJob("<diagRun language=\"en\"><runTest component=\"libmgmtbench.so\" device=\"xmcDevice0\" "
                          "test=\"" + test + "\" retries=\"0\" " + attributes + "/></diagRun>");
  };
  xml::XmlDocument passed = runOnce("XRegisterWriteTest", "bitIndex=\"6\"");
  EXPECT_EQ(passed.getValue("diagOutput/testResult/@currentState"), "passed") << passed.toString();
  // The default EPROM answers the second generation's flash query.
  for (const char* test : {"FlashEpromTest", "DiagTest", "NetworkInterfaceStatusTest"}) {
    xml::XmlDocument run = runOnce(test, "");
    EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "passed") << test << run.toString();
  }
  xml::XmlDocument failed = runOnce("XRegisterWriteTest", "bitValue=\"2\"");
  EXPECT_EQ(failed.getValue("diagOutput/testResult/@currentState"), "failed") << failed.toString();
  EXPECT_NE(failed.toString().find("xRegister Write Test Failed"), std::string::npos) << failed.toString();
  EXPECT_EQ(agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "machine" / "machine.xml"), description);
  sandbox.expectNothingLeft();
}

}  // namespace
