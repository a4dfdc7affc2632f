// The table builder that machine descriptions' dumps are made with refuses what it cannot lay out as
// written, so a mistaken description fails the build instead of giving a table that says something else.
#include "smbiostable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string builtTable(const std::string& structure) { return "<smbiosTable>" + structure + "</smbiosTable>"; }

TEST(SmbiosTableBuilder, RefusesBytesAndLengthsItCannotLayOutAsWritten) {
  const char* refused[] = {
      // A sign in a byte pair: strtoul reads "-f" as F1h and "+f" as 0Fh.
      "<structure type='1'><bytes offset='4' hex='-f'/></structure>",
      "<structure type='1'><bytes offset='4' hex='+f 00'/></structure>",
      "<structure type='1'><string offset='4' hex='4B -1'/></structure>",
      "<structure type='1'><bytes offset='4' hex='0x'/></structure>",
      // A formatted area shorter than the fields written would drop them.
      "<structure type='1' length='5'><byte offset='10' value='1'/></structure>",
      "<structure type='1' length='0x1A'><dword offset='0x18' value='1'/></structure>",
      "<structure type='1' length='4'><string offset='4'>K</string></structure>",
  };
  for (const char* structure : refused)
    EXPECT_THROW(smbiostable::buildFromXml(builtTable(structure)), smbiostable::BuildError) << structure;
}

TEST(SmbiosTableBuilder, LaysOutBytesAndLengthsAsWritten) {
  // A length at or past the fields written, and hex pairs of either case.
  const auto dump = smbiostable::tableOf(smbiostable::buildFromXml(
      builtTable("<structure type='1' length='8'><bytes offset='4' hex='fF 0a'/><word offset='6' value='0x1234'/>"
            "</structure><structure type='2' length='4'/>")));
  const std::vector<std::uint8_t> expected = {1, 8, 0, 0, 0xFF, 0x0A, 0x34, 0x12, 0, 0, 2, 4, 0, 0, 0, 0};
  EXPECT_EQ(dump, expected);
}

}  // namespace
