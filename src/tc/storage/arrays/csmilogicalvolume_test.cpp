/*
 * Checks the XML a CSMI logical volume produces, and what is left of its figures after a clone or
 * a trip through the object streams. Each test sets figures with SetVolume, has the identified
 * helper run DoID on a new element, and compares attributes.
 */
#include "tc/storage/arrays/csmilogicalvolume.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"

namespace {

XmlObject identified(CsmiLogicalVolume& volume) {
  XmlObject element;
  element.setName("device");
  volume.DoID(element, false);
  return element;
}

// Codes 6 and 254 sit just inside the two ends of the gap between the known codes 5 and 255, so a
// table entry that spreads into the gap shows up here.
TEST(CsmiLogicalVolume, DescriptionByRaidLevel) {
  const struct {
    std::uint8_t level;
    const char* description;
  } cases[] = {{0, "146 Gbytes RAID None"}, {1, "146 Gbytes RAID 0"}, {2, "146 Gbytes RAID 1"},
               {3, "146 Gbytes RAID 1+0"},  {4, "146 Gbytes RAID 5"}, {5, "146 Gbytes RAID 1+5"},
               {6, "146 GbytesUnknown"},    {254, "146 GbytesUnknown"}, {255, "146 Gbytes RAID Other"}};
  // The level is printed as an int because a uint8_t would stream as a character.
  for (const auto& c : cases) {
    CsmiLogicalVolume volume;
    volume.SetVolume(146, c.level, 2, 0, 3);
    XmlObject element = identified(volume);
    EXPECT_EQ(element.getAttribute("description"), c.description) << int(c.level);
  }
}

TEST(CsmiLogicalVolume, CaptionAndArrayLink) {
  CsmiLogicalVolume volume;
  EXPECT_EQ(volume.GetName(), "logicalVolume");
  volume.SetVolume(146, 3, 2, 0, 3);
  XmlObject element = identified(volume);
  EXPECT_EQ(element.getAttribute("class"), "logicalVolume");
  EXPECT_EQ(element.getAttribute("caption"), "Logical Volume 2 Controller Slot 3 bus 0");
  auto links = element.findChildren("interface");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]->getAttribute("name"), "sata-ARRAY2");
  EXPECT_EQ(links[0]->getAttribute("caption"), "RAID Array");
  EXPECT_EQ(links[0]->getAttribute("description"), "RAID storage array composed of one or more physical disk drives");
  EXPECT_EQ(links[0]->getAttribute("role"), "child");
  EXPECT_TRUE(volume.GetTests().empty());
}

TEST(CsmiLogicalVolume, CopiesAndRestoredVolumesComeBackWithZeros) {
  CsmiLogicalVolume volume;
  // No figure is zero, so a zero found later cannot have come from the source volume.
  volume.SetVolume(300, 4, 7, 5, 9);
  std::unique_ptr<Persistent> clone(volume.Clone());
  auto* copy = dynamic_cast<CsmiLogicalVolume*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(identified(*copy).getAttribute("description"), "0 Gbytes RAID None");

  optstream out;
  out.writeObjectPointer(&volume);
  iptstream in(out.buffer(), iptstream::memory);
  Persistent* read = nullptr;
  in.readObjectPointer(read);
  // Ownership is taken before the cast is checked, so the object is freed even when the assertion
  // leaves the test early.
  std::unique_ptr<Persistent> owned(read);
  auto* restored = dynamic_cast<CsmiLogicalVolume*>(read);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetName(), volume.GetName());
  XmlObject element = identified(*restored);
  EXPECT_EQ(element.getAttribute("caption"), "Logical Volume 0 Controller Slot 0 bus 0");
  EXPECT_EQ(element.getAttribute("description"), "0 Gbytes RAID None");
}

}  // namespace
