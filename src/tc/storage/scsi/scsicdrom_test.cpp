/*
 * Tests the optical drive class through its public calls, mostly by letting DoID fill an XML
 * element and then reading back attributes, properties and tests. The helpers reduce such an
 * element to lists of names, so that a test can compare content and order at once. The tests that
 * read a drive first create an IoFixture and then open the fixture's cdromPath; those with an
 * empty path need no drive. Covered are naming, the property page, streaming and copying, and
 * block reads.
 */
#include "tc/storage/scsi/scsicdrom.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "tc/storage/passthrough/storageio_fixture.h"

namespace {

// Keeps the order in which findChildren returns the properties, so comparing with a vector checks
// their sequence as well as their presence.
std::vector<std::string> propertyNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject* p : element.findChildren("property")) names.push_back(p->getAttribute("name"));
  return names;
}

std::vector<std::string> testNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject* t : element.findChildren("test")) names.push_back(t->getAttribute("name"));
  return names;
}

XmlObject identified(ScsiCdrom& drive, bool catalogOnly) {
  XmlObject element("<device/>");
  drive.DoID(element, catalogOnly);
  return element;
}

}  // namespace

TEST(ScsiCdrom, ClassAndCaptionFollowTheNameAndDriveNumber) {
  // The third and fourth rows pin down the rule for the name: a lower-case "usb" inside it is
  // enough for the USB class, while upper-case "USB" leaves the plain one.
  const struct {
    const char* name;
    int number;
    const char* deviceClass;
    const char* caption;
  } cases[] = {
      {"cdrom", 2, "cdrom", "Optical Drive 2"},
      {"usbCdrom", 1, "usbCdrom", "USB Optical Drive 1"},
      {"myusbdrive", 3, "usbCdrom", "USB Optical Drive 3"},
      {"USBCDROM", 1, "cdrom", "Optical Drive 1"},
  };
  for (const auto& c : cases) {
    ScsiCdrom drive(c.name, "");
    drive.SetDriveNumber(c.number);
    EXPECT_EQ(drive.GetDeviceClass(), c.deviceClass) << c.name;
    std::string log = testsupport::debugOutputOf([&] {
      XmlObject element = identified(drive, true);
      EXPECT_EQ(element.getAttribute("caption"), c.caption) << c.name;
      EXPECT_EQ(element.getAttribute("class"), c.deviceClass) << c.name;
    });
    EXPECT_NE(log.find("ScsiCdrom::GetCaptionName\n"), std::string::npos);
    // Nothing here sets the caption directly, so this shows that identification also stores it in
    // the drive.
    EXPECT_EQ(drive.GetCaption(), c.caption);
  }
}

