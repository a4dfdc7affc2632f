/*
 * Holds the normalizer to exact bytes in both directions: tables of input and expected output for
 * unescape and escape, then a round trip through both. Besides the plain cases it covers
 * references that must throw, bytes that form no valid UTF-8 sequence, and the running time on a
 * long run of ampersands.
 */
#include "tc/thermal/xml/xmltextnormalizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::string_literals;

// Both are std::string, not const char*, because some cases hold a NUL byte; the s suffix on those
// literals keeps the bytes from the NUL on.
struct Case {
  std::string input;
  std::string expected;
};

TEST(XmlTextNormalizer, UnescapesTheNamedAndNumericReferences) {
  const XML_TextNormalizer normalizer;
  const Case cases[] = {
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"a&lt;&lt;b", "a<<b"},
      {"&#65;", "A"},
      {"&#009;", "\t"},
      {"&#x42;", "B"},
      {"&#00;", "\0"s},
      {"&#233;", "\xE9"},
      {"&#255;", "\xFF"},
      // Above 255 a reference is its character's UTF-8 bytes, as the writer passes them on.
      {"&#321;", "\xC5\x81"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#65535;", "\xEF\xBF\xBF"},
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      // Not references: copied byte for byte.
      {"&#X42;", "&#X42;"},
      {"&#12a;", "&#12a;"},
      {"&#x;", "&#x;"},
      {"&#;", "&#;"},
      {"a & b", "a & b"},
      {"& x;", "& x;"},
      {"&nbsp;", "&nbsp;"},
      {"&amp", "&amp"},
      {"&&amp;", "&&"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizer.unescape(c.input), c.expected) << c.input;
}

TEST(XmlTextNormalizer, RefusesAReferenceToNoCharacter) {
  const XML_TextNormalizer normalizer;
  // The first two are one past U+10FFFF (1114111), the next two are surrogates. The last would
  // overflow 32 bits if read to its end, but reading stops at the seventh digit, where 9999999 is
  // already past the limit.
  for (const char* reference : {"&#1114112;", "&#x110000;", "&#55296;", "&#xDFFF;", "&#99999999999999999999;"})
    EXPECT_THROW(normalizer.unescape(std::string("a") + reference), XML_TextNormalizer::NoCharacterError) << reference;
}

// Bare ampersands are text, and each looks as far as the next semicolon: a long run of them before one far
// semicolon is read in one pass, not once for each ampersand (six megabytes took minutes).
TEST(XmlTextNormalizer, ALongRunOfBareAmpersandsIsReadInOnePass) {
  const XML_TextNormalizer normalizer;
  std::string bare;
  for (int i = 0; i < 3000000; ++i) bare += "& ";
  const auto begun = std::chrono::steady_clock::now();
  // The semicolon of "&lt;" is the first one for every bare ampersand, and the last semicolon
  // belongs to no reference, so it stays as text.
  const std::string read = normalizer.unescape(bare + "&lt;&#65;;");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
  EXPECT_EQ(read, bare + "<A;");
}

TEST(XmlTextNormalizer, EscapesByMode) {
  const XML_TextNormalizer normalizer;
  const std::string special = "<>&\"'\n\r\t`";
  EXPECT_EQ(normalizer.escape(special, XML_TextNormalizer::ELEMENT_TEXT), "&lt;&gt;&amp;\"'&#10;&#13;&#09;&#96;");
  EXPECT_EQ(normalizer.escape(special, XML_TextNormalizer::ATTRIBUTE_VALUE),
            "&lt;&gt;&amp;&quot;&apos;&#10;&#13;&#09;&#96;");
  EXPECT_EQ(normalizer.escape(special, 7), normalizer.escape(special, XML_TextNormalizer::ELEMENT_TEXT));
}

TEST(XmlTextNormalizer, WritesBytesXmlCannotCarryAsQuestionMarks) {
  const XML_TextNormalizer normalizer;
  // A sequence that is refused is written byte by byte: after its lead byte, each continuation
  // byte is looked at afresh and gets a reference of its own.
  const Case cases[] = {
      {"a\0b"s, "a?b"},
      {"\x01\x08\x0B\x0C\x0E\x1F", "??????"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE9", "&#233;"},
      {"\x80", "&#128;"},
      {"\xC3" "A", "&#195;A"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Byte patterns that are no character: overlong, surrogate, past U+10FFFF, five bytes, U+FFFE.
      {"\xC0\x80", "&#192;&#128;"},
      {"\xED\xA0\x80", "&#237;&#160;&#128;"},
      {"\xF4\x90\x80\x80", "&#244;&#144;&#128;&#128;"},
      {"\xF8\x88\x80\x80\x80", "&#248;&#136;&#128;&#128;&#128;"},
      {"\xEF\xBF\xBE", "&#239;&#191;&#190;"},
      {"\xE2\x82", "&#226;&#130;"},
  };
  for (const Case& c : cases)
    for (int mode : {XML_TextNormalizer::ELEMENT_TEXT, XML_TextNormalizer::ATTRIBUTE_VALUE})
      EXPECT_EQ(normalizer.escape(c.input, mode), c.expected) << testing::PrintToString(c.input);
}

TEST(XmlTextNormalizer, EscapedTextUnescapesToTheSameBytesBesidesControls) {
  const XML_TextNormalizer normalizer;
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // In the ascending bytes before this no lead byte is followed by a continuation byte, so real
  // sequences are added. The "&lt;" must come back as these four characters, not as '<'.
  all += "\xC3\xA9\xE2\x82\xAC&lt;";
  std::string expected = all;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and would count as
  // controls.
  for (char& c : expected)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
  for (int mode : {XML_TextNormalizer::ELEMENT_TEXT, XML_TextNormalizer::ATTRIBUTE_VALUE})
    EXPECT_EQ(normalizer.unescape(normalizer.escape(all, mode)), expected);
}

}  // namespace
