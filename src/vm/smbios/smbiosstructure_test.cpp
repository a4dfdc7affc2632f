#include "vm/smbios/smbiosstructure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/text/translator.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

using smbiostest::childrenText;
using smbiostest::table;
using smbiostest::walk;
using smbiostest::writtenWalk;

const char* const endOfTable = "<structure type='127' handle='0x7F00'/>";

TEST(SmbiosStructure, HeaderNamesTheStructureByItsHandle) {
  XmlObject smbios = walk(table("<structure type='1' handle='0x0100' length='8'/>"));
  const XmlObject* s = smbios.selectNode("structure");
  ASSERT_NE(s, nullptr);
  const char* const expected[][2] = {{"refnum", "0100"},
                                     {"name", "sysInfo0100"},
                                     {"type", "1"},
                                     {"caption", "System Information - Type 1"},
                                     {"handle", "0100h"}};
  ASSERT_EQ(s->attributeList().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s->attributeList()[i].getName(), expected[i][0]);
    EXPECT_EQ(s->attributeList()[i].getValue(), expected[i][1]);
  }
  // Lookups by part of the name ignore the handle and the case.
  EXPECT_NE(smbios.selectNode("structure[@#name='SYSINFO']"), nullptr);
}

TEST(SmbiosStructure, StringsAreReadIntoTheTableAndTheWalkGoesOn) {
  struct Case {
    const char* name;
    std::string strings;  // the type-2 structure's string elements
    const char* manufacturer;
    const char* product;
  };
  const Case cases[] = {
      {"no strings: two NULs end the structure", "", "Not available", "Not available"},
      {"blanks only become empty", "<string offset='4' hex='20 20 20'/>", "Not available", "Not available"},
      {"trailing blanks go, leading ones stay", "<string offset='4' hex='20 20 41 42 43 20 20'/>", "  ABC", "Not available"},
      {"tabs are kept", "<string offset='4' hex='41 09 42 09'/>", "A\tB\t", "Not available"},
      {"a number past the strings is empty", "<string offset='4'>A</string><byte offset='5' value='7'/>", "A",
       "Not available"},
      {"number 0 is empty", "<string>A</string><string offset='5'>B</string>", "Not available", "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject smbios =
        walk(table("<structure type='2' handle='0x0200' length='0x0E'>" + c.strings + "</structure>" + endOfTable));
    EXPECT_EQ(smbiostest::value(smbios, 2, "manufacturer"), c.manufacturer);
    EXPECT_EQ(smbiostest::value(smbios, 2, "product"), c.product);
    // The structure behind it is found where the string set ends.
    EXPECT_NE(smbios.selectNode("structure[@type='127']"), nullptr);
  }
}

TEST(SmbiosStructure, UnknownTypesAreDumpedEightBytesALine) {
  struct Case {
    int type;
    int length;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {223, 20,
       {"DF 14 34 12 00 00 00 00 ", "00 00 00 00 00 00 00 00 ", "00 00 00 AA -- -- -- -- "}},
      {127, 4, {"7F 04 34 12 -- -- -- -- "}},
      {40, 8, {"28 08 34 12 00 00 00 00 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string last = c.length == 20 ? "<byte offset='19' value='0xAA'/>" : "";
    XmlObject smbios = walk(table("<structure type='" + std::to_string(c.type) + "' handle='0x1234' length='" +
                                  std::to_string(c.length) + "'>" + last + "<string>x</string></structure>"));
    const XmlObject* s = smbios.selectNode("structure");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getAttribute("name"), "SMBSTRUCT1234");
    EXPECT_EQ(s->getAttribute("type"), std::to_string(c.type));
    EXPECT_EQ(s->getAttribute("caption"), "SMBIOS Structure Type " + std::to_string(c.type));
    ASSERT_EQ(s->childCount(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const XmlObject& line = s->getChildren()[i];
      EXPECT_EQ(line.getAttribute("name"), "SmbiosStructureData");
      EXPECT_EQ(line.getAttribute("value"), c.lines[i]);
      char caption[64];
      std::snprintf(caption, sizeof caption, "SMBIOS Structure Data at offset 0x%zX:", i * 8);
      EXPECT_EQ(line.getAttribute("caption"), caption);
      EXPECT_EQ(line.getAttribute("description"), "Raw hex dump of unrecognized SMBIOS entry");
      EXPECT_EQ(line.getAttribute("raw"), "Not available");
    }
  }
}

TEST(SmbiosStructure, TheEndOfTableStructureDoesNotEndTheWalk) {
  XmlObject smbios = walk(table(std::string(endOfTable) + "<structure type='2' handle='0x0200' length='0x0E'/>"));
  ASSERT_EQ(smbios.childCount(), 2u);
  EXPECT_EQ(smbios.getChildren()[1].getAttribute("type"), "2");
}

TEST(SmbiosStructure, PropertyForms) {
  const std::string strings[] = {"", "Alpha"};
  const char* const fixed[] = {"", "Other"};
  XmlObject e;
  e.addStringTableProperty("a", "A", strings, 2, 0);
  e.addStringTableProperty("b", "B", strings, 2, 2);
  e.addStringTableProperty("c", "C", fixed, 2, 1);
  e.addNumberProperty("d", "D", std::uint8_t{0});
  e.addHexWordProperty("e", "E", 0x1A0);
  e.addHexDwordProperty("f", "F", 0xBEEF);
  e.addHexQwordProperty("g", "G", 0x1234);
  e.addDecodedProperty("h", "H", "Text", 0x10000);
  e.addNumberProperty("i", "I", std::uint16_t{65535}, "  ");
  e.addTextProperty("j", "J", "x", "y");
  const char* const expected[][3] = {
      {"a", "Not available", "0"},
      {"b", "Undetermined", "2"},
      {"c", "Other", "1"},
      {"d", "0", "Not available"},
      {"e", "01A0h", "Not available"},
      {"f", "0000BEEFh", "Not available"},
      {"g", "0000000000001234h", "Not available"},
      {"h", "Text", "65536"},
      {"i", "65535", "Not available"},
      {"j", "x", "y"},
  };
  ASSERT_EQ(e.childCount(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const XmlObject& p = e.getChildren()[i];
    SCOPED_TRACE(expected[i][0]);
    EXPECT_EQ(p.getAttribute("name"), expected[i][0]);
    EXPECT_EQ(p.getAttribute("value"), expected[i][1]);
    EXPECT_EQ(p.getAttribute("raw"), expected[i][2]);
    EXPECT_EQ(p.findAttribute("description"), nullptr);
  }
}

// Written straight to text, a property line is what the node's writer writes for it: plain texts in one
// piece, and every text that needs escaping, a change of its bytes or "Not available".
TEST(SmbiosStructure, APropertyWrittenAsTextIsWhatTheNodeWrites) {
  const struct {
    std::string name, caption, description, value, raw;
  } cases[] = {
      {"size", "Size", "", "16384 MB", "4000h"},
      {"blank", "Blank", "", "   ", ""},
      {"blank tab", "Blank", "", "  \t", "\n"},
      {"described", "Described", "What it is", "1", "01h"},
      {"marks", "A & B <c> \"d\" 'e'", "x > y", "tab\there\nline", "\r"},
      {"bytes", "Bytes", "", std::string("a\x01b\x7F") + "\xC3\xA9\xFF", std::string("z\0w", 3)},
      {"  spaced", " Caption ", "", " value ", "raw "},
  };
  for (bool localized : {false, true}) {
    // With localisation on a blank text is "Not available" as the translator gives it.
    if (localized) initLocalization("en");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (localized ? " localized" : ""));
      std::string asText, asNode;
      for (bool writesText : {true, false}) {
        SmbiosElement element(2, writesText);
        element.setName("structure");
        element.setStringAttribute("refnum", "0001");
        element.addTextProperty(c.name, c.caption, c.description, c.value, c.raw);
        element.appendTextTo(writesText ? asText : asNode);
      }
      EXPECT_EQ(asText, asNode);
    }
  }
  translator_testing::deactivateLocalization();
}

// The walk never reads past the table: a structure that does not fit ends it, keeping what was decoded.
TEST(SmbiosStructure, DamagedStructuresEndTheWalk) {
  const std::string good = "<structure type='2' handle='0x0200' length='0x0E'><string offset='4'>Good</string></structure>";
  const std::string next = "<structure type='2' handle='0x0201' length='0x0E'><string offset='4'>Next</string></structure>";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t structures;
  };
  std::vector<std::uint8_t> shortLength = table(good + next);
  shortLength[20 + 1] = 3;  // the second structure's length byte
  std::vector<std::uint8_t> pastEnd = smbiostable::tableOf(
      smbiostable::buildFromXml("<smbiosTable>" + good + next + "<damage kind='lengthPastEnd'/></smbiosTable>"));
  std::vector<std::uint8_t> cut = smbiostable::tableOf(
      smbiostable::buildFromXml("<smbiosTable>" + good + next + "<damage kind='cutStrings'/></smbiosTable>"));
  std::vector<std::uint8_t> headerOnly = table(good);
  headerOnly.insert(headerOnly.end(), {2, 0x0E, 0x01});
  const Case cases[] = {
      {"length below 4", shortLength, 1},
      {"length past the table", pastEnd, 1},
      {"string set cut off: the formatted area still counts", cut, 2},
      {"three bytes left", headerOnly, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject smbios = walk(c.bytes);
    EXPECT_EQ(smbios.childCount(), c.structures);
    EXPECT_EQ(smbios.getValue("structure/property[@name='manufacturer']/@value"), "Good");
  }
  // A cut string is no string.
  XmlObject smbios = walk(cut);
  EXPECT_EQ(smbios.getChildren().back().getValue("property[@name='manufacturer']/@value"), "Not available");
}

TEST(SmbiosStructure, MoreThan255StringsKeepTheFirstAndTheWalkGoesOn) {
  std::string many = "<structure type='2' handle='0x0200' length='0x0E'>";
  for (int i = 1; i <= 255; ++i) many += "<string>s" + std::to_string(i) + "</string>";
  many += "</structure>";
  std::vector<std::uint8_t> bytes = table(many + endOfTable);
  // A 256th string, slipped in before the NUL pair.
  bytes.insert(bytes.end() - 7, {'x', 0});
  XmlObject smbios = walk(bytes);
  EXPECT_NE(smbios.selectNode("structure[@type='127']"), nullptr);
}

// Where the document is written as text the decoders write their properties straight to it; that text
// must be what the elements they build on the other road write, byte for byte, whatever the table holds.
TEST(SmbiosStructure, TheTextRoadWritesWhatTheElementRoadWrites) {
  const std::vector<std::uint8_t> defaultTable = smbiostable::tableOf(smbiostest::defaultDump("2.8"));
  // Where each structure of the default table starts.
  std::vector<std::size_t> starts;
  XmlObject scratch;
  for (const std::uint8_t* p = defaultTable.data(); p < defaultTable.data() + defaultTable.size();) {
    starts.push_back(static_cast<std::size_t>(p - defaultTable.data()));
    p = DecodeSmbiosStructure(p, defaultTable.data() + defaultTable.size(), scratch);
  }
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint8_t major;
    std::uint8_t minor;
  };
  std::vector<Case> cases = {
      {"default table at 2.8", defaultTable, 2, 8},
      {"default table at 3.2", smbiostable::tableOf(smbiostest::defaultDump("3.2")), 3, 2},
      {"default table at 2.0 (memory controller and module decoded)", defaultTable, 2, 0},
      {"BIOS characteristics not supported, markup, blanks and odd bytes in strings",
       [] {
         std::vector<std::uint8_t> bytes = table(
             "<structure type='0' handle='0x0000' length='0x18'><string offset='4'>A&amp;B &lt;c&gt; \"q\" 'x'</string>"
             "<dword offset='0x0A' value='0x08'/></structure>"
             "<structure type='1' handle='0x0100' length='0x1B'><string offset='4'>Blnk</string>"
             "<string offset='5'>Name</string></structure>" +
             std::string(endOfTable));
         // A blank manufacturer; the product name a tab, a byte past ASCII, an invalid one and a control byte.
         const auto patch = [&bytes](const char* marker, std::initializer_list<std::uint8_t> with) {
           const auto at = std::search(bytes.begin(), bytes.end(), marker, marker + 4);
           std::copy(with.begin(), with.end(), at);
         };
         patch("Blnk", {' ', ' ', '\t', ' '});
         patch("Name", {'\t', 0xE9, 0xFF, 0x01});
         return bytes;
       }(),
       2, 8},
  };
  // Short structures of several types, each with a code the decoders report as invalid or a field past
  // its area, one after another.
  cases.push_back({"short structures with codes out of range",
                   {
        0x05, 0x0F, 0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00,
        0x00, 0x0F, 0x17, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x09, 0x00, 0x0A, 0x91, 0x01,
        0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x0E, 0x0A, 0x00, 0x0E, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00,
        0x67, 0x00, 0x00, 0x16, 0x0A, 0x00, 0x16, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62, 0xA3, 0x00,
        0x00, 0x1B, 0x07, 0x00, 0x1B, 0x00, 0x00, 0xEA, 0x00, 0x00, 0x26, 0x06, 0x00, 0x26, 0x01, 0x00,
        0x00, 0x00, 0x0B, 0x05, 0x00, 0x0B, 0x03, 0x61, 0x00, 0x00, 0x0C, 0x05, 0x00, 0x0C, 0xFF, 0x61,
        0x00, 0x00
                   },
                   2, 0});
  // Each structure's formatted area cut short, so its last fields fall away and what followed reads as
  // its strings.
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::uint8_t length = defaultTable[starts[i] + 1];
    for (const std::uint8_t cut : {std::uint8_t{4}, std::uint8_t{5}, static_cast<std::uint8_t>(length / 2),
                                   static_cast<std::uint8_t>(length - 1)}) {
      if (cut < 4 || cut >= length) continue;
      std::vector<std::uint8_t> bytes = defaultTable;
      bytes[starts[i] + 1] = cut;
      cases.push_back({"structure " + std::to_string(i) + " cut to " + std::to_string(cut), bytes, 2, 8});
    }
  }
  // The table cut inside a structure, and bytes changed at random (seeded) all over it.
  cases.push_back({"table cut inside a string set",
                   std::vector<std::uint8_t>(defaultTable.begin(), defaultTable.begin() + defaultTable.size() / 2 + 3),
                   2, 8});
  std::mt19937 random(1);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::uint8_t> bytes = defaultTable;
    for (int change = 0; change < 12; ++change)
      bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
    cases.push_back({"random changes, round " + std::to_string(round), bytes, 2, 8});
  }

  bool errorRecordSeen = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string element = childrenText(walk(c.bytes, c.major, c.minor));
    const std::string written = writtenWalk(c.bytes, c.major, c.minor);
    if (written != element) {
      // Where the two part, with a little of each around it.
      const std::size_t at = static_cast<std::size_t>(
          std::mismatch(written.begin(), written.begin() + static_cast<long>(std::min(written.size(), element.size())),
                        element.begin()).first - written.begin());
      const std::size_t from = at < 120 ? 0 : at - 120;
      FAIL() << "the texts part at byte " << at << "\nwritten: " << written.substr(from, 240)
             << "\nelement: " << element.substr(from, 240);
    }
    errorRecordSeen = errorRecordSeen || element.find("Invalid SMBIOS record") != std::string::npos;
  }
  // The error elements a decoder puts ahead of its structure were among what was compared.
  EXPECT_TRUE(errorRecordSeen);
  EXPECT_NE(childrenText(walk(cases[3].bytes)).find("&amp;"), std::string::npos);
}

}  // namespace
