#include "tc/thermal/base/utility.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tc/thermal/base/optional.h"

namespace {

// The value, or the text of the refusal.
template <typename T>
std::string castOf(const std::string& text) {
  try {
    return std::to_string(unsigned(Utility::our_lexical_cast<T>(text)));
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

TEST(OurLexicalCastTest, ReadsNumbersAsStrtoulWithBaseZeroAndRefusesTheRest) {
  const std::string bad = "Utility::our_lexical_cast: bad cast while converting input '";
  const struct {
    std::string text;
    std::string sixteenBits;
    std::string eightBits;
  } cases[] = {
      {"0", "0", "0"},
      {"255", "255", "255"},
      {"0x1F", "31", "31"},
      {"0X1f", "31", "31"},
      {"010", "8", "8"},
      {" 42", "42", "42"},
      {"65535", "65535", bad + "65535': value is out of range for UINT8"},
      {"0xFFFF", "65535", bad + "0xFFFF': value is out of range for UINT8"},
      {"256", "256", bad + "256': value is out of range for UINT8"},
      {"70000", bad + "70000'", bad + "70000'"},
      {"-", bad + "-': negative value detected while converting to an unsigned type",
       bad + "-': negative value detected while converting to an unsigned type"},
      {"-1", bad + "-1': negative value detected while converting to an unsigned type",
       bad + "-1': negative value detected while converting to an unsigned type"},
      {"1-", bad + "1-': negative value detected while converting to an unsigned type",
       bad + "1-': negative value detected while converting to an unsigned type"},
      {"12ab", bad + "12ab': entire string was not converted -- remaining in buffer: 'ab'",
       bad + "12ab': entire string was not converted -- remaining in buffer: 'ab'"},
      {"12 ", bad + "12 ': entire string was not converted -- remaining in buffer: ''",
       bad + "12 ': entire string was not converted -- remaining in buffer: ''"},
      {"08", bad + "08': entire string was not converted -- remaining in buffer: '8'",
       bad + "08': entire string was not converted -- remaining in buffer: '8'"},
      {"", bad + "'", bad + "'"},
      {"abc", bad + "abc'", bad + "abc'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(castOf<unsigned short>(c.text), c.sixteenBits) << c.text;
    EXPECT_EQ(castOf<unsigned char>(c.text), c.eightBits) << c.text;
    // Whatever is accepted is what the C library reads from the whole text, the base by the prefix.
    errno = 0;
    char* end = nullptr;
    const unsigned long library = std::strtoul(c.text.c_str(), &end, 0);
    const bool libraryTakesAll = !c.text.empty() && *end == '\0' && errno == 0 &&
                                 c.text.find('-') == std::string::npos && library <= 65535;
    EXPECT_EQ(c.sixteenBits.rfind(bad, 0) != 0, libraryTakesAll) << c.text;
    if (libraryTakesAll) {
      EXPECT_EQ(c.sixteenBits, std::to_string(library)) << c.text;
    }
  }
}

TEST(OptionalByteTest, WritesItsNumberOrInvalid) {
  Optional<unsigned char> value;
  std::ostringstream empty;
  empty << value;
  EXPECT_EQ(empty.str(), "invalid");
  value = static_cast<unsigned char>(7);
  std::ostringstream held;
  held << value;
  EXPECT_EQ(held.str(), "7");
  // Assignment leaves it untested: reading needs the question first.
  EXPECT_THROW(value.value(), std::logic_error);
  ASSERT_TRUE(value.isValid());
  EXPECT_EQ(value.value(), 7);
  value = static_cast<unsigned char>(9);
  EXPECT_THROW(value.value(), std::logic_error);
}

TEST(UtilityTest, FormatsWithDecimalPrefixesAndUnits) {
  const struct {
    std::uint64_t value;
    int kind;
    std::uint64_t precision;
    std::string text;
  } cases[] = {
      {1536, Utility::UNIT_BYTES, 1, "1.5 kB"},
      {1, Utility::UNIT_BYTES, 0, "1 byte"},
      {999, Utility::UNIT_BYTES, 0, "999 bytes"},
      {1000, Utility::UNIT_BYTES, 0, "1 kB"},
      {2400, Utility::UNIT_RPM, 1, "2.4k RPM"},
      {850, Utility::UNIT_RPM, 0, "850 RPM"},
      {2400000000ull, Utility::UNIT_HERTZ, 1, "2.4 GHz"},
      {2500, 0, 1, "2.5k"},
      {999999999999999ull, 0, 0, "1000T"},
      {1000000000000000ull, 0, 0, "1P"},
      {7, 9, 2, "7.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utility::formatWithUnit(c.value, c.kind, c.precision), c.text) << c.value;
  EXPECT_EQ(Utility::formatWithUnit(2600, Utility::UNIT_HERTZ), "3 kHz");
}

TEST(UtilityTest, FormatsByteSizesWithBinaryPrefixes) {
  const struct {
    std::uint64_t value;
    std::uint64_t decimals;
    bool trim;
    std::string text;
  } cases[] = {
      {1536, 2, true, "1.5 kB"}, {1536, 2, false, "1.50 kB"}, {2048, 2, true, "2 kB"},
      {1048576, 0, true, "1 MB"}, {1023, 2, true, "1023 bytes"}, {1024, 0, true, "1 kB"},
      {1, 0, true, "1 byte"},    {0, 0, true, "0 bytes"},     {1ull << 50, 1, false, "1.0 PB"},
      {1500, 0, true, "1 kB"},   {1600, 0, true, "2 kB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utility::formatByteSize(c.value, c.decimals, c.trim), c.text) << c.value;
  EXPECT_EQ(Utility::formatByteSize(1536), "2 kB");
}

TEST(UtilityTest, ParsesTheHexNumberAtTheStart) {
  const struct {
    std::string text;
    std::uint32_t value;
  } cases[] = {
      {"1F", 31}, {"0x1f", 31}, {" 1f h", 31}, {"0XfF", 255}, {"ffffffff", 0xFFFFFFFFu},
      // No number: 0; too large: the largest value.
      {"", 0}, {"zz", 0}, {"100000000", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(Utility::parseHexUnsigned(c.text), c.value) << c.text;
}

TEST(UtilityTest, SplitsTrimsAndSearchesText) {
  EXPECT_EQ(Utility::splitString(",a,,b,", ","), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Utility::splitString("", ","), std::vector<std::string>{});
  EXPECT_EQ(Utility::splitString("whole", ","), std::vector<std::string>{"whole"});
  EXPECT_EQ(Utility::splitString("a b;c", " ;"), (std::vector<std::string>{"a", "b", "c"}));

  const struct {
    std::string text;
    std::string trimmed;
  } trims[] = {{" \t \t", ""}, {"\v\f a  b \r\n", "a  b"}, {"x", "x"}, {"", ""}};
  for (const auto& c : trims) {
    std::string text = c.text;
    Utility::trimWhitespace(text);
    EXPECT_EQ(text, c.trimmed);
  }

  const struct {
    std::string text;
    std::string pattern;
    std::int64_t position;
  } finds[] = {{"Status: OK", "ok", 8}, {"Status: OK", "fail", -1}, {"", "", 0}, {"abc", "", 0}, {"ab", "abc", -1}};
  for (const auto& c : finds) EXPECT_EQ(Utility::findIgnoringCase(c.text, c.pattern), c.position) << c.pattern;
}

TEST(UtilityTest, TakesTheFirstWordOfDigitsAndCapitals) {
  EXPECT_EQ(Utility::digitValuesToText(std::string("\x01\x02\x03", 3)), "123");
  EXPECT_EQ(Utility::digitValuesToText(std::string("\xF0\x04\xF0\x05", 4)), "4");  // 0xF0 + 48 is a blank
  EXPECT_EQ(Utility::digitValuesToText(""), "");
  EXPECT_EQ(Utility::toUpperWord(" yes "), "YES");
  EXPECT_EQ(Utility::toUpperWord("no more"), "NO");
  EXPECT_EQ(Utility::toUpperWord("   "), "");
  EXPECT_EQ(Utility::toUpperWord(""), "");
}

}  // namespace
