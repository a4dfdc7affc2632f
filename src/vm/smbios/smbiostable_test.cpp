// The table builder that machine descriptions' dumps are made with refuses what it cannot lay out as
// written, so a mistaken description fails the build instead of giving a table that says something else.
#include "smbiostable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string builtTable(const std::string& structure) { return "<smbiosTable>" + structure + "</smbiosTable>"; }

TEST(SmbiosTableBuilder, RefusesHexBytesThatDoNotRead) {
  const char* refused[] = {
      // A sign in a byte pair: strtoul reads "-f" as F1h and "+f" as 0Fh.
      "<structure type='1'><bytes offset='4' hex='-f'/></structure>",
      "<structure type='1'><bytes offset='4' hex='+f 00'/></structure>",
      "<structure type='1'><string offset='4' hex='4B -1'/></structure>",
      "<structure type='1'><bytes offset='4' hex='0x'/></structure>",
  };
  for (const char* structure : refused)
    EXPECT_THROW(smbiostable::buildFromXml(builtTable(structure)), smbiostable::BuildError) << structure;
}

TEST(SmbiosTableBuilder, LaysOutHexBytesAndLengthsAsWritten) {
  // A length past the fields written pads with zeros, one short of them cuts them (short structures for
  // the decoders' tests), and hex pairs read in either case.
  const auto dump = smbiostable::tableOf(smbiostable::buildFromXml(
      builtTable("<structure type='1' length='9'><bytes offset='4' hex='fF 0a'/><word offset='6' value='0x1234'/>"
                 "</structure><structure type='2' length='5'><word offset='4' value='0x1234'/></structure>")));
  const std::vector<std::uint8_t> expected = {1, 9, 0, 0, 0xFF, 0x0A, 0x34, 0x12, 0, 0, 0, 2, 5, 0, 0, 0x34, 0, 0};
  EXPECT_EQ(dump, expected);
}

}  // namespace
