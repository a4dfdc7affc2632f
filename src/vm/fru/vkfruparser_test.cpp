#include "vm/fru/vkfruparser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string fixtureDir = std::string(OSTREL_TEST_BIN_DIR) + "/fru";
const std::string sourceDir = std::string(OSTREL_SOURCE_DIR) + "/src/vm/fru/testdata/fru";

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes fixture(const std::string& name) { return readBytes(fixtureDir + "/" + name + ".bin"); }

struct Property {
  std::string name, caption, value;
};

// The decoded properties in document order, unnamed nodes seen through and the raw dump left out.
void collect(const XmlObject& node, std::vector<Property>& out) {
  for (const XmlObject& child : node.getChildren()) {
    if (child.getName() == "property")
      out.push_back({child.getAttribute("name"), child.getAttribute("caption"), child.getAttribute("value")});
    else if (child.getAttribute("name").rfind("RawFruData_", 0) != 0)
      collect(child, out);
  }
}

std::vector<Property> properties(const XmlObject& node) {
  std::vector<Property> out;
  collect(node, out);
  return out;
}

const Property* find(const std::vector<Property>& list, const std::string& name, const std::string& caption = "") {
  for (const Property& p : list)
    if (p.name == name && (caption.empty() || p.caption == caption)) return &p;
  return nullptr;
}

struct Decoded {
  std::int32_t status;
  std::vector<Property> full;
  std::vector<Property> records;
};

Decoded decode(const Bytes& bytes) {
  Decoded result;
  VKFruParser parser;
  parser.deviceName = "MEZZ1";
  result.full = properties(parser.GetFruXml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, true));
  result.status = parser.getStatus();
  VKFruParser second;
  second.deviceName = "MEZZ1";
  result.records = properties(second.GetFruXml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 5, true));
  return result;
}

// ---- images built by the image tool ----

struct ImageCase {
  const char* fixture;
  std::int32_t status;
  std::vector<std::pair<std::string, std::string>> present;  // name, value
  std::vector<std::string> absent;
};

const std::string statusOkText = "FRU EEPROM parsed OK...";

