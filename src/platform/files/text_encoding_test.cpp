#include "platform/files/text_encoding.h"

#include <gtest/gtest.h>

namespace {

using platform::ansiFromUtf8;

// What an "A" function hands out for each UTF-8 text of the machine, and what the ANSI reading of it
// gives back.
TEST(AnsiSeam, UTF8TextReachesAnACallerInTheWesternCodePage) {
  struct Case {
    const char* what;
    std::string utf8, ansi;
    std::string readBack;  // the ANSI bytes read as code page 1252, in UTF-8
  } cases[] = {
      {"ASCII as it is", "Host bridge 00", "Host bridge 00", "Host bridge 00"},
      {"Latin letters as one byte each", "Contr\xC3\xB4leur h\xC3\xB4te", "Contr\xF4leur h\xF4te",
       "Contr\xC3\xB4leur h\xC3\xB4te"},
      {"the code page's own letters above 7Fh", "\xE2\x82\xAC \xC5\x92 \xE2\x84\xA2", "\x80 \x8C \x99",
       "\xE2\x82\xAC \xC5\x92 \xE2\x84\xA2"},
      {"a character the code page lacks as one question mark", "Ger\xC3\xA4t \xE6\x97\xA5\xE6\x9C\xAC",
       "Ger\xE4t ??", "Ger\xC3\xA4t ??"},
      {"a character beyond the basic plane as one question mark", "a\xF0\x9F\x98\x80z", "a?z", "a?z"},
      {"each byte that is not UTF-8 as a question mark", "caf\xE9 \xC3", "caf? ?", "caf? ?"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    const std::string ansi = ansiFromUtf8(c.utf8);
    EXPECT_EQ(ansi, c.ansi) << c.what;
    const auto wide = platform::decodeCodePage(ansi, 1252);
    ASSERT_TRUE(wide.has_value()) << c.what;
    EXPECT_EQ(platform::encodeCodePage(*wide, 65001).value_or("failed"), c.readBack) << c.what;
  }
}

TEST(AnsiSeam, AnEightBitCodePageTakesItsDefaultCharacterForWhatItLacks) {
  EXPECT_EQ(platform::encodeCodePage(L"caf\u00E9 \u65E5", 0), "caf\xE9 ?");
  EXPECT_EQ(platform::encodeCodePage(L"\u65E5\u00E9", 932), "\x93\xFA?");
  EXPECT_EQ(platform::encodeCodePage(L"caf\u00E9 \u65E5", 65001), "caf\xC3\xA9 \xE6\x97\xA5");
}

// The western code page reads every byte: the five it leaves unassigned stand for the control
// characters of the same number, and a text keeps all of its characters (a Shift-JIS name read in it is
// garbled, not lost).
TEST(AnsiSeam, TheWesternCodePageReadsEveryByteAndWritesItBack) {
  std::string every;
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  for (unsigned int codePage : {0u, 1252u}) {
    const auto wide = platform::decodeCodePage(every, codePage);
    ASSERT_TRUE(wide.has_value()) << codePage;
    ASSERT_EQ(wide->size(), every.size()) << codePage;
    EXPECT_EQ(platform::encodeCodePage(*wide, codePage).value_or("failed"), every) << codePage;
  }
  EXPECT_EQ(platform::decodeCodePage("a\x81\x8D\x8F\x90\x9D\x80z", 1252).value_or(L"failed"),
            L"a\u0081\u008D\u008F\u0090\u009D\u20ACz");
  const std::string shiftJis = "\x83\x65\x83\x58\x83\x67 \x90\x9D";
  EXPECT_EQ(platform::encodeCodePage(platform::decodeCodePage(shiftJis, 0).value_or(L""), 65001).value_or(""),
            "\xC6\x92" "e\xC6\x92X\xC6\x92g \xC2\x90\xC2\x9D");
  EXPECT_EQ(ansiFromUtf8("\xC2\x81\xC2\x9D"), "\x81\x9D");
}

}  // namespace
