/*
 * Checks the scrambler through its public functions: round trips of text, buffers and files, the
 * zero byte that ends text unscrambling, and the changing of the key. The key outlives each test,
 * so one that changes it must put the default back.
 */
#include "common/config/scrambler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport.h"

namespace {

TEST(Scrambler, RoundTripsAndFollowsTheKey) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
  std::string scrambled = text;
  xml::scrambleString(scrambled);
  ASSERT_EQ(scrambled.size(), text.size());
  const std::string& key = xml::getScrambleKey();
  EXPECT_EQ(key, std::string(xml::defaultScrambleKey));
  // These indexes straddle the key's wrap: 66 uses its last character, 67 its first again, and 299
  // = 4 * 67 + 31 uses key[31].
  for (std::size_t i : {0ul, 66ul, 67ul, 299ul})
    EXPECT_EQ(static_cast<unsigned char>(scrambled[i]),
              static_cast<unsigned char>(text[i] + key[i % 67])) << i;
  std::string back = scrambled;
  // Capital letters plus the key's ASCII characters stay between 1 and 255, so no zero byte cuts
  // this text short.
  xml::unscrambleText(back.data());
  EXPECT_EQ(back, text);

  // Buffers cover zero bytes too.
  std::string binary("a\0b\0c", 5);
  std::string copy = binary;
  xml::scrambleBuffer(copy.data(), copy.size());
  xml::unscrambleBuffer(copy.data(), copy.size());
  EXPECT_EQ(copy, binary);
}

TEST(Scrambler, TextUnscramblingStopsAtAZeroByte) {
  const std::string& key = xml::getScrambleKey();
  // A byte that scrambles to zero.
  std::string text = "ab";
  // At index 2 this byte meets key[2], and the two add up to 256, which wraps to zero.
  text += static_cast<char>(256 - static_cast<unsigned char>(key[2]));
  text += "cd";
  xml::scrambleString(text);
  ASSERT_EQ(text[2], '\0');
  xml::unscrambleText(text.data());
  EXPECT_EQ(std::string(text.c_str()), "ab");
}

TEST(Scrambler, KeyIsASetting) {
  EXPECT_THROW(xml::setScrambleKey(""), std::invalid_argument);
  xml::setScrambleKey("k");
  std::string text = "abc";
  xml::scrambleString(text);
  // A key of one character wraps after every byte, so all three letters shift by the same amount.
  EXPECT_EQ(text, std::string({static_cast<char>('a' + 'k'), static_cast<char>('b' + 'k'), static_cast<char>('c' + 'k')}));
  xml::setScrambleKey(std::string(xml::defaultScrambleKey));
}

TEST(Scrambler, FilesRoundTrip) {
  const testsupport::TempDir temp("scrambler");
  const std::string& dir = temp.path;
  std::string plain = dir + "/plain.xml", dat = dir + "/supportedsystems.dat", back = dir + "/back.xml";
  const std::string content = "<supportedSystems>\n  <system name='x'/>\n</supportedSystems>\n";
  // The temporary stream closes at the end of this statement, so the content is on disk before it
  // is scrambled.
  std::ofstream(plain, std::ios::binary) << content;
  xml::scrambleFile(plain, dat);
  xml::unscrambleFile(dat, back);
  std::stringstream s1, s2;
  s1 << std::ifstream(dat, std::ios::binary).rdbuf();
  s2 << std::ifstream(back, std::ios::binary).rdbuf();
  EXPECT_NE(s1.str(), content);
  EXPECT_EQ(s2.str(), content);
  // The read fails first, so dat is not written.
  EXPECT_THROW(xml::scrambleFile(dir + "/missing", dat), std::runtime_error);
}

}  // namespace
