#include "tc/sysman/discovery/panels.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct IoBits {
  std::uint8_t byte1 = 0;
  std::uint8_t byte19 = 0;
  std::vector<std::uint32_t> asked;
  std::uint8_t read(std::uint32_t index) {
    asked.push_back(index);
    return index == 1 ? byte1 : index == 19 ? byte19 : 0;
  }
};

HvznPanel find(const std::string& apparatus, bool idUnknown, const std::string& product, IoBits& bits) {
  return findHvznPanel(XmlObject("<SYSTEM>" + apparatus + "</SYSTEM>"), idUnknown, product,
                       [&](std::uint32_t index) { return bits.read(index); });
}

TEST(HvznPanel, TheEntryDecidesAndItsDefaultsFillTheRest) {
  IoBits bits;
  EXPECT_FALSE(find("<APPARATUS type='HVZN' enable='0'/>", false, "ProLane G7", bits).present);
  EXPECT_FALSE(find("<APPARATUS type='HVZN' enable='2'/>", false, "ProLane G7", bits).present);
  EXPECT_TRUE(bits.asked.empty()) << "an entry is never second-guessed by the management processor";

  const HvznPanel panel = find("<APPARATUS type='HVZN' enable='1'/>", true, "x", bits);
  EXPECT_TRUE(panel.present);
  EXPECT_EQ(panel.useChannel, 0);
  EXPECT_EQ(panel.dataBaseAddress, 0x2800);
  EXPECT_EQ(panel.dataOffset, 0xB5);
  EXPECT_EQ(panel.dataBit, 2);
  EXPECT_EQ(panel.gpoByteIndex, 0);
  EXPECT_EQ(panel.blinkTest, 1);

  const HvznPanel given = find("<APPARATUS type='HVZN' useTamsel='1' DataBaseAddress='1A00' DataOffset='C0' "
                               "Databit_default='10' GPOByteIndex='3' BlinkTest='0'/>", true, "x", bits);
  EXPECT_TRUE(given.present) << "enable defaults to 1";
  EXPECT_EQ(given.useChannel, 1);
  EXPECT_EQ(given.dataBaseAddress, 0x1A00);
  EXPECT_EQ(given.dataOffset, 0xC0);
  EXPECT_EQ(given.dataBit, 0x10);
  EXPECT_EQ(given.gpoByteIndex, 3);
  EXPECT_EQ(given.blinkTest, 0);
  EXPECT_THROW(find("<APPARATUS type='HVZN' DataOffset='B5h'/>", true, "x", bits), std::invalid_argument);
}

TEST(HvznPanel, WithoutAnEntryTheProductsPanelBitDecides) {
  struct Case {
    const char* product;
    std::uint8_t byte1, byte19;
    bool idUnknown;
    bool present;
    std::vector<std::uint32_t> asked;
  };
  const Case cases[] = {
      {"ProLane DL380 G7", 0x00, 0x00, false, true, {1}},
      {"ProLane DL380 G6", 0x40, 0x00, false, false, {1}},
      {"Vantle 560", 0x00, 0x01, false, true, {19}},
      {"Vantle 560", 0x00, 0xFE, false, false, {19}},
      {"Kesh8 Vantle", 0x40, 0x01, false, false, {1}},
      {"ProLane DL380 G5", 0x00, 0x01, false, false, {}},
      {"Vantle 560", 0x00, 0x01, true, false, {}},
  };
  for (const Case& c : cases) {
    IoBits bits;
    bits.byte1 = c.byte1;
    bits.byte19 = c.byte19;
    const HvznPanel panel = find("", c.idUnknown, c.product, bits);
    EXPECT_EQ(panel.present, c.present) << c.product;
    EXPECT_EQ(bits.asked, c.asked) << c.product;
    if (!panel.present) continue;
    EXPECT_EQ(panel.useChannel, 1);
    EXPECT_EQ(panel.dataBit, 2);
    EXPECT_EQ(panel.gpoByteIndex, 2);
    EXPECT_EQ(panel.dataBaseAddress, 0);
    EXPECT_EQ(panel.dataOffset, 0);
    EXPECT_EQ(panel.blinkTest, 1);
  }
}

}  // namespace
