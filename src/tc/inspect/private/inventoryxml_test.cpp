/*
 * Checks the shared value rules of the inventory helpers against exact outputs: which line ends
 * are trimmed, when a date is produced and how a dump line is labelled. The inputs are plain texts
 * and byte arrays, so the tests describe no system and run no query.
 */
#include "tc/inspect/private/inventoryxml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(InventoryXml, TrimmedPropertiesLoseTheirLineEndsAndEmptyOnesAreLeftOut) {
  struct Case {
    std::string value;
    bool added;
    std::string stored;
  } cases[] = {{"text\r\n", true, "text"}, {"text\n\r\n\n", true, "text"}, {"\r\n\r\n", false, ""},
               {"", false, ""},          {"a\r\nb", true, "a\r\nb"},     {"  ", true, "  "}};
  for (const Case& c : cases) {
    XmlObject parent;
    parent.setName("structure");
    AddTrimmedProperty(parent, "p", "P", c.value);
    // Asserted before the child is read, because index 0 does not exist when nothing was added.
    ASSERT_EQ(parent.childCount(), c.added ? 1u : 0u) << c.value;
    if (c.added) {
      EXPECT_EQ(parent.getChildren()[0].getAttribute("value"), c.stored);
    }
  }
}

TEST(InventoryXml, WmiDatesNeedFourteenCharacters) {
  struct Case {
    std::string text, date;
  } cases[] = {
      {"20130517084109.000000+120", "2013-05-17   08:41:09"},
      {"20130517084109", "2013-05-17   08:41:09"},
      // A shorter text gives no date rather than bytes read past its end.
      {"2013051708410", ""},
      {"2013", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWmiDateTime(c.text), c.date) << c.text;
}

TEST(InventoryXml, DumpLinesNameTheirByteRange) {
  std::vector<std::uint8_t> data(512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  XmlObject parent;
  // 512 bytes in steps of 16 give 32 lines; the last starts at 496, which is 0x01F0, and ends at
  // 0x01FF.
  for (std::size_t offset = 0; offset < data.size(); offset += 16)
    AddHexDumpLine(parent, data.data(), static_cast<std::uint16_t>(offset), 16);
  ASSERT_EQ(parent.childCount(), 32u);
  EXPECT_EQ(parent.getChildren()[0].getAttribute("name"), "0000 - 000F");
  EXPECT_EQ(parent.getChildren()[31].getAttribute("caption"), "01F0 - 01FF");
  EXPECT_EQ(parent.getChildren()[31].getAttribute("hexData"), "1");
  XmlObject shortData;
  AddHexDumpLine(shortData, data.data(), 0, 16);
  AddHexDumpLine(shortData, data.data(), 16, 4);
  // A count of zero adds no line, so two remain, the second covering bytes 16 to 19.
  AddHexDumpLine(shortData, data.data(), 20, 0);
  ASSERT_EQ(shortData.childCount(), 2u);
  EXPECT_EQ(shortData.getChildren()[1].getAttribute("name"), "0010 - 0013");
  // Bytes below 0x20 have no printable form and appear as dots.
  EXPECT_EQ(shortData.getChildren()[1].getAttribute("value"), "10 11 12 13     ....");
}

}  // namespace
