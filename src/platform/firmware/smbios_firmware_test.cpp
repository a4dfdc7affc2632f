#include "platform/firmware/smbios_firmware.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A 2.x entry point as stored in a dump (table at 20h), with sound checksums unless told otherwise.
std::vector<std::uint8_t> entryPoint(std::uint16_t tableLength, int checksumError = 0) {
  std::vector<std::uint8_t> ep(0x1F, 0);
  std::memcpy(ep.data(), "_SM_", 4);
  ep[5] = 0x1F, ep[6] = 2, ep[7] = 8;
  std::memcpy(ep.data() + 0x10, "_DMI_", 5);
  ep[0x16] = static_cast<std::uint8_t>(tableLength), ep[0x17] = static_cast<std::uint8_t>(tableLength >> 8);
  ep[0x18] = 0x20, ep[0x1C] = 1, ep[0x1E] = 0x28;
  auto fix = [&](std::size_t from, std::size_t length, std::size_t at) {
    std::uint8_t sum = 0;
    for (std::size_t i = from; i < from + length; ++i) sum = static_cast<std::uint8_t>(sum + ep[i]);
    ep[at] = static_cast<std::uint8_t>(ep[at] - sum);
  };
  fix(0x10, 0x0F, 0x15);
  fix(0, 0x1F, 4);
  ep[4] = static_cast<std::uint8_t>(ep[4] + checksumError);
  return ep;
}

std::uint8_t sum(const std::uint8_t* p, std::size_t n) {
  std::uint8_t s = 0;
  while (n--) s = static_cast<std::uint8_t>(s + *p++);
  return s;
}

class SmbiosFirmwareTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::setSmbiosFirmware(nullptr); }
  void install(int checksumError, std::optional<std::uint32_t> wmiSize = {}) {
    auto f = std::make_shared<platform::SmbiosFirmware>();
    f->entryPoint = entryPoint(6, checksumError);
    f->table = {127, 4, 0, 0x7F, 0, 0, 0xEE};  // one end-of-table structure and a byte past the stated length
    f->entryPointAddress = 0xF0400;
    f->tableAddress = 0xF1234;
    f->wmiSize = wmiSize;
    platform::setSmbiosFirmware(f);
  }
};

TEST_F(SmbiosFirmwareTest, MemoryHoldsTheEntryPointPointingAtTheTable) {
  for (int error : {0, 3}) {
    SCOPED_TRACE(error);
    install(error);
    std::vector<std::uint8_t> area(0x10000, 0xAB);
    platform::overlaySmbiosOnPhysicalRead(0xF0000, area.size(), area.data());
    const std::uint8_t* ep = area.data() + 0x400;
    EXPECT_EQ(std::memcmp(ep, "_SM_", 4), 0);
    EXPECT_EQ(ep[0x18] | ep[0x19] << 8 | ep[0x1A] << 16 | ep[0x1B] << 24, 0xF1234);
    // A sound entry point stays sound, a damaged one stays damaged by as much.
    EXPECT_EQ(sum(ep, 0x1F), static_cast<std::uint8_t>(error));
    EXPECT_EQ(sum(ep + 0x10, 0x0F), 0);
    EXPECT_EQ(area[0x1234], 127);
    EXPECT_EQ(area[0x1234 + 6], 0xEE);
    EXPECT_EQ(area[0x3FF], 0xAB);  // nothing else is touched
    // A read that covers part of the table gets that part.
    std::uint8_t piece[4] = {};
    platform::overlaySmbiosOnPhysicalRead(0xF1232, 4, piece);
    EXPECT_EQ(piece[2], 127);
    EXPECT_EQ(piece[3], 4);
  }
}

TEST_F(SmbiosFirmwareTest, WmiAndTheFirmwareTableGiveTheStatedTable) {
  struct Case {
    std::optional<std::uint32_t> wmiSize;
    std::uint32_t size;
  };
  for (const Case& c : {Case{{}, 6}, Case{4000, 4000}, Case{2, 2}}) {
    install(0, c.wmiSize);
    platform::SmbiosRawTables tables;
    ASSERT_TRUE(platform::smbiosRawTables(tables));
    EXPECT_EQ(tables.size, c.size);
    EXPECT_EQ(tables.data.size(), 6u);  // the array is the stated table, whatever "Size" says
    EXPECT_EQ(tables.majorVersion, 2);
    EXPECT_EQ(tables.minorVersion, 8);
  }
  std::vector<std::uint8_t> rsmb;
  ASSERT_TRUE(platform::smbiosFirmwareTable(rsmb));
  EXPECT_EQ(rsmb, (std::vector<std::uint8_t>{0, 2, 8, 0x28, 6, 0, 0, 0, 127, 4, 0, 0x7F, 0, 0}));
  platform::setSmbiosFirmware(nullptr);
  EXPECT_FALSE(platform::smbiosRawTables(*std::make_unique<platform::SmbiosRawTables>()));
  EXPECT_FALSE(platform::smbiosFirmwareTable(rsmb));
}

}  // namespace
