// The fixed-width hexadecimal readers of both test bases, the processor's and the entry-level
// controller's: one reader of each width.
#include "tc/qrb/bmc/tevronbasetest.h"

#include <gtest/gtest.h>

#include "tc/framework/xmc/xmctest.h"

namespace {

TEST(HexTexts, BothBasesReadFourDigitsInEitherCaseAndTwoInCapitals) {
  const struct {
    const char* text;
    std::uint16_t four;
    std::uint8_t two;
  } cases[] = {
      {"1A2f", 0x1A2F, 0x1A}, {"1a", 0x1A00, 0x10}, {"a1", 0xA100, 0x01}, {"123", 0x1230, 0x12}, {"FFFF", 0xFFFF, 0xFF},
      {"12G4", 0x1204, 0x12}, {"F", 0xF000, 0xF0},  {"", 0, 0},            {"0150", 0x0150, 0x01},
      // Only the first characters count.
      {"020A1999", 0x020A, 0x02},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TevronBaseTest::ParseHex4(c.text), c.four) << c.text;
    EXPECT_EQ(TevronBaseTest::ParseHexWord(c.text), c.four) << c.text;
    EXPECT_EQ(XMCTest::ParseHex16(c.text), c.four) << c.text;
    EXPECT_EQ(XMCTest::ParseHexWord(c.text), c.four) << c.text;
    EXPECT_EQ(TevronBaseTest::ParseHex2(c.text), c.two) << c.text;
    EXPECT_EQ(XMCTest::ParseHex8(c.text), c.two) << c.text;
  }
  EXPECT_EQ(TevronBaseTest::ParseHex4(nullptr), 0);
  EXPECT_EQ(TevronBaseTest::ParseHex2(nullptr), 0);
}

}  // namespace
