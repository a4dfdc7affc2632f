/*
 * Tests the hex texts and the dump in two ways: against the output of the xxd tool for the same
 * bytes, and against layouts written out by hand. For the comparison, lines of both dumps are
 * taken apart into offset, byte groups and character column, so differences in spacing do not
 * count. The xxd test needs that tool on the machine.
 */
#include "tc/thermal/base/hexformat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// A command that cannot be started gives an empty string, which the comparison of line counts then
// reports. Reading by chunk length keeps every byte of the output.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  ::pclose(pipe);
  return output;
}

// One dump line taken apart: its offset, its byte groups and its character column.
struct DumpLine {
  std::string offset;
  std::vector<std::string> bytes;
  std::string characters;
  bool operator==(const DumpLine& other) const {
    return offset == other.offset && bytes == other.bytes && characters == other.characters;
  }
};

// Lets the test framework print both lines readably when they differ.
std::ostream& operator<<(std::ostream& out, const DumpLine& line) {
  out << line.offset << ":";
  for (const auto& b : line.bytes) out << " " << b;
  return out << " |" << line.characters << "|";
}

// `count` bytes of the line after the offset, then the last `columnWidth` characters as the column.
DumpLine takeApart(const std::string& line, std::size_t count, std::size_t columnWidth) {
  DumpLine parts;
  parts.offset = line.substr(0, line.find(':'));
  // Letters in offsets are raised to upper case on both sides, so case cannot cause a mismatch.
  for (char& digit : parts.offset) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
  std::istringstream groups(line.substr(line.find(':') + 1));
  for (std::size_t i = 0; i < count; ++i) {
    std::string group;
    groups >> group;
    parts.bytes.push_back(group);
  }
  // The column is cut from the end of the line because it may itself hold blanks, which reading by
  // groups would swallow. A line shorter than the column makes the subtraction wrap, and substr
  // throws std::out_of_range.
  parts.characters = line.substr(line.size() - columnWidth);
  return parts;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The same bytes as the system's hex dumper shows them, with this dump's two forms turned into its own:
// a zero byte "__" is "00", and the blank before every eighth character of the column goes.
TEST(HexdumpTest, ShowsWhatXxdShowsOfTheSameBytes) {
  testsupport::TempDir dir("thermalhex");
  std::vector<unsigned char> all;
  // 37 is odd, so the first 256 steps reach each byte value once. The two values overwritten below
  // come round again at 261 and 262, so the 300-byte case still holds all of them.
  for (int i = 0; i < 300; ++i) all.push_back(static_cast<unsigned char>((i * 37) % 256));
  all[5] = 0;
  all[6] = 0x20;
  // The sizes cover a lone byte, an exact line, one byte over, and widths below, at and above the
  // group of eight; 50 bytes at width 24 give two gaps in a full line.
  const struct {
    std::size_t size;
    std::size_t width;
  } cases[] = {{1, 16}, {3, 16}, {16, 16}, {17, 16}, {40, 16}, {300, 16}, {9, 8}, {23, 5}, {4, 1}, {50, 24}};
  for (const auto& c : cases) {
    const std::vector<unsigned char> bytes(all.begin(), all.begin() + c.size);
    testsupport::writeTextFile(dir.file("bytes"), std::string(bytes.begin(), bytes.end()));
    const auto ours = linesOf(Utility::hexdump(bytes.begin(), bytes.end(), true, c.width));
    const auto theirs = linesOf(run("xxd -u -g1 -c" + std::to_string(c.width) + " " + dir.file("bytes")));
    ASSERT_EQ(ours.size(), theirs.size()) << c.size << "/" << c.width;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const std::size_t n = std::min(c.width, c.size - i * c.width);
      // The column has one extra blank for each full group before its last character: 16 bytes
      // take 16 + 15 / 8 = 17 characters.
      DumpLine mine = takeApart(ours[i], n, n + (n - 1) / 8);
      for (auto& group : mine.bytes)
        if (group == "__") group = "00";
      std::string column;
      for (std::size_t k = 0; k < mine.characters.size(); ++k)
        if (k % 9 != 8) column += mine.characters[k];
      mine.characters = column;
      EXPECT_EQ(mine, takeApart(theirs[i], n, n)) << c.size << "/" << c.width << " line " << i;
    }
    std::string plain;
    // The plain output of xxd is broken into lines, which are joined here before the comparison.
    for (const std::string& line : linesOf(run("xxd -p -u " + dir.file("bytes")))) plain += line;
    EXPECT_EQ(Utility::toHexString(bytes.begin(), bytes.end(), ""), plain) << c.size;
  }
}

