/*
 * Checks the property readers against a made-up device tree. Each test installs a tree, opens a
 * device set on it, reads properties of its first device and finally destroys the set and removes
 * the tree. The cases cover whole values, buffers that are missing or too small, and texts whose
 * size changes between the western code page and UTF-8.
 */
#include "common/config/deviceregistry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace platform;

// The tree must be installed before the set is opened on it; the destructor undoes both in reverse
// order, so no later test finds this tree still in place.
struct OneDevice : ::testing::Test {
  DeviceInfoSet* set = nullptr;
  DeviceInfoData data;
  OneDevice() {
    auto tree = std::make_shared<DeviceTree>();
    DeviceNode node;
    node.instanceId = "PCI\\VEN_1F0A&DEV_0001\\0";
    node.classGuid = "{4D36E97D-E325-11CE-BFC1-08002BE10318}";
    node.setText(spdrpDeviceDesc, "Host bridge");
    node.setMultiText(spdrpHardwareId, {"PCI\\VEN_1F0A&DEV_0001", "PCI\\VEN_1F0A&DEV_0001&CC_0600"});
    node.setDword(spdrpUiNumber, 7);
    // Past the 1024 bytes of the reader's first buffer, which forces the second read.
    node.setText(spdrpFriendlyName, std::string(2000, 'x'));
    tree->nodes.push_back(node);
    setDeviceTree(tree);
    set = setupDiGetClassDevs("", digcfPresent | digcfAllClasses);
    setupDiEnumDeviceInfo(set, 0, data);
  }
  ~OneDevice() override {
    setupDiDestroyDeviceInfoList(set);
    setDeviceTree(nullptr);
  }
};

TEST_F(OneDevice, ValuesReadWholeWithTheirSizes) {
  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpDeviceDesc), "Host bridge");
  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpHardwareId),
            "PCI\\VEN_1F0A&DEV_0001\nPCI\\VEN_1F0A&DEV_0001&CC_0600");
  // A number comes back as its four raw bytes, lowest first. The explicit length keeps the zero
  // bytes, at the first of which the literal would otherwise end.
  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpUiNumber), std::string("\x07\0\0\0", 4));
  // Larger than the first buffer: read again at its size.
  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpFriendlyName), std::string(2000, 'x'));
  // The fixture never sets this property, so there is no value rather than an empty text.
  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpLocationInformation), std::nullopt);
}

TEST_F(OneDevice, ABufferTooSmallIsNoFailure) {
  std::uint32_t type = 0, required = 0;
  int error = 0;
  std::uint8_t small[4] = {};
  EXPECT_TRUE(readDeviceRegistryProperty(set, data, spdrpDeviceDesc, &type, small, sizeof small, &required, &error));
  EXPECT_EQ(error, setupErrorInsufficientBuffer);
  // Eleven letters of "Host bridge" and the terminator: the full size, though only four bytes were
  // offered.
  EXPECT_EQ(required, 12u);
  EXPECT_EQ(type, regSz);
  EXPECT_TRUE(readDeviceRegistryProperty(set, data, spdrpHardwareId, &type, nullptr, 0, &required, &error));
  // Each of the two entries has its NUL, and one more closes the list, hence 3.
  EXPECT_EQ(required, std::strlen("PCI\\VEN_1F0A&DEV_0001") + std::strlen("PCI\\VEN_1F0A&DEV_0001&CC_0600") + 3);
  // A property that is not there is a real failure, unlike a short buffer: false, with its own
  // error.
  EXPECT_FALSE(readDeviceRegistryProperty(set, data, spdrpMfg, &type, small, sizeof small, &required, &error));
  EXPECT_EQ(error, setupErrorInvalidData);
}

