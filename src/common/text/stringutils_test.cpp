/*
 * Calls the text helpers with fixed inputs and compares exact results: number parsing with its
 * exceptions and messages, trimming and splitting, searching, natural order, XML character
 * classes, code page conversions and the allocation pair. The natural order is checked twice, by
 * single pairs and by the general laws of an order over a whole list. The tests share no fixture,
 * so each can run alone.
 */
#include "common/text/stringutils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstring>
#include <stdexcept>

namespace {

// The value column of a case counts only for Value; the other three each stand for one exception
// type.
enum class Outcome { Value, Invalid, Underflow, Overflow };

TEST(NumberParsing, ParselongAcceptsOnlyWholeInRangeTexts) {
  struct Case { const char* text; int base; Outcome outcome; std::int32_t value; };
  // Leading blanks pass because strtol skips them, but a trailing one leaves its end pointer short
  // of the end of the text, which is refused. Base 0 takes the base from the prefix: "0x10" is 16
  // and "010" is 8. The accepted range stops one short of both 32-bit ends, so 2147483646 is the
  // largest value returned.
  const Case cases[] = {
      {"42", 10, Outcome::Value, 42},
      {" 42", 10, Outcome::Value, 42},
      {"-17", 10, Outcome::Value, -17},
      {"ff", 16, Outcome::Value, 255},
      {"0x1F", 16, Outcome::Value, 31},
      {"0x10", 0, Outcome::Value, 16},
      {"010", 0, Outcome::Value, 8},
      {"2147483646", 10, Outcome::Value, 2147483646},
      {"42 ", 10, Outcome::Invalid, 0},
      {"4x", 10, Outcome::Invalid, 0},
      {"", 10, Outcome::Invalid, 0},
      {"2147483647", 10, Outcome::Overflow, 0},
      {"99999999999", 10, Outcome::Overflow, 0},
      {"-2147483648", 10, Outcome::Underflow, 0},
      {"-99999999999", 10, Outcome::Underflow, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    switch (c.outcome) {
      case Outcome::Value: EXPECT_EQ(parselong(c.text, c.base), c.value); break;
      case Outcome::Invalid: EXPECT_THROW(parselong(c.text, c.base), std::invalid_argument); break;
      case Outcome::Underflow: EXPECT_THROW(parselong(c.text, c.base), std::underflow_error); break;
      case Outcome::Overflow: EXPECT_THROW(parselong(c.text, c.base), std::overflow_error); break;
    }
  }
}

// The fallback text makes a call that throws nothing fail the comparison instead of passing
// unnoticed.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(NumberParsing, FailureMessagesNameTheFunctionAndText) {
  EXPECT_EQ(messageOf([] { parselong("", 10); }), "parselong string to parse has size 0");
  EXPECT_EQ(messageOf([] { parselong("4x", 10); }), "parselong invalid argument 4x");
  EXPECT_EQ(messageOf([] { parselong("2147483647", 10); }), "parselong overflow argument 2147483647");
  EXPECT_EQ(messageOf([] { parselong("-2147483648", 10); }), "parselong underflow argument -2147483648");
  EXPECT_EQ(messageOf([] { parseulong("", 10); }), "parseulong string size 0");
  EXPECT_EQ(messageOf([] { parseulong("1 ", 10); }), "parselong invalid argument 1 ");
  EXPECT_EQ(messageOf([] { parsedouble(""); }), "parsedouble string size 0");
}

TEST(NumberParsing, ParseulongAndParsedoubleFollowTheRuntimeConversions) {
  EXPECT_EQ(parseulong("4294967295", 10), 4294967295u);
  EXPECT_EQ(parseulong("99999999999", 10), 4294967295u);
  EXPECT_EQ(parseulong("-1", 10), 4294967295u);
  // A minus sign wraps modulo 2^32: 4294967296 - 5 = 4294967291.
  EXPECT_EQ(parseulong("-5", 10), 4294967291u);
  // A negation beyond 32 bits is out of range; the smallest 64-bit magnitude among them too.
  EXPECT_EQ(parseulong("-4294967295", 10), 1u);
  EXPECT_EQ(parseulong("-4294967296", 10), 4294967295u);
  EXPECT_EQ(parseulong("-9223372036854775808", 10), 4294967295u);
  EXPECT_EQ(parseulong("-9223372036854775809", 10), 4294967295u);
  // With a 64-bit long, strtoul itself turns this into 1. The parser negates that back to get the
  // magnitude, which is far beyond 32 bits; judged by the 1 alone, the text would pass as in
  // range.
  EXPECT_EQ(parseulong("-18446744073709551615", 10), 4294967295u);
  EXPECT_EQ(parseulong("ff", 16), 255u);
  // strtod reads the longest number at the start and nothing checks where it stopped, so a unit is
  // ignored and a text without a number gives 0.
  EXPECT_DOUBLE_EQ(parsedouble("1.5V"), 1.5);
  EXPECT_DOUBLE_EQ(parsedouble("V"), 0.0);
}

// Digits are weighted from the right by powerOf16, and 16^8 = 2^32 wraps to 0 in its 32-bit
// result, so the leading 1 of "123456789" adds nothing. A character that is no hex digit counts as
// 0 but keeps its place, which is why "0x1a" needs no handling of its prefix.
TEST(NumberParsing, HexStringCountsOnlyTheLastEightDigits) {
  EXPECT_EQ(parseHexString("1A"), 26u);
  EXPECT_EQ(parseHexString("0x1a"), 26u);
  EXPECT_EQ(parseHexString("123456789"), 0x23456789u);
  EXPECT_EQ(parseHexString("xyz"), 0u);
  EXPECT_EQ(parseHexString("ffffffff"), 0xffffffffu);
  EXPECT_EQ(powerOf16(7), 0x10000000u);
  EXPECT_EQ(powerOf16(8), 0u);
}

TEST(TextHelpers, FormattingTrimmingSplitting) {
  EXPECT_EQ(formatInt(255, 16), "ff");
  EXPECT_EQ(formatInt(-1, 16), "ffffffff");
  // Only base 16 is treated apart; any other base prints decimal.
  EXPECT_EQ(formatInt(255, 8), "255");
  EXPECT_EQ(trimString("\t x\r\n"), "x");
  EXPECT_EQ(trimString(" \t\r\n "), "");
  // The count cuts before the trimming: the first five characters are "  ab ", and then the blanks
  // go.
  EXPECT_EQ(trimString("  ab  cd", 5), "ab");
  std::vector<std::string> parts{"keep"};
  // Pieces are appended to what the list already holds, and neighbouring or trailing delimiters
  // yield no empty piece.
  splitString("a,,b;c;", parts, ",;");
  EXPECT_EQ(parts, (std::vector<std::string>{"keep", "a", "b", "c"}));
  EXPECT_EQ(concatString(nullptr, "x"), "x");
  EXPECT_EQ(concatString("p-", "x"), "p-x");
}

TEST(TextHelpers, CaseInsensitiveSearchAndNaturalOrder) {
  const char* hay = "Hello World";
  EXPECT_EQ(findNoCase(hay, "WORLD"), hay + 6);
  // The search runs only while the haystack has characters left, so an empty one finds nothing,
  // not even an empty needle; in any other haystack the empty needle matches at the start.
  EXPECT_EQ(findNoCase("", ""), nullptr);
  EXPECT_EQ(findNoCase(hay, ""), hay);
  EXPECT_EQ(findNoCase(nullptr, "x"), nullptr);
  EXPECT_EQ(findNoCase(hay, "worlds"), nullptr);
  EXPECT_EQ(compareStringsNoCase("ABC", "abc", 0), 0);
  // A count of 0 compares the whole strings; any other count is an upper limit, so a huge one
  // still ends at the terminator.
  EXPECT_LT(compareStringsNoCase("abc", "abd", 2147483637), 0);
  EXPECT_EQ(compareNoCase("abcX", "ABCy", 3), 0);
  EXPECT_GT(naturalCompare("disk10", "disk9"), 0);
  EXPECT_LT(naturalCompare("item2", "item10"), 0);
  EXPECT_EQ(naturalCompare("abc", "abc"), 0);
  EXPECT_LT(naturalCompare("ab", "abc"), 0);
  EXPECT_LT(naturalCompare("007", "7"), 0);
  EXPECT_LT(naturalCompare("B", "a"), 0);
  EXPECT_LT(naturalCompare("010", "10"), 0);
  // The runs 1 and 12 decide by value before the "b" is looked at; a plain byte comparison would
  // put "a12" first.
  EXPECT_LT(naturalCompare("a1b", "a12"), 0);
  // Other bytes compare as signed 8-bit values: those of 0x80 and above before every ASCII one.
  EXPECT_LT(naturalCompare("\xC3\x9C" "berhitzung", "Alarm"), 0);
  EXPECT_LT(naturalCompare("caf\xC3\xA9", "cafe"), 0);
  // As signed bytes 0x01 is 1 and 0xE9 is -23, so the control character sorts last.
  EXPECT_GT(naturalCompare("x\x01", "x\xE9"), 0);
  EXPECT_LT(naturalCompare("caf", "caf\xC3\xA9"), 0);
}

// Digit runs of any length compare by value without overflowing, and the order is a true order: it
// sorts any list the same way, whatever the list holds.
TEST(TextHelpers, NaturalCompareIsATotalOrderForAnyDigitRuns) {
  // Forty nines are far more than 64 bits can hold, so the runs must be compared by length and
  // digits.
  const std::string huge(40, '9');
  EXPECT_LT(naturalCompare("e" + huge, "e1" + huge), 0);
  EXPECT_GT(naturalCompare("e99999999999", "e4294967296"), 0);
  EXPECT_LT(naturalCompare("e2147483648", "e2147483649"), 0);
  EXPECT_LT(naturalCompare("e0000000000000000000001", "e2"), 0);
  // The list mixes what could break the order: equal values with different leading zeros, digits
  // against letters, texts and their prefixes, and bytes from 0x80 up. The literal "a\xE9" "1" is
  // split because the hex escape would otherwise take in the 1 as well.
  const std::vector<std::string> texts = {"",         "0",          "00",   "007",  "7",     "010",   "10",
                                          "1a",       "01",         "a",    "a1",   "a01",   "a1b",   "a12",
                                          "B",        "disk9",      "disk10", "2147483648", "4294967296",
                                          "99999999999", "9" + huge, "1" + huge, "x9y", "x09y", "x9",
                                          "\xC3\xA9", "a\xE9", "a\xE9" "1", "\xFF", "\x80"};
  for (const std::string& a : texts) {
    EXPECT_EQ(naturalCompare(a, a), 0) << a;
    for (const std::string& b : texts) {
      const int ab = naturalCompare(a, b);
      const int ba = naturalCompare(b, a);
      // Swapping the arguments must swap the sign.
      EXPECT_EQ(ab < 0, ba > 0) << a << " / " << b;
      // Only identical texts may compare equal: "7" and "007" have the same value, yet a set
      // sorted by this order would merge them if the result were 0.
      EXPECT_EQ(ab == 0, a == b) << a << " / " << b;
      for (const std::string& c : texts) {
        // Transitivity: whenever a < b and b < c, a < c must hold, or sorting would depend on the
        // initial order.
        if (ab < 0 && naturalCompare(b, c) < 0) {
          EXPECT_LT(naturalCompare(a, c), 0) << a << " < " << b << " < " << c;
        }
      }
    }
  }
}

TEST(TextHelpers, XmlCharacterClasses) {
  // The table accepts tab, line feed, carriage return and 32 to 254, so 0xFF lies just outside and
  // 0xFE just inside.
  for (int c : {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x1F, 0xFF}) EXPECT_FALSE(isValidXmlChar(static_cast<unsigned char>(c))) << c;
  for (int c : {0x09, 0x0A, 0x0D, 0x20, 0x41, 0xFE}) EXPECT_TRUE(isValidXmlChar(static_cast<unsigned char>(c))) << c;
  // One function reads the table and the other compares directly, so they are held together over
  // all 256 byte values.
  for (int c = 0; c < 256; ++c) EXPECT_EQ(isXmlWhitespace(static_cast<unsigned char>(c)), isXmlSpace(static_cast<unsigned char>(c))) << c;
  EXPECT_TRUE(isXmlWhitespace(' '));
  EXPECT_FALSE(isXmlWhitespace('x'));
}

TEST(TextHelpers, CodePageConversionsRoundTripAndRejectBrokenUtf8) {
  const std::string utf8 = "caf\xc3\xa9 \xe6\x97\xa5";
  std::wstring wide = multiByteToWide(utf8, codePageUtf8);
  EXPECT_EQ(wide, (std::wstring{L'c', L'a', L'f', 0xE9, L' ', 0x65E5}));
  EXPECT_EQ(wideToMultiByte(wide, codePageUtf8), utf8);
  // The single byte e9 becomes one wide character, which UTF-8 then writes as two bytes.
  EXPECT_EQ(wideToMultiByte(multiByteToWide("caf\xe9", codePageAnsi), codePageUtf8), "caf\xc3\xa9");
  // A lead byte without its continuation fails the whole conversion, so even the readable "bad "
  // is not returned.
  EXPECT_TRUE(multiByteToWide("bad \xc3", codePageUtf8).empty());
  // Shift-JIS "nihon" reads as the two ideographs.
  EXPECT_EQ(multiByteToWide("\x93\xfa\x96\x7b", codePageJapanese), (std::wstring{0x65E5, 0x672C}));
  EXPECT_EQ(wideToMultiByte(std::wstring{0x65E5, 0x672C}, codePageJapanese), "\x93\xfa\x96\x7b");
}

TEST(Allocator, BlocksCrossThroughZunAllocAndZunFree) {
  void* p = ZunAlloc(64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xab, 64);
  ZunFree(p);
  // ZunFree hands the pointer straight to free, which does nothing for null.
  ZunFree(nullptr);
}

}  // namespace
