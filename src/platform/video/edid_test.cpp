/*
 * Checks the E-EDID reader on blocks made by the project's own tool. Sound blocks are read by both
 * readEdid and edid-decode, and the two must agree field by field; damaged ones must be refused
 * with a reason. Without edid-decode the comparison is skipped, while the refusals are still
 * tested on our reader alone. Blocks changed by hand have their checksum mended, so that the
 * intended check is the one that decides.
 */
#include "platform/video/edid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "testsupport.h"

namespace {

// A block the project's tool makes from the source lines, with `damage` when given.
std::vector<std::uint8_t> madeBlock(const testsupport::TempDir& dir, const std::string& source) {
  testsupport::writeTextFile(dir.file("monitor.txt"), source);
  // Starts as a failure, so a status that is never set does not pass for success. The check below
  // is not a fatal one because those cannot be used in a function that returns a value.
  int status = -1;
  const std::string said =
      dmidecode::runTool({OSTREL_EDIDIMAGE, dir.file("monitor.txt"), dir.file("monitor.edid")}, &status);
  EXPECT_EQ(status, 0) << said;
  const std::string bytes = testsupport::readTextFile(dir.file("monitor.edid"));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A block with every field given, one with the largest numbers and a name of exactly 13
// characters, which leaves no room for a line feed, and one with the bare minimum. The first must
// stay first, as the model year block is made from it.
const char* const monitors[] = {
    "manufacturer SQN\nproduct 0110\nserial 0001E240\nweek 12\nyear 2024\nname SQN 1910\nserialText SQ0110A4471\n",
    "manufacturer ZZA\nproduct FFFF\nserial FFFFFFFF\nweek 0\nyear 1990\nname 13characters!\n",
    "manufacturer AAA\nproduct 0000\n",
};

// The block with its week byte set to FFh (the year is then the model year) and its sum mended.
std::vector<std::uint8_t> modelYear(std::vector<std::uint8_t> block) {
  // Has to come before the week is overwritten, since it needs the old value. For week 12 the week
  // byte grows by 243 and the checksum falls by 243, so the sum stays 0 modulo 256.
  block[127] = static_cast<std::uint8_t>(block[127] + block[16] - 0xFF);
  block[16] = 0xFF;
  return block;
}

TEST(Edid, OurReadingOfEachBlockAgreesWithEdidDecode) {
  if (!dmidecode::installed("edid-decode")) GTEST_SKIP() << "edid-decode is not installed";
  testsupport::TempDir dir("ediddecode");
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blocks;
  for (const char* source : monitors) blocks.emplace_back(source, madeBlock(dir, source));
  blocks.emplace_back("the first, a model year", modelYear(blocks.front().second));
  for (const auto& [what, block] : blocks) {
    SCOPED_TRACE(what);
    platform::EdidIdentity edid;
    std::string why;
    ASSERT_TRUE(platform::readEdid(block.data(), block.size(), edid, why)) << why;
    dmidecode::writeBytes(dir.file("monitor.edid"), block);
    // Kept in a variable because the matches in `m` point into this text and are read after the
    // search.
    const std::string decoded = dmidecode::runTool({"edid-decode", dir.file("monitor.edid")});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Manufacturer: (\w+))"))) << decoded;
    EXPECT_EQ(m[1].str(), edid.manufacturer);
    ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Model: (\d+))"))) << decoded;
    EXPECT_EQ(std::stoul(m[1]), edid.product);
    // With a serial of 0 no serial line is demanded of edid-decode.
    if (edid.serial) {
      ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Serial Number: (\d+))"))) << decoded;
      EXPECT_EQ(std::stoul(m[1]), edid.serial);
    }
    ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Version & Revision: (\d+)\.(\d+))"))) << decoded;
    EXPECT_EQ(std::stoul(m[1]), edid.version);
    EXPECT_EQ(std::stoul(m[2]), edid.revision);
    // Week 1 to 54 with its year of manufacture, week 0 the year alone, FFh the model year.
    if (edid.week == 0xFF) {
      ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Model year: (\d+))"))) << decoded;
    } else {
      ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Made in: (?:week (\d+) of )?(\d+))"))) << decoded;
      // Without the "week ... of" part the first group is unmatched, which stands for week 0.
      EXPECT_EQ(m[1].matched ? std::stoul(m[1]) : 0u, edid.week);
    }
    // The year is the last group of either pattern: group 1 after "Model year", group 2 after
    // "Made in".
    EXPECT_EQ(std::stoul(m[m.size() - 1]), edid.year);
    // The second group takes the rest of the line, so any remark after the checksum makes the
    // check below fail.
    ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Checksum: 0x([0-9a-f]+)(.*))"))) << decoded;
    EXPECT_EQ(std::stoul(m[1], nullptr, 16), edid.checksum);
    EXPECT_EQ(m[2].str(), "");  // no "(should be ...)"
    if (!edid.name.empty()) {
      ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Display Product Name: '([^']*)')"))) << decoded;
      EXPECT_EQ(m[1].str(), edid.name);
    }
    // Looked for in every block, also in those whose source gives no serialText, unlike the name
    // above.
    ASSERT_TRUE(std::regex_search(decoded, m, std::regex(R"(Display Product Serial Number: '([^']*)')"))) << decoded;
    EXPECT_EQ(m[1].str(), edid.serialText);
  }
}

