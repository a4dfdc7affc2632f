// The board's SATA disk through the agent: the operating system's disk enumeration finds it on the
// embedded controller's legacy channel (port 1, target 0), and its page and tests are the IDE disk's;
// the catalog's IDE disk prototype lists the same rows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "storage_sandbox.h"

namespace {

using namespace jobtest;
using Lines = std::vector<std::pair<std::string, std::string>>;

// Every device element at any depth whose attribute has the value.
void collectDevices(xml::XmlElement* element, const std::string& attribute, const std::string& value,
                    std::vector<xml::XmlElement*>& found) {
  for (xml::XmlElement* device : element->selectElements("device")) {
    if (device->getAttribute(attribute) == value) found.push_back(device);
    collectDevices(device, attribute, value, found);
  }
  for (xml::XmlElement* category : element->selectElements("category")) collectDevices(category, attribute, value, found);
}

std::vector<xml::XmlElement*> devicesWith(xml::XmlDocument& reply, const std::string& path, const std::string& attribute,
                                          const std::string& value) {
  std::vector<xml::XmlElement*> found;
  if (xml::XmlElement* top = reply.selectFirst(path)) collectDevices(top, attribute, value, found);
  return found;
}

// The page's property lines in element order.
Lines pageOf(xml::XmlElement* device) {
  Lines lines;
  for (xml::XmlElement* property : device->selectElements("property"))
    lines.emplace_back(property->getAttribute("name"), property->getAttribute("value"));
  return lines;
}

std::vector<std::string> testsOf(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

// The rows of the IDE disk's table whose test classes this build holds, in table order; a drive with
// self-test times and a free drive path gets every one of them.
const std::vector<std::string> builtRows = {
    "ideledblinkTest", "RgnRWRCTest",    "SeqReadTest",     "RandReadTest",       "BflyReadTest",
    "SeqRwrcTest",     "RandRwrcTest",   "BflyRwrcTest",    "PerformanceTest",    "dmaTest",
    "IDETemperatureTest", "udmaTest",    "idesmarterrtest", "ideSMARTEnabled",    "ideSOST",
    "ideCOST",         "ideEOST",        "ideDRS",          "CheckDRSLogTest",    "IdeFormatTest"};

TEST(BoardDisk, TheIdentificationShowsTheBoardSataDiskWithItsPageAndTests) {
  StorageSandbox sandbox("boarddiskid");
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  std::vector<xml::XmlElement*> boardDisks = devicesWith(reply, "diagOutput", "name", "sataDisk0");
  ASSERT_EQ(boardDisks.size(), 1u) << reply.toString();
  xml::XmlElement* disk = boardDisks[0];
  EXPECT_EQ(disk->getAttribute("component"), "libdiskbench.so");
  EXPECT_EQ(disk->getAttribute("class"), "sataDisk");
  EXPECT_EQ(disk->getAttribute("caption"), "SATA Hard Disk 1");
  EXPECT_EQ(disk->getAttribute("description"), "VK500SATA6 at 1st connector on embedded SATA controller");
  // The drive path is the disk interface the enumeration found.
  Lines page = pageOf(disk);
  ASSERT_GE(page.size(), 6u) << disk->toString();
  const std::string devicePath = page[5].second;
  EXPECT_EQ(page, (Lines{{"Model", "VK500SATA6"},
                         {"SerialNumber", "ZB50A0000003"},
                         {"Firmware", "S0B1"},
                         {"temperature", "33 Degrees Celsius"},
                         {"DCO_size", "0x000000003a386030"},
                         {"DevicePath", devicePath},
                         {"capacity", "500.11 Gbytes"},
                         {"EOSTinfo", "expected test time in minutes: 90"},
                         {"udmasuprtd", "UDMA mode 6 and below are supported"},
                         {"udmaenable", "Enabled, UDMA mode 6, Speed 133MHZ"},
                         {"smartsuprtd", "Supported"},
                         {"smartenable", "Enabled"},
                         {"hddposition", "1st connector on embedded SATA controller"}}))
      << disk->toString();
  EXPECT_EQ(devicePath.rfind("\\\\?\\ide#", 0), 0u) << devicePath;
  EXPECT_EQ(testsOf(disk), builtRows) << disk->toString();
  // The access tests range over the whole disk: its 976,773,168 blocks.
  xml::XmlElement* count = disk->selectFirst("test[@name='SeqReadTest']/parameter[@name='blockCount']");
  ASSERT_NE(count, nullptr) << disk->toString();
  EXPECT_EQ(count->getAttribute("max"), "976773168");
  sandbox.expectNothingLeft();
}

TEST(BoardDisk, TheCatalogsIdeDiskPrototypeListsTheSameRows) {
  StorageSandbox sandbox("boarddiskcat");
  auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  std::vector<xml::XmlElement*> prototypes =
      devicesWith(reply, "diagOutput/catResult[@component='libdiskbench.so']", "name", "ideDisk");
  ASSERT_EQ(prototypes.size(), 1u) << reply.toString();
  xml::XmlElement* prototype = prototypes[0];
  EXPECT_EQ(prototype->getAttribute("class"), "ideDisk");
  EXPECT_EQ(prototype->getAttribute("caption"), "IDE Hard Disk");
  EXPECT_EQ(pageOf(prototype), Lines{}) << prototype->toString();
  EXPECT_EQ(testsOf(prototype), builtRows) << prototype->toString();
  sandbox.expectNothingLeft();
}

}  // namespace
