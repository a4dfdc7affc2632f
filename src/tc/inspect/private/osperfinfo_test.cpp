#include "tc/inspect/private/osperfinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "common/xmlobject.h"
#include "tc/inspect/inspecttestsupport.h"

namespace {

std::string bytes(int count, int first = 0x41) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string((first + i) & 0xFF) + " ";
  return text;
}

TEST(OsPerformanceInfo, NoPublishingDriverGivesAnEmptyText) {
  inspecttest::DescribedSystem system;
  system.install("");
  EXPECT_EQ(GetOsPerformanceInfo(), "");
}

TEST(OsPerformanceInfo, FailurePredictionPerDiskAndTheVendorBytesItHolds) {
  inspecttest::DescribedSystem system;
  system.wmi(
      "<object class='MSStorageDriver_FailurePredictStatus'>"
      "<property name='InstanceName' type='string' value='SCSI\\Disk&amp;Ven_Orvid\\0_0'/>"
      "<property name='PredictFailure' type='boolean' value='true'/>"
      "<property name='Reason' type='uint32' value='42'/></object>"
      "<object class='MSStorageDriver_FailurePredictStatus'>"
      "<property name='InstanceName' type='string' value='good'/></object>"
      "<object class='MSStorageDriver_FailurePredictData'>"
      "<property name='InstanceName' type='string' value='twenty'/>"
      "<property name='Length' type='uint32' value='20'/>"
      "<property name='VendorSpecific' type='uint8[]' value='" + bytes(20) + "'/></object>"
      // Length claims 512 bytes, the array holds 6: only those are dumped.
      "<object class='MSStorageDriver_FailurePredictData'>"
      "<property name='InstanceName' type='string' value='short'/>"
      "<property name='Length' type='uint32' value='512'/>"
      "<property name='VendorSpecific' type='uint8[]' value='16 65 255 126 32 0'/></object>"
      "<object class='MSStorageDriver_FailurePredictData'>"
      "<property name='InstanceName' type='string' value='none'/>"
      "<property name='Length' type='uint32' value='4294967295'/></object>",
      "root\\wmi");
  XmlObject info(GetOsPerformanceInfo());
  EXPECT_EQ(info.getAttribute("name"), "OsPerfInfo");
  EXPECT_EQ(info.getAttribute("caption"), "Operating System Performance Information");
  ASSERT_EQ(info.childCount(), 5u);
  const XmlObject& failing = info.getChildren()[0];
  EXPECT_EQ(failing.getAttribute("name"), "FailurePredictData");
  EXPECT_EQ(getPropertyValue(failing, "instanceName"), "SCSI\\Disk&Ven_Orvid\\0_0");
  EXPECT_EQ(getPropertyValue(failing, "predictFailure"), "Yes");
  EXPECT_EQ(getPropertyValue(failing, "reason"), "2a");
  EXPECT_EQ(getPropertyValue(info.getChildren()[1], "predictFailure"), "No");
  EXPECT_EQ(getPropertyValue(info.getChildren()[1], "reason"), "0");
  const XmlObject& twenty = info.getChildren()[2];
  EXPECT_EQ(twenty.getAttribute("name"), "SmartOemData");
  ASSERT_EQ(twenty.childCount(), 3u);
  EXPECT_EQ(twenty.getChildren()[1].getAttribute("value"),
            "41 42 43 44   45 46 47 48   49 4A 4B 4C   4D 4E 4F 50     ABCDEFGHIJKLMNOP");
  EXPECT_EQ(twenty.getChildren()[2].getAttribute("name"), "0010 - 0013");
  const XmlObject& held = info.getChildren()[3];
  ASSERT_EQ(held.childCount(), 2u);
  EXPECT_EQ(held.getChildren()[1].getAttribute("name"), "0000 - 0005");
  EXPECT_EQ(held.getChildren()[1].getAttribute("value"), "10 41 FF 7E   20 00     .A.~ .");
  EXPECT_EQ(info.getChildren()[4].childCount(), 1u);
}

}  // namespace
