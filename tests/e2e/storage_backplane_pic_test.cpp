// The default machine identified in the factory through the agent: the drive backplane's PIC with its
// NVRAM values and configuration test, which then passes in a run of its own; and the firmware's boot
// order on the storage controllers it names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

std::string value(xml::XmlElement* element, const std::string& name) {
  xml::XmlElement* property = element ? element->selectFirst("property[@name='" + name + "']") : nullptr;
  return property ? property->getAttribute("value") : std::string("(none)");
}

TEST(StorageFactoryIdentity, ThePicBackplaneShowsItsNvramAndPassesItsConfigurationTest) {
  StorageSandbox sandbox("storagepic", "<factory/>", StorageSandbox::InstallationCopy{});
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const fs::path resultFile = sandbox.root() / "scratch" / "pic-id-result.xml";
  agenttest::writeWholeFile(resultFile, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + resultFile.string()).c_str()), 0);
  xml::XmlElement* pic = reply.selectFirst("diagOutput/category/device[@class='picBackplane']");
  ASSERT_NE(pic, nullptr) << reply.toString();
  EXPECT_EQ(pic->getAttribute("name"), "PICBackplane0");
  EXPECT_EQ(pic->getAttribute("caption"), "PIC Backplane 0");
  // The values the image's source (machines/default/qaci/pic-backplane.nvram) holds.
  const std::map<std::string, std::string> expected = {
      {"Firmware", "1.12"},          {"I2C_Bus", "3"},
      {"manufacturing_auto_rev", "0x200107"}, {"manufacturing_checksum", "80"},
      {"I2C_board_pic_id", "5"},     {"I2C_board_info_revision", "16"},
      {"I2C_board_info_checksum", "110"}, {"I2C_cld_pic_id", "5"},
      {"I2C_cld_revision", "32"},    {"I2C_cld_checksum", "88"},
      {"I2C_Address", "e2"}};
  for (const auto& [name, text] : expected) EXPECT_EQ(value(pic, name), text) << name;
  ASSERT_NE(pic->selectFirst("test[@name='picBackplaneNVRAMTest']"), nullptr) << pic->toString();

  // The controllers the boot-order variable names, in its order: the SAS controller (bus 7), then the
  // array controller (bus 3).
  std::map<std::string, std::vector<std::string>> orders;
  for (xml::XmlElement* device : reply.selectElements("diagOutput/category/device"))
    for (xml::XmlElement* property : device->selectElements("property[@name='BootOrder']"))
      orders[value(device, "bus")].push_back(property->getAttribute("value"));
  EXPECT_EQ(orders, (std::map<std::string, std::vector<std::string>>{{"7", {"1"}}, {"3", {"2"}}})) << reply.toString();

  auto [runStatus, run] = sandbox.runJob(
      "<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"PICBackplane0\" "
      "test=\"picBackplaneNVRAMTest\" retries=\"0\"/></diagRun>");
  EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), "passed") << run.toString();
  sandbox.expectNothingLeft();
}

// The controller's manufacturing NVRAM: FBT, then SYS written into its wellness log in runs of their
// own, each read back; a later run finds the half it wrote summing to 0 with its records in place, and
// the machine's image file unchanged.
TEST(StorageFactoryIdentity, TheManufacturingNvramTakesTheWellnessWritesInTheMachineState) {
  StorageSandbox sandbox("storagenvram", "<factory/>", StorageSandbox::InstallationCopy{});
  const fs::path blob = fs::path(OSTREL_BIN_DIR) / "machine" / "qaci" / "ctrl-mfg.bin";
  const std::string before = agenttest::readWholeFile(blob);
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* test = reply.selectFirst("diagOutput/category/device[@name='QACI0']/test[@name='ctrlMFGNvramTest']");
  ASSERT_NE(test, nullptr) << reply.toString();
  const struct {
    const char* parameters;
    const char* state;
  } runs[] = {
      {"WriteSysCode=\"P\"", "failed"},  // FBT has not passed yet
      {"WriteFbtCode=\"P\"", "passed"},
      {"WriteSysCode=\"P\"", "passed"},
      {"WriteFbtCode=\"P\"", "failed"},  // FBT already passed
      {"verChecksum=\"1\" assemblyCode=\"A289\" autoRev=\"0A1B2C\"", "passed"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.parameters);
    auto [runStatus, run] = sandbox.runJob(
        std::string("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"QACI0\" "
                    "test=\"ctrlMFGNvramTest\" retries=\"0\" ") +
        r.parameters + "/></diagRun>");
    EXPECT_EQ(run.getValue("diagOutput/testResult/@currentState"), r.state) << run.toString();
  }
  EXPECT_EQ(agenttest::readWholeFile(blob), before);
  sandbox.expectNothingLeft();
}

}  // namespace
