// The component's catalog and identification: which devices a server's PCI functions make, in which
// order the default machine's processor writes its pages, and what the state file keeps.
#include "tc/qrb/component/qrbtestcomponent.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "componentlibrary.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"
#include "vm/hardware/dvm.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbcomponent");

std::vector<std::string> deviceNames(const XmlObject& result) {
  std::vector<std::string> names;
  for (const XmlObject& child : result.getChildren()) names.push_back(child.getAttribute("name", child.getName()));
  return names;
}

std::string function(int bus, const char* ids) { return PciSummary::function(bus, ids); }

class Component : public ::testing::Test {
 protected:
  void SetUp() override {
    currentTestComponent = &component;
    component.SetCallback(&testsupport::silentHost);
  }
  XmlObject run(const char* command) { return XmlObject(component.ExecuteXMLCommand(command)); }

  void TearDown() override { currentTestComponent = nullptr; }

  InBinDirectory cwd;
  Processor processor;
  QRBTestComponent component;
};

TEST_F(Component, TheCatalogListsTheFourKindsWhateverTheServerHas) {
  PciSummary none("");
  XmlObject catalog = run("<catalog/>");
  EXPECT_EQ(catalog.getName(), "catResult");
  EXPECT_EQ(deviceNames(catalog), (std::vector<std::string>{"xmcDevice", "QRB", "TevronDevice", "nuboDevice"}));
  EXPECT_TRUE(component.GetDevices().empty());
  // No page in catalog mode: only the tests that are built.
  // The catalog also lists the processor's BIST test.
  std::vector<std::string> processorCatalog = builtProcessorTests;
  processorCatalog.push_back("BISTTest");
  const std::vector<std::vector<std::string>> tests = {processorCatalog, builtBoardTests, builtTevronTests, {}};
  for (std::size_t i = 0; i < tests.size(); ++i) {
    EXPECT_TRUE(pageNames(catalog.getChildren()[i]).empty()) << catalog.getChildren()[i].toString();
    EXPECT_EQ(testNames(catalog.getChildren()[i]), tests[i]);
  }
  EXPECT_EQ(catalog.getChildren()[3].getAttribute("description"), "Nubo Device");
  EXPECT_EQ(catalog.getChildren()[1].getAttribute("description"), "Device");
}

// The catalog's controller is never initialised, yet its tests are the BMC's: a front end offers them by
// these texts.
TEST_F(Component, TheCatalogsControllerTestsCarryTheBmcsTexts) {
  PciSummary none("");
  const XmlObject catalog = run("<catalog/>");
  ASSERT_GE(catalog.getChildren().size(), 3u);
  std::map<std::string, std::pair<std::string, std::string>> texts;
  for (const XmlObject& test : catalog.getChildren()[2].getChildren())
    if (test.getName() == "test")
      texts[test.getAttribute("name")] = {test.getAttribute("caption"), test.getAttribute("description")};
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"TevronClearLogTest", {"Clear SEL Test", "Clear system event log"}},
      {"TevronLogTest", {"Read SEL Test", "Read system event log"}},
      {"FirmwareTest", {"Firmware Test", "Confirm BMC firmware revision level"}},
      {"TevronNicLoopbackTest",
       {"Tevron ZQL External Loopback Test", "Test ZQL network connection with external loopback connector"}}};
  for (const auto& [name, text] : expected) {
    ASSERT_TRUE(texts.count(name)) << name;
    EXPECT_EQ(texts[name], text) << name;
  }
}

struct Server {
  const char* what;
  std::string functions;
  std::vector<std::string> names;
  std::vector<std::string> descriptions;
};