TEST(VKFruParserImages, StatusAndTextsOfEachImage) {
  const std::vector<ImageCase> cases = {
      {"full", 0, {{"fruStatus", statusOkText}, {"chassisSerialNumber", "CHSN0001"},
                   {"boardOEMAssemblyPartNumber", "OEM4455667"}, {"productChecksum", "238"}}, {}},
      {"header-checksum", 12, {{"fruHeaderError", "Verify FRU data"}}, {"fruStatus", "boardManufactureName"}},
      {"header-version", 2, {{"fruHeaderError", "Verify FRU data"}}, {"fruStatus", "boardManufactureName"}},
      {"internal-v0", 0, {{"chassisPartNumber", ""}, {"boardManufactureName", "Korvane"}}, {}},
      // The end-of-fields byte after the manufacturer ends the board fields.
      {"internal-v1", 0, {{"chassisPartNumber", ""}, {"boardManufactureName", "Korvane"}}, {"boardProductName"}},
      {"internal-v2", 4, {{"fruStatus", VKFruParser::statusMessage(4)}, {"boardManufactureName", "Korvane"}}, {}},
      {"internal-length0", 0, {{"chassisPartNumber", ""}}, {}},
      {"chassis-length0", 5, {{"productManufactureName", "Korvane"}}, {"chassisSerialNumber"}},
      // 23 characters of a chassis text; BCD plus 12 3F; 6-bit A1 38 92; the BCD plus table's codes.
      {"codes", 0, {{"chassisPartNumber", "ABCDEFGHIJKLMNOPQRSTUVW"}, {"chassisSerialNumber", "123B"},
                    {"boardProductName", "ABCD"}, {"boardSerialNumber", "0123456789 -."}}, {}},
      {"board-binary", 0, {{"boardManufactureName", "Korvane"}},
       {"boardProductName", "boardSerialNumber", "boardSparePartNumber", "boardFruFileId"}},
      {"board-tags", 0, {{"boardOEMAssemblyPartNumber", "1234567890"}, {"isBoardSerialNumberValid", "No"},
                         {"productSerialNumber", "PSN"}, {"productAssetTag", "TAG"}}, {"productVersionNumber"}},
      // Damaged areas: nothing is read outside them, and the next areas are still read.
      {"area-long", 13, {{"productProductName", "Card"}}, {"boardManufactureName"}},
      {"area-past", 13, {{"boardProductName", "Card"}}, {"productManufactureName"}},
      {"field-past", 13, {{"fruStatus", VKFruParser::statusMessage(13)}, {"boardProductName", "Card"}},
       {"chassisPartNumber"}},
      {"tag-past", 13, {{"boardFruFileId", "Fi"}}, {"boardOEMAssemblyPartNumber"}},
      // The multi-record walk.
      {"record-ff", 8, {{"fruStatus", VKFruParser::statusMessage(8)}, {"MezzPortID0", "02:4f:53:10:20:30"}}, {}},
      {"record-c0", 8, {}, {"MezzPortID0"}},
      {"record-long", 0, {}, {"MezzPortID0"}},
      {"record-sum", 12, {}, {"MezzPortID0"}},
      {"record-past", 13, {{"fruStatus", VKFruParser::statusMessage(13)}}, {"MezzPortID0"}},
      {"record-cut", 13, {{"MezzPortID0", "02:4f:53:10:20:30"}}, {"MezzPortID1"}},
      // A DC output record whose byte 3 reads as the port subtype is no port record.
      {"record-dc", 0, {{"fruStatus", statusOkText}}, {"MezzPortID0"}},
      {"record-eol", 0, {{"MezzPortID0", "02:4f:53:10:20:30"}, {"MezzPortID1", "02:4f:53:10:20:40"}}, {}},
      {"record-zero", 0, {{"fruStatus", statusOkText}}, {"MezzPortID0"}},
      // A multi-record area that starts at or past the image's end is as damaged as a cut one.
      {"records-atend", 13, {{"fruStatus", VKFruParser::statusMessage(13)}, {"boardProductName", "Card"}}, {}},
      {"records-past", 13, {{"fruStatus", VKFruParser::statusMessage(13)}, {"boardProductName", "Card"}}, {}},
      // A failed area does not move where the next record is looked for.
      {"chassis-bad-records", 12, {{"MezzPortID0", "02:4f:53:10:20:30"}, {"MezzPortID1", "02:4f:53:10:20:40"}},
       {"chassisPartNumber"}},
      // Port records.
      {"mezz-ports02", 0, {{"MezzPortID0", "52:4f:53:00:00:00:00:01"}, {"MezzPortID1", "52:4f:53:00:00:00:00:03"}},
       {"MezzPortID2"}},
      {"mezz-fallback", 0, {{"MezzPortID0", "aa:bb:cc:dd:ee:ff:00:11"}, {"MezzPortID1", "aa:bb:cc:dd:ee:ff:00:11"}},
       {}},
      {"mezz-notext", 0, {{"MezzPortID0", ""}, {"MezzPortID1", ""}}, {"MezzPortID2"}},
      {"mezz-addrpast", 0, {{"MezzPortID0", "52:4f:53:00:00:00:00:01"}, {"MezzPortID1", ""}}, {}},
      {"mezz-textpast", 0, {{"MezzPortID0", ""}}, {}},
      // The shared gate is byte 32 for every port, not the byte after each port's own.
      {"mezz-sharedgate", 0, {{"MezzPortID0", "02:4f:53:10:20:50"}, {"MezzPortID1", "02:4f:53:10:20:51"}}, {}},
      {"mezz-gate30", 0, {{"MezzPortID0", ""}}, {"MezzPortID1"}},
      // The list's positions wrap in one byte: the first count, 2 x 128 items, lands on byte 7.
      {"list-wrap", 0, {{"MezzPortID0", "02:4f:53:10:20:40"}, {"MezzPortID1", "02:4f:53:10:20:41"}},
       {"MezzPortID2"}},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Decoded decoded = decode(fixture(c.fixture));
    EXPECT_EQ(decoded.status, c.status);
    for (const auto& [name, value] : c.present) {
      const Property* p = find(decoded.full, name);
      ASSERT_NE(p, nullptr) << name;
      EXPECT_EQ(p->value, value) << name;
      // The port addresses are the same in the multi-record section alone.
      if (name.rfind("MezzPortID", 0) == 0) {
        const Property* r = find(decoded.records, name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->value, value) << name;
      }
    }
    for (const std::string& name : c.absent) EXPECT_EQ(find(decoded.full, name), nullptr) << name;
  }
}

