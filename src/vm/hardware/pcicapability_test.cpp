#include "vm/hardware/pcicapability.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Space = std::array<std::uint8_t, 256>;

PciConfigReads readsOf(const Space& space, int* reads = nullptr) {
  PciConfigReads r;
  r.byte = [&space, reads](std::uint8_t offset) {
    if (reads) ++*reads;
    return space[offset];
  };
  r.dword = [&space](std::uint8_t index) {
    std::size_t at = index * 4u;
    return static_cast<std::uint32_t>(space[at] | space[at + 1] << 8 | space[at + 2] << 16 | space[at + 3] << 24);
  };
  r.word = [&space](std::uint8_t index) {
    return static_cast<std::uint16_t>(space[index * 2u] | space[index * 2u + 1] << 8);
  };
  return r;
}

TEST(PciCapability, TheSearchGivesTheOffsetAndEndsEveryListThatLoopsOrPointsLow) {
  // Power management at 40h, then PCI Express at 60h with Link Capabilities 00000103h, Status 0041h.
  Space s{};
  s[0x34] = 0x40;
  s[0x40] = 0x01, s[0x41] = 0x60, s[0x60] = 0x10;
  s[0x6C] = 0x03, s[0x6D] = 0x01, s[0x72] = 0x41;
  EXPECT_EQ(FindPciCapability(readsOf(s), 0x10), 0x60);
  EXPECT_EQ(FindPciCapability(readsOf(s), 0x01), 0x40);
  EXPECT_EQ(FindPciCapability(readsOf(s), 0x05), 0);
  const PciExpressLinkRegisters link = ReadPciExpressLink(readsOf(s));
  EXPECT_TRUE(link.found);
  EXPECT_EQ(link.capabilities, 0x103u);
  EXPECT_EQ(link.status, 0x41u);
  const struct {
    const char* what;
    std::uint8_t first, next40, next50;
  } ends[] = {
      {"a loop back to the first", 0x40, 0x50, 0x40},
      {"a loop to itself", 0x40, 0x40, 0},
      {"a pointer below 40h", 0x40, 0x50, 0x20},
      {"a first pointer below 40h", 0x30, 0, 0},
  };
  for (const auto& e : ends) {
    Space l{};
    l[0x34] = e.first;
    l[0x40] = 0x05, l[0x41] = e.next40, l[0x50] = 0x09, l[0x51] = e.next50;
    l[0x30] = 0x10;  // an ID 10h below 40h is never taken
    int reads = 0;
    EXPECT_EQ(FindPciCapability(readsOf(l, &reads), 0x10), 0) << e.what;
    EXPECT_LT(reads, 20) << e.what;
  }
  // A chain longer than 48 capabilities ends too; a capability too high for its registers is no link.
  Space chain{};
  chain[0x34] = 0x40;
  for (int at = 0x40; at < 0xFC; at += 2) chain[at + 1] = static_cast<std::uint8_t>(at + 2 < 0xFC ? at + 2 : 0);
  int reads = 0;
  EXPECT_EQ(FindPciCapability(readsOf(chain, &reads), 0x10), 0);
  EXPECT_LE(reads, 1 + 2 * 48);
  Space high{};
  high[0x34] = 0xF0, high[0xF0] = 0x10;
  EXPECT_EQ(FindPciCapability(readsOf(high), 0x10), 0xF0);
  EXPECT_FALSE(ReadPciExpressLink(readsOf(high)).found);
}

}  // namespace