TEST_F(Component, ThePciFunctionsDecideTheDevices) {
  const Server servers[] = {
      {"the default machine's fourth generation", "", {"xmcDevice0"}, {"Integrated Tevron IV"}},
      {"the older board's second model and a second generation",
       function(1, "0e10:005a/0e10:00b2") + function(2, "0e10:b203/103d:3305"),
       {"QRB0", "xmcDevice0"},
       {"Remote Pellix Tevron Edition II (NAVDU II)", "Integrated Tevron II"}},
      // No integrated processor: the IPMI controller (not of the Nubo kind) joins the board.
      {"the older board's first model", function(1, "8086:1960/0e10:c000"), {"QRB0", "TevronDevice0"},
       {"Remote Pellix", "ZQLi"}},
      {"the third generation's second subsystem", function(1, "103d:3306/103d:330e"), {"xmcDevice0"},
       {"Integrated Tevron III"}},
      // The older first generation is named by the configuration, which has no XMC entry: no device, and
      // the IPMI route is not tried.
      {"the older first generation without a configured XMC", function(1, "0e10:b203/0e10:b206"), {}, {}},
  };
  for (const Server& server : servers) {
    std::unique_ptr<PciSummary> pci;
    if (!server.functions.empty()) pci = std::make_unique<PciSummary>(server.functions);
    XmlObject id = run("<id/>");
    std::vector<std::string> descriptions;
    for (const XmlObject& device : id.getChildren()) descriptions.push_back(device.getAttribute("description"));
    EXPECT_EQ(deviceNames(id), server.names) << server.what;
    EXPECT_EQ(descriptions, server.descriptions) << server.what;
  }
}

TEST_F(Component, TheDefaultProcessorWritesItsPagesInOrderAndKeepsItsNameInTheStateFile) {
  XmlObject id = run("<id/>");
  ASSERT_EQ(id.getChildren().size(), 1u) << id.toString();
  const XmlObject& xmc = id.getChildren()[0];
  EXPECT_EQ(xmc.getAttribute("caption"), "XMC");
  EXPECT_EQ(xmc.getAttribute("category"), "Remote Management|System Management");
  // Remote management is the processor's (option bit 0): the first page writes nothing.
  EXPECT_EQ(pageNames(xmc),
            (std::vector<std::string>{"Controller", "FirmwareVersion", "FirmwarePass", "FirmwareDate", "CpldVersion",
                                      "SerialNumber", "ServerDate", "ServerTime", "Max Users", "TotalLogEvents",
                                      "LatestLogEntry", "[XmcStatus]", "[TamselDiags]", "[NetworkInterface]",
                                      "[Security]", "[MiscellaneousConfiguration]", "SecurityJumper"}))
      << xmc.toString();
  // The tests after the pages; no factory test outside the factory.
  EXPECT_EQ(xmc.getChildren().back().getName(), "test");
  EXPECT_EQ(testNames(xmc), builtProcessorTests);
  EXPECT_EQ(rowValue(xmc, "Controller"), "Korvane Integrated Management Processor IV");
  EXPECT_EQ(rowValue(xmc, "FirmwareVersion"), "2.10");
  EXPECT_EQ(rowValue(xmc, "FirmwareDate"), "11/4/2025");
  EXPECT_EQ(rowValue(xmc, "SerialNumber"), "XMCCLV0A4B2601");
  EXPECT_EQ(rowValue(xmc, "ServerTime"), "11:40:00");
  EXPECT_EQ(rowValue(xmc, "TotalLogEvents"), "12");
  EXPECT_EQ(rowValue(xmc, "LatestLogEntry"), "Browser login: Administrator - 192.0.2.77");
  EXPECT_EQ(rowValue(xmc, "IPAddress"), "192.0.2.10");
  EXPECT_EQ(rowValue(xmc, "MacAddress"), "02-1a-4b-0c-0d-fe");
  EXPECT_EQ(rowValue(xmc, "SecurityJumper"), "Jumper is Not set - Normal Operation");

  // The device and its binding survive the state file.
  optstream out;
  out.writeObjectPointer(component.FindDevice("xmcDevice0"));
  iptstream in(out.buffer(), iptstream::memory);
  Persistent* restored = nullptr;
  in.readObjectPointer(restored);
  std::unique_ptr<Persistent> owned(restored);
  auto* device = dynamic_cast<TamselDevice*>(restored);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetName(), "xmcDevice0");
  EXPECT_EQ(device->GetDescription(), "Integrated Tevron IV");
  EXPECT_NE(device->GetController(), nullptr);
  EXPECT_EQ(device->GetBus(), 1);
}