TEST(HexdumpTest, LaysOutItsLines) {
  const std::vector<unsigned char> three{0x41, 0x00, 0x7F};
  EXPECT_EQ(Utility::hexdump(three.begin(), three.end(), true, 16),
            "00000000:  41 __ 7F" + std::string(40, ' ') + "   A..\n");
  EXPECT_EQ(Utility::hexdump(three.begin(), three.end(), false, 16), "00000000:  41 __ 7F\n");

  std::vector<unsigned char> seventeen;
  for (unsigned char c = 'a'; c < 'a' + 17; ++c) seventeen.push_back(c);
  const auto lines = linesOf(Utility::hexdump(seventeen.begin(), seventeen.end(), true, 16));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "00000000:  61 62 63 64 65 66 67 68  69 6A 6B 6C 6D 6E 6F 70   abcdefgh ijklmnop");
  EXPECT_EQ(lines[1].rfind("00000010:  71 ", 0), 0u);
  // Both columns start at 62: 10 for the offset, 48 for the bytes, 1 for the gap and 3 before the
  // characters. The second line reaches it with 46 blanks of padding.
  EXPECT_EQ(lines[1].find('q'), lines[0].find('a')) << "the character columns line up";
  EXPECT_EQ(lines[1].size(), lines[0].find('a') + 1);

  // 0x7F lies just past the printable range and shows as a dot, while 0x20, its lower end, shows
  // as itself.
  const std::vector<unsigned char> odd{0x7F, 0x80, 0xFF, 0x20};
  EXPECT_EQ(Utility::hexdump(odd.begin(), odd.end(), true, 4), "00000000:  7F 80 FF 20   ... \n");
  EXPECT_EQ(Utility::hexdump(odd.begin(), odd.begin(), true, 16), "");
  try {
    Utility::hexdump(odd.begin(), odd.end(), true, 0);
    ADD_FAILURE() << "width 0 accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Utility::hexdump: width must be >= 1!");
  }
}

// The casts choose the overload, and with it the digit count: 0x0A gives two digits as a char,
// while the unsigned 26 gives eight. A separator stands only between bytes, so one byte shows none
// and an empty range is an empty text.
TEST(HexStringTest, WritesFixedWidthsAndSeparators) {
  EXPECT_EQ(Utility::toHexString(static_cast<unsigned char>(0x0A)), "0A");
  EXPECT_EQ(Utility::toHexString(static_cast<unsigned char>(0xAB), true), "0xAB");
  EXPECT_EQ(Utility::toHexString(static_cast<unsigned short>(0x01AB), true), "0x01AB");
  EXPECT_EQ(Utility::toHexString(26u), "0000001A");
  EXPECT_EQ(Utility::toHexString(0xFEDCBA9876543210ull, true), "0xFEDCBA9876543210");
  const std::vector<unsigned char> bytes{0x01, 0xAB, 0x00};
  EXPECT_EQ(Utility::toHexString(bytes.begin(), bytes.end(), " "), "01 AB 00");
  EXPECT_EQ(Utility::toHexString(bytes.begin(), bytes.begin() + 1, ", "), "01");
  EXPECT_EQ(Utility::toHexString(bytes.begin(), bytes.begin(), " "), "");
}

}  // namespace
