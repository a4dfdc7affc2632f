#include "tc/memory/component/memorytext.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct ParseCase {
  const char* text;
  int width;
  int status;
  std::uint32_t value;  // as stored at that width
};

TEST(ParseScaledNumber, SuffixesWidthsAndEmptyNumbers) {
  const ParseCase cases[] = {
      {"4K", 2, 0, 4096},        {"4M", 1, 0, 0},          {"4K", 0, 0, 4},          {"1FH", 0, 0, 31},
      {"1FH", 1, 0, 31},         {"1FH", 2, 0, 31},        {"4000h", 2, 0, 0x4000},  {"K", 2, 0, 0},
      {"H", 2, 0, 0},            {"2G", 2, 0, 0x80000000}, {"300", 0, 0, 300 & 0xFF}, {"  12", 2, 0, 12},
      {"8200h", 1, 0, 0x8200},   {"FFFFFh", 1, 0, 0xFFFF}, {"2400", 2, 0, 2400},     {"2400 MHz", 2, 0, 2400},
  };
  for (const ParseCase& c : cases) {
    std::uint32_t out = 0xA5A5A5A5;
    const int status = ParseScaledNumber(c.text, c.width, &out);
    const std::uint32_t mask = c.width == 0 ? 0xFF : c.width == 1 ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_EQ(out & mask, c.value) << c.text << " width " << c.width;
    EXPECT_EQ(out & ~mask, 0xA5A5A5A5 & ~mask) << c.text << ": wrote past its width";
  }
  // Lower-case digits are not hexadecimal here: 'f' reads as 'f' - '0' - 7 = 47.
  std::uint32_t lower = 0;
  ParseScaledNumber("1fH", 2, &lower);
  EXPECT_NE(lower, 31u);
}

TEST(ParseScaledNumber, EmptyNumbersAndLongTextsLeaveTheResult) {
  for (const char* text : {"", "G"}) {
    std::uint32_t out = 77;
    // "G" alone is too short to be a suffix and reads as the decimal 0; only the empty text is empty.
    const int status = ParseScaledNumber(text, 2, &out);
    if (*text == '\0') {
      EXPECT_EQ(status, scaledNumberEmpty);
      EXPECT_EQ(out, 77u);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out, 0u);
    }
  }
  // Texts that do not fit the 32-byte work buffer are refused, nothing stored; 31 characters fit.
  const struct {
    std::string text;
    int status;
    std::uint32_t out;
  } lengths[] = {{std::string(40, '1') + "K", scaledNumberEmpty, 77},
                 {std::string(31, '0') + "5", scaledNumberEmpty, 77},
                 {std::string(30, '0') + "5", 0, 5},
                 {std::string(28, '0') + "1FH", 0, 31}};
  for (const auto& c : lengths) {
    std::uint32_t out = 77;
    EXPECT_EQ(ParseScaledNumber(c.text, 2, &out), c.status) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(FormatScaledKilobytes, WholeUnitsGetTheirLetter) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {512, "512K"}, {4096, "4M"}, {1048576, "1G"}, {0, "0"}, {1536, "1536K"}, {67108864, "64G"}, {285212672, "272G"},
      {1572864, "1536M"}};
  for (auto [kilobytes, text] : cases) EXPECT_EQ(FormatScaledKilobytes(kilobytes), text) << kilobytes;
}

TEST(HexDump, RowsOfSixteenWithPrintableCharacters) {
  std::uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>('A' + i);
  bytes[1] = 0x00;
  bytes[2] = '-';
  XmlObject element;
  AppendHexDumpProperties(element, bytes, sizeof bytes);
  EXPECT_EQ(element.getName(), "structure");
  EXPECT_EQ(element.getAttribute("techDetail"), "1");
  auto rows = element.selectNodes("property");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->getAttribute("name"), "0000 - 000F");
  EXPECT_EQ(rows[0]->getAttribute("caption"), "0000 - 000F");
  EXPECT_EQ(rows[0]->getAttribute("hexData"), "1");
  EXPECT_EQ(rows[1]->getAttribute("name"), "0010 - 0013");
  EXPECT_EQ(rows[1]->getAttribute("value"), "51 52 53 54   ________________ Q  R  S  T   ");
  EXPECT_EQ(rows[0]->getAttribute("value").substr(0, 14), "41 00 2D 44   ");
  EXPECT_NE(rows[0]->getAttribute("value").find(" A  .  -  D   "), std::string::npos);
}

TEST(ToPrintableChar, KeepsLettersDigitsDashAndBlank) {
  for (char c : std::string("azAZ09- ")) EXPECT_EQ(ToPrintableChar(c), c);
  for (char c : std::string("\x01\n_.~\x7f")) EXPECT_EQ(ToPrintableChar(c), '.');
  EXPECT_EQ(ToPrintableChar(static_cast<char>(0xE9)), '.');
}

}  // namespace