TEST(VKFruParserImages, PortPropertiesAreNumberedAcrossRecords) {
  // Two ports of the port record, then the address list's three entries after them.
  const Decoded decoded = decode(fixture("full"));
  std::vector<std::string> names, captions, values;
  for (const Property& p : decoded.records) {
    names.push_back(p.name);
    captions.push_back(p.caption);
    values.push_back(p.value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"MezzPortID0", "MezzPortID1", "MezzPortID2", "MezzPortID3",
                                             "MezzPortID4"}));
  EXPECT_EQ(captions.front(), "World Wide Part Number0");
  EXPECT_EQ(captions.back(), "World Wide Part Number4");
  EXPECT_EQ(values, (std::vector<std::string>{"02:4f:53:10:20:30", "02:4f:53:10:20:31", "02:4f:53:10:20:40",
                                              "02:4f:53:10:20:41", "02:4f:53:10:20:42"}));
  // Ports 0 and 2 present: numbered by property, not by port.
  const Decoded sparse = decode(fixture("mezz-ports02"));
  ASSERT_EQ(sparse.records.size(), 2u);
  EXPECT_EQ(sparse.records[1].name, "MezzPortID1");
  EXPECT_EQ(sparse.records[1].caption, "World Wide Part Number1");
}

TEST(VKFruParserImages, DocumentsMatchTheirGoldenText) {
  const Bytes bytes = fixture("full");
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const std::pair<int, const char*> documents[] = {{0, "full.xml"}, {5, "full-section5.xml"}};
  for (const auto& [section, golden] : documents) {
    SCOPED_TRACE(golden);
    VKFruParser parser;
    parser.deviceName = "MEZZ1";
    EXPECT_EQ(parser.GetFruXml(bytes.data(), size, section, true).toString(),
              testsupport::readTextFile(sourceDir + "/" + golden));
  }
  VKFruParser asStructure;
  const XmlObject structure = asStructure.GetFruXml(bytes.data(), size, 0, false);
  EXPECT_EQ(structure.getName(), "structure");
  EXPECT_EQ(structure.getAttribute("name"), "mfgFRU");
  EXPECT_EQ(structure.getAttribute("description"), "Dual Port 10GbE Mezzanine");
}

TEST(VKFruParserImages, MultiRecordSectionReadsBackAsOneElementOfProperties) {
  // The mezzanine reader parses the text again and takes the root's property children.
  const Bytes bytes = fixture("full");
  VKFruParser parser;
  const XmlObject reread(parser.GetFruXml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 3, true).toString());
  EXPECT_EQ(reread.getName(), "MultiRecordSection");
  EXPECT_EQ(reread.findChildren("property").size(), 5u);
}

TEST(VKFruParserImages, DefaultMachineCardsCarryTheirPortAddresses) {
  const std::pair<const char*, std::vector<std::string>> cards[] = {
      {"mezz2-nic", {"00:1a:4b:0a:6c:40", "00:1a:4b:0a:6c:41"}},
      {"mezz3-fc", {"21:00:00:1b:3f:5c:04:a0", "21:01:00:1b:3f:5c:04:a0"}},
  };
  for (const auto& [card, addresses] : cards) {
    SCOPED_TRACE(card);
    const Decoded decoded = decode(readBytes(std::string(OSTREL_BIN_DIR) + "/machine/fru/" + card + ".bin"));
    EXPECT_EQ(decoded.status, 0);
    std::vector<std::string> values;
    for (const Property& p : decoded.records) values.push_back(p.value);
    EXPECT_EQ(values, addresses);
  }
}