TEST(ScsiCdrom, PropertyPageCapacityAndTests) {
  storageiotest::IoFixture fixture;
  // An empty text must drop its property altogether: the last row has neither model nor type,
  // which leaves Firmware and capacity.
  const struct {
    const char* label;
    const char* model;
    const char* firmware;
    const char* type;
    const char* serial;
    std::vector<std::string> properties;
  } cases[] = {
      {"no serial number", "OSTREL DVD-ROM DV-28S", "1.05", "DVD-ROM", "", {"Type", "Model", "Firmware", "capacity"}},
      {"every text", "OSTREL DVD-ROM DV-28S", "1.05", "DVD-ROM", "X1", {"Type", "Model", "Firmware", "SerialNumber", "capacity"}},
      {"no model", "", "1.05", "", "", {"Firmware", "capacity"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScsiCdrom drive("cdrom", storageiotest::cdromPath);
    drive.SetModel(c.model);
    drive.SetFirmware(c.firmware);
    drive.SetDriveType(c.type);
    drive.SetSerialNumber(c.serial);
    XmlObject element = identified(drive, false);
    EXPECT_EQ(propertyNames(element), c.properties);
    // In the row without a model the attribute must still exist, with an empty value.
    EXPECT_NE(element.findAttribute("description"), nullptr);
    EXPECT_EQ(element.getAttribute("description"), c.model);
    // The tests of this build's classes, in their order; the LED test in every case.
    std::vector<std::string> tests = testNames(element);
    // An assertion rather than an expectation, because the next lines index the first two entries.
    ASSERT_GE(tests.size(), 2u);
    EXPECT_EQ(tests[0], "SeqReadTest");
    EXPECT_EQ(tests[1], "RandReadTest");
    EXPECT_NE(drive.FindTest("SeqReadTest"), nullptr);
  }
  // 0x58000 blocks of 2048 bytes: 0.6875 of a gigabyte.
  ScsiCdrom drive("cdrom", storageiotest::cdromPath);
  // 0x58000 is 360448 blocks, or 738197504 bytes. The expected text is the gigabyte fraction times
  // 1000: 0.6875 gives 687.5, rounded to 688, and not the 704 that division by 1048576 would give.
  XmlObject element = identified(drive, false);
  std::string capacity;
  for (const XmlObject* p : element.findChildren("property"))
    if (p->getAttribute("name") == "capacity") capacity = p->getAttribute("value");
  EXPECT_EQ(capacity, "688 Mbytes");
  // No drive behind the path: no capacity; the catalog prototype has no texts at all.
  ScsiCdrom prototype("usbCdrom", "");
  XmlObject prototypeElement = identified(prototype, true);
  EXPECT_TRUE(propertyNames(prototypeElement).empty()) << prototypeElement.toString();
}

TEST(ScsiCdrom, StreamsCopiesAndTheRegistryKeepTheBlockDeviceOnly) {
  storageiotest::IoFixture fixture;
  ScsiCdrom drive("cdrom", storageiotest::cdromPath);
  drive.SetModel("OSTREL DVD-ROM DV-28S");
  drive.SetFirmware("1.05");
  drive.SetDriveType("DVD-ROM");
  drive.SetDriveNumber(1);
  optstream out;
  drive.Serialize(out, true, 0);
  PersistentFactory factory = findPersistentClass("ScsiCdrom");
  ASSERT_TRUE(factory);
  // The factory returns a bare pointer; the unique_ptr owns the object and restored only borrows
  // it.
  std::unique_ptr<Persistent> made(factory());
  auto* restored = dynamic_cast<ScsiCdrom*>(made.get());
  ASSERT_NE(restored, nullptr);
  iptstream in(out.buffer(), iptstream::memory);
  restored->Serialize(in, false, 0);
  EXPECT_EQ(restored->GetDevicePath(), storageiotest::cdromPath);
  // The model is the description, which the device keeps; firmware and type come again from discovery.
  EXPECT_EQ(propertyNames(identified(*restored, false)), (std::vector<std::string>{"Model", "capacity"}));
  std::unique_ptr<ScsiCdrom> copy(drive.Clone());
  EXPECT_EQ(copy->GetDevicePath(), storageiotest::cdromPath);
  EXPECT_EQ(propertyNames(identified(*copy, false)), (std::vector<std::string>{"Model", "capacity"}));
  // Starts with an empty path, so the path found after Assign can only have come from drive.
  ScsiCdrom assigned("other", "");
  assigned.Assign(drive);
  EXPECT_EQ(assigned.GetDevicePath(), storageiotest::cdromPath);
  // The source is an OsBlockDevice and no ScsiCdrom, so Assign must leave the target alone: the
  // path stays and doesn't become the empty one of plain.
  OsBlockDevice plain("plain", "");
  assigned.Assign(plain);
  EXPECT_EQ(assigned.GetDevicePath(), storageiotest::cdromPath);
}

TEST(ScsiCdrom, BlocksGoThroughTheDevicePath) {
  storageiotest::IoFixture fixture;
  ScsiCdrom drive("cdrom", storageiotest::cdromPath);
  EXPECT_EQ(drive.GetBlockSize(), 2048u);
  EXPECT_EQ(drive.GetBlockCount(), 0x58000u);
  std::vector<std::uint8_t> through(2 * 2048), direct(2 * 2048);
  std::uint32_t start = 3;
  std::uint16_t count = 2;
  EXPECT_EQ(drive.ReadBlocks(start, count, through.data()), 2);
  // Reads the same two blocks from block 3 without the drive object, as the reference for the
  // bytes that ReadBlocks delivered.
  storageio::osBlockAccess(storageiotest::cdromPath, 0, 3, 2, direct.data());
  EXPECT_EQ(through, direct);
  EXPECT_TRUE(drive.IsUnitReady());
  // A path that cannot be opened shows as zero blocks and an empty capacity text, not as an
  // exception.
  ScsiCdrom missing("cdrom", storageiotest::missingPath);
  EXPECT_EQ(missing.GetBlockCount(), 0u);
  EXPECT_EQ(missing.GetCapacityText(), "");
}
