// The FRU reads over a channel whose EEPROM answers from an image, the records and the header on their
// own, and the default machine's mezzanine FRU read through the simulated processor against ipmi-fru
// and the system's own FRU decoder.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>

#include <boost/make_shared.hpp>

#include "dmidecode.h"
#include "platform/files/fs.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/os/ostestsupport.h"
#include "tc/thermal/xmc/operations.h"
#include "tc/thermal/xmc/xmctestsupport.h"
#include "testsupport.h"
#include "vm/fru/vkfruparser.h"
#include "vm/hardware/machine.h"
#include "vm/mp/managementprocessor.h"

namespace {

using xmctest::Bytes;
using xmctest::EepromMessenger;
using xmctest::NoPci;
using xmctest::NoTime;

// The members are built in declaration order, and operations takes both time and messenger, so it
// has to stay last.
struct Fixture {
  explicit Fixture(std::function<std::uint8_t(std::uint32_t)> image)
      : messenger(std::make_shared<EepromMessenger>(std::move(image))),
        operations(std::make_shared<Xmc::CommandFactory>(time, messenger, 1), boost::make_shared<NoPci>(), time) {}
  std::shared_ptr<NoTime> time = std::make_shared<NoTime>();
  std::shared_ptr<EepromMessenger> messenger;
  Xmc::Xmc_Operations operations;
};

// An image in which each byte tells its own offset modulo 256, so a block kept in the wrong place
// shows up as wrong values.
std::uint8_t lowByte(std::uint32_t offset) { return static_cast<std::uint8_t>(offset); }

// Both reads split a request into blocks, but differently: one uses 32-byte blocks and two offset
// bytes, high byte first, the other 16-byte blocks and a single offset byte. The 70 bytes from
// 0x0100 become 32 + 32 + 6 and leave the offset at 0x0146. With one offset byte, 0x01F8 is sent
// as F8 and the next block, at 0x0208, as 08, while the caller's offset still counts in full up to
// 0x0220.
TEST(XmcFruTest, BlocksAreAskedForAndKeptAsEachReadSays) {
  const struct {
    const char* name;
    bool zorbel;
    unsigned short offset, length;
    // Zero-based numbers of the transactions that fail. After a failure at 1 the first read still
    // asks for block 2 and moves the offset over all 96 bytes, yet keeps only the 32 bytes before
    // the failure; the other read stops there, with its offset at the failed block.
    std::set<std::size_t> failing;
    std::vector<std::pair<Bytes, std::uint8_t>> transactions;
    unsigned short offsetAfter;
    std::size_t kept;
    bool failed;
  } cases[] = {
      {"three blocks", false, 0x0100, 70, {}, {{{0x01, 0x00}, 32}, {{0x01, 0x20}, 32}, {{0x01, 0x40}, 6}}, 0x0146, 70, false},
      {"every block asked for after a failure", false, 0x0000, 96, {1},
       {{{0x00, 0x00}, 32}, {{0x00, 0x20}, 32}, {{0x00, 0x40}, 32}}, 0x0060, 32, true},
      {"nothing to read", false, 0x0010, 0, {}, {}, 0x0010, 0, false},
      {"one-byte offsets", true, 0x01F8, 40, {}, {{{0xF8}, 16}, {{0x08}, 16}, {{0x18}, 8}}, 0x0220, 40, false},
      {"the module's read stops at a failure", true, 0x0000, 40, {1}, {{{0x00}, 16}, {{0x10}, 16}}, 0x0010, 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(lowByte);
    f.messenger->failing = c.failing;
    unsigned short offset = c.offset;
    // The vector starts with one byte that is not part of the read, which shows whether a read
    // clears it or adds to it.
    Bytes data{0xEE};
    const auto events = c.zorbel ? f.operations.readZorbelFRU_Data(3, 0x50, offset, c.length, data)
                                 : f.operations.readFRU_Data(3, 0xA0, offset, c.length, data);
    EXPECT_EQ(containsFailure(events), c.failed);
    EXPECT_EQ(f.messenger->transactions, c.transactions);
    EXPECT_EQ(offset, c.offsetAfter);
    // Appended to what the vector held, each byte the image's at its place.
    ASSERT_EQ(data.size(), 1 + c.kept);
    for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(data[1 + i], lowByte(c.offset + i)) << i;
  }
}

// An image of the given bytes, FFh past them.
std::function<std::uint8_t(std::uint32_t)> imageOf(Bytes bytes) {
  // The bytes are captured by value because the returned function outlives the argument.
  return [bytes](std::uint32_t at) { return at < bytes.size() ? bytes[at] : std::uint8_t{0xFF}; };
}

// The walk reads the common header, then a record header and its data in turn. Each part below
// stops it for a different reason: the end bit, no area at all, the record limit, the end of the
// 16-bit offsets, and a failed read.
TEST(XmcFruTest, TheRecordWalkEndsAtTheLastRecordOrTheEndOfTheOffsets) {
  // Header: multi-record area at 8; records of type C0h (2 bytes) and D0h (3 bytes, end of list).
  const Bytes twoRecords = {0x01, 0, 0, 0, 0, 0x01, 0, 0xFE, 0xC0, 0x02, 0x02, 0xAA, 0x00, 0x11,
                            0x22, 0xD0, 0x82, 0x03, 0xBB, 0x00, 0x33, 0x44, 0x55, 0x66};
  // The first record header is at 8 with data at 13 and 14, the second at 15 with data at 20 to
  // 22. Its format byte 0x82 has bit 7 set, so the 0x66 at 23 must not turn up in any record.
  Fixture f(imageOf(twoRecords));
  auto records = Xmc::FRU::FRU_Factory().createMultiRecord();
  EXPECT_TRUE(f.operations.getFRU_MultiRecordData(3, 0xA0, records).empty());
  ASSERT_EQ(records->getNumberOfRecords(), 2u);
  EXPECT_EQ(records->getRecordsOfType(0xC0).at(0).data, (Bytes{0x11, 0x22}));
  EXPECT_EQ(records->getRecordsOfType(0xD0).at(0).data, (Bytes{0x33, 0x44, 0x55}));
  // Adding the last record used up its header, so nothing is left to ask for a size.
  EXPECT_THROW(records->getRecordSize(), err::SoftwareAssertionError);

  // A stored offset of zero means there is no multi-record area. That is not a failure, and the
  // single transaction is the read of the common header.
  Fixture none(imageOf({0x01, 0, 0, 0, 0, 0x00, 0, 0xFF}));
  auto empty = Xmc::FRU::FRU_Factory().createMultiRecord();
  EXPECT_TRUE(none.operations.getFRU_MultiRecordData(3, 0xA0, empty).empty());
  EXPECT_EQ(empty->getNumberOfRecords(), 0u);
  EXPECT_EQ(none.messenger->transactions.size(), 1u);

  // Records without the end bit, of no data: the walk stops at 256 of them.
  Fixture endless([](std::uint32_t at) { return at == 5 ? std::uint8_t{1} : std::uint8_t{0}; });
  // Each of these records is only its 5-byte header, so 256 of them take 1280 bytes from offset 8.
  // That is far below FFFFh, so it is the count that ends this walk.
  auto many = Xmc::FRU::FRU_Factory().createMultiRecord();
  EXPECT_TRUE(endless.operations.getFRU_MultiRecordData(3, 0xA0, many).empty());
  EXPECT_EQ(many->getNumberOfRecords(), 256u);

  // Long records from the last area offset: no header is read past FFFFh.
  Fixture far([](std::uint32_t at) {
    // 0xFF * 8 is 0x7F8, the highest offset the common header can express.
    if (at == 5) return std::uint8_t{0xFF};
    // Byte 2 of a record header is the length. At 0xFF a record takes 5 + 255 = 260 bytes, so the
    // same position recurs every 260.
    return (at - 0x7F8) % 260 == 2 ? std::uint8_t{0xFF} : std::uint8_t{0};
  });
  auto long_ = Xmc::FRU::FRU_Factory().createMultiRecord();
  EXPECT_TRUE(far.operations.getFRU_MultiRecordData(3, 0xA0, long_).empty());
  std::size_t fitting = 0;
  // Only the header has to fit, not the data after it. From 2040 in steps of 260 the last header
  // that fits is at 65480, which makes 245 records, below the limit of 256, so that limit plays no
  // part here.
  for (std::uint32_t at = 0x7F8; at + 5 <= 0x10000; at += 260) ++fitting;
  EXPECT_EQ(long_->getNumberOfRecords(), fitting);

  // A failed read ends the walk; the records before it stay.
  Fixture failing(imageOf(twoRecords));
  // Transactions 0 to 2 are the common header, the first record's header and its data; number 3 is
  // the second record's header.
  failing.messenger->failing = {3};
  auto partial = Xmc::FRU::FRU_Factory().createMultiRecord();
  EXPECT_TRUE(containsFailure(failing.operations.getFRU_MultiRecordData(3, 0xA0, partial)));
  EXPECT_EQ(partial->getNumberOfRecords(), 1u);
}

// Checks both header kinds on their own, without a channel: what a short buffer reports, and which
// calls are refused before a header is set or after it has been used.
TEST(XmcFruTest, HeadersRefuseShortDataAndAnswerOnlyWhenValid) {
  Xmc::FRU::CommonHeader header;
  EXPECT_THROW(header.getBoardAreaStartingOffset(), err::SoftwareAssertionError);
  // Seven bytes are one fewer than the common header needs.
  const auto events = header.setData({1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].getKey(), 193u);
  EXPECT_EQ(events[0].getCategory(), failureCategory);
  EXPECT_THROW(header.getChecksum(), err::SoftwareAssertionError);
  // The ninth byte is surplus and must not disturb the result. Only the low four bits of 0xF1 are
  // the version, so it reads as 1, and 0x1F * 8 gives 0xF8.
  EXPECT_TRUE(header.setData({0xF1, 1, 2, 3, 4, 0x1F, 0, 0xAB, 0x99}).empty());
  EXPECT_EQ(header.getFormatVersionNumber(), 1);
  EXPECT_EQ(header.getInternalUseAreaStartingOffset(), 8);
  EXPECT_EQ(header.getProductInfoAreaStartingOffset(), 32);
  EXPECT_EQ(header.getMultiRecordAreaStartingOffset(), 0xF8);
  EXPECT_EQ(header.getChecksum(), 0xAB);

  Xmc::FRU::MultiRecord records;
  // Four bytes are one short of a record header, so the end bit in 0x82 must not become visible
  // through isLastRecord.
  EXPECT_EQ(records.setHeaderData({0xC0, 0x82, 3, 0}).at(0).getKey(), 193u);
  EXPECT_THROW(records.isLastRecord(), err::SoftwareAssertionError);
  EXPECT_TRUE(records.setHeaderData({0xC0, 0x82, 3, 0, 0}).empty());
  EXPECT_TRUE(records.isLastRecord());
  EXPECT_EQ(records.getRecordSize(), 3);
  EXPECT_EQ(records.addRecordData({1, 2, 3}), 1u);
  // The record added just before consumed the header, so a second one needs its own setHeaderData
  // first.
  EXPECT_THROW(records.addRecordData({}), err::SoftwareAssertionError);
}

// Varies one valid record so that each case fails at a different test of the table search. The
// full record has 24 bytes, with the wanted entries at 18 to 20 and 21 to 23. Without its last
// byte the second entry would end past the data and is dropped while the first stays; cut to 16
// bytes, position 16, where the count belongs, no longer exists.
TEST(XmcFruTest, TheMakersTableEntriesAreReadInsideTheirRecord) {
  // Maker id, sub-type 32h, two bytes, one word pair, a 2-byte field, a first table of 2 x 1 bytes,
  // then the table: 2 entries of 3 bytes.
  const Bytes table = {0x4F, 0x53, 0x54, 0x32, 0, 0, 1, 0xA, 0xB, 2, 0xC, 0xD, 2, 1, 0xE, 0xF, 2, 3, 1, 2, 3, 4, 5, 6};
  const struct {
    const char* name;
    std::uint8_t type;
    Bytes data;
    std::vector<Bytes> entries;
  } cases[] = {
      {"two entries", 0xD0, table, {{1, 2, 3}, {4, 5, 6}}},
      {"the last entry cut short", 0xD0, Bytes(table.begin(), table.end() - 1), {{1, 2, 3}}},
      {"another sub-type", 0xD0, [&] { Bytes d = table; d[3] = 0x31; return d; }(), {}},
      {"another record type", 0xC0, table, {}},
      {"cut before the table's count", 0xD0, Bytes(table.begin(), table.begin() + 16), {}},
      {"too short for the sub-type", 0xD0, {0x4F, 0x53, 0x54}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Xmc::FRU::MultiRecord records;
    // addRecordData refuses to run without a header, and the type given here is what the table
    // search selects records by.
    ASSERT_TRUE(records.setHeaderData({c.type, 0x82, static_cast<std::uint8_t>(c.data.size()), 0, 0}).empty());
    records.addRecordData(c.data);
    EXPECT_EQ(records.getOEM_TableEntries(), c.entries);
  }
}

// The records ipmi-fru reads from an image: each OEM record's maker id and data after it.
std::vector<std::pair<std::string, Bytes>> ipmiFruRecords(const std::string& image) {
  int status = -1;
  // The tool's text output is parsed below, so an exit status other than zero fails the calling
  // test and shows that output.
  const std::string out = dmidecode::runTool({"ipmi-fru", "--fru-file=" + image, "-v", "-v"}, &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::pair<std::string, Bytes>> records;
  std::istringstream lines(out);
  std::string line;
  const std::regex maker("FRU OEM Manufacturer ID: ([0-9A-F]+)h");
  const std::regex byte("([0-9A-F]{2})h");
  // Set only while the lines after a data heading are being read, so hex values elsewhere in the
  // output are not taken for record data.
  bool inData = false;
  while (std::getline(lines, line)) {
    std::smatch m;
    // This has to be tested before the byte pattern: the last two digits of a maker id followed by
    // "h" match that pattern too, and would be added to the previous record's data.
    if (std::regex_search(line, m, maker)) {
      records.push_back({m[1], {}});
      inData = false;
    } else if (line.find("FRU OEM Data:") != std::string::npos) {
      inData = true;
    } else if (inData && !records.empty() && std::regex_search(line, byte)) {
      // One line can hold several bytes, so each match is taken, in order. A line without a match
      // ends the data.
      for (std::sregex_iterator it(line.begin(), line.end(), byte), end; it != end; ++it)
        records.back().second.push_back(static_cast<std::uint8_t>(std::stoul((*it)[1], nullptr, 16)));
    } else {
      inData = false;
    }
  }
  return records;
}

// Reads each card's FRU through the simulated processor and compares it with two decoders working
// directly on the image file: one for the area offsets, the other for the OEM records. Agreement
// therefore covers the channel transfer as well as the decoding.
TEST(XmcFruTest, TheMezzanineCardsRecordsAreWhatAnIndependentDecoderReads) {
  if (!dmidecode::installed("ipmi-fru")) GTEST_SKIP() << "ipmi-fru is not installed (scripts/setup)";
  testsupport::TempWriteDir writeDirectory("thermalfru");
  thermaltest::MachineInPlace machine;
  platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
  platform::setModuleAbsent(dwek::channelLibraryName, false);
  const auto description = vm::MachineDescription::load(std::string(OSTREL_BIN_DIR) + "/machine");
  platform::setManagementProcessor(vm::loadManagementProcessor(*description));
  // Takes the management processor away again however the test ends, including the early return of
  // a failed ASSERT. Being declared after the machine, it runs before the machine is torn down.
  struct Removed {
    ~Removed() { platform::setManagementProcessor(nullptr); }
  } removed;
  // The simulated processor answers at once: the channel's pauses are not waited for.
  auto time = std::make_shared<NoTime>();
  auto messenger =
      std::make_shared<Xmc::ChannelInterfaceMessenger>(std::make_shared<Xmc::ChannelInterfaceConnection>(time), time);
  const auto operations = Xmc::Xmc_OperationsFactory(std::make_shared<Xmc::CommandFactory>(time, messenger, 1),
                                                     std::make_shared<PCI_OperationsFactory>(), time)
                              .create();
  // The three mezzanine cards' EEPROMs on bus 4.
  const std::pair<std::uint8_t, const char*> cards[] = {{0xA2, "mezz2-nic.bin"}, {0xA6, "mezz3-fc.bin"}, {0xA4, "mezz4-nic.bin"}};
  for (const auto& [address, image] : cards) {
    SCOPED_TRACE(image);
    // The header's areas as the system's own FRU decoder finds them in the image.
    std::string image_;
    ASSERT_TRUE(platform::readFile(std::string(OSTREL_BIN_DIR) + "/machine/fru/" + image, image_));
    const Bytes bytes(image_.begin(), image_.end());
    Xmc::FRU::CommonHeader header;
    ASSERT_TRUE(operations->getFRU_CommonHeader(4, address, header).empty());
    const unsigned short areas[] = {header.getInternalUseAreaStartingOffset(), header.getChassisInfoAreaStartingOffset(),
                                    header.getBoardAreaStartingOffset(), header.getProductInfoAreaStartingOffset(),
                                    header.getMultiRecordAreaStartingOffset()};
    VKFruParser decoder;
    int index = 0;
    EXPECT_TRUE(decoder.CheckFruHeader(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    // The decoder yields the offset of the last area, so it is compared with the largest of the
    // five offsets; an absent area counts as zero and cannot win.
    EXPECT_EQ(decoder.FindLastArea(bytes.data(), index), *std::max_element(std::begin(areas), std::end(areas)));
    EXPECT_EQ(header.getChecksum(), bytes.at(7));

    // A new collection for each card, because records accumulate and those of the previous card
    // would be counted again.
    auto records = Xmc::Xmc_OperationsFactory().createFRU_Factory()->createMultiRecord();
    ASSERT_TRUE(operations->getFRU_MultiRecordData(4, address, records).empty());
    const auto expected = ipmiFruRecords(std::string(OSTREL_BIN_DIR) + "/machine/fru/" + image);
    // Without this, two empty lists would compare equal and the test would pass without having
    // checked a record.
    ASSERT_FALSE(expected.empty());
    std::vector<std::pair<std::string, Bytes>> read;
    // The counter is wider than a byte because an 8-bit one would wrap from FFh to 0 and the loop
    // would not end.
    for (unsigned type = 0xC0; type <= 0xFF; ++type)
      for (const auto& record : records->getRecordsOfType(static_cast<std::uint8_t>(type))) {
        // The maker id takes the first three bytes, which are indexed directly below.
        ASSERT_GE(record.data.size(), 3u);
        char maker[8];
        // The id is stored with its lowest byte first and the tool prints the highest first, so
        // bytes 01 02 03 become "030201".
        std::snprintf(maker, sizeof maker, "%02X%02X%02X", record.data[2], record.data[1], record.data[0]);
        read.push_back({maker, Bytes(record.data.begin() + 3, record.data.end())});
      }
    // The loop asks only for types C0h to FFh; equal counts show that no record of a lower type
    // was left out.
    EXPECT_EQ(read.size(), records->getNumberOfRecords());
    // Grouped by type here, in the image's order there.
    auto sorted = expected;
    // Sorting both sides by maker id and then data removes the difference in order, while repeated
    // records still have to occur equally often.
    std::sort(sorted.begin(), sorted.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, sorted);
  }
}

}  // namespace
