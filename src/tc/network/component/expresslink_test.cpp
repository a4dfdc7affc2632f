#include "tc/network/component/expresslink.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "common/zunerror.h"

namespace {

using Space = std::array<std::uint8_t, 256>;

ExpressLink walk(const Space& space, int* reads = nullptr) {
    ConfigReads r;
    r.byte = [&](std::uint8_t offset) {
        if (reads) ++*reads;
        return space[offset];
    };
    r.dword = [&](std::uint8_t index) {
        std::size_t at = index * 4u;
        return static_cast<std::uint32_t>(space[at] | space[at + 1] << 8 | space[at + 2] << 16 | space[at + 3] << 24);
    };
    r.word = [&](std::uint8_t index) { return static_cast<std::uint16_t>(space[index * 2u] | space[index * 2u + 1] << 8); };
    return FindExpressLink(r);
}

Space withList(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> capabilities, std::uint8_t first) {
    Space s{};
    s[0x34] = first;
    for (auto [at, id] : capabilities) s[at] = id;
    return s;
}

TEST(ExpressLinkWalk, FindsTheCapabilityAndEndsEveryListThatLoopsOrPointsLow) {
    // Power management at 40h, then PCI Express at 60h: 8 GT/s, x8.
    Space s = withList({{0x40, 0x01}, {0x60, 0x10}}, 0x40);
    s[0x41] = 0x60;
    s[0x72] = 0x83;
    ExpressLink link = walk(s);
    EXPECT_TRUE(link.found);
    EXPECT_EQ(LinkSpeedText(link) + " x" + std::to_string(link.width), "8.0GT/s x8");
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
        Space l = withList({{0x40, 0x05}, {0x50, 0x09}}, e.first);
        l[0x41] = e.next40;
        l[0x51] = e.next50;
        int reads = 0;
        ExpressLink none = walk(l, &reads);
        EXPECT_FALSE(none.found) << e.what;
        EXPECT_LT(reads, 20) << e.what;
        EXPECT_EQ(LinkSpeedText(none), "") << e.what;
    }
    // A chain longer than 48 capabilities ends too.
    Space chain{};
    chain[0x34] = 0x40;
    for (int at = 0x40; at < 0xFC; at += 2) chain[at + 1] = static_cast<std::uint8_t>(at + 2 < 0xFC ? at + 2 : 0);
    int reads = 0;
    EXPECT_FALSE(walk(chain, &reads).found);
    EXPECT_LE(reads, 1 + 2 * 48);
    EXPECT_EQ(LinkSpeedText(ExpressLink{true, 4, 1}), " ");
    EXPECT_EQ(LinkSpeedText(ExpressLink{true, 1, 1}), "2.5GT/s");
}

}  // namespace
