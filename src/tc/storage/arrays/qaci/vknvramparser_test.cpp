#include "tc/storage/arrays/qaci/vknvramparser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records in the tag format, built from their parts (not from the parser).
Bytes small(std::uint8_t tag, Bytes data) {
  Bytes r{static_cast<std::uint8_t>(tag << 3 | data.size())};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
Bytes large(std::uint8_t tag, Bytes data) {
  Bytes r{static_cast<std::uint8_t>(0x80 | tag), static_cast<std::uint8_t>(data.size()),
          static_cast<std::uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
Bytes sub(std::uint8_t subtag, Bytes data) {
  Bytes r{subtag, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
const Bytes copyStart = small(1, {0x01, 0x02});
const Bytes endRecord = small(15, {});

VKNvramParser parserOf(const Bytes& image) { return VKNvramParser(image.data(), static_cast<int>(image.size())); }

std::string read(VKNvramParser& p, std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag, std::uint8_t size = 0,
                 std::uint16_t capacity = 64) {
  Bytes buffer(capacity, 0xEE);
  std::uint16_t length = capacity;
  if (!p.GetTagData(isLarge, tag, subtag, buffer.data(), length, size)) return "(none)";
  return std::string(buffer.begin(), buffer.begin() + length);
}

TEST(NvramTags, RecordsAreFoundByFormTagAndSubtag) {
  const Bytes image = join({copyStart, large(2, text("OSR840 Array")), small(13, {0x1E, 'Z'}), small(13, {0x3E, 0}),
                            large(13, join({sub(60, text("WWNAME08")), sub(61, text("SN-TWENTY-CHARACTERS")),
                                            sub(61, text("S50")), sub(0x40 | 61, text("FIFTY"))})),
                            small(14, {1, 2, 3}), endRecord});
  VKNvramParser p = parserOf(image);
  struct Case {
    std::uint8_t isLarge, tag, subtag, size;
    const char* expected;
  } cases[] = {
      {1, 2, 0, 0, "OSR840 Array"},
      {1, 13, 60, 0, "WWNAME08"},
      {1, 13, 61, 0, "SN-TWENTY-CHARACTERS"},
      {1, 13, 61, 3, "S50"},
      // The top two bits of a sub-record's id do not count.
      {1, 13, 61, 5, "FIFTY"},
      {1, 13, 61, 7, "(none)"},
      {0, 13, 30, 0, "Z"},
      {0, 14, 0, 0, "\x01\x02\x03"},
      {0, 2, 0, 0, "(none)"},
      {1, 14, 0, 0, "(none)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read(p, c.isLarge, c.tag, c.subtag, c.size), c.expected) << int(c.tag) << "/" << int(c.subtag);
  std::uint16_t offset = 0, length = 0;
  ASSERT_TRUE(p.GetTagLocation(1, 2, 0, offset, length));
  EXPECT_EQ(offset, copyStart.size() + 3);
  EXPECT_EQ(length, 12);
}

TEST(NvramTags, SearchesStartInTheValidCopyAndRunOnIntoTheOther) {
  // First half damaged, second half a copy: searches begin in the second half.
  Bytes half = join({copyStart, large(2, text("SECOND")), endRecord});
  Bytes image = join({Bytes(half.size(), 0x55), half});
  VKNvramParser second = parserOf(image);
  EXPECT_EQ(second.GetCopyOffset(), half.size());
  EXPECT_EQ(read(second, 1, 2, 0), "SECOND");
  // A record only in the second half of a two-copy image, after zero filler, is found there.
  Bytes first = join({copyStart, endRecord, Bytes(12, 0)});
  Bytes later = join({copyStart, large(2, text("LATE")), endRecord});
  later.resize(first.size(), 0);
  VKNvramParser both = parserOf(join({first, later}));
  EXPECT_EQ(both.GetCopyOffset(), 0);
  EXPECT_EQ(read(both, 1, 2, 0), "LATE");
  EXPECT_EQ(both.CountEndTags(), 2);
  // An odd length: the last byte belongs to neither copy.
  Bytes odd = join({half, half, Bytes{0x77}});
  EXPECT_EQ(parserOf(odd).GetSecondCopy().GetLength(), half.size());
  EXPECT_EQ(parserOf(odd).GetSecondCopy().GetImage()[0], copyStart[0]);
}

TEST(NvramTags, BlankDamagedAndTooSmallBuffersFindNothingAndTouchNothingOutside) {
  for (std::uint8_t fill : {0x00, 0xFF}) {
    const Bytes blank(64, fill);
    VKNvramParser p = parserOf(blank);
    std::uint16_t length = 8;
    Bytes buffer(8, 0xEE);
    EXPECT_FALSE(p.GetTagData(1, 2, 0, buffer.data(), length, 0));
    EXPECT_EQ(length, 0);
    const std::uint8_t byte = 1;
    EXPECT_TRUE(p.SetTagData(1, 2, 0, &byte, 1));
    EXPECT_TRUE(p.UpdateChecksum());
    EXPECT_EQ(Bytes(p.GetImage(), p.GetImage() + p.GetLength()), blank);
  }
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"a large length past the end", join({copyStart, Bytes{0x82, 0xFF, 0x7F, 'A'}})},
      {"a small length past the end", join({copyStart, Bytes{0x17, 'A'}})},
      {"a large header in the last two bytes", join({copyStart, Bytes{0x82, 0x05}})},
      {"a sub-record past its record", join({copyStart, large(13, Bytes{61, 0x40, 0, 'S'})})},
      {"a tag-13 record of length 0, then the end", join({copyStart, Bytes{0x68}})},
      {"a header in the last byte", join({copyStart, Bytes{0x82}})},
  };
  for (const Case& c : cases) {
    VKNvramParser p = parserOf(c.image);
    EXPECT_EQ(read(p, 1, 2, 0), "(none)") << c.what;
    EXPECT_EQ(read(p, 1, 13, 61), "(none)") << c.what;
    EXPECT_EQ(read(p, 0, 13, 62), "(none)") << c.what;
    EXPECT_EQ(p.GetStoredChecksum(), 0) << c.what;
    EXPECT_LE(p.CountEndTags(), 1) << c.what;
  }
  // A small tag-13 record of length 0 is stepped over: the next one is found.
  VKNvramParser zeroLength = parserOf(join({copyStart, Bytes{0x68}, small(13, {0x3E, 0x42})}));
  EXPECT_EQ(read(zeroLength, 0, 13, 62), "\x42");
  // A capacity below the data: false, the buffer cleared, the length as given.
  VKNvramParser p = parserOf(join({copyStart, large(2, text("TOO LONG"))}));
  Bytes buffer(4, 0xEE);
  std::uint16_t length = 4;
  EXPECT_FALSE(p.GetTagData(1, 2, 0, buffer.data(), length, 0));
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer, Bytes(4, 0));
}

TEST(NvramTags, AnImageOfOneByteHasEmptyCopiesAndKeepsItsByte) {
  // Each half of one byte is empty: writing a copy's checksum back copies nothing.
  const Bytes image{0x0A};
  VKNvramParser p = parserOf(image);
  EXPECT_EQ(p.GetFirstCopy().GetLength(), 0);
  p.UpdateFirstCopyChecksum();
  p.UpdateChecksums();
  EXPECT_EQ(Bytes(p.GetImage(), p.GetImage() + p.GetLength()), image);
}

TEST(NvramTags, WritesStayInTheRecordsAndChecksumsZeroEachHalf) {
  Bytes image = join({copyStart, large(2, text("OLDNAME")), small(13, {0x3E, 0x99}), endRecord});
  VKNvramParser p = parserOf(image);
  const Bytes name = text("NEWNAME");
  EXPECT_TRUE(p.SetTagData(1, 2, 0, name.data(), static_cast<std::uint16_t>(name.size())));
  EXPECT_EQ(read(p, 1, 2, 0), "NEWNAME");
  // A write past the image is refused.
  const Bytes tooMuch(64, 'X');
  EXPECT_FALSE(p.SetTagData(1, 2, 0, tooMuch.data(), 64));
  EXPECT_EQ(read(p, 1, 2, 0), "NEWNAME");
  ASSERT_TRUE(p.UpdateChecksum());
  const unsigned sum = std::accumulate(p.GetImage(), p.GetImage() + p.GetLength(), 0u);
  EXPECT_EQ(sum % 256, 0u);
  EXPECT_EQ(p.GetStoredChecksum(), p.GetImage()[copyStart.size() + 3 + 7 + 2]);

  // Two copies: each half's own sum is zero after UpdateChecksums.
  Bytes half = join({copyStart, large(2, text("A")), small(13, {0x3E, 0}), endRecord});
  Bytes second = join({copyStart, large(2, text("B")), small(13, {0x3E, 0}), endRecord});
  VKNvramParser two = parserOf(join({half, second}));
  ASSERT_TRUE(two.UpdateChecksums());
  const std::uint8_t* bytes = two.GetImage();
  EXPECT_EQ(std::accumulate(bytes, bytes + half.size(), 0u) % 256, 0u);
  EXPECT_EQ(std::accumulate(bytes + half.size(), bytes + 2 * half.size(), 0u) % 256, 0u);
  EXPECT_EQ(read(two, 1, 2, 0), "A");

  // A checksum record of its subtag alone holds no sum: the record after it keeps its header.
  const Bytes noByte = join({copyStart, Bytes{0x69, 0x3E}, large(2, text("NAME")), endRecord});
  VKNvramParser damaged = parserOf(noByte);
  EXPECT_FALSE(damaged.UpdateChecksum());
  EXPECT_FALSE(damaged.UpdateChecksums());
  EXPECT_EQ(Bytes(damaged.GetImage(), damaged.GetImage() + damaged.GetLength()), noByte);
  EXPECT_EQ(read(damaged, 1, 2, 0), "NAME");

  // The zoning flag through its own search.
  VKNvramParser zoning = parserOf(join({copyStart, small(13, {0x3E, 0}), small(13, {0x1E, 0})}));
  const std::uint8_t on = 1;
  EXPECT_TRUE(zoning.SetZoningTagData(0, 13, 30, &on, 1));
  Bytes flag(1);
  std::uint16_t length = 1;
  EXPECT_TRUE(zoning.GetZoningTagData(0, 13, 30, flag.data(), length, 0));
  EXPECT_EQ(flag[0], 1);
}

// ---- images made by ostrelnvramimage from the readable sources in fixtures/ ----

Bytes toolImage(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TEST_BIN_DIR "/nvram/") + name + ".bin", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint8_t byteSum(const Bytes& b, std::size_t from, std::size_t to) {
  return static_cast<std::uint8_t>(std::accumulate(b.begin() + static_cast<std::ptrdiff_t>(from),
                                                   b.begin() + static_cast<std::ptrdiff_t>(to), 0u));
}

std::string textRecord(VKNvramParser& parser, std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag) {
  std::uint8_t data[256];
  std::uint16_t length = sizeof data;
  if (!parser.GetTagData(isLarge, tag, subtag, data, length, 0)) return "(none)";
  return std::string(reinterpret_cast<const char*>(data), length);
}

TEST(VKNvramToolImages, TwinsSumToZeroHalfByHalfAndReadAlike) {
  const Bytes image = toolImage("twins");
  ASSERT_EQ(image.size(), 256u);
  EXPECT_EQ(byteSum(image, 0, 128), 0);
  EXPECT_EQ(byteSum(image, 128, 256), 0);
  VKNvramParser parser(image.data(), static_cast<int>(image.size()));
  EXPECT_EQ(parser.GetCopyOffset(), 0);
  EXPECT_EQ(parser.CountEndTags(), 2);
  EXPECT_EQ(textRecord(parser, 1, 2, 0), "OSR Array");
  EXPECT_EQ(textRecord(parser, 1, 13, 61), "PBKUC0ARH7R0AB");
  EXPECT_EQ(textRecord(parser, 1, 13, 60), "\x50\x01\x43\x80\xa1\xb2\xc3\xd0");
  EXPECT_EQ(textRecord(parser, 0, 14, 0), "\x06\x3c\x01");
  // Its checksums already stand: updating them changes nothing.
  const std::uint8_t stored = parser.GetStoredChecksum();
  EXPECT_TRUE(parser.UpdateChecksums());
  EXPECT_EQ(Bytes(parser.GetImage(), parser.GetImage() + parser.GetLength()), image);
  EXPECT_EQ(parser.GetStoredChecksum(), stored);
  EXPECT_EQ(parser.ComputeChecksum(), 0);
}

TEST(VKNvramToolImages, ADamagedFirstCopyIsPassedForTheSecond) {
  const Bytes image = toolImage("damagedtwin");
  ASSERT_EQ(image.size(), 256u);
  EXPECT_NE(byteSum(image, 0, 128), 0);
  EXPECT_EQ(byteSum(image, 128, 256), 0);
  VKNvramParser parser(image.data(), static_cast<int>(image.size()));
  EXPECT_EQ(parser.GetCopyOffset(), 128);
  std::uint16_t offset = 0, length = 0;
  ASSERT_TRUE(parser.GetTagLocation(1, 13, 61, offset, length));
  EXPECT_GT(offset, 128);
  EXPECT_EQ(textRecord(parser, 1, 13, 61), "PBKUC0ARH7R0AB");
}

TEST(VKNvramToolImages, ARecordRunningPastTheImageEndsTheWalk) {
  const Bytes image = toolImage("pastend");
  ASSERT_EQ(image.size(), 64u);
  VKNvramParser parser(image.data(), static_cast<int>(image.size()));
  // The record before it is found; the one past the end and anything behind it are not.
  EXPECT_EQ(textRecord(parser, 1, 13, 61), "PBKUC0ARH7R0AB");
  EXPECT_EQ(textRecord(parser, 1, 2, 0), "(none)");
  EXPECT_EQ(textRecord(parser, 0, 15, 0), "(none)");
  EXPECT_EQ(parser.CountEndTags(), 0);
}

TEST(VKNvramToolImages, TheDefaultMachinesCacheAreaCarriesItsRecordsFromByte128) {
  std::ifstream in(OSTREL_BIN_DIR "/machine/qaci/cache.bin", std::ios::binary);
  const Bytes image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(image.size(), 256u);
  EXPECT_EQ(byteSum(image, 0, 256), 0);
  EXPECT_EQ(image[128], 0x0A);
  VKNvramParser whole(image.data(), 256);
  EXPECT_EQ(whole.GetCopyOffset(), 128);
  VKNvramParser records(image.data() + 128, 128);
  EXPECT_EQ(textRecord(records, 1, 2, 0), "OSR 1GB BBWC");
  EXPECT_EQ(textRecord(records, 1, 13, 61), "PBALK0BRH8A01Q");
}

}  // namespace