// A common header naming only the multi-record area, at offset 8, then one OEM record of these data
// (the length, record and header checksums made to fit).
Bytes recordImage(const Bytes& data) {
  Bytes image = {1, 0, 0, 0, 0, 1, 0, 0xFE};
  std::uint8_t sum = 0;
  for (std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
  Bytes header = {0xD0, 0x02, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(-sum), 0};
  header[4] = static_cast<std::uint8_t>(-(header[0] + header[1] + header[2] + header[3]));
  image.insert(image.end(), header.begin(), header.end());
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

TEST(VKFruParserRecords, RecordsCutAtEveryLengthGiveOnlyWholeAddresses) {
  // The record is staged in a zero-filled buffer, so a read past its end would not leave the input but
  // would show zeros as address bytes: a cut record gives fewer addresses, never a changed one.
  Bytes ports(48, 0);
  ports[0] = 0x4F, ports[1] = 0x53, ports[2] = 0x54, ports[3] = 0x30;
  ports[11] = ports[12] = 1;  // ports 0 and 1 present
  ports[29] = ports[31] = 1;  // both gated
  ports[47] = 1;              // one text entry
  const Bytes tail = {0x10, 'A', 0x00, 0x06, 0x02, 0x4f, 0x53, 0x10, 0x20, 0x30, 0x02, 0x4f, 0x53, 0x10, 0x20, 0x31};
  ports.insert(ports.end(), tail.begin(), tail.end());
  // One 2-byte item, one byte, two 6-byte addresses, one 2-byte address.
  const Bytes list = {0x4F, 0x53, 0x54, 0x32, 0x00, 0x00, 0x01, 0xAA, 0xBB, 0x01, 0xCC, 0x02, 0x06, 0x02, 0x4f,
                      0x53, 0x10, 0x20, 0x40, 0x02, 0x4f, 0x53, 0x10, 0x20, 0x41, 0x01, 0x02, 0xDD, 0xEE};
  const std::pair<const char*, const Bytes*> records[] = {{"port record", &ports}, {"address list", &list}};
  for (const auto& [kind, data] : records) {
    SCOPED_TRACE(kind);
    std::vector<std::string> whole;
    for (const Property& p : decode(recordImage(*data)).records) whole.push_back(p.value);
    ASSERT_FALSE(whole.empty());
    for (std::size_t length = 1; length < data->size(); ++length) {
      SCOPED_TRACE(length);
      const Decoded cut = decode(recordImage(Bytes(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(length))));
      EXPECT_LE(cut.records.size(), whole.size());
      for (const Property& p : cut.records)
        EXPECT_TRUE(p.value.empty() || std::find(whole.begin(), whole.end(), p.value) != whole.end()) << p.value;
    }
  }
}

// ---- small inputs ----

TEST(VKFruParserInput, SizesOutsideTheLimitGiveOnlyTheReadError) {
  const Bytes big(FRU_MAX_SIZE + 1, 0);
  const Bytes seven = {1, 0, 0, 0, 0, 0, 0};
  const std::pair<const std::uint8_t*, std::uint32_t> inputs[] = {
      {nullptr, 8}, {seven.data(), 7}, {big.data(), FRU_MAX_SIZE + 1}};
  for (const auto& [data, size] : inputs) {
    VKFruParser parser;
    const XmlObject result = parser.GetFruXml(data, size, 0, true);
    EXPECT_EQ(parser.getStatus(), 1);
    ASSERT_EQ(result.childCount(), 1u);
    EXPECT_EQ(result.getChildren()[0].getAttribute("name"), "fruReadBufEmptyError");
    EXPECT_EQ(result.getChildren()[0].getAttribute("value"), "Verify FRU data");
    EXPECT_FALSE(parser.CheckFruHeader(data, size));
  }
}

TEST(VKFruParserInput, FindLastAreaSizesTheRead) {
  struct Case {
    Bytes header;
    std::uint32_t offset;
    int index;
    std::int32_t status;
  };
  const Case cases[] = {
      {{1, 0x01, 0x00, 0x02, 0x0A, 0x00, 0, 0}, 80, 4, 0},
      {{1, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0}, 0, 0, 13},
      {{1, 0x01, 0x00, 0x02, 0x0A, 0x81, 0, 0}, 0, 5, 13},
      {{1, 0x80, 0x00, 0x00, 0x00, 0x80, 0, 0}, 1024, 1, 0},  // equal offsets: the lower index
      {{1, 0x00, 0x00, 0x00, 0x00, 0x0C, 0, 0}, 96, 5, 0},
  };
  for (const Case& c : cases) {
    VKFruParser parser;
    int index = -1;
    EXPECT_EQ(parser.FindLastArea(c.header.data(), index), c.offset);
    if (c.offset != 0) {
      EXPECT_EQ(index, c.index);
    }
    EXPECT_EQ(parser.getStatus(), c.status);
  }
}

TEST(VKFruParserInput, CheckFruHeaderChecksTheSumThenTheVersion) {
  const Bytes good = {1, 0, 0, 1, 0, 0, 0, 0xFE};
  const Bytes badSum = {1, 0, 0, 1, 0, 0, 0, 0xFF};
  const Bytes version2 = {2, 0, 0, 1, 0, 0, 0, 0xFD};
  const std::tuple<const Bytes*, bool, std::int32_t> cases[] = {
      {&good, true, 0}, {&badSum, false, 12}, {&version2, false, 2}};
  for (const auto& [bytes, accepted, status] : cases) {
    VKFruParser parser;
    EXPECT_EQ(parser.CheckFruHeader(bytes->data(), 8), accepted);
    EXPECT_EQ(parser.getStatus(), status);
  }
}

TEST(VKFruParserInput, HeaderWithoutAreasGivesStatusAndDumpOnly) {
  const Bytes bytes = fixture("header-empty");
  VKFruParser parser;
  parser.deviceName = "MEZZ2";
  const XmlObject result = parser.GetFruXml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, true);
  EXPECT_EQ(result.getName(), "device");
  EXPECT_EQ(result.getAttribute("description"), "Mezzanine Fru Data");
  const std::vector<Property> list = properties(result);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "fruStatus");
  EXPECT_EQ(list[0].value, statusOkText);
  const std::vector<const XmlObject*> dump = result.findChildren("structure");
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0]->getAttribute("name"), "RawFruData_MEZZ2");
  EXPECT_EQ(dump[0]->getAttribute("techDetail"), "1");
}