TEST(Edid, DamagedBlocksAreRefused) {
  testsupport::TempDir dir("ediddamage");
  const std::string base = "manufacturer SQN\nproduct 0110\n";
  // edid-decode -c finds the same damage: what it says of each.
  const bool tool = dmidecode::installed("edid-decode");
  // Writes the bytes to a file of its own and returns the tool's whole report, in which the
  // callers look for a phrase.
  auto toolSays = [&](const std::vector<std::uint8_t>& bytes) {
    dmidecode::writeBytes(dir.file("damaged.edid"), bytes);
    return dmidecode::runTool({"edid-decode", "-c", dir.file("damaged.edid")});
  };
  // Each damage word goes into the source for the project's tool; beside it is the phrase
  // edid-decode must use for the result.
  const std::pair<const char*, const char*> damages[] = {{"checksum", "(should be 0x"},
                                                         {"length", "is not a multiple of 128"},
                                                         {"header", "No EDID header found"},
                                                         {"extensions", "but found 0 extension block(s)"}};
  for (const auto& [damage, verdict] : damages) {
    const std::vector<std::uint8_t> block = madeBlock(dir, base + "damage " + damage + "\n");
    platform::EdidIdentity edid;
    std::string why;
    EXPECT_FALSE(platform::readEdid(block.data(), block.size(), edid, why)) << damage;
    EXPECT_FALSE(why.empty()) << damage;
    if (tool) {
      EXPECT_NE(toolSays(block).find(verdict), std::string::npos) << damage;
    }
  }
  // The block undamaged reads, and a reserved bit in the maker code is refused.
  std::vector<std::uint8_t> block = madeBlock(dir, base);
  platform::EdidIdentity edid;
  std::string why;
  ASSERT_TRUE(platform::readEdid(block.data(), block.size(), edid, why)) << why;
  EXPECT_EQ(edid.manufacturer, "SQN");
  EXPECT_EQ(edid.product, 0x0110);
  // With two extension blocks: each block's sum counts, and the bad one is named.
  std::vector<std::uint8_t> extended = block;
  // Byte 126 is the extension count. Raising it from 0 to 2 is balanced by taking 2 from the
  // checksum, so the base block still sums to 0.
  extended[126] = 2;
  extended[127] = static_cast<std::uint8_t>(extended[127] - 2);
  for (int n = 0; n < 2; ++n) {
    std::vector<std::uint8_t> extension(128, 0);
    // 2 + 3 + 251 is 256, so each extension sums to 0 as well.
    extension[0] = 0x02, extension[1] = 0x03, extension[127] = static_cast<std::uint8_t>(0x100 - 0x05);
    extended.insert(extended.end(), extension.begin(), extension.end());
  }
  ASSERT_TRUE(platform::readEdid(extended.data(), extended.size(), edid, why)) << why;
  EXPECT_EQ(edid.extensions, 2u);
  // Offset 168 lies inside the first extension, and 383 is the checksum byte of the second. Adding
  // one to either byte breaks that block's sum and leaves the base block sound.
  for (const std::size_t damaged : {128u + 40u, 256u + 127u}) {
    std::vector<std::uint8_t> bad = extended;
    ++bad[damaged];
    EXPECT_FALSE(platform::readEdid(bad.data(), bad.size(), edid, why)) << damaged;
    EXPECT_EQ(why, damaged < 256 ? "extension block 1's checksum is wrong" : "extension block 2's checksum is wrong");
    // `edid` still held SQN from the sound read above, so an empty maker shows that a refused read
    // clears it.
    EXPECT_EQ(edid.manufacturer, "") << "nothing read from a refused EDID";
    if (tool) {
      EXPECT_NE(toolSays(bad).find("Invalid checksum"), std::string::npos) << damaged;
    }
  }
  if (tool) {
    EXPECT_EQ(toolSays(extended).find("Invalid checksum"), std::string::npos) << "the sound extensions' sums";
  }
  // Stricter than edid-decode, which reads the letters past the reserved bit.
  block[8] |= 0x80;
  block[127] = static_cast<std::uint8_t>(block[127] - 0x80);
  EXPECT_FALSE(platform::readEdid(block.data(), block.size(), edid, why));
}

}  // namespace