// The tree keeps UTF-8; the "A" read hands out the western code page, and the framework's reader makes
// UTF-8 of it again, so a description arrives once encoded, not twice.
TEST(DeviceTexts, NonAsciiTextsArriveOnceEncoded) {
  auto tree = std::make_shared<DeviceTree>();
  DeviceNode node;
  node.instanceId = "PCI\\VEN_1F0A&DEV_0002\\0";
  // The o with circumflex takes two bytes in UTF-8 and one (F4) in the code page; the euro sign
  // takes three and one (80).
  node.setText(spdrpDeviceDesc, "Contr\xC3\xB4leur h\xC3\xB4te \xE2\x82\xAC");
  node.setMultiText(spdrpHardwareId, {"Ger\xC3\xA4t", "\xE6\x97\xA5\xE6\x9C\xAC"});
  tree->nodes.push_back(node);
  setDeviceTree(tree);
  DeviceInfoSet* set = setupDiGetClassDevs("", digcfPresent | digcfAllClasses);
  DeviceInfoData data;
  ASSERT_TRUE(setupDiEnumDeviceInfo(set, 0, data));

  std::uint8_t raw[64] = {};
  std::uint32_t type = 0, required = 0;
  ASSERT_TRUE(setupDiGetDeviceRegistryProperty(set, data, spdrpDeviceDesc, &type, raw, sizeof raw, &required));
  // 17 characters of one byte each and the terminator give 18.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), required), std::string("Contr\xF4leur h\xF4te \x80", 18));
  // Goes in as the room available and comes out as the bytes written, which the comparison below
  // uses.
  std::uint32_t size = sizeof raw;
  ASSERT_EQ(cmGetDevNodeRegistryProperty(data.devInst, spdrpHardwareId, &type, raw, size), crSuccess);
  // 5 bytes and a NUL, two question marks and a NUL, then the closing NUL: 10. The lengths are
  // spelled out because the literal holds NULs.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), size), std::string("Ger\xE4t\0??\0\0", 10));

  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpDeviceDesc), "Contr\xC3\xB4leur h\xC3\xB4te \xE2\x82\xAC");
  // What the code page lacks stays a question mark, as the system's conversion gives it.
  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpHardwareId), "Ger\xC3\xA4t\n??");
  // Neither a buffer nor a place for the error is given; the converted size is still learned from
  // the read aside.
  EXPECT_TRUE(readDeviceRegistryProperty(set, data, spdrpDeviceDesc, &type, nullptr, 0, &required, nullptr));
  EXPECT_EQ(required, std::strlen("Contr\xC3\xB4leur h\xC3\xB4te \xE2\x82\xAC") + 1);
  setupDiDestroyDeviceInfoList(set);
  setDeviceTree(nullptr);
}

// A value that fits the first buffer as the system hands it out but not once made UTF-8 is read again
// at its converted size: whole, never cut in the middle of a character.
TEST(DeviceTexts, AValueThatGrowsPastTheFirstBufferIsReadWhole) {
  std::string accents;
  // 700 letters are 701 bytes with the terminator in the code page, which fits 1024, but 1401 in
  // UTF-8, which does not. The first read therefore succeeds without an error, and only the
  // required size tells that the text was cut.
  for (int i = 0; i < 700; ++i) accents += "\xC3\xA9";
  auto tree = std::make_shared<DeviceTree>();
  DeviceNode node;
  node.instanceId = "PCI\\VEN_1F0A&DEV_0003\\0";
  node.setText(spdrpDeviceDesc, accents);
  // The short second entry lies beyond the cut, so it shows that the list too is read again to its
  // end.
  node.setMultiText(spdrpHardwareId, {accents, "x"});
  tree->nodes.push_back(node);
  setDeviceTree(tree);
  DeviceInfoSet* set = setupDiGetClassDevs("", digcfPresent | digcfAllClasses);
  DeviceInfoData data;
  ASSERT_TRUE(setupDiEnumDeviceInfo(set, 0, data));
  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpDeviceDesc), accents);
  EXPECT_EQ(getDeviceRegistryPropertyBuffer(set, data, spdrpHardwareId), accents + "\nx");
  setupDiDestroyDeviceInfoList(set);
  setDeviceTree(nullptr);
}

}  // namespace