TEST(VKFruParserInput, RawDumpRows) {
  Bytes bytes(20, 0x2A);
  bytes[16] = 0x41;
  bytes[17] = 0x00;
  VKFruParser parser;
  const XmlObject dump = parser.GetRawDumpXml(bytes.data(), 18);
  ASSERT_EQ(dump.childCount(), 2u);
  const XmlObject& first = dump.getChildren()[0];
  const XmlObject& last = dump.getChildren()[1];
  EXPECT_EQ(first.getAttribute("name"), "0000 - 000F");
  EXPECT_EQ(first.getAttribute("hexData"), "1");
  EXPECT_EQ(first.getAttribute("value"),
            "2A 2A 2A 2A   2A 2A 2A 2A   2A 2A 2A 2A   2A 2A 2A 2A   ________________"
            " .  .  .  .    .  .  .  .    .  .  .  .    .  .  .  .   ");
  EXPECT_EQ(last.getAttribute("caption"), "0010 - 0011");
  EXPECT_EQ(last.getAttribute("value"), "41 00   ________________ A  .   ");
  EXPECT_EQ(parser.GetRawDumpXml(bytes.data(), 20).getChildren()[1].getAttribute("name"), "0010 - 0013");
}

TEST(VKFruParserInput, DumpCharactersAndHexJoins) {
  const std::string shown = "azAZ09- ";
  for (char c : shown) EXPECT_EQ(VKFruParser::ToDumpChar(static_cast<std::uint8_t>(c)), c);
  for (std::uint8_t c : {0x00, 0x2E, 0x5F, 0x7F, 0xFF}) EXPECT_EQ(VKFruParser::ToDumpChar(c), '.');
  const Bytes bytes = {0x00, 0xAB, 0x1F};
  EXPECT_EQ(VKFruParser::JoinHexBytes(bytes.data(), 0, 3), "00:ab:1f");
  EXPECT_EQ(VKFruParser::JoinHexBytes(bytes.data(), 1, 1), "ab");
  EXPECT_EQ(VKFruParser::JoinHexBytes(bytes.data(), 0, 0), "");
}

TEST(VKFruParserInput, TruncatedImagesNeverReadPastTheirEnd) {
  // Every prefix of a full image, in a buffer of exactly that size (the sanitizer build catches a read
  // past it): a status or fewer texts, never more than the whole image gives.
  const Bytes bytes = fixture("full");
  const std::size_t whole = properties(VKFruParser().GetFruXml(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                                                0, true)).size();
  for (std::size_t size = 8; size <= bytes.size(); ++size) {
    std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    VKFruParser parser;
    const std::vector<Property> list =
        properties(parser.GetFruXml(prefix.data(), static_cast<std::uint32_t>(size), 0, true));
    EXPECT_LE(list.size(), whole) << size;
    // A cut inside an info area fails that area; records that do not fit are only left out.
    if (size < bytes[5] * 8u) {
      EXPECT_NE(parser.getStatus(), 0) << size;
    }
  }
}

}  // namespace
