#include "common/text/hexdumpline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HexDumpLine, GroupsOfFourThenTheText) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t hidden;
    std::string line;
  } cases[] = {
      {{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50}, 0,
       "41 42 43 44   45 46 47 48   49 4A 4B 4C   4D 4E 4F 50     ABCDEFGHIJKLMNOP"},
      // A short last group still ends in two blanks before the two that lead the text.
      {{0x10, 0x41, 0xFF, 0x7E, 0x20, 0x00}, 0, "10 41 FF 7E   20 00     .A.~ ."},
      {{0x7F, 0x80}, 0, "7F 80     .."},
      {{0x26, 0x02, 0x41, 0x42}, 3, "XX XX XX 42     ...B"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatHexDumpLine(c.bytes.data(), c.bytes.size(), c.hidden), c.line);
}

}  // namespace
