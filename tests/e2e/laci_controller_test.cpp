// The LACI array controller of the default machine through the agent, the test-component host and the
// storage component: its identification, its volumes, arrays and drives, and the volumes' blocks as
// the members' media hold them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

std::string propertyOf(xml::XmlElement* device, const std::string& name) {
  xml::XmlElement* property = device ? device->selectFirst("property[@name='" + name + "']") : nullptr;
  return property ? property->getAttribute("value") : std::string("(none)");
}

TEST(LaciController, TheIdentificationShowsTheControllerItsVolumesArraysAndDrives) {
  StorageSandbox sandbox("laciid");
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  const fs::path resultFile = sandbox.root() / "scratch" / "laci-id-result.xml";
  agenttest::writeWholeFile(resultFile, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + resultFile.string()).c_str()), 0);
  xml::XmlElement* controller = reply.selectFirst("diagOutput/category/device[@class='LaciDevice']");
  ASSERT_NE(controller, nullptr) << reply.toString();
  EXPECT_EQ(controller->getAttribute("class"), "LaciDevice");
  EXPECT_EQ(controller->getAttribute("caption"), "Array Controller, Slot 5");
  EXPECT_EQ(propertyOf(controller, "Firmware"), "2.84");
  EXPECT_EQ(propertyOf(controller, "NumLogicalDrives"), "3");
  EXPECT_EQ(propertyOf(controller, "UsableCacheRam"), "48 Mbytes");
  EXPECT_EQ(propertyOf(controller, "batteryStatus1"), "OK");
  EXPECT_EQ(propertyOf(controller, "BackplaneModel"), "KORBP8 8-BAY SAS CAGE");
  EXPECT_EQ(propertyOf(controller, "bus"), "10");
  std::map<std::string, std::string> volumes;
  for (xml::XmlElement* volume : reply.selectElements("diagOutput/category/device[@class='logicalVolume']"))
    if (volume->getAttribute("name").rfind("LACI0v", 0) == 0)
      volumes[volume->getAttribute("name")] = volume->getAttribute("caption") + " | " + volume->getAttribute("description");
  EXPECT_EQ(volumes, (std::map<std::string, std::string>{
                         {"LACI0v0", "Logical Volume 0, Controller Slot 5 Bus 0 | 134 Mbytes RAID 1"},
                         {"LACI0v1", "Logical Volume 1, Controller Slot 5 Bus 0 | 8 Mbytes RAID 5"},
                         {"LACI0v2", "Logical Volume 2, Controller Slot 5 Bus 0 | 260 Mbytes RAID 5"}}))
      << reply.toString();
  // The drives: members of the two arrays and three unassigned, each captioned by the controller's slot.
  std::map<std::string, std::string> arrays;
  for (xml::XmlElement* drive : reply.selectElements("diagOutput/category/device[@class='scsiDisk']")) {
    if (drive->getAttribute("caption").find("Physical Hard Drive") != 0) continue;
    xml::XmlElement* link = drive->selectFirst("interface[@role='child']");
    arrays[drive->getAttribute("name")] = link ? link->getAttribute("name") : "";
  }
  // Numbered after the QACI controller's six drives.
  EXPECT_EQ(arrays, (std::map<std::string, std::string>{{"scsiDisk7", "LACI0-ARRAY0"},
                                                        {"scsiDisk8", "LACI0-ARRAY0"},
                                                        {"scsiDisk9", "LACI0-ARRAY1"},
                                                        {"scsiDisk10", "LACI0-ARRAY1"},
                                                        {"scsiDisk11", "LACI0-ARRAY1"},
                                                        {"scsiDisk12", ""},
                                                        {"scsiDisk13", ""},
                                                        {"scsiDisk14", ""}}));
  // The information pages: the controller's two, a volume's parameters, a member's status.
  EXPECT_NE(controller->selectFirst("structure[@name='ControllerInformation']"), nullptr);
  EXPECT_NE(controller->selectFirst("structure[@name='SubSystemInformation']"), nullptr);
  xml::XmlElement* raid5 = reply.selectFirst("diagOutput/category/device[@name='LACI0v1']");
  ASSERT_NE(raid5, nullptr);
  EXPECT_NE(raid5->selectFirst("structure[@name='LogDevParms']"), nullptr);
  EXPECT_EQ(propertyOf(reply.selectFirst("diagOutput/category/device[@name='scsiDisk7']"), "PresAndOper"), "Yes");
  std::vector<std::string> controllerLinks;
  for (xml::XmlElement* link : controller->selectElements("interface[@role='parent']"))
    controllerLinks.push_back(link->getAttribute("name") + " " + link->getAttribute("caption"));
  EXPECT_EQ(controllerLinks, (std::vector<std::string>{"LACI0-ARRAY0 RAID Array", "LACI0-ARRAY1 RAID Array"}));
  sandbox.expectNothingLeft();
}

}  // namespace
