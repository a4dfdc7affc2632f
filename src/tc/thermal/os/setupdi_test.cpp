/*
 * Checks SetupDiImpl against a small made-up device tree: listing by enumerator, property reads,
 * interface details and the text of failures. Each test puts a fresh smallTree in place before it
 * opens a set, and the indices and error codes it expects follow from that tree. Expected failure
 * texts are assembled by setupText with platform::errorText, so the tests fix the format and the
 * code, not the system's wording.
 */
#include "tc/thermal/os/setupdi.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "platform/files/error_text.h"
#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/os/ostestsupport.h"

namespace {

using thermaltest::errorOf;

// Both the class the sensor node exposes and the tail of its interface path, so the two cannot
// drift apart.
const char* const sensorInterface = "{1F2D3C4B-0000-4A5B-8C9D-0E1F2A3B4C5D}";

// A root, two PCI functions (one exposing an interface, one whose description fails to read) and a drive.
std::shared_ptr<platform::DeviceTree> smallTree() {
  // The push order matters: parents are given as numbers that match it (0 the root, 2 the second
  // PCI function), and the detail test reads the sensor back as nodes[1].
  auto tree = std::make_shared<platform::DeviceTree>();
  platform::DeviceNode root;
  root.instanceId = "ROOT\\SYSTEM\\0000";
  tree->nodes.push_back(root);
  platform::DeviceNode sensor;
  sensor.instanceId = "PCI\\VEN_8086&DEV_1C22&SUBSYS_56781234&REV_05\\3&11583659&0&FB";
  sensor.parent = 0;
  sensor.setText(platform::spdrpDeviceDesc, "SMBus 001");  // 10 bytes with its NUL
  sensor.interfaces = {sensorInterface};
  sensor.interfacePath = "\\\\?\\pci#ven_8086&dev_1c22#3&11583659&0&fb#" + std::string(sensorInterface);
  tree->nodes.push_back(sensor);
  platform::DeviceNode other;
  other.instanceId = "PCI\\VEN_1D8A&DEV_2040&SUBSYS_22A0103D&REV_04\\3&11583659&0&E8";
  other.parent = 0;
  other.setText(platform::spdrpDeviceDesc, "Controller");
  // The description is set and still listed as failing, so the error 87 expected below comes from
  // the refusal and not from a missing value.
  other.failingProperties = {platform::spdrpDeviceDesc};
  tree->nodes.push_back(other);
  platform::DeviceNode drive;
  drive.instanceId = "IDE\\DISKTEST\\0";
  drive.parent = 2;
  tree->nodes.push_back(drive);
  // No node carries this GUID; it is there to make the opening of a set fail.
  tree->failingSets = {"{00000000-0000-0000-0000-00000000DEAD}"};
  return tree;
}

// The code goes through an unsigned 32-bit type because some setup codes have the top bit set: as
// an int of -1 it would print 4294967295, not -1.
std::string setupText(const std::string& operation, const std::string& call, const std::string& detail, int code) {
  return "SetupDiImpl::SetupDiImpl::" + operation + " ( " + call + " ): " + detail + ". Last error ( " +
         std::to_string(static_cast<std::uint32_t>(code)) + " ): " + platform::errorText(code);
}

TEST(SetupDiTest, DevicesOfTheEnumeratorAndTheEndOfTheList) {
  thermaltest::MachineInPlace machine(smallTree());
  const struct {
    const char* enumerator;
    std::uint32_t devices;
  } cases[] = {{"PCI", 2}, {"IDE", 1}, {"NOSUCH", 0}};
  // An enumerator without devices still opens a set; it is empty, so index 0 is already past its
  // end. The index 7 further on shows that the end is not just one position.
  for (const auto& c : cases) {
    SetupDiImpl set(c.enumerator, platform::digcfAllClasses | platform::digcfPresent);
    platform::DeviceInfoData device;
    for (std::uint32_t i = 0; i < c.devices; ++i) EXPECT_TRUE(set.enumDeviceInfo(i, device)) << c.enumerator << i;
    EXPECT_FALSE(set.enumDeviceInfo(c.devices, device)) << c.enumerator;
    EXPECT_FALSE(set.enumDeviceInfo(c.devices + 7, device)) << c.enumerator;
  }
  // The failure comes out of the constructor, so there is no object to query afterwards.
  EXPECT_EQ(errorOf<std::runtime_error>(
                [] { SetupDiImpl(ClassGuid{"{00000000-0000-0000-0000-00000000DEAD}"}, platform::digcfPresent); }),
            setupText("SetupDiImpl", "SetupDiGetClassDevs", "Returned INVALID_HANDLE_VALUE", 87));
}

TEST(SetupDiTest, PropertiesAreReadWholeOrGiveTheOneFormat) {
  thermaltest::MachineInPlace machine(smallTree());
  SetupDiImpl set("PCI", platform::digcfAllClasses | platform::digcfPresent);
  platform::DeviceInfoData sensor, other;
  ASSERT_TRUE(set.enumDeviceInfo(0, sensor));
  ASSERT_TRUE(set.enumDeviceInfo(1, other));
  // Starts with three marker bytes, so a pass shows that the old contents were replaced and the
  // length set anew.
  std::vector<std::uint8_t> bytes(3, 0xAA);
  ASSERT_TRUE(set.getDeviceRegistryProperty(sensor, platform::spdrpDeviceDesc, bytes));
  // The explicit length of 10 takes in the literal's own NUL after its 9 characters; without it
  // the NUL would be dropped and the comparison would miss it.
  const std::string expected("SMBus 001", 10);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

  const struct {
    const platform::DeviceInfoData* device;
    std::uint32_t property;
    int code;
  } failures[] = {
      {&sensor, platform::spdrpLocationInformation, 13},  // a property the device lacks
      {&other, platform::spdrpDeviceDesc, 87},            // one its driver refuses
  };
  for (const auto& f : failures) {
    // The caller's buffer must survive a failure: both cases stop at the size query, before
    // anything is read into it.
    std::vector<std::uint8_t> kept{1, 2};
    EXPECT_EQ(errorOf<std::runtime_error>([&] { set.getDeviceRegistryProperty(*f.device, f.property, kept); }),
              setupText("getDeviceRegistryProperty", "SetupDiGetDeviceRegistryProperty", "unable to get buffer size", f.code));
    EXPECT_EQ(kept, (std::vector<std::uint8_t>{1, 2}));
  }
}

TEST(SetupDiTest, InterfaceDetailsHoldTheirSizeFieldAndPath) {
  thermaltest::MachineInPlace machine(smallTree());
  SetupDiImpl set("PCI", platform::digcfAllClasses | platform::digcfPresent);
  platform::DeviceInterfaceData iface;
  // Without a device the index runs over the interfaces of the whole set; the overload further
  // down looks at one device's only.
  ASSERT_TRUE(set.enumDeviceInterfaces(ClassGuid{sensorInterface}, 0, iface));
  EXPECT_FALSE(set.enumDeviceInterfaces(ClassGuid{sensorInterface}, 1, iface));
  platform::DeviceInfoData sensor, other, owner;
  ASSERT_TRUE(set.enumDeviceInfo(0, sensor));
  ASSERT_TRUE(set.enumDeviceInfo(1, other));
  EXPECT_TRUE(set.enumDeviceInterfaces(sensor, ClassGuid{sensorInterface}, 0, iface));
  EXPECT_FALSE(set.enumDeviceInterfaces(other, ClassGuid{sensorInterface}, 0, iface));

  // Fetched again so that the detail query does not rest on what the unsuccessful calls above left
  // in iface.
  ASSERT_TRUE(set.enumDeviceInterfaces(ClassGuid{sensorInterface}, 0, iface));
  std::vector<std::uint8_t> detail;
  ASSERT_TRUE(set.getDeviceInterfaceDetail(iface, detail, owner));
  const std::string path = smallTree()->nodes[1].interfacePath;
  // The 4 bytes of the size field, the path and one NUL. The field's value stays 8 however long
  // the path is, so it is no measure of the record.
  ASSERT_EQ(detail.size(), 4 + path.size() + 1);
  EXPECT_EQ(std::vector<std::uint8_t>(detail.begin(), detail.begin() + 4), (std::vector<std::uint8_t>{8, 0, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(detail.data() + 4)), path);
  EXPECT_EQ(detail.back(), 0);
  EXPECT_EQ(owner.devInst, sensor.devInst);

  // An interface of a device that has no path.
  platform::DeviceInterfaceData stray{sensorInterface, other.devInst};
  EXPECT_EQ(errorOf<std::runtime_error>([&] { set.getDeviceInterfaceDetail(stray, detail); }),
            setupText("getDeviceInterfaceDetail", "SetupDiGetDeviceInterfaceDetail", "unable to get buffer size",
                      platform::setupErrorNoSuchDevinst));
}

}  // namespace
