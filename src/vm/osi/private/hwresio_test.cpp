#include "vm/osi/private/hwresio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/xml/xmlobject.h"
#include "vm/osi/hwresourceviewer.h"

namespace {

// A child as its own document, without the indent of its place.
std::string childText(const XmlObject& parent, std::size_t index) {
  std::string text = XmlObject(parent.getChildren()[index]).toString();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void addResource(HardwareResourceDevice* device, std::uint32_t kind, std::uint64_t a, std::uint64_t b = 0) {
  auto* resource = new HardwareResource();
  resource->kind = kind;
  if (kind == resourceKindIrq || kind == resourceKindDma)
    resource->number = static_cast<std::uint32_t>(a);
  else
    resource->start = a, resource->end = b;
  device->resources.append(resource);
}

void addProperty(HardwareResourceDevice* device, const char* key, const char* value) {
  auto* property = new HardwareResourceProperty();
  std::strcpy(property->key, key);
  std::strcpy(property->value, value);
  device->properties.append(property);
}

void addDriver(HardwareResourceDevice* device, const char* name, const char* description) {
  auto* driver = new HardwareResourceDriver();
  std::strcpy(driver->name, name);
  std::strcpy(driver->description, description);
  device->drivers.append(driver);
}

class ResourceSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetHardwareResourceSummary();
    auto* viewer = new VHardwareResourceViewer();
    HardwareResourceDevice* serial = viewer->FindOrAddDevice("Communications Port (COM1)");
    addResource(serial, resourceKindIo, 0x3F8, 0x3FF);
    addResource(serial, resourceKindIrq, 4);
    // Properties alone do not make a device reported: index 1 is a gap.
    addProperty(viewer->FindOrAddDevice("Only properties"), "class", "PORTS");
    HardwareResourceDevice* video = viewer->FindOrAddDevice("Video \"controller\"");
    video->systemDevice = 1;
    addResource(video, resourceKindMemory, 0xFE000000, 0xFE0FFFFF);
    addResource(video, resourceKindDma, 2);
    addResource(video, 7, 1);
    addDriver(video, "unknown", "left out");
    addDriver(video, "pellixfb", "Pellix frame buffer");
    addProperty(video, "vendorId", "1B7F");
    addProperty(video, "driver", "UNKNOWN");
    addProperty(video, "driver", "pellix");
    addProperty(video, "location", std::string(200, 'l').c_str());
    SetResourceViewer(viewer);
  }
  void TearDown() override {
    ReleaseResourceViewer();
    ForgetHardwareResourceSummary();
  }
};

TEST_F(ResourceSummary, DevicesWithResourcesOrDriversInTheViewersOrder) {
  XmlObject summary(GetHardwareResourceSummary());
  EXPECT_EQ(summary.getAttribute("name"), "osHWResources");
  ASSERT_EQ(summary.childCount(), 2u);
  const XmlObject& serial = summary.getChildren()[0];
  const XmlObject& video = summary.getChildren()[1];
  EXPECT_EQ(serial.getAttribute("name"), "regDevice0");
  EXPECT_EQ(serial.findAttribute("techDetail"), nullptr);
  EXPECT_EQ(video.getAttribute("name"), "regDevice2");
  EXPECT_EQ(video.getAttribute("caption"), "Video \"controller\"");
  EXPECT_EQ(video.getAttribute("techDetail"), "1");
  struct Row {
    const XmlObject* device;
    std::size_t index;
    std::string text;
  } rows[] = {
      {&serial, 0, "<property name=\"systemDevice\" class=\"flag\" caption=\"System Device\" value=\"No\"/>"},
      {&serial, 1, "<property name=\"phantomDevice\" class=\"flag\" caption=\"Phantom Device\" value=\"No\"/>"},
      {&serial, 2, "<property name=\"IO03f8h03ffh\" class=\"IO\" caption=\"I/O\" value=\"03f8h-03ffh\"/>"},
      {&serial, 3, "<property name=\"IRQ4\" class=\"IRQ\" caption=\"IRQ\" value=\"4\"/>"},
      {&video, 0, "<property name=\"systemDevice\" class=\"flag\" caption=\"System Device\" value=\"Yes\"/>"},
      {&video, 2, "<property name=\"MEMfe000000hfe0fffffh\" class=\"MEM\" caption=\"MEM\" value=\"fe000000h-fe0fffffh\"/>"},
      {&video, 3, "<property name=\"DMA2\" class=\"DMA\" caption=\"DMA\" value=\"2\"/>"},
      // The unknown kind adds nothing; the driver named unknown is left out.
      {&video, 4, "<property name=\"pellixfb\" class=\"driver\" caption=\"Driver\" value=\"pellixfb\" description=\"Pellix frame buffer\"/>"},
      {&video, 5, "<property name=\"vendorId\" caption=\"Vendor ID\" value=\"1B7F\"/>"},
      // "driver" "UNKNOWN" is left out, another driver value stays; texts are cut to 127 characters.
      {&video, 6, "<property name=\"driver\" caption=\"Driver\" value=\"pellix\"/>"},
      {&video, 7, ("<property name=\"location\" caption=\"location\" value=\"" + std::string(127, 'l') + "\"/>")},
  };
  for (const Row& row : rows) {
    ASSERT_LT(row.index, row.device->childCount()) << row.text;
    EXPECT_EQ(childText(*row.device, row.index), row.text);
  }
  EXPECT_EQ(video.childCount(), 8u);
}

TEST_F(ResourceSummary, TheFirstSummaryIsKeptForTheProcess) {
  std::string first = GetHardwareResourceSummary();
  SetResourceViewer(new VHardwareResourceViewer());
  EXPECT_EQ(GetResourceDeviceCount(), 0u);
  EXPECT_EQ(GetHardwareResourceSummary(), first);
  ForgetHardwareResourceSummary();
  EXPECT_EQ(XmlObject(GetHardwareResourceSummary()).childCount(), 0u);
}

TEST_F(ResourceSummary, AccessorsAnswerNothingOutOfRange) {
  char device[resourceDeviceBufferSize];
  EXPECT_FALSE(GetResourceDevice(3, device));
  ASSERT_TRUE(GetResourceDevice(2, device));
  EXPECT_STREQ(device, "Video \"controller\"");
  EXPECT_EQ(device[resourceDeviceNameSize], 1);
  HardwareResourceRecord record;
  EXPECT_FALSE(GetDeviceResource(0, 2, record));
  EXPECT_TRUE(GetDeviceResource(0, 0, record));
  EXPECT_EQ(record.start, 0x3F8u);
  char value[8];
  EXPECT_TRUE(FindDeviceProperty(2, sizeof value, "VENDORID", value));
  EXPECT_STREQ(value, "1B7F");
  EXPECT_FALSE(FindDeviceProperty(2, sizeof value, "nosuch", value));
  char key[4];
  EXPECT_TRUE(GetDeviceProperty(2, 3, sizeof key, key, value));
  EXPECT_STREQ(key, "loc");
  EXPECT_EQ(GetDeviceResourceCount(9), 0u);
  EXPECT_EQ(GetResourceTypeName(9), "Unknown");
  EXPECT_EQ(GetResourcePropertyCaption("pciType"), "PCI Type");
  EXPECT_EQ(GetResourcePropertyCaption("PCITYPE"), "PCITYPE");
}

}  // namespace