// Every processor device of one generation binds the factory's one controller, so a state file stores
// it once and names it again for the next device. Read back, each device owns a controller of its own:
// deleting the component deletes each once.
TEST_F(Component, DevicesBoundToOneControllerEachOwnTheirsThroughTheStateFile) {
  run("<id/>");
  auto* first = dynamic_cast<TamselDevice*>(component.FindDevice("xmcDevice0"));
  ASSERT_NE(first, nullptr);
  TamselDevice* second = createTamselDevice("xmcDevice");
  ASSERT_NE(second, nullptr);
  second->SetDescription(first->GetDescription());
  second->Initialize();
  ASSERT_EQ(second->GetController(), first->GetController());
  ASSERT_TRUE(component.AddDevice(second));
  optstream out;
  out.writeObjectPointer(&component);
  iptstream in(out.buffer(), iptstream::memory);
  TestComponent* restored = nullptr;
  in.readPersistentPointer(restored);
  std::unique_ptr<TestComponent> owned(restored);
  ASSERT_NE(restored, nullptr);
  ASSERT_EQ(restored->GetDevices().size(), 2u);
  std::set<const TamselController*> controllers;
  for (Device* device : restored->DeviceList()) {
    auto* xmc = dynamic_cast<TamselDevice*>(device);
    ASSERT_NE(xmc, nullptr);
    ASSERT_NE(xmc->GetController(), nullptr);
    EXPECT_NE(xmc->GetController(), first->GetController());
    controllers.insert(xmc->GetController());
  }
  EXPECT_EQ(controllers.size(), 2u) << "the devices share one restored controller";
}

// The installation's configuration says "factory" while it lives.
class FactoryMode {
 public:
  FactoryMode() {
    dvmLoadDiagConfig();
    dvmDiagConfig().addChild(XmlObject("<factory/>"));
  }
  ~FactoryMode() { vm::detail::resetDiagConfigForTests(); }
};

TEST_F(Component, InTheFactoryTheSwitchDataComesFirstAndTheProcessorShowsItsAsicVersion) {
  XmlObject id;
  {
    FactoryMode factory;
    ASSERT_EQ(dvmIsFactory(), 1);
    id = run("<id/>");
  }
  ASSERT_EQ(id.getChildren().size(), 2u) << id.toString();
  // The default machine describes no switch bytes: the document without children.
  EXPECT_EQ(id.getChildren()[0].getAttribute("name"), "scanChainData") << id.toString();
  EXPECT_EQ(id.getChildren()[0].getAttribute("caption"), "Maintenance Switch Data");
  const XmlObject& xmc = id.getChildren()[1];
  EXPECT_EQ(xmc.getAttribute("name"), "xmcDevice0");
  EXPECT_EQ(rowValue(xmc, "AsicRTLVersion"), "2.3.17") << xmc.toString();

  // Without the processor's driver there is no switch data to list.
  InBinDirectory::useChannelLibrary(false);
  {
    FactoryMode factory;
    id = run("<id/>");
  }
  InBinDirectory::useChannelLibrary(true);
  ASSERT_EQ(id.getChildren().size(), 1u) << id.toString();
  EXPECT_EQ(id.getChildren()[0].getAttribute("name"), "xmcDevice0");
}

TEST_F(Component, AProcessorWithoutItsChannelLibraryHasOnlyTheDriverRow) {
  InBinDirectory::useChannelLibrary(false);
  XmlObject id = run("<id/>");
  InBinDirectory::useChannelLibrary(true);
  ASSERT_EQ(id.getChildren().size(), 1u);
  EXPECT_EQ(childNames(id.getChildren()[0]), std::vector<std::string>{"XmcDriver"}) << id.toString();
}

TEST_F(Component, AFailingPageIsRecordedAndTheOthersFollow) {
  // Every send of the network request fails on the channel.
  Processor failing([](Description& d) { d.errorCodes[0x32] = 7; });
  XmlObject id = run("<id/>");
  const XmlObject& xmc = id.getChildren().at(0);
  // A refused request is answered with its error code and no data: the page shows what the reply holds.
  EXPECT_EQ(rowValue(xmc, "IPAddress"), "0.0.0.0") << xmc.toString();
  EXPECT_EQ(rowValue(xmc, "SecurityJumper"), "Jumper is Not set - Normal Operation");
}

}  // namespace
