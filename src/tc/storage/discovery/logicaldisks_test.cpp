#include "tc/storage/discovery/logicaldisks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/xml/xmlobject.h"
#include "platform/windows/wmi.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"

namespace {

std::string identified() {
  XmlObject xml;
  xml.setName("idResult");
  identifyLogicalDisks(xml);
  return xml.toString();
}

TEST(LogicalDisks, FixedVolumesOfTheTree) {
  csmitest::CsmiFixture f;
  platform::setWmiObjects({});
  // With no fixed volume the structure is still there.
  EXPECT_NE(identified().find("<structure name=\"logicalDisks\" caption=\"Logical Disks\" description=\"Logical Disks\" "
                              "class=\"logicalDisk\""),
            std::string::npos)
      << identified();
  EXPECT_EQ(identified().find("Logical Disk 1"), std::string::npos);
  f.tree->targets[0].volumes = {{'C', "System", "NTFS", 500107862016ull, 1000}, {'D', "", "FAT32", 999999, 0}};
  f.install();
  std::string xml = identified();
  EXPECT_NE(xml.find("<structure name=\"C:\" caption=\"C:\" description=\"Logical Disk 1 ~ 500.11GB\">"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"label\" caption=\"Volume Name\" value=\"System\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("name=\"size\" caption=\"Size (Byte)\" value=\"500107862016\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("name=\"freeSpace\" caption=\"Free Space (Byte)\" value=\"1000\""), std::string::npos) << xml;
  // Under a million bytes the integer division leaves nothing.
  EXPECT_NE(xml.find("description=\"Logical Disk 2 ~ 0.00GB\""), std::string::npos) << xml;
  EXPECT_LT(xml.find("Logical Disk 1"), xml.find("Logical Disk 2"));
  platform::setWmiObjects({});
}

std::vector<std::string> devicePaths() {
  XmlObject xml;
  xml.setName("device");
  addVolumeDevicePaths(xml);
  std::vector<std::string> paths;
  std::string text = xml.toString();
  for (std::size_t at = 0; (at = text.find("value=\"", at)) != std::string::npos;) {
    at += 7;
    paths.push_back(text.substr(at, text.find('"', at) - at));
  }
  return paths;
}

TEST(LogicalDisks, VolumeDevicePathsSimulatedAndOnTheHost) {
  csmitest::CsmiFixture f;
  EXPECT_EQ(devicePaths(), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
  // The host form reads its sysfs tree's block devices.
  auto host = std::make_shared<platform::MachineStorage>();
  host->host = true;
  host->sysfs = f.write.file("sys");
  for (const char* name : {"sda", "sdc", "sdab", "nvme0n1", "sda1"})
    std::filesystem::create_directories(host->sysfs + "/block/" + name);
  host->targets.push_back(f.tree->targets[0]);
  platform::setMachineStorage(host);
  EXPECT_EQ(devicePaths(), (std::vector<std::string>{"/dev/sda", "/dev/sdc", "/dev/sdab"}));
  platform::setMachineStorage(std::make_shared<platform::MachineStorage>());
  EXPECT_TRUE(devicePaths().empty());
}

}  // namespace
