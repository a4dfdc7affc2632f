#include "tc/network/component/expresslink.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "common/text/zunerror.h"

namespace {

using Space = std::array<std::uint8_t, 256>;

ExpressLink walk(const Space& space, int* reads = nullptr) {
    PciConfigReads r;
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

TEST(ExpressLinkWalk, TheBridgesLinkReadsAsItsSpeedTextAndWidth) {
    // Power management at 40h, then PCI Express at 60h: 8 GT/s, x8.
    Space s = withList({{0x40, 0x01}, {0x60, 0x10}}, 0x40);
    s[0x41] = 0x60;
    s[0x72] = 0x83;
    ExpressLink link = walk(s);
    EXPECT_TRUE(link.found);
    EXPECT_EQ(LinkSpeedText(link) + " x" + std::to_string(link.width), "8.0GT/s x8");
    // A list that loops back ends without a link (the walk's own cases are vm/hardware's).
    Space loop = withList({{0x40, 0x05}}, 0x40);
    loop[0x41] = 0x40;
    EXPECT_FALSE(walk(loop).found);
    EXPECT_EQ(LinkSpeedText(walk(loop)), "");
    EXPECT_EQ(LinkSpeedText(ExpressLink{true, 4, 1}), " ");
    EXPECT_EQ(LinkSpeedText(ExpressLink{true, 1, 1}), "2.5GT/s");
}

}  // namespace
