// The network component in a private installation: the agent's catalog and identification jobs run it
// through the test-component host on the default machine, outside and in factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class NetworkSandbox : public JobSandbox {
 public:
  explicit NetworkSandbox(const std::string& name, const std::string& moreConfig = "")
      : JobSandbox(name, configWith("<tc name=\"libnicbench.so\" load=\"1\"/>" + moreConfig)) {
    linkFromBin("libnicbench.so");
    for (const char* file : {"dranex_dl.dll", "allboards.xml", "pciboards.xml", "sysconf.dat"}) linkFromBin(file);
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  std::pair<xml::XmlDocument, xml::XmlDocument> runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id);
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return {status, result(id)};
  }
};

std::string valueOf(xml::XmlElement* device, const std::string& name) {
  xml::XmlElement* property = device->selectFirst("property[@name='" + name + "']");
  return property ? property->getAttribute("value") : std::string("(none)");
}

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

TEST(NetworkComponent, TheCatalogGivesOneDeviceEthWithTheMacTestsInTableOrder) {
  NetworkSandbox sandbox("niccat");
  auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libnicbench.so']");
  ASSERT_NE(catalog, nullptr) << reply.toString();
  std::vector<xml::XmlElement*> devices = catalog->selectElements("device");
  ASSERT_EQ(devices.size(), 1u) << reply.toString();
  EXPECT_EQ(devices[0]->getAttribute("name"), "eth");
  EXPECT_EQ(devices[0]->getAttribute("caption"), "Network Controller");
  EXPECT_EQ(testNames(devices[0]), (std::vector<std::string>{"MACaddrVerifyTest", "MACBadAddrTest", "MACRangeTest",
                                                              "FruMACVerifyTest", "dupMacTest"}));
  const fs::path file = sandbox.root() / "scratch" / "nic-catalog.xml";
  agenttest::writeWholeFile(file, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
  sandbox.expectNothingLeft();
}

TEST(NetworkComponent, TheIdentificationOutsideFactoryCaptionsTheAdaptersInPciOrderWithoutTests) {
  NetworkSandbox sandbox("nicid");
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  std::vector<std::string> captions;
  std::vector<xml::XmlElement*> adapters;
  for (xml::XmlElement* device : reply.selectElements("diagOutput/category/device[@class='networkDevice']")) {
    captions.push_back(device->getAttribute("caption"));
    adapters.push_back(device);
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Network Controller 1, Slot 0", "Network Controller 2, Slot 0",
                                                "Network Controller 3, Slot 2"}))
      << reply.toString();
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(valueOf(adapters[0], "MAC_ADDR"), "00-1A-4B-0A-4B-20");
  EXPECT_EQ(valueOf(adapters[0], "linkStatus"), "Active");
  EXPECT_EQ(valueOf(adapters[1], "linkStatus"), "Inactive");
  EXPECT_EQ(valueOf(adapters[0], "AdapterType"), "Copper");
  EXPECT_EQ(valueOf(adapters[2], "AdapterType"), "Fibre");
  EXPECT_EQ(valueOf(adapters[0], "ipAddress"), "127.0.2.1");
  for (xml::XmlElement* adapter : adapters) {
    EXPECT_TRUE(testNames(adapter).empty());
    EXPECT_EQ(valueOf(adapter, "hwPath"), "(none)");
    EXPECT_EQ(valueOf(adapter, "pciExpressLinkSpeed"), "(none)");
  }
  xml::XmlElement* group = reply.selectFirst("diagOutput/category/device[@name='networkGroupDevice0']");
  ASSERT_NE(group, nullptr) << reply.toString();
  EXPECT_EQ(group->getAttribute("caption"), "Network Group 1");
  EXPECT_TRUE(fs::exists(sandbox.agentDir() / "libnicbench.so.dat"));
  sandbox.expectNothingLeft();
}

}  // namespace
